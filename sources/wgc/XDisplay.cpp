/*
 * Wraps the X server queries the captures need: a shared connection with cached atoms and
 * extension checks, and free functions that work on a bare xcb connection. connection() hands out
 * one Connection for the process and replaces it once it has failed, while earlier holders keep
 * the old one alive through their shared pointers. Most queries are round trips that block until
 * the server replies; a missing reply turns into an empty, null or false result, not an exception.
 */
#include "sources/wgc/XDisplay.h"

#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace xdisplay {

std::shared_ptr<Connection> Connection::open()
{
    if (!getenv("DISPLAY"))
        return nullptr;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so failure is read from its error state,
    // and the failed object still has to be disconnected to free it.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::shared_ptr<Connection>(new Connection(c));
}

Connection::~Connection()
{
    xcb_disconnect(m_conn);
}

bool Connection::hasError() const
{
    return xcb_connection_has_error(m_conn) != 0;
}

xcb_window_t Connection::root() const
{
    return rootWindow(m_conn);
}

xcb_atom_t Connection::atom(const char *name)
{
    {
        // The lock covers just the map, not the round trip below. Two threads may then ask for the
        // same name at once, which does no harm: the server gives both the same atom.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_atoms.find(name);
        if (it != m_atoms.end())
            return it->second;
    }
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
        m_conn, xcb_intern_atom(m_conn, 0, uint16_t(std::string(name).size()), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    // A failed lookup is not cached, so the next call asks the server again.
    if (a != XCB_ATOM_NONE) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_atoms[name] = a;
    }
    return a;
}

bool Connection::hasExtension(xcb_extension_t *ext) const
{
    return xdisplay::hasExtension(m_conn, ext);
}

bool Connection::xfixes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Three states: below 0 not asked yet, 0 unusable, 1 usable. The lock is held across the round
    // trip, so the version is negotiated once per connection; XFixes requires that before its
    // other requests.
    if (m_xfixes < 0) {
        m_xfixes = 0;
        if (xdisplay::hasExtension(m_conn, &xcb_xfixes_id)) {
            xcb_xfixes_query_version_reply_t *v =
                xcb_xfixes_query_version_reply(m_conn, xcb_xfixes_query_version(m_conn, 4, 0), nullptr);
            m_xfixes = v && v->major_version >= 1 ? 1 : 0;
            free(v);
        }
    }
    return m_xfixes == 1;
}

ConnectionPtr connection()
{
    static std::mutex mutex;
    static ConnectionPtr shared;
    std::lock_guard<std::mutex> lock(mutex);
    // Checked at each call, because an xcb connection that has failed does not recover.
    if (shared && shared->hasError())
        shared.reset();   // its holders finish with it; the next caller gets a new one
    if (!shared)
        shared = Connection::open();
    return shared;
}

xcb_window_t rootWindow(xcb_connection_t *conn)
{
    // Takes the first screen of the setup, whichever screen the display string names.
    return xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
}

std::string atomName(xcb_connection_t *conn, xcb_atom_t a)
{
    xcb_get_atom_name_reply_t *r = xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, a), nullptr);
    std::string name;
    if (r) {
        // The name in the reply has no terminating zero, so its length is passed along.
        name.assign(xcb_get_atom_name_name(r), size_t(xcb_get_atom_name_name_length(r)));
        free(r);
    }
    return name;
}

bool hasExtension(xcb_connection_t *conn, xcb_extension_t *ext)
{
    // xcb caches this reply and owns it, so it must not be freed, unlike the other replies here.
    const xcb_query_extension_reply_t *r = xcb_get_extension_data(conn, ext);
    return r && r->present;
}

