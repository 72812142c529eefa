/*
 * Decides whether the machine is online from interface addresses and routing tables, and signals
 * when that answer changes. A netlink socket serves only as a wake-up: its messages are drained
 * unread, a single-shot timer waits out the burst, and update() then reads the state afresh. A
 * process-wide forced state takes precedence over the kernel's answer, and a mutex-guarded list of
 * monitors lets a change of it reach each of them. start() sets the first state without emitting
 * the signal, so callers read it with isOnline().
 */
#include "platform/utility/NetworkMonitor.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> g_forced{int(NetworkMonitor::ForcedState::None)};

QMutex g_monitorsMutex;
// Callers hold g_monitorsMutex for as long as they use the returned list.
QList<QPointer<NetworkMonitor>> &monitors()
{
    static QList<QPointer<NetworkMonitor>> list;
    return list;
}

// Kernel notifications come in bursts (a link coming up brings addresses and
// routes); one read of the state after the burst is enough.
constexpr int kSettleMs = 100;

bool hasUsableAddress()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs *ifa = list; ifa && !found; ifa = ifa->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before sa_family
        // is read below.
        if (!ifa->ifa_addr || (ifa->ifa_flags & IFF_LOOPBACK))
            continue;
        if (!(ifa->ifa_flags & IFF_UP) || !(ifa->ifa_flags & IFF_RUNNING))
            continue;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            found = true;
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            // Every interface that is up has a link-local address; it reaches nothing.
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(ifa->ifa_addr);
            found = !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr);
        }
    }
    freeifaddrs(list);
    return found;
}

bool hasDefaultRoute()
{
    QFile v4(QStringLiteral("/proc/net/route"));
    if (v4.open(QIODevice::ReadOnly)) {
        v4.readLine(); // header
        while (!v4.atEnd()) {
            // Fields are hexadecimal: flags "0003" parse to 3, and 3 & 1 is non-zero, so the route
            // is up. The size check comes first so that a short line is never indexed past its
            // end.
            const QList<QByteArray> f = v4.readLine().simplified().split(' ');
            // Iface Destination Gateway Flags ...; flag 1 = up
            if (f.size() > 3 && f[0] != "lo" && f[1] == "00000000" && (f[3].toInt(nullptr, 16) & 1))
                return true;
        }
    }
    QFile v6(QStringLiteral("/proc/net/ipv6_route"));
    if (v6.open(QIODevice::ReadOnly)) {
        while (!v6.atEnd()) {
            // A default route here is prefix length "00" with an all-zero destination of 32 hex
            // digits.
            const QList<QByteArray> f = v6.readLine().simplified().split(' ');
            // dest prefixlen src srcprefixlen nexthop metric refcnt use flags iface
            if (f.size() > 9 && f[9] != "lo" && f[1] == "00" && f[0] == QByteArray(32, '0')
                && (f[8].toUInt(nullptr, 16) & 1) && !(f[8].toUInt(nullptr, 16) & 0x0200))
                return true; // up and not a reject route
        }
    }
    return false;
}

bool kernelSaysOnline()
{
    // The routing tables are read only when no interface has a usable address.
    return hasUsableAddress() || hasDefaultRoute();
}

} // namespace

NetworkMonitor::NetworkMonitor(QObject *parent) : QObject(parent)
{
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &NetworkMonitor::update);
    QMutexLocker lock(&g_monitorsMutex);
    monitors().append(this);
}

NetworkMonitor::~NetworkMonitor()
{
    {
        QMutexLocker lock(&g_monitorsMutex);
        monitors().removeAll(QPointer<NetworkMonitor>());
        for (int i = monitors().size() - 1; i >= 0; --i)
            if (monitors()[i].data() == this)
                monitors().removeAt(i);
    }
    // The notifier watches m_fd, so it goes before the descriptor is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool NetworkMonitor::start()
{
    // The variable applies only while nothing is forced; an earlier setForcedState(Online) stays
    // in effect.
    if (qEnvironmentVariable("QUILLON_FORCE_OFFLINE") == QLatin1String("1")
        && g_forced.load() == int(ForcedState::None))
        g_forced.store(int(ForcedState::Offline));

    // A repeated start() keeps the open socket and notifier and just reads the state again.
    if (m_fd < 0) {
        m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (m_fd >= 0) {
            sockaddr_nl addr {};
            addr.nl_family = AF_NETLINK;
            addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR
                | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
                qWarning("[NetworkMonitor] netlink bind failed errno=%d", errno);
                ::close(m_fd);
                m_fd = -1;
            }
        } else {
            qWarning("[NetworkMonitor] netlink socket failed errno=%d", errno);
        }
        if (m_fd >= 0) {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &NetworkMonitor::onNetlinkReadable);
        }
    }

    // Read after the bind, so a change that happens during this read still arrives as a
    // notification.
    m_kernelOnline = kernelSaysOnline();
    const int forced = g_forced.load();
    m_online = forced == int(ForcedState::None) ? m_kernelOnline : forced == int(ForcedState::Online);
    qInfo("[NetworkMonitor] started online=%d forced=%d netlink=%d", int(m_online), forced, int(m_fd >= 0));
    return m_fd >= 0;
}

bool NetworkMonitor::isOnline() const
{
    return m_online;
}

void NetworkMonitor::setForcedState(ForcedState state)
{
    g_forced.store(int(state));
    QMutexLocker lock(&g_monitorsMutex);
    for (const QPointer<NetworkMonitor> &monitor : monitors()) {
        if (!monitor)
            continue;
        // A monitor's state and timer belong to its own thread. On the calling thread the new
        // state is in place when this returns; elsewhere it follows once that thread's event loop
        // runs.
        if (monitor->thread() == QThread::currentThread())
            monitor->update();
        else
            QMetaObject::invokeMethod(monitor.data(), &NetworkMonitor::update, Qt::QueuedConnection);
    }
}

void NetworkMonitor::onNetlinkReadable()
{
    // Only the fact of a change matters; the state is read afresh afterwards.
    char buffer[8192];
    // Empties the socket, since the notifier would fire again for anything left unread; the
    // non-blocking recv ends the loop with an error once nothing is queued.
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS)
            continue; // messages were lost: the fresh read covers them
        break;
    }
    // Starting a running timer restarts it: notifications at 0, 40 and 90 ms lead to one update at
    // about 190 ms.
    m_settle->start();
}

void NetworkMonitor::update()
{
    const int forced = g_forced.load();
    // While a state is forced the kernel isn't consulted; returning to None reads it anew.
    if (forced == int(ForcedState::None))
        m_kernelOnline = kernelSaysOnline();
    const bool online = forced == int(ForcedState::None) ? m_kernelOnline : forced == int(ForcedState::Online);
    if (online == m_online)
        return;
    m_online = online;
    qInfo("[NetworkMonitor] online=%d forced=%d", int(online), forced);
    emit networkStateChanged(online);
}
