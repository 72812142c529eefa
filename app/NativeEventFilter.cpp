/*
 * Turns hot-plug and sleep events from two source objects into Qt signals. Registration creates
 * and starts the sources; after that, device events restart a single-shot timer whose timeout is
 * the outgoing signal, while a resume is emitted directly. Going to sleep is only logged.
 */
#include "app/NativeEventFilter.h"

#include "platform/os/logind/LogindPowerEvents.h"
#include "platform/os/uevents/UeventDeviceEvents.h"

#include <QTimer>

NativeEventFilter::NativeEventFilter(QObject *parent)
    : QObject(parent)
{
}

// The explicit deletes fix the order, which QObject's own child cleanup would otherwise decide. A
// deleted child leaves its parent's list, so nothing is deleted twice.
NativeEventFilter::~NativeEventFilter()
{
    // Released in the order they were registered.
    delete deviceNotification;
    deviceNotification = nullptr;
    delete suspendResumeNotification;
    suspendResumeNotification = nullptr;
    delete powerSettingNotification;
    powerSettingNotification = nullptr;
}

void NativeEventFilter::registerNotifications()
{
    registerNotifications(UeventDeviceEvents::defaultSubsystems());
}

void NativeEventFilter::registerNotifications(const QStringList &subsystems)
{
    // The pointer is set only after start() succeeds, so another call leaves a running source
    // alone, whatever list it passes, and tries a failed one again.
    if (!deviceNotification) {
        auto *devices = new UeventDeviceEvents(subsystems, this);
        if (devices->start()) {
            connect(devices, &UeventDeviceEvents::deviceEvent, this,
                    [this](bool arrival, const QString &, const QString &) { onDeviceEvent(arrival); });
            deviceNotification = devices;
        } else {
            delete devices;
        }
    }
    if (!suspendResumeNotification) {
        auto *power = new LogindPowerEvents(this);
        if (power->start()) {
            connect(power, &LogindPowerEvents::aboutToSleep, this, &NativeEventFilter::onSleep);
            connect(power, &LogindPowerEvents::resumed, this, &NativeEventFilter::onResume);
            suspendResumeNotification = power;
        } else {
            delete power;
        }
    }
}

bool NativeEventFilter::nativeEventFilter(const QByteArray &, void *, long *)
{
    // The X server carries neither device nor power events; they come from the
    // sources above. Nothing is ever taken away from Qt.
    return false;
}

void NativeEventFilter::onDeviceEvent(bool arrival)
{
    qInfo("WM_DEVICECHANGE: %s", arrival ? "DBT_DEVICEARRIVAL" : "DBT_DEVICEREMOVECOMPLETE");
    if (!debounceTimer) {
        debounceTimer = new QTimer(this);
        debounceTimer->setSingleShot(true);
        debounceTimer->setInterval(kDebounceMs);
        connect(debounceTimer, &QTimer::timeout, this, &NativeEventFilter::deviceChanged);
    }
    // start() on a running timer begins the interval anew: events at 0, 1500 and 3000 ms give one
    // deviceChanged(), at 5000 ms.
    debounceTimer->start(); // a burst keeps pushing it back
}

void NativeEventFilter::onSleep()
{
    qInfo("WM_POWERBROADCAST: PBT_APMSUSPEND");
}

void NativeEventFilter::onResume()
{
    qInfo("WM_POWERBROADCAST: PBT_APMRESUMEAUTOMATIC");
    emit apmResumeAutomatic();
}
