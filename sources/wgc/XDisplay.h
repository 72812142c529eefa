#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

// Small shared pieces of the X11 desktop that the capture libraries query: the process's
// query connection, atoms, extensions and the monitor layout.
namespace xdisplay {

// A connection for requests with replies, shared by every thread of the process (xcb is
// thread-safe); null when there is no X server. Nothing selects events on it.
xcb_connection_t *connection();
xcb_window_t rootWindow(xcb_connection_t *conn);
xcb_atom_t atom(xcb_connection_t *conn, const char *name);
std::string atomName(xcb_connection_t *conn, xcb_atom_t atom);
bool hasExtension(xcb_connection_t *conn, xcb_extension_t *ext);

struct MonitorGeometry
{
    // RandR 1.5 monitor: its name atom; CRTC fallback: the CRTC id
    uintptr_t handle = 0;
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool rotated = false;
};

// Active monitors in the server's order; CRTCs with a mode when RandR lists no monitor.
std::vector<MonitorGeometry> queryMonitors(xcb_connection_t *conn);

// The window's position on the root window and its size; false when it is gone.
bool windowGeometry(xcb_connection_t *conn, xcb_window_t window, int &x, int &y, int &width, int &height);

} // namespace xdisplay
