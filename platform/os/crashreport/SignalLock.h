#pragma once

// The lock on the crash signals' handlers (SignalLock.c): once locked, a later
// signal() or sigaction() on one of them anywhere in the process is kept as the later
// handler instead of replacing the crash reporter's. All of it is async-signal-safe.

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

// The system's own sigaction(), past the lock.
int crashreport_system_sigaction(int sig, const struct sigaction *act, struct sigaction *old);
// Locks the given signals; 0 when the system's sigaction() cannot be found.
int crashreport_lock_signals(const int *signals, int count);
void crashreport_unlock_signals(void);
// The handler last installed on sig while locked; 0 when there is none.
int crashreport_later_handler(int sig, struct sigaction *out);
void crashreport_forget_later_handlers(void);

#ifdef __cplusplus
}
#endif
