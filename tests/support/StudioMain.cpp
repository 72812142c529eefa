// main() of the test programs that run the whole studio in their own process.
#include "StudioHarness.h"

#include "StoredAccount.h"
#include "StudioDevConfig.h"
#include "TestSupport.h"

#include "app/AppMain.h"
#include "app/Application.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/utility/HighDpiScaling.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::function<void()>> &preparations()
{
    static std::vector<std::function<void()>> list;
    return list;
}

Application *g_studio = nullptr;

} // namespace

namespace testsupport {

bool prepareStudio(std::function<void()> preparation)
{
    preparations().push_back(std::move(preparation));
    return true;
}

Application *studio()
{
    return g_studio;
}

UIMainWindow *studioWindow()
{
    return g_studio ? g_studio->mainWindow() : nullptr;
}

void dismissStartupPrompts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // From a timer: a prompt runs its own event loop inside whatever loop is running.
    QTimer sweeper;
    sweeper.setInterval(20);
    QObject::connect(&sweeper, &QTimer::timeout, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    sweeper.start();
    waitFor([] { return false; }, 1500);
}

} // namespace testsupport

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The settings exist before logging reads them.
    testsupport::writeStudioDevConfig();
    prepareStudioProcess();

    Application app(argc, argv);
    g_studio = &app;
    // The program's pictures lie beside the program, not beside a test.
    QDir::addSearchPath(QStringLiteral("images"),
                        testsupport::env("QUILLON_BINARY_DIR") + QStringLiteral("/bin/images"));
    testsupport::storeSignedInAccount();
    for (const auto &preparation : preparations())
        preparation();

    if (const int code = startStudio(app)) {
        fprintf(stderr, "the studio did not start: %d\n", code);
        return code;
    }
    if (!testsupport::waitFor([&app] { return app.mainWindow() && app.mainWindow()->isVisible(); }, 90000)) {
        fprintf(stderr, "the studio's main window did not open\n");
        return 3;
    }
    const int result = RUN_ALL_TESTS();

    // Leave as the quit prompt would, without asking: devices and scenes are saved.
    app.state()->setForceQuit(true);
    if (app.mainWindow() && app.mainWindow()->isVisible())
        app.mainWindow()->close();
    testsupport::waitFor([] { return false; }, 200);
    app.releaseSingleInstance();
    HighDpiScaling::finalize();
    g_studio = nullptr;
    return result;
}
