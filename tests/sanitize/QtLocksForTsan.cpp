// Qt's locks as the thread sanitizer sees them. Qt is not built with the sanitizer, so
// the hand-over that a QMutex, QWaitCondition or QSemaphore makes inside libQt5Core is
// invisible to it, and every access guarded by one would be reported as a race. Linked
// into the programs of a thread-sanitizer build only: these definitions take the place of
// Qt's for every caller outside Qt, call Qt's own and tell the sanitizer what they did.
// The same holds for a functor handed to another thread's event loop by
// QMetaObject::invokeMethod.
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QWaitCondition>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
void __tsan_acquire(void *addr);
void __tsan_release(void *addr);
}

namespace {

template<typename F>
F qtOwn(const char *symbol)
{
    void *f = dlvsym(RTLD_NEXT, symbol, "Qt_5");
    if (!f) {
        fprintf(stderr, "QtLocksForTsan: %s not found in Qt\n", symbol);
        abort();
    }
    return reinterpret_cast<F>(f);
}

} // namespace

void QMutex::lock() noexcept
{
    static const auto own = qtOwn<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    own(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) noexcept
{
    static const auto own = qtOwn<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = own(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto own = qtOwn<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    own(this);
}

bool QWaitCondition::wait(QMutex *mutex, QDeadlineTimer deadline)
{
    static const auto own = qtOwn<bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(mutex);
    const bool woken = own(this, mutex, deadline);
    __tsan_acquire(mutex);
    return woken;
}

bool QWaitCondition::wait(QMutex *mutex, unsigned long time)
{
    static const auto own = qtOwn<bool (*)(QWaitCondition *, QMutex *, unsigned long)>(
        "_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(mutex);
    const bool woken = own(this, mutex, time);
    __tsan_acquire(mutex);
    return woken;
}

void QSemaphore::acquire(int n)
{
    static const auto own = qtOwn<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7acquireEi");
    own(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    static const auto own = qtOwn<bool (*)(QSemaphore *, int)>("_ZN10QSemaphore10tryAcquireEi");
    const bool taken = own(this, n);
    if (taken)
        __tsan_acquire(this);
    return taken;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const auto own =
        qtOwn<bool (*)(QSemaphore *, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    const bool taken = own(this, n, timeout);
    if (taken)
        __tsan_acquire(this);
    return taken;
}

void QSemaphore::release(int n)
{
    static const auto own = qtOwn<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    own(this, n);
}

namespace {

// A functor queued by QMetaObject::invokeMethod travels to the receiver's thread in one
// of Qt's events, whose hand-over the sanitizer cannot see either: what the functor
// captured, written by the thread that queued it, would be reported when the receiver's
// thread reads it. The functor goes in a wrapper that tells the sanitizer.
class HandedOver : public QtPrivate::QSlotObjectBase
{
public:
    explicit HandedOver(QtPrivate::QSlotObjectBase *inner)
        : QSlotObjectBase(&impl), m_inner(inner)
    {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *that = static_cast<HandedOver *>(self);
        __tsan_acquire(that);
        switch (which) {
        case Destroy:
            that->m_inner->destroyIfLastRef();
            delete that;
            break;
        case Call:
            that->m_inner->call(receiver, args);
            break;
        case Compare:
            *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase *m_inner;
};

} // namespace

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                   Qt::ConnectionType type, void *ret)
{
    static const auto own = qtOwn<bool (*)(QObject *, QtPrivate::QSlotObjectBase *,
                                           Qt::ConnectionType, void *)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    return own(object, new HandedOver(slot), type, ret);
}
