#pragma once

#include <QObject>

class QDBusConnection;

// Sleep and wake of the machine, from the login manager's PrepareForSleep signal on
// the system bus. Only the login manager itself is listened to.
class LogindPowerEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~LogindPowerEvents() override;

    // false: no system bus (the caller logs once and goes on)
    bool start();
    void stop();

signals:
    void aboutToSleep();
    void resumed();

private slots:
    void onPrepareForSleep(bool start);

private:
    bool m_connected = false;
};
