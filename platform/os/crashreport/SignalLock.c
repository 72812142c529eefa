// Keeps the crash reporter's handlers on the crash signals once they are locked.
//
// The program defines signal() and sigaction() itself, so that every later call in
// the process (its own code and any library's, loaded now or later) reaches these
// first. While the lock holds, an install on a locked signal does not change the
// system's disposition: it is recorded as the later handler, which the crash handler
// runs after its dump, and the caller is told what it would have been told without
// us (its own previous install, or ours before the first one). Everything else goes
// to the system's functions unchanged.
//
// Runs in any thread and inside signal handlers: no lock, no allocation.
#define _GNU_SOURCE
#include "platform/os/crashreport/SignalLock.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdatomic.h>
#include <string.h>

typedef int (*SigactionFunction)(int, const struct sigaction *, struct sigaction *);

static _Atomic(SigactionFunction) g_system;
static atomic_bool g_locked;
static atomic_bool g_lockedSignals[NSIG];

// Per signal two records of the later handler; the one that is published is read, a
// new install writes the other and publishes it. An install that races another on the
// same signal is the caller's race, as it would be with the system's functions.
struct LaterHandler
{
    struct sigaction records[2];
    atomic_int published; // -1: none yet
};

static struct LaterHandler g_later[NSIG];

static SigactionFunction systemSigaction(void)
{
    SigactionFunction f = atomic_load(&g_system);
    if (!f) {
        f = (SigactionFunction)dlsym(RTLD_NEXT, "sigaction");
        atomic_store(&g_system, f);
    }
    return f;
}

// Resolved before main, so that no crash path and no signal handler ever needs dlsym.
__attribute__((constructor)) static void resolveSystemSigaction(void)
{
    for (int i = 0; i < NSIG; ++i)
        atomic_init(&g_later[i].published, -1);
    systemSigaction();
}

static int isLocked(int sig)
{
    return sig > 0 && sig < NSIG && atomic_load(&g_locked) && atomic_load(&g_lockedSignals[sig]);
}

int crashreport_system_sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    SigactionFunction f = systemSigaction();
    if (!f) {
        errno = ENOSYS;
        return -1;
    }
    return f(sig, act, old);
}

int crashreport_lock_signals(const int *signals, int count)
{
    if (!systemSigaction())
        return 0;
    for (int i = 0; i < count; ++i) {
        if (signals[i] > 0 && signals[i] < NSIG)
            atomic_store(&g_lockedSignals[signals[i]], 1);
    }
    atomic_store(&g_locked, 1);
    return 1;
}

void crashreport_unlock_signals(void)
{
    atomic_store(&g_locked, 0);
    for (int i = 0; i < NSIG; ++i)
        atomic_store(&g_lockedSignals[i], 0);
}

int crashreport_later_handler(int sig, struct sigaction *out)
{
    if (sig <= 0 || sig >= NSIG)
        return 0;
    const int index = atomic_load(&g_later[sig].published);
    if (index < 0)
        return 0;
    *out = g_later[sig].records[index];
    return 1;
}

void crashreport_forget_later_handlers(void)
{
    for (int i = 0; i < NSIG; ++i)
        atomic_store(&g_later[i].published, -1);
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    if (!isLocked(sig))
        return crashreport_system_sigaction(sig, act, old);
    struct sigaction previous;
    if (!crashreport_later_handler(sig, &previous)) {
        // Before the first later install the caller sees the reporter's handler.
        if (crashreport_system_sigaction(sig, NULL, &previous) != 0)
            return -1;
    }
    if (act) {
        struct LaterHandler *later = &g_later[sig];
        const int next = atomic_load(&later->published) == 0 ? 1 : 0;
        later->records[next] = *act;
        atomic_store(&later->published, next);
    }
    if (old)
        *old = previous;
    return 0;
}

static sighandler_t installLikeSignal(int sig, sighandler_t handler, int flags)
{
    struct sigaction act, old;
    memset(&act, 0, sizeof act);
    act.sa_handler = handler;
    act.sa_flags = flags;
    sigemptyset(&act.sa_mask);
    if (!(flags & SA_NODEFER))
        sigaddset(&act.sa_mask, sig);
    if (sigaction(sig, &act, &old) != 0)
        return SIG_ERR;
    return old.sa_handler;
}

// glibc's signal() has the BSD meaning: the handler stays, interrupted calls restart.
sighandler_t signal(int sig, sighandler_t handler)
{
    return installLikeSignal(sig, handler, SA_RESTART);
}

sighandler_t bsd_signal(int sig, sighandler_t handler)
{
    return installLikeSignal(sig, handler, SA_RESTART);
}

sighandler_t sysv_signal(int sig, sighandler_t handler)
{
    return installLikeSignal(sig, handler, SA_RESETHAND | SA_NODEFER);
}
