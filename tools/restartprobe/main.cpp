// The program exactly as shipped, except that nothing in it asks for a restart: this
// probe does, by ending the event loop with the restart code once the studio shows.
#include "app/AppMain.h"
#include "app/Application.h"
#include "mainwindow/UIMainWindow.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

void endWithRestartCodeOnceShown()
{
    // The restarted process is the plain studio.
    if (QCoreApplication::arguments().contains(QStringLiteral("/Reboot")))
        return;
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        Application *app = Application::instance();
        if (!app || !app->mainWindow() || !app->mainWindow()->isVisible())
            return;
        timer->stop();
        qInfo("[Probe] event loop ends with code=%d", Application::kRestartCode);
        QCoreApplication::exit(Application::kRestartCode);
    });
    timer->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(endWithRestartCodeOnceShown)

int main(int argc, char **argv)
{
    return appMain(argc, argv);
}
