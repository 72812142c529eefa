#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

// Whether the machine is online: some interface other than loopback is up and
// running with an address, or a default route exists. Follows the kernel's
// link, address and route changes; networkStateChanged tells each change once.
// The environment variable QUILLON_FORCE_OFFLINE=1, read at start(), or
// setForcedState() override what the kernel says (tests, offline rehearsals).
class NetworkMonitor : public QObject
{
    Q_OBJECT
public:
    enum class ForcedState { None, Offline, Online };

    explicit NetworkMonitor(QObject *parent = nullptr);
    ~NetworkMonitor() override;

    // false: no kernel notifications (the state is read once and then only on demand)
    bool start();
    bool isOnline() const;

    // Applies to every monitor of the process; each tells its change on its own thread.
    static void setForcedState(ForcedState state);

signals:
    void networkStateChanged(bool online);

private:
    void onNetlinkReadable();
    void update();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr; // child of this
    QTimer *m_settle = nullptr;            // child of this; changes come in bursts
    bool m_kernelOnline = false;
    bool m_online = false;
};
