// The program exactly as shipped, except that once the studio shows, a thread of its
// renderer recurses until its stack runs out.
#include "app/AppMain.h"
#include "app/Application.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/graphics/RenderThread.h"
#include "tools/crashprobe/Overflow.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

void overflowOnceShown()
{
    const QString where = qEnvironmentVariable("QUILLON_PROBE_THREAD");
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, where] {
        Application *app = Application::instance();
        if (!app || !app->mainWindow() || !app->mainWindow()->isVisible() || !app->renderThread())
            return;
        timer->stop();
        qInfo("[Probe] stack overflow on thread=%s", qUtf8Printable(where));
        const auto overflow = [] { std::printf("depth %d\n", overflowStack()); };
        if (where == QLatin1String("worker"))
            app->renderThread()->runAsync(overflow);
        else
            app->renderThread()->postTask(overflow);
    });
    timer->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(overflowOnceShown)

int main(int argc, char **argv)
{
    // No core files from a probe.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    return appMain(argc, argv);
}
