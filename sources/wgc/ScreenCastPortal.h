#pragma once

#include "sources/wgc/FenestrelGlobal.h"

#include <QString>

#include <memory>

// A screen-cast session of the desktop's ScreenCast portal (a Wayland session): the
// desktop's own picker chooses a monitor or a window, or a restore token reopens the
// one chosen before without asking; the frames are then a PipeWire node reached
// through the file descriptor the portal hands out. The session lasts as long as this
// object. Its calls block (the picker waits for the streamer): never call them on the
// GUI thread; they run on a thread of the session's own, where its bus connection is.
class FENESTREL_EXPORT ScreenCastPortal
{
public:
    enum SourceType : unsigned { Monitor = 1, Window = 2 };
    enum CursorMode : unsigned { CursorHidden = 1, CursorEmbedded = 2 };
    enum Status : int {
        Started = 0,
        Refused = 1,    // the streamer cancelled the picker, or the desktop declined
        Failed = 2,     // the portal answered with an error, or did not answer in time
        NoPortal = 3,   // no ScreenCast portal on the session bus
    };

    struct Request
    {
        unsigned types = Monitor;
        bool cursor = true;
        QString restoreToken; // empty: the picker asks
        int timeoutMs = 300000;
    };

    struct Stream
    {
        unsigned node = 0;
        int width = 0;
        int height = 0;
        unsigned sourceType = 0;
        QString restoreToken; // reopens this target without asking (empty: none given)
        int fd = -1;          // the PipeWire remote, owned by the caller once handed out
    };

    ScreenCastPortal();
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal &) = delete;
    ScreenCastPortal &operator=(const ScreenCastPortal &) = delete;

    // WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland: X11 capture sees only X11 programs
    static bool isWaylandSession();
    // What the desktop's portal can cast (Monitor | Window bits); 0: no portal. Asked
    // once and kept: the desktop does not change it while it runs.
    static unsigned availableSourceTypes();

    Status open(const Request &request, Stream *out, QString *error);
    // Ends a wait of open() at once (from any thread): it returns Failed.
    void cancel();
    // the desktop ended the session (the output went away, the streamer stopped it)
    bool isClosed() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
