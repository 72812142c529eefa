/*
 * Turns the login manager's sleep broadcast into two Qt signals. start() subscribes on the system
 * bus, the bus then calls the private slot, and the slot's argument picks the signal to emit.
 * stop() has to name the same service, path, interface, signal and slot as start(), since that is
 * how the subscription is found again. m_connected makes repeated calls of either harmless.
 */
#include "platform/os/logind/LogindPowerEvents.h"

#include <QDBusConnection>

namespace {

const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kInterface[] = "org.freedesktop.login1.Manager";
const char kSignal[] = "PrepareForSleep";

} // namespace

LogindPowerEvents::~LogindPowerEvents()
{
    stop();
}

bool LogindPowerEvents::start()
{
    if (m_connected)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qWarning("[PowerEvents] no system bus");
        return false;
    }
    // Naming the service makes the bus deliver only what its owner sends.
    m_connected = bus.connect(QLatin1String(kService), QLatin1String(kPath),
                              QLatin1String(kInterface), QLatin1String(kSignal), this,
                              SLOT(onPrepareForSleep(bool)));
    // A failed attempt leaves m_connected false, so a later start() tries again.
    if (!m_connected)
        qWarning("[PowerEvents] cannot watch PrepareForSleep");
    return m_connected;
}

void LogindPowerEvents::stop()
{
    if (!m_connected)
        return;
    QDBusConnection::systemBus().disconnect(QLatin1String(kService), QLatin1String(kPath),
                                            QLatin1String(kInterface), QLatin1String(kSignal),
                                            this, SLOT(onPrepareForSleep(bool)));
    m_connected = false;
}

// The signal comes twice per sleep: true before the machine goes down, false once it is back.
void LogindPowerEvents::onPrepareForSleep(bool start)
{
    if (start)
        emit aboutToSleep();
    else
        emit resumed();
}
