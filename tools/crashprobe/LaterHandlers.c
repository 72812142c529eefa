// A library that, once loaded, installs its own handlers on the crash signals, as
// some libraries do for their own clean-up; each says that it ran.
#include <signal.h>
#include <string.h>
#include <unistd.h>

static void libraryHandler(int sig)
{
    char line[] = "LATER HANDLER 00\n";
    line[14] = (char)('0' + sig / 10);
    line[15] = (char)('0' + sig % 10);
    ssize_t n = write(STDOUT_FILENO, line, sizeof line - 1);
    (void)n;
}

static void libraryInfoHandler(int sig, siginfo_t *info, void *context)
{
    (void)info;
    (void)context;
    libraryHandler(sig);
}

// useSignal: with signal(), else with sigaction() and SA_SIGINFO. 0 when all took.
int installLaterHandlers(int useSignal)
{
    const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        if (useSignal) {
            if (signal(signals[i], libraryHandler) == SIG_ERR)
                return -1;
            continue;
        }
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = libraryInfoHandler;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        if (sigaction(signals[i], &sa, NULL) != 0)
            return -1;
    }
    return 0;
}
