#include "platform/os/crashreport/AltStack.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The crash handler writes the dump and walks the stack from here: room enough for
// that, and only touched pages ever take memory.
constexpr size_t kAltStackBytes = 256 * 1024;

pthread_key_t g_stackKey;
pthread_once_t g_stackKeyOnce = PTHREAD_ONCE_INIT;

size_t pageBytes()
{
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(page) : 4096;
}

// At thread exit: the stack goes back, unless the thread is ending on it.
void releaseAltStack(void *mapping)
{
    stack_t off {};
    off.ss_flags = SS_DISABLE;
    if (::sigaltstack(&off, nullptr) == 0)
        ::munmap(mapping, kAltStackBytes + pageBytes());
}

void makeStackKey()
{
    ::pthread_key_create(&g_stackKey, releaseAltStack);
}

struct Launch
{
    void *(*start)(void *);
    void *arg;
};

void *startWithAltStack(void *raw)
{
    const Launch launch = *static_cast<Launch *>(raw);
    std::free(raw);
    crashreport::ensureAltStack();
    return launch.start(launch.arg);
}

} // namespace

void crashreport::ensureAltStack()
{
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // the thread has one already, set by us or by a library
    const size_t guard = pageBytes();
    void *mapping = ::mmap(nullptr, kAltStackBytes + guard, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return; // the thread runs on; only a stack overflow on it goes unreported
    // A handler that overruns its stack faults on the guard page instead of
    // writing over whatever lies below.
    ::mprotect(mapping, guard, PROT_NONE);
    stack_t stack {};
    stack.ss_sp = static_cast<char *>(mapping) + guard;
    stack.ss_size = kAltStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(mapping, kAltStackBytes + guard);
        return;
    }
    ::pthread_once(&g_stackKeyOnce, makeStackKey);
    ::pthread_setspecific(g_stackKey, mapping);
}

// Every thread's start passes through here: the program's own threads, Qt's and
// those of every library, loaded now or later, since the program's definition comes
// first in the lookup of every library.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                              void *(*start)(void *), void *arg)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Create next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (!next)
        return EAGAIN;
    auto *launch = static_cast<Launch *>(std::malloc(sizeof(Launch)));
    if (!launch)
        return EAGAIN;
    launch->start = start;
    launch->arg = arg;
    const int rc = next(thread, attr, startWithAltStack, launch);
    if (rc != 0)
        std::free(launch);
    return rc;
}
