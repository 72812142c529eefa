#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

// Follows whether a compositing manager runs (on X11: whether the _NET_WM_CM_S<n>
// selection of the program's screen has an owner), as it starts and stops. Windows
// drawn translucent (rounded frames, soft shadows) need one; without it what should
// be see-through is black. Platforms that compose themselves always say yes.
class CompositorWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // The one watch of the program, made on first use (GUI thread, after the
    // application object exists).
    static CompositorWatch *instance();

    bool running() const { return m_running; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    void runningChanged(bool running);

private:
    CompositorWatch();
    ~CompositorWatch() override;
    void check();

    bool m_running = true;
    bool m_onX11 = false;
    quint8 m_selectionNotify = 0; // the XFixes event code, 0 when it is not there
};
