/*
 * Reports devices coming and going by listening to the kernel's uevent broadcasts on a netlink
 * socket. start() opens and binds the socket and hangs a notifier on it; from then on the event
 * loop calls onReadable(), which parses each datagram, filters it and emits deviceEvent(). The
 * descriptor and the notifier live and end together, in start() and stop().
 */
#include "platform/os/uevents/UeventDeviceEvents.h"

#include <QSocketNotifier>

#include <cerrno>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned kKernelGroup = 1; // group 2 is udev's re-broadcast, not the kernel's
// A longer datagram arrives cut off and is dropped whole, since a key might be missing from it.
constexpr size_t kMaxMessageBytes = 8192;

} // namespace

UeventDeviceEvents::UeventDeviceEvents(QStringList subsystems, QObject *parent)
    : QObject(parent), m_subsystems(std::move(subsystems))
{
}

UeventDeviceEvents::~UeventDeviceEvents()
{
    stop();
}

QStringList UeventDeviceEvents::defaultSubsystems()
{
    return {QStringLiteral("usb"), QStringLiteral("video4linux"), QStringLiteral("sound")};
}

bool UeventDeviceEvents::start()
{
    if (m_fd >= 0)
        return true;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        qWarning("[DeviceEvents] no uevent socket errno=%d", errno);
        return false;
    }
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        qWarning("[DeviceEvents] cannot bind uevent socket errno=%d", errno);
        ::close(fd);
        return false;
    }
    // Set only after the bind, so a failed start() leaves -1 behind and can be tried again.
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UeventDeviceEvents::onReadable);
    return true;
}

void UeventDeviceEvents::stop()
{
    // The notifier goes before its descriptor is closed, so the event loop never watches a closed
    // or reused number.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Takes at most 64 datagrams per call, so that a burst cannot hold up the event loop. The notifier
// fires again while data is left, so the remainder is read on the next turn.
void UeventDeviceEvents::onReadable()
{
    // Drain what is there; each datagram is one event.
    for (int i = 0; i < 64; ++i) {
        char buffer[kMaxMessageBytes];
        sockaddr_nl from {};
        iovec iov{buffer, sizeof buffer};
        msghdr msg {};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN, or ENOBUFS after an overrun: the next event still comes
        }
        // Only the kernel sends from port 0; any process could send the rest.
        if (from.nl_pid != 0 || (msg.msg_flags & MSG_TRUNC) || n == 0)
            continue;

        // A message is a run of NUL-separated fields: "add@/devices/...", "ACTION=add",
        // "SUBSYSTEM=usb" and so on. A key that does not occur leaves its string empty.
        QString action, subsystem, devpath, devtype;
        const char *p = buffer;
        const char *end = buffer + n;
        bool header = true;
        while (p < end) {
            const char *zero = static_cast<const char *>(memchr(p, '\0', size_t(end - p)));
            // A last field without a NUL ends at the end of the data, so the scan stays within the
            // n bytes received.
            const char *stop = zero ? zero : end;
            // Only a view into the buffer, without a copy; the fromUtf8() calls below make strings
            // that outlive it.
            const QByteArray field = QByteArray::fromRawData(p, int(stop - p));
            if (header) {
                header = false; // "action@devpath"; the keys below say the same
                // Leaving here keeps action empty, and the test after the loop then discards the
                // message.
                if (!field.contains('@'))
                    break;
            } else if (field.startsWith("ACTION=")) {
                action = QString::fromUtf8(field.mid(7));
            } else if (field.startsWith("SUBSYSTEM=")) {
                subsystem = QString::fromUtf8(field.mid(10));
            } else if (field.startsWith("DEVPATH=")) {
                devpath = QString::fromUtf8(field.mid(8));
            } else if (field.startsWith("DEVTYPE=")) {
                devtype = QString::fromUtf8(field.mid(8));
            }
            // Steps over the NUL; after an unterminated field p lies past end, which also ends the
            // loop.
            p = stop + 1;
        }
        const bool arrival = action == QLatin1String("add");
        // The kernel sends other actions too, such as "change" and "bind"; they are neither
        // arrival nor removal.
        if (!arrival && action != QLatin1String("remove"))
            continue;
        if (!m_subsystems.contains(subsystem))
            continue;
        // A USB device announces itself and each of its interfaces: count the device.
        if (subsystem == QLatin1String("usb") && devtype != QLatin1String("usb_device"))
            continue;
        emit deviceEvent(arrival, subsystem, devpath);
    }
}
