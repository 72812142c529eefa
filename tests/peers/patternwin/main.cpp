// patternwin: an X11 test program. It opens top-level windows on command and paints a
// rising frame counter into each, so a capture can be checked pixel by pixel.
//
// Commands, one per line on stdin:
//   open <id> <width> <height> <normal|utility|dialog> <class> <pid|0> <title...>
//   resize <id> <width> <height>
//   iconify <id>     hide <id> (withdrawn)     show <id>     destroy <id>
//   title <id> <title...>      colour <id> <rrggbb>      quit
// With --xid 0x<id> the first window opened gets that X id: patternwin connects until the
// server hands it the resource-id base of that id (which a client that just quit leaves
// free) and draws ids until it comes to it. It stands for the next program that starts
// after a window's program quit and happens to get the same id.
// Every command is answered with one line on stdout: "ok <id> 0x<xid>" or "error ...".
//
// With --advance N the counter rises on every Nth paint only: the window is painted again
// with what it showed (a program that redraws unchanged pictures), which a capture sees.
//
// Picture: the top half holds 16 vertical stripes, white for a set bit and black for a
// clear one, the counter's bit 15 leftmost; the bottom half is the window's own colour.
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

xcb_connection_t *conn = nullptr;
xcb_screen_t *screen = nullptr;

struct PatternWindow
{
    xcb_window_t xid = 0;
    xcb_gcontext_t gc = 0;
    int width = 0;
    int height = 0;
    uint32_t colour = 0;
    uint32_t counter = 0;
};

std::map<std::string, PatternWindow> windows;
uint32_t wantedXid = 0;

// The resource-id base of wantedXid; false when the server never offered it
bool connectForWantedXid()
{
    std::vector<xcb_connection_t *> spare;
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        const xcb_setup_t *setup = xcb_get_setup(conn);
        if ((wantedXid & ~setup->resource_id_mask) == setup->resource_id_base) {
            found = true;
            break;
        }
        spare.push_back(conn);
        conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn))
            break;
    }
    for (xcb_connection_t *c : spare)
        xcb_disconnect(c);
    return found;
}

xcb_atom_t atom(const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

void setWmState(const PatternWindow &w, uint32_t state)
{
    const xcb_atom_t wmState = atom("WM_STATE");
    const uint32_t value[2] = {state, XCB_NONE};
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.xid, wmState, wmState, 32, 2, value);
}

void setTitle(const PatternWindow &w, const std::string &title)
{
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.xid, atom("_NET_WM_NAME"), atom("UTF8_STRING"),
                        8, uint32_t(title.size()), title.data());
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.xid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
}

void paint(PatternWindow &w)
{
    const uint32_t white = 0xffffff, black = 0x000000;
    const int stripe = w.width / 16 > 0 ? w.width / 16 : 1;
    for (int bit = 0; bit < 16; ++bit) {
        const bool set = (w.counter >> (15 - bit)) & 1u;
        xcb_change_gc(conn, w.gc, XCB_GC_FOREGROUND, set ? &white : &black);
        xcb_rectangle_t r{int16_t(bit * stripe), 0, uint16_t(bit == 15 ? w.width - bit * stripe : stripe),
                          uint16_t(w.height / 2)};
        xcb_poly_fill_rectangle(conn, w.xid, w.gc, 1, &r);
    }
    xcb_change_gc(conn, w.gc, XCB_GC_FOREGROUND, &w.colour);
    xcb_rectangle_t bottom{0, int16_t(w.height / 2), uint16_t(w.width), uint16_t(w.height - w.height / 2)};
    xcb_poly_fill_rectangle(conn, w.xid, w.gc, 1, &bottom);
}

std::string reply(const std::string &id, const PatternWindow &w)
{
    char buf[64];
    snprintf(buf, sizeof buf, "ok %s 0x%x", id.c_str(), unsigned(w.xid));
    return buf;
}

std::string openWindow(std::istringstream &in)
{
    std::string id, type, cls;
    int width = 0, height = 0;
    long pid = 0;
    in >> id >> width >> height >> type >> cls >> pid;
    std::string title;
    std::getline(in, title);
    if (!title.empty() && title[0] == ' ')
        title.erase(0, 1);
    if (id.empty() || width <= 0 || height <= 0)
        return "error open needs <id> <width> <height> <type> <class> <pid> <title>";
    if (windows.count(id))
        return "error " + id + " exists";
    PatternWindow w;
    w.width = width;
    w.height = height;
    w.colour = 0x202020u + (uint32_t(std::hash<std::string>()(id)) & 0x7f7f7fu);
    w.xid = xcb_generate_id(conn);
    if (wantedXid) {
        for (int i = 0; i < 65536 && w.xid != wantedXid; ++i)
            w.xid = xcb_generate_id(conn);
        if (w.xid != wantedXid)
            return "error the wanted id was not drawn";
        wantedXid = 0;
    }
    const uint32_t values[] = {XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w.xid, screen->root, 0, 0, uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_EVENT_MASK, values);
    w.gc = xcb_generate_id(conn);
    xcb_create_gc(conn, w.gc, w.xid, 0, nullptr);
    setTitle(w, title);
    // WM_CLASS is instance\0class\0
    const std::string wmClass = cls + '\0' + cls + '\0';
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(wmClass.size()), wmClass.data());
    const uint32_t ownPid = pid > 0 ? uint32_t(pid) : uint32_t(getpid());
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.xid, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                        1, &ownPid);
    std::string typeName = "_NET_WM_WINDOW_TYPE_NORMAL";
    if (type == "utility")
        typeName = "_NET_WM_WINDOW_TYPE_UTILITY";
    else if (type == "dialog")
        typeName = "_NET_WM_WINDOW_TYPE_DIALOG";
    const xcb_atom_t typeAtom = atom(typeName.c_str());
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.xid, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &typeAtom);
    setWmState(w, 1);
    xcb_map_window(conn, w.xid);
    paint(w);
    windows[id] = w;
    return reply(id, w);
}

