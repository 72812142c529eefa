/*
 * Decides at start-up whether this process may run, and afterwards serves the messages that later
 * starts send. ensureSingleInstance() first tries to reach a running instance, then claims the
 * named handle, and only the winner listens for messages. A received message either raises the
 * main window or begins a forced quit, which may take several passes through the event loop until
 * nested loops have ended. The handle stays held until releaseSingleInstance() is called.
 */
#include "app/SingleInstanceGuard.h"

#include "app/StartChecks.h"

#include "platform/os/singleapp/QtSingleApplication.h"
#include "platform/utility/OSUtility.h"
#include "ui/kit/KitFunctions.h"

#include <QDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

const char kMutexName[] = "{D6A4F623-B303-4EF9-8C56-A2F7A7B6F299}";
const char kPrefix[] = "/Secondary";
const char kForceQuit[] = "/ForceQuit";
constexpr int kSendTimeoutMs = 5000;
constexpr int kUnwindPollMs = 20;

} // namespace

SingleInstanceGuard::SingleInstanceGuard(QtSingleApplication &app, QObject *parent)
    : QObject(parent), m_app(app)
{
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

QString SingleInstanceGuard::buildSecondaryMessage(const QStringList &arguments)
{
    // No separator follows the prefix: a start with /ForceQuit sends "/Secondary/ForceQuit", and
    // one without arguments sends "/Secondary" alone.
    return QLatin1String(kPrefix) + arguments.mid(1).join(QLatin1Char('\n'));
}

int SingleInstanceGuard::ensureSingleInstance()
{
    const QString message = buildSecondaryMessage(QCoreApplication::arguments());
    if (m_app.sendMessage(message, kSendTimeoutMs)) {
        qInfo("send argv to primary instance and exit...");
        const QStringList args = QCoreApplication::arguments();
        StartChecks::tell(args.size() > 1 && args.at(1) == QLatin1String(kForceQuit)
                              ? QStringLiteral("the running studio was asked to close")
                              : QStringLiteral("the studio is already running: this start was handed over to it"));
        return 1;
    }
    // A failed send can mean that no instance runs or that one did not answer in time. Claiming
    // the handle tells the two apart: 0 means it could not be had.
    m_handle = OSUtility::createSingleInstance(QLatin1String(kMutexName));
    if (m_handle == 0) {
        qInfo("failed to create single instance mutex, exit");
        StartChecks::tell(QStringLiteral("another copy of the studio is running but did not answer (it may be "
                                         "closing): wait until it has ended, then start again"));
        return 1;
    }
    connect(&m_app, &QtSingleApplication::messageReceived, this,
            &SingleInstanceGuard::onSecondaryMessage);
    return 0;
}

void SingleInstanceGuard::releaseSingleInstance()
{
    // A zero handle means nothing is held, so repeated calls do nothing.
    if (m_handle == 0)
        return;
    OSUtility::destroySingleInstance(m_handle);
    m_handle = 0;
}

void SingleInstanceGuard::onSecondaryMessage(const QString &message)
{
    if (!message.startsWith(QLatin1String(kPrefix))) {
        qCritical("invalid secondary message %s", message.toUtf8().constData());
        return;
    }
    // sizeof counts the terminating null, so 11 - 1 = 10 characters are skipped.
    const QString rest = message.mid(int(sizeof kPrefix) - 1);
    // Splitting an empty string would give one empty part, so that case is made an empty list.
    const QStringList parts = rest.isEmpty() ? QStringList() : rest.split(QLatin1Char('\n'));

    if (!parts.isEmpty() && parts.first() == QLatin1String(kForceQuit)) {
        // Set before the signal, so that its receivers already see forceQuit() as true.
        m_forceQuit = true;
        emit forceQuitRequested();
        closeWhenUnwound();
        return;
    }
    raiseMainWindow();
}

// The message can arrive inside a modal dialog's own event loop, and closing the main
// window deletes the sources such a dialog may be working on. The dialogs are ended
// first; the window closes once their loops have returned to the main one.
void SingleInstanceGuard::closeWhenUnwound()
{
    int ended = 0;
    // The bound keeps a widget that refuses to close, and so stays the active modal one, from
    // holding this loop forever.
    for (int i = 0; i < 32; ++i) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        ++ended;
    }
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();

    // The level is 1 when only the main event loop runs; more means that a nested loop is still on
    // the stack.
    const bool nested = QThread::currentThread()->loopLevel() > 1;
    // Ending a dialog only asks its loop to stop. Control must return from here before that loop
    // can unwind, so a pass that ended anything never closes the window itself.
    if (ended > 0 || nested || QApplication::activeModalWidget()) {
        if (!m_loggedWait) {
            m_loggedWait = true;
            qInfo("[SingleInstance] force quit waits for dialogs dialogs=%d loopLevel=%d", ended,
                  QThread::currentThread()->loopLevel());
        }
        // At most one timer is pending, even if further force-quit messages come in while waiting.
        if (!m_closeScheduled) {
            m_closeScheduled = true;
            QTimer::singleShot(kUnwindPollMs, this, [this] {
                // Cleared first, so that the call below can schedule the next pass.
                m_closeScheduled = false;
                closeWhenUnwound();
            });
        }
        return;
    }

    if (m_mainWindow)
        m_mainWindow->close();
    else
        QCoreApplication::quit();
}

void SingleInstanceGuard::raiseMainWindow()
{
    QWidget *window = m_mainWindow;
    if (!window)
        return; // still signing in
    const Qt::WindowStates state = window->windowState();
    if (state & (Qt::WindowMinimized | Qt::WindowFullScreen | Qt::WindowMaximized)) {
        window->show();
        // Only the minimized bit is removed: a window that was maximized before being minimized
        // comes back maximized, which showNormal() would undo.
        window->setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowActive);
    } else {
        window->showNormal();
    }
    bringToTop(window);
    QCoreApplication::processEvents();
}
