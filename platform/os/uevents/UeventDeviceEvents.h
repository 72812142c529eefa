#pragma once

#include <QObject>
#include <QStringList>

class QSocketNotifier;

// Device arrivals and removals from the kernel's uevent broadcast, for the device
// classes the studio cares about. Messages that do not come from the kernel itself
// are ignored.
class UeventDeviceEvents : public QObject
{
    Q_OBJECT
public:
    explicit UeventDeviceEvents(QStringList subsystems, QObject *parent = nullptr);
    ~UeventDeviceEvents() override;

    // false: no uevent socket (the caller logs once and goes on)
    bool start();
    void stop();

    static QStringList defaultSubsystems(); // usb, video4linux, sound

signals:
    void deviceEvent(bool arrival, const QString &subsystem, const QString &devpath);

private:
    void onReadable();

    QStringList m_subsystems;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr; // child of this
};