std::string command(const std::string &line)
{
    std::istringstream in(line);
    std::string verb, id;
    in >> verb;
    if (verb == "open")
        return openWindow(in);
    if (verb == "quit")
        return "bye";
    in >> id;
    auto it = windows.find(id);
    if (it == windows.end())
        return "error unknown window " + id;
    PatternWindow &w = it->second;
    if (verb == "resize") {
        int width = 0, height = 0;
        in >> width >> height;
        if (width <= 0 || height <= 0)
            return "error resize needs a size";
        const uint32_t size[] = {uint32_t(width), uint32_t(height)};
        xcb_configure_window(conn, w.xid, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        w.width = width;
        w.height = height;
        paint(w);
    } else if (verb == "iconify") {
        // No window manager runs under the test server: do its part of iconifying
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w.xid, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            1, &hidden);
        setWmState(w, 3);
        xcb_unmap_window(conn, w.xid);
    } else if (verb == "hide") {
        xcb_delete_property(conn, w.xid, atom("_NET_WM_STATE"));
        setWmState(w, 0);
        xcb_unmap_window(conn, w.xid);
    } else if (verb == "show") {
        xcb_delete_property(conn, w.xid, atom("_NET_WM_STATE"));
        setWmState(w, 1);
        xcb_map_window(conn, w.xid);
        paint(w);
    } else if (verb == "destroy") {
        const std::string r = reply(id, w);
        xcb_free_gc(conn, w.gc);
        xcb_destroy_window(conn, w.xid);
        windows.erase(it);
        xcb_flush(conn);
        return r;
    } else if (verb == "colour") {
        std::string hex;
        in >> hex;
        w.colour = uint32_t(strtoul(hex.c_str(), nullptr, 16)) & 0xffffffu;
        paint(w);
    } else if (verb == "title") {
        std::string title;
        std::getline(in, title);
        if (!title.empty() && title[0] == ' ')
            title.erase(0, 1);
        setTitle(w, title);
    } else {
        return "error unknown command " + verb;
    }
    return reply(id, w);
}

} // namespace

int main(int argc, char **argv)
{
    int interval = 33;
    unsigned advance = 1;
    unsigned paints = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--interval"))
            interval = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--advance"))
            advance = unsigned(std::max(1, atoi(argv[++i])));
        else if (!strcmp(argv[i], "--xid"))
            wantedXid = uint32_t(strtoul(argv[++i], nullptr, 16));
    conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        fprintf(stderr, "patternwin: cannot connect to the X server\n");
        return 2;
    }
    if (wantedXid && !connectForWantedXid()) {
        fprintf(stderr, "patternwin: the server did not hand out the base of 0x%x\n", unsigned(wantedXid));
        return 4;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("ready\n");

    std::string pending;
    auto nextPaint = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(conn), POLLIN, 0}};
        const auto now = std::chrono::steady_clock::now();
        const int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(nextPaint - now).count());
        poll(fds, 2, wait > 0 ? wait : 0);
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            const ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0)
                break;
            pending.append(buf, size_t(n));
            size_t eol;
            bool quit = false;
            while ((eol = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (line.empty())
                    continue;
                const std::string r = command(line);
                xcb_flush(conn);
                // a round trip so the server has applied the command before we answer
                free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
                printf("%s\n", r.c_str());
                quit = quit || r == "bye";
            }
            if (quit)
                break;
        }
        while (xcb_generic_event_t *ev = xcb_poll_for_event(conn))
            free(ev);
        if (xcb_connection_has_error(conn))
            return 3;
        if (std::chrono::steady_clock::now() >= nextPaint) {
            const bool rise = ++paints % advance == 0;
            for (auto &entry : windows) {
                if (rise)
                    ++entry.second.counter;
                paint(entry.second);
            }
            xcb_flush(conn);
            nextPaint += std::chrono::milliseconds(interval);
            if (nextPaint < std::chrono::steady_clock::now())
                nextPaint = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
        }
    }
    xcb_disconnect(conn);
    return 0;
}
