// A program that crashes on purpose, with the program's logging and crash reporter.
#include "app/CrashReporter.h"
#include "config/Logging.h"
#include "tools/crashprobe/Overflow.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <QThreadPool>

#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>

namespace {

volatile int *g_nowhere = nullptr;

// The real fault the crash handler must see, also in a build with the undefined-
// behaviour sanitizer, which would otherwise report the store and end the program itself.
__attribute__((no_sanitize("undefined"))) void storeToNowhere()
{
    *g_nowhere = 1;
}

[[noreturn]] void throwOutOfNoexcept() noexcept(false)
{
    throw std::runtime_error("nobody catches this");
}

// false: no such mode.
bool crashAs(const QString &mode)
{
    if (mode == QLatin1String("segv"))
        storeToNowhere();
    else if (mode == QLatin1String("abort"))
        std::abort();
    else if (mode == QLatin1String("overflow"))
        std::printf("depth %d\n", overflowStack());
    else if (mode == QLatin1String("qfatal"))
        qFatal("[CrashProbe] fatal on purpose");
    else if (mode == QLatin1String("terminate"))
        throwOutOfNoexcept();
    else if (mode == QLatin1String("fpe"))
        std::raise(SIGFPE);
    else
        return false;
    return true;
}

// The crash on the thread the arguments name: main (the default), qthread,
// stdthread or pool (Qt's global thread pool).
bool crashOn(const QString &where, const QString &mode)
{
    bool known = true;
    const std::function<void()> crash = [&] { known = crashAs(mode); };
    if (where.isEmpty() || where == QLatin1String("main")) {
        crash();
    } else if (where == QLatin1String("qthread")) {
        QThread *thread = QThread::create(crash);
        thread->start();
        thread->wait();
    } else if (where == QLatin1String("stdthread")) {
        std::thread thread(crash);
        thread.join();
    } else if (where == QLatin1String("pool")) {
        QThreadPool::globalInstance()->start(crash);
        QThreadPool::globalInstance()->waitForDone();
    } else {
        return false;
    }
    return known;
}

// Loads a library that installs its own handlers on every crash signal, with
// signal() or sigaction() as the argument says, after the reporter's.
bool installLater(const QString &how)
{
    if (how != QLatin1String("signal") && how != QLatin1String("sigaction"))
        return false;
    void *library = ::dlopen(LATERLIB, RTLD_NOW | RTLD_LOCAL);
    auto install = library ? reinterpret_cast<int (*)(int)>(::dlsym(library, "installLaterHandlers"))
                           : nullptr;
    return install && install(how == QLatin1String("signal")) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // No core files from a probe.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);

    setCrashReporterSetup(setupCrashReporter);
    initLogging();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const int userAt = args.indexOf(QStringLiteral("--user"));
    if (userAt > 0)
        setCrashReportUser(args.value(userAt + 1));
    const int threadAt = args.indexOf(QStringLiteral("--thread"));
    const QString where = threadAt > 0 ? args.value(threadAt + 1) : QString();

    const int laterAt = args.indexOf(QStringLiteral("--later"));
    if (laterAt > 0 && !installLater(args.value(laterAt + 1))) {
        std::fprintf(stderr, "later install failed\n");
        return 4;
    }

    qInfo("[CrashProbe] mode=%s", mode.toUtf8().constData());
    flushAllLogs();
    std::printf("CRASHING %s\n", mode.toUtf8().constData());
    std::fflush(stdout);

    if (mode == QLatin1String("none"))
        return 0;
    crashOn(where, mode);
    return 3;
}
