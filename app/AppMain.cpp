#include "app/AppMain.h"

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/CrashReporter.h"
#include "app/StartChecks.h"
#include "config/Logging.h"
#include "config/ServiceConfig.h"
#include "platform/graphics/Device.h"
#include "platform/utility/HighDpiScaling.h"
#include "platform/utility/Util.h"
#include "account/Xxtea.h"
#include "platform/vellumor/QCefMainApp.h"

#include <QProcess>

#include <malloc.h>
#include <sys/stat.h>

#include <memory>

void prepareStudioProcess()
{
    // Everything the studio and its web engine create (settings, logs, page storage,
    // cookies, caches) is the user's alone: files 0600, folders 0700. Set first, before
    // any thread or file exists; the engine's processes inherit it.
    ::umask(077);
    // Blocks of a picture's size (frames of the push and the encoder, capture buffers)
    // are mapped each on its own and given back when freed. Left to itself the allocator
    // raises that limit after the first such block is freed and serves the next ones from
    // its heaps, where a show that ends leaves them scattered and kept.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    qputenv("GALLIUM_THREAD", "0");
    Graphics::Device::prepareProcess();
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    setCrashReporterSetup(setupCrashReporter);
    initLogging();
    HighDpiScaling::initialize(-1);
    // The program's own folder, never the current one: a platforms/ folder wherever
    // the studio happens to be started from must not run its code in here.
    QCoreApplication::addLibraryPath(Util::getApprunningPath());
    QCefMainApp::PrepareProcess();
}

int startStudio(Application &app)
{
    // The account file's key is a setting (hex); unset keeps the library's default.
    const QString accountKey = ServiceConfig::value(QStringLiteral("Account/fileKey"));
    if (!accountKey.isEmpty() && !Xxtea::setKey(QByteArray::fromHex(accountKey.toLatin1())))
        qWarning("[ServiceConfig] Account/fileKey is not 16 bytes of hex; default kept");

    const int single = app.ensureSingleInstance();
    if (single != 0)
        return single; // the destructor runs in full

    app.startSignIn();
    return 0;
}

int appMain(int argc, char **argv)
{
    const int answered = answerCommandLine(argc, argv);
    if (answered >= 0)
        return answered;
    // Without a display Qt would abort inside the application's constructor, leaving
    // a crash dump and saying nothing on the terminal.
    const QString noDisplay = StartChecks::displayProblem(argc, argv);
    if (!noDisplay.isEmpty()) {
        StartChecks::tell(noDisplay);
        return 1;
    }
    prepareStudioProcess();
    auto app = std::make_unique<Application>(argc, argv);
    const int single = startStudio(*app);
    if (single != 0)
        return single;

    const int code = app->exec();
    app->releaseSingleInstance();
    qInfo("exit successfully");
    const QString program = QCoreApplication::applicationFilePath();
    app.reset();
    // The environment is changed only while no other thread can read it.
    HighDpiScaling::finalize();
    // Only now are the peer's socket and lock file gone, so the new process becomes
    // the first instance instead of handing its arguments to this dying one.
    if (code == Application::kRestartCode)
        QProcess::startDetached(program, {QStringLiteral("/Reboot")});
    return code;
}