// Asks for RandR monitors first and falls back to the active CRTCs when the server is too old or
// the list comes back empty. The handle is the monitor's name atom on the first path and a CRTC id
// on the second, so the two kinds can't be compared.
std::vector<MonitorGeometry> queryMonitors(xcb_connection_t *conn)
{
    std::vector<MonitorGeometry> out;
    if (!conn || !hasExtension(conn, &xcb_randr_id))
        return out;
    const xcb_window_t root = rootWindow(conn);
    xcb_randr_query_version_reply_t *ver =
        xcb_randr_query_version_reply(conn, xcb_randr_query_version(conn, 1, 5), nullptr);
    // Monitors came with RandR 1.5: version 1.4 fails both tests and goes to the CRTCs, 1.5 passes
    // the second and 2.0 the first.
    const bool monitorsKnown = ver && (ver->major_version > 1 || ver->minor_version >= 5);
    free(ver);
    if (monitorsKnown) {
        xcb_randr_get_monitors_reply_t *r =
            xcb_randr_get_monitors_reply(conn, xcb_randr_get_monitors(conn, root, 1), nullptr);
        if (r) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r); it.rem; xcb_randr_monitor_info_next(&it)) {
                MonitorGeometry m;
                m.handle = it.data->name;
                m.name = atomName(conn, it.data->name);
                m.x = it.data->x;
                m.y = it.data->y;
                m.width = it.data->width;
                m.height = it.data->height;
                out.push_back(m);
            }
            free(r);
        }
    }
    if (!out.empty())
        return out;
    xcb_randr_get_screen_resources_current_reply_t *res = xcb_randr_get_screen_resources_current_reply(
        conn, xcb_randr_get_screen_resources_current(conn, root), nullptr);
    if (!res)
        return out;
    const xcb_randr_crtc_t *crtcs = xcb_randr_get_screen_resources_current_crtcs(res);
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(res); ++i) {
        xcb_randr_get_crtc_info_reply_t *c = xcb_randr_get_crtc_info_reply(
            conn, xcb_randr_get_crtc_info(conn, crtcs[i], res->config_timestamp), nullptr);
        if (!c)
            continue;
        // A CRTC without a mode drives no output and is left out.
        if (c->mode != XCB_NONE && c->width > 0 && c->height > 0) {
            MonitorGeometry m;
            m.handle = crtcs[i];
            m.x = c->x;
            m.y = c->y;
            m.width = c->width;
            m.height = c->height;
            // A quarter turn either way sets the flag: the mask is 2 | 8 = 10, so rotation 2 or 8
            // gives true, while 1 (upright) and 4 (half turn) give false.
            m.rotated = c->rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
            if (xcb_randr_get_crtc_info_outputs_length(c) > 0) {
                // Outputs that mirror each other share a CRTC; the entry takes the name of the
                // first.
                const xcb_randr_output_t output = xcb_randr_get_crtc_info_outputs(c)[0];
                xcb_randr_get_output_info_reply_t *o = xcb_randr_get_output_info_reply(
                    conn, xcb_randr_get_output_info(conn, output, res->config_timestamp), nullptr);
                if (o) {
                    m.name.assign(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(o)),
                                  size_t(xcb_randr_get_output_info_name_length(o)));
                    free(o);
                }
            }
            out.push_back(m);
        }
        free(c);
    }
    free(res);
    return out;
}

// Gives the window's size and its position on the root window. On false the outputs are not to be
// used: width and height may already be written when the second query fails.
bool windowGeometry(xcb_connection_t *conn, xcb_window_t window, int &x, int &y, int &width, int &height)
{
    if (!conn || !window)
        return false;
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr);
    if (!g)
        return false;
    width = g->width;
    height = g->height;
    // Copied out first, as g is freed before the next request needs the root.
    const xcb_window_t root = g->root;
    free(g);
    // The geometry's own x and y are relative to the parent, so the window's origin is translated
    // instead. A borderless window at 5,30 inside a frame at 100,200 gives 105,230.
    xcb_translate_coordinates_reply_t *t =
        xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, window, root, 0, 0), nullptr);
    if (!t)
        return false;
    x = t->dst_x;
    y = t->dst_y;
    free(t);
    return true;
}

} // namespace xdisplay
