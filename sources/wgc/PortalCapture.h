#pragma once

#include "sources/wgc/CaptureFrame.h"
#include "sources/wgc/FenestrelGlobal.h"

#include <QString>

#include <memory>

// The capture of one monitor or window of a Wayland desktop: the ScreenCast portal's
// session (the desktop's picker, or a restore token that skips it) and then the frames
// of its PipeWire node, as 32-bit BGRX rows on PipeWire's thread. Opening runs beside
// the caller (the picker waits for the streamer); until it is done there is no frame.
class FENESTREL_EXPORT PortalCapture
{
public:
    using FrameCallback = void (*)(const CaptureFramePtr &frame, void *user);
    enum State : int { Opening, Capturing, Refused, Failed, Ended };

    PortalCapture(FrameCallback callback, void *user);
    ~PortalCapture();
    PortalCapture(const PortalCapture &) = delete;
    PortalCapture &operator=(const PortalCapture &) = delete;

    // window: a window, else a monitor; restoreToken: empty to let the picker ask
    void start(bool window, bool cursor, const QString &restoreToken);
    State state() const;
    // The token that reopens this target without the picker; each open hands out a new
    // one and the one used is spent. Empty until the portal gave one.
    QString restoreToken() const;
    // refused, failed, or the desktop ended the cast
    bool isTargetClosed() const;

private:
    struct Private;
    std::shared_ptr<Private> d;
};
