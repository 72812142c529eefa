#pragma once

#include <QObject>

// The process-wide update state: whether a newer version exists, whether it must be
// installed, and how far its download has come. The application registers one
// concrete updater at start-up; the prompt and the main window follow statusChanged.
class Updater : public QObject
{
    Q_OBJECT
public:
    enum Status : qint32 {
        NotChecked = 0,
        NoUpdate = 1,
        UpdateAvailable = 2,
        ForcedUpdateAvailable = 3,
        Downloading = 4,
        ReadyToInstall = 5,
        DownloadFailed = 6,
    };
    Q_ENUM(Status)

    explicit Updater(QObject *parent = nullptr);
    ~Updater() override;

    // The registered updater; use only after the application has registered one.
    static Updater &instance();
    static void setInstance(Updater *updater);

    virtual bool getImmediateInstallWithoutRelaunch() const;
    virtual void setImmediateInstallWithoutRelaunch(bool on);
    virtual bool getImmediateInstallAndRelaunch() const;
    virtual void setImmediateInstallAndRelaunch(bool on);
    virtual bool getAutomaticDownload() const;
    virtual void setAutomaticDownload(bool on);
    virtual void checkUpdate() = 0;

    Status getStatus() const { return status; }
    // Emits statusChanged only when the value really changes.
    void setStatus(Status value);

    bool isUpdatePromptShown() const { return updatePromptShown; }
    void setUpdatePromptShown(bool shown) { updatePromptShown = shown; }

public slots:
    virtual void update() = 0;

signals:
    void statusChanged(Updater::Status status);

protected:
    bool automaticDownload = false;
    bool immediateInstallAndRelaunch = false;
    bool immediateInstallWithoutRelaunch = false; // kept for callers only
    bool updatePromptShown = false;
    Status status = NotChecked;
};
