#pragma once

#include <QString>

// Keeps the machine awake while held. The desktop portal's Inhibit on the session bus
// comes first: desktops such as GNOME blank and lock the screen on their own idle
// timer, which only they (through the portal) are asked about. Where no portal
// answers, logind's inhibitor lock on the system bus. Without either it warns once
// and does nothing.
class PowerInhibitor
{
public:
    enum Mode {
        SystemAwake = 0,           // no suspend
        SystemAndDisplayAwake = 1, // no suspend and no idle action (screen blank, lock)
    };

    explicit PowerInhibitor(int mode);
    ~PowerInhibitor();
    PowerInhibitor(const PowerInhibitor &) = delete;
    PowerInhibitor &operator=(const PowerInhibitor &) = delete;

    // Both idempotent: a second apply keeps the one lock, clear without a lock is fine.
    void apply();
    void clear();
    bool isApplied() const { return m_fd >= 0 || !m_portalRequest.isEmpty(); }

private:
    bool applyPortal();
    bool applyLogind();

    int m_mode;
    QString m_portalRequest; // the portal's request object: the inhibition lasts until it is closed
    int m_fd = -1;           // logind's inhibitor lock: held while open
    bool m_portalNoted = false;
    bool m_warned = false;
};
