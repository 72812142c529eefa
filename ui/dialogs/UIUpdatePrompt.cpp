/*
 * Shows the text of an update and runs its download through an updater that the caller hands in.
 * Pressing update switches to the progress page, connects to the updater and starts it; the
 * updater's reports then move the bar, accept the dialog or bring the first page back for another
 * try. Refusing goes through reject(), which cancels the download before the dialog ends.
 */
#include "ui/dialogs/UIUpdatePrompt.h"

#include "ui_UpdatePrompt.h"

#include "core/updater/JsonUpdater.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/Toast.h"

#include <QVariant>
#include <QScrollBar>
#include <QStyle>

namespace {

// Style sheet rules that select on a property are matched when a widget is polished, so a changed
// property shows only after unpolish and polish.
void setStyleClass(QWidget *widget, const char *styleClass)
{
    widget->setProperty(StyleClass::kClass, QString::fromLatin1(styleClass));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->setFocusPolicy(Qt::NoFocus);
}

void showNotice(Toast *toast, const QString &text)
{
    toast->showToast(text, 3000, Toast::Center, QColor(18, 18, 18, 178), Qt::white);
}

} // namespace

UIUpdatePrompt::UIUpdatePrompt(bool force, bool living, QWidget *parent)
    : UIDialog(parent, 56)
    , ui(std::make_unique<Ui::UpdatePrompt>())
    , m_force(force)
    , m_living(living)
{
    ui->setupUi(this);
    setStyleSheet(QStringLiteral(
        "UIUpdatePrompt {  background-color: rgba(18, 18, 18, 0.9);  border: 1px solid #5A5A5A;  "
        "border-radius: 8px;}"));
    ui->close->setImage(QStringLiteral("images:close#4.png"));
    ui->close->setNormalFrame(1);
    setStyleClass(ui->btnCancel, StyleClass::DialogSlave);
    ui->btnUpdate->setText(QStringLiteral("立即更新"));
    setStyleClass(ui->btnUpdate, StyleClass::DialogMain);
    // The range matches the percent that onDownloadProgress passes on unchanged.
    ui->downloadProgressBar->setRange(0, 100);
    ui->scrollAreaContent->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 8px; background-color: transparent; }"
        "QScrollBar::handle:vertical {  background-color: rgba(255,255,255,0.2);  border-radius: 2px;  "
        "min-height: 52px;  margin-right: 4px;}"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background-color: transparent; }"));

    connect(ui->close, &QAbstractButton::clicked, this, &UIUpdatePrompt::reject);
    connect(ui->btnCancel, &QAbstractButton::clicked, this, &UIUpdatePrompt::reject);
    connect(ui->btnUpdate, &QAbstractButton::clicked, this, &UIUpdatePrompt::onUpdateClicked);

    // When forced, the cancel button reads as leaving the program, but it still runs reject();
    // leaving is up to whoever reads the result.
    if (m_force) {
        ui->btnCancel->setText(QStringLiteral("退出应用"));
        ui->close->hide();
    } else {
        ui->btnCancel->setText(QStringLiteral("取消"));
    }
    centerParent(this);
}

// After an accepted download the updater is still connected, so the connections are cut here.
UIUpdatePrompt::~UIUpdatePrompt()
{
    disconnectUpdater();
    delete m_toast;
}

void UIUpdatePrompt::setUpdateContent(const QString &text)
{
    ui->lblUpdateContent->setText(text);
}

// Only keeps the pointer; the signals are connected when a download starts. The updater must
// outlive its use here, since reject() calls it.
void UIUpdatePrompt::setUpdater(updater::JsonUpdater *updater)
{
    m_updater = updater;
}

void UIUpdatePrompt::onUpdateClicked()
{
    // Only an optional update during a live show is refused; a forced one goes ahead even then.
    if (m_force || !m_living) {
        ui->stackedWidget->setCurrentIndex(1);
        if (!m_updater)
            return;
        disconnectUpdater();
        m_progressConnection = connect(m_updater, &updater::JsonUpdater::downloadProgress, this,
                                       &UIUpdatePrompt::onDownloadProgress);
        m_statusConnection = connect(m_updater, &Updater::statusChanged, this, [this](Updater::Status status) {
            if (status == Updater::ReadyToInstall)
                onDownloadCompleted();
            else if (status == Updater::DownloadFailed)
                onDownloadFailed();
        });
        qInfo("[UpdatePrompt] download force=%d", int(m_force));
        // Started after both connections are made, so a report sent from within this call is not
        // lost.
        m_updater->downloadUpdate();
        return;
    }
    // One bubble for every refusal: pressing again restarts it rather than
    // stacking new ones over it.
    if (!m_toast)
        m_toast = new Toast(this, false);
    showNotice(m_toast, QStringLiteral("请先结束直播再升级应用"));
}

void UIUpdatePrompt::onDownloadProgress(int percent)
{
    ui->downloadProgressBar->setValue(percent);
    // Only "%1" is a place marker and the second percent sign stays: 42 gives "42% 下载完成后自动安装".
    ui->lblProgressText->setText(QStringLiteral("%1% 下载完成后自动安装").arg(percent));
}

void UIUpdatePrompt::onDownloadCompleted()
{
    // Ends the dialog with 1 without passing reject(), so the finished download is not cancelled.
    accept();
}

void UIUpdatePrompt::onDownloadFailed()
{
    // Back to the first page with an empty bar, where the update button can be pressed again.
    ui->stackedWidget->setCurrentIndex(0);
    ui->downloadProgressBar->setValue(0);
    if (!m_toast)
        m_toast = new Toast(this, false);
    showNotice(m_toast, QStringLiteral("网络异常，请重试下载"));
}

void UIUpdatePrompt::reject()
{
    // Lets the refusal run once per prompt. The flag is set before the updater is called, so a
    // nested call returns here.
    if (m_rejected)
        return;
    m_rejected = true;
    if (m_updater) {
        // Disconnected before cancelling, so that a status sent because of the cancel does not
        // reach a prompt that is closing.
        disconnectUpdater();
        QObject::disconnect(m_updater, nullptr, this, nullptr);
        m_updater->cancelDownload();
    }
    QDialog::reject();
}

// Disconnecting an empty or already cut connection does nothing, so this may run before the first
// download and more than once.
void UIUpdatePrompt::disconnectUpdater()
{
    QObject::disconnect(m_progressConnection);
    QObject::disconnect(m_statusConnection);
}
