#pragma once

#include <QStringList>
#include <QThread>

#include <atomic>

class ZipWriter;

// Builds the feedback archive on a thread of its own, so that the form stays
// responsive: the given folders, each under its own name, files newest first.
// Files that carry secrets never go in, and each folder has a share of the size
// cap of its own, so one large crash dump cannot crowd the logs out.
class ZipThread : public QThread
{
    Q_OBJECT
public:
    static constexpr quint64 kMaxZipBytes = 5242880; // 5 MiB

    ZipThread(QString zipPath, QStringList folders, QObject *parent = nullptr);
    // Stops the walk before its next entry and waits for the thread to end.
    ~ZipThread() override;

    QString zipPath() const { return m_zipPath; }
    // After zipFinished: true when the archive could not be written (not a stop).
    bool writeFailed() const { return m_writeFailed.load(); }

    // Whether a file may leave the machine in a feedback archive.
    static bool isSecretFile(const QString &fileName);

signals:
    // true: the archive is complete; false: stopped, or it could not be written
    void zipFinished(bool status);

protected:
    void run() override;

private:
    void addFolder(ZipWriter *writer, const QString &folder, int prefixLength);

    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_writeFailed{false};
    QString m_zipPath;
    QStringList m_folders;
    quint64 m_budget = 0; // raw bytes the folder being walked may still add
};
