// A program that crashes on purpose, with the program's logging and crash reporter.
#include "app/CrashReporter.h"
#include "app/config/Logging.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/resource.h>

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

    qInfo("[CrashProbe] mode=%s", mode.toUtf8().constData());
    flushAllLogs();
    std::printf("CRASHING %s\n", mode.toUtf8().constData());
    std::fflush(stdout);

    if (mode == QLatin1String("segv"))
        storeToNowhere();
    else if (mode == QLatin1String("abort"))
        std::abort();
    else if (mode == QLatin1String("qfatal"))
        qFatal("[CrashProbe] fatal on purpose");
    else if (mode == QLatin1String("terminate"))
        throwOutOfNoexcept();
    else if (mode == QLatin1String("fpe"))
        std::raise(SIGFPE);
    else if (mode == QLatin1String("none"))
        return 0;
    return 3;
}
