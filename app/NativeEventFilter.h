#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QStringList>

class QTimer;
class UeventDeviceEvents;
class LogindPowerEvents;

// The application's one watcher of system device and power events: bursts of device
// arrivals and removals settle into one deviceChanged(), 2000 ms after the last one;
// a resume from sleep is passed on at once. Made with the main window, no parent.
class NativeEventFilter : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit NativeEventFilter(QObject *parent = nullptr);
    ~NativeEventFilter() override;

    // Starts the device and power sources; a source that cannot start stays null and
    // its events do not arrive. The device classes can be narrowed (tests).
    void registerNotifications(const QStringList &subsystems);
    void registerNotifications();

    // Never consumes a message.
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    static constexpr int kDebounceMs = 2000;

signals:
    void apmResumeAutomatic();
    void deviceChanged();

private:
    void onDeviceEvent(bool arrival);
    void onSleep();
    void onResume();

    QTimer *debounceTimer = nullptr;                       // child; made on the first device event
    UeventDeviceEvents *deviceNotification = nullptr;      // child
    LogindPowerEvents *suspendResumeNotification = nullptr; // child
    QObject *powerSettingNotification = nullptr; // no display-state source on this system
};
