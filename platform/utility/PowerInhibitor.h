#pragma once

// Keeps the machine from sleeping while held, through logind's inhibitor locks on the
// system bus. Without a bus or logind it warns once and does nothing.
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
    bool isApplied() const { return m_fd >= 0; }

private:
    int m_mode;
    int m_fd = -1; // the inhibitor lock: held while open
    bool m_warned = false;
};
