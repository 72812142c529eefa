#pragma once

#include "ui/kit/UIDialog.h"

#include <QMetaObject>

#include <memory>

namespace Ui {
class UpdatePrompt;
}
namespace updater {
class JsonUpdater;
}
class Toast;

// Offers the newer version the updater found, downloads its installer on request
// with a progress page, and ends with 1 once the installer is ready to run at quit.
// A forced update has no close button: it can only be installed or the program left.
class UIUpdatePrompt : public UIDialog
{
    Q_OBJECT
public:
    UIUpdatePrompt(bool force, bool living, QWidget *parent);
    ~UIUpdatePrompt() override;

    void setUpdateContent(const QString &text);
    void setUpdater(updater::JsonUpdater *updater);

    Ui::UpdatePrompt *form() const { return ui.get(); }
    Toast *toast() const { return m_toast; }

    void reject() override;

public slots:
    void onDownloadProgress(int percent);
    void onDownloadCompleted();
    void onDownloadFailed();

private:
    void onUpdateClicked();
    void disconnectUpdater();

    std::unique_ptr<Ui::UpdatePrompt> ui;
    updater::JsonUpdater *m_updater = nullptr; // not owned
    bool m_rejected = false;
    bool m_force = false;
    bool m_living = false;
    Toast *m_toast = nullptr; // child
    // A retry connects again; the old connections go first so that every report
    // reaches the prompt once.
    QMetaObject::Connection m_progressConnection;
    QMetaObject::Connection m_statusConnection;
};
