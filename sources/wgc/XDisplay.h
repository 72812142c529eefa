#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Small shared pieces of the X11 desktop that the capture libraries query: the process's
// query connection, atoms, extensions and the monitor layout.
namespace xdisplay {

// One X connection with what was learnt on it: atoms and negotiated extension versions
// belong to the connection (a server that came back numbers its atoms afresh and wants
// every extension's version asked again). It is disconnected with its last holder.
class Connection
{
public:
    // A new connection to $DISPLAY; null when there is no server to reach
    static std::shared_ptr<Connection> open();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    xcb_connection_t *get() const { return m_conn; }
    bool hasError() const;
    xcb_window_t root() const;
    xcb_atom_t atom(const char *name);
    bool hasExtension(xcb_extension_t *ext) const;
    // XFixes 4 negotiated on this connection; asked on first use only
    bool xfixes();

private:
    explicit Connection(xcb_connection_t *conn) : m_conn(conn) {}

    xcb_connection_t *m_conn;
    std::mutex m_mutex;
    std::map<std::string, xcb_atom_t> m_atoms;
    int m_xfixes = -1;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// The connection for requests with replies, shared by every thread of the process (xcb
// is thread-safe); null when there is no X server. A connection that failed is replaced
// on the next call while the threads still holding it keep it alive until they let go.
// Nothing selects events on it.
ConnectionPtr connection();

xcb_window_t rootWindow(xcb_connection_t *conn);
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
