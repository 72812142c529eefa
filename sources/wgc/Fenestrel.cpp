/*
 * Captures one window or one monitor of an X server and hands each picture to a callback as a
 * shared-memory frame. A start call builds a session that opens its own connection, sets up change
 * reports and starts a thread. That thread sleeps in poll until the server reports damage or
 * another thread wakes it, then grabs at most once per interval and calls the sink with the frame.
 * Other threads talk to it through atomics and an eventfd, while the X state belongs to the thread
 * from its start until it is joined. Stopping therefore joins first and releases the connection
 * afterwards.
 */
#include "sources/wgc/Fenestrel.h"

#include "sources/wgc/ShmFramePool.h"
#include "sources/wgc/XDisplay.h"

#include <QtDebug>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Composite with XFixes' premultiplied ARGB cursor at (left, top) of the frame.
void blendCursor(uint8_t *frame, int width, int height, int pitch, const uint32_t *cursor, int cw, int ch,
                 int left, int top)
{
    // Both loops clip the cursor to the frame, so it may hang over any edge. With left = -3 the
    // first cursor column read is 3, and it lands in frame column 0.
    for (int y = std::max(0, -top); y < ch && top + y < height; ++y) {
        uint8_t *row = frame + size_t(top + y) * size_t(pitch);
        for (int x = std::max(0, -left); x < cw && left + x < width; ++x) {
            const uint32_t p = cursor[size_t(y) * size_t(cw) + size_t(x)];
            const uint32_t a = p >> 24;
            // A fully transparent pixel would leave the frame as it is.
            if (!a)
                continue;
            uint8_t *d = row + size_t(left + x) * 4;
            const uint32_t keep = 255 - a;
            // The colour already carries its alpha, so only the frame's share is scaled, and
            // adding 127 rounds to nearest. With alpha 128, a cursor value of 64 over 200 gives 64
            // + (200 * 127 + 127) / 255 = 164. The clamp covers cursor colours brighter than their
            // alpha allows, which would otherwise wrap around in a byte.
            d[0] = uint8_t(std::min<uint32_t>(255, (p & 0xff) + (d[0] * keep + 127) / 255));
            d[1] = uint8_t(std::min<uint32_t>(255, ((p >> 8) & 0xff) + (d[1] * keep + 127) / 255));
            d[2] = uint8_t(std::min<uint32_t>(255, ((p >> 16) & 0xff) + (d[2] * keep + 127) / 255));
        }
    }
}

// One capture of one target on its own thread and X connection.
class CaptureSession
{
public:
    using Sink = void (*)(const CaptureFramePtr &, void *);

    CaptureSession(Sink sink, void *user, int intervalMs) : m_sink(sink), m_user(user), m_interval(intervalMs) {}
    ~CaptureSession() { close(); }

    // Returns 0 with the thread running, or -1 with the connection released again. Everything the
    // thread reads is set before the thread starts, so these fields need no lock.
    int open(bool isWindow, uintptr_t handle, bool cursor)
    {
        m_isWindow = isWindow;
        m_handle = handle;
        m_cursor = cursor;
        // xcb_connect returns an object even on failure, so the error state is asked for and that
        // object still has to be disconnected, which fail() does.
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn))
            return fail("no X connection");
        if (!xdisplay::hasExtension(m_conn, &xcb_shm_id) || !xdisplay::hasExtension(m_conn, &xcb_damage_id))
            return fail("MIT-SHM or DAMAGE missing");
        // The DAMAGE protocol wants the version agreed before its other requests. The reply's
        // content is not needed, so it is freed at once.
        free(xcb_damage_query_version_reply(m_conn, xcb_damage_query_version(m_conn, 1, 1), nullptr));
        m_root = xdisplay::rootWindow(m_conn);
        if (xdisplay::hasExtension(m_conn, &xcb_xfixes_id)) {
            xcb_xfixes_query_version_reply_t *v =
                xcb_xfixes_query_version_reply(m_conn, xcb_xfixes_query_version(m_conn, 4, 0), nullptr);
            if (v && v->major_version >= 1) {
                // the cursor image is read again only when the server says it changed
                xcb_xfixes_select_cursor_input(m_conn, m_root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
                // Extension events are numbered from a base the server assigns. Zero stays the
                // mark for "no cursor events", which also turns cursor drawing off in
                // captureFrame().
                m_cursorEvent = xcb_get_extension_data(m_conn, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
            }
            free(v);
        }
        if (isWindow) {
            m_window = xcb_window_t(handle);
            xcb_get_window_attributes_reply_t *attrs =
                xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, m_window), nullptr);
            if (!attrs)
                return fail("no such window");
            free(attrs);
            if (!xdisplay::hasExtension(m_conn, &xcb_composite_id))
                return fail("Composite missing");
            free(xcb_composite_query_version_reply(m_conn, xcb_composite_query_version(m_conn, 0, 4), nullptr));
            // Structure events bring the window's resizes, maps and destruction, on which
            // handleEvent() relies to renew the pixmap and to end the capture.
            const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
            xcb_change_window_attributes(m_conn, m_window, XCB_CW_EVENT_MASK, mask);
            // Redirection makes the server keep the window's content in a pixmap of its own, so
            // parts covered by other windows can be read too. In automatic mode the server still
            // paints the window on the screen itself.
            if (xcb_request_check(m_conn, xcb_composite_redirect_window_checked(m_conn, m_window,
                                                                               XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
                return fail("window cannot be redirected");
            m_redirected = true;
            m_damageTarget = m_window;
        } else {
            if (!findMonitor())
                return fail("no such monitor");
            if (xdisplay::hasExtension(m_conn, &xcb_randr_id))
                xcb_randr_select_input(m_conn, m_root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
            m_damageTarget = m_root;
        }
        m_damage = xcb_generate_id(m_conn);
        // At this level the server sends one event when the damage region stops being empty, then
        // stays silent until the region is emptied. handleEvent() does that for each event.
        if (xcb_request_check(m_conn, xcb_damage_create_checked(m_conn, m_damage, m_damageTarget,
                                                                XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)))
            return fail("no damage object");
        m_damageEvent = xcb_get_extension_data(m_conn, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
        if (xdisplay::hasExtension(m_conn, &xcb_randr_id))
            m_randrEvent = xcb_get_extension_data(m_conn, &xcb_randr_id)->first_event
                           + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
        // Non-blocking, so neither a wake() nor the thread's read can hang on it.
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        xcb_flush(m_conn);
        m_thread = std::thread([this] { run(); });
        return 0;
    }

    // Must run on a thread other than the capture's own: the sink is called with m_mutex held, and
    // the join below waits for that thread. A second call, such as the destructor's after an
    // explicit close, returns at once.
    void close()
    {
        if (m_closed.exchange(true))
            return;
        // m_closed is already set here, so the thread leaves its loop as soon as poll returns
        // instead of sitting out its timeout.
        wake();
        {
            // waits for a frame being delivered
            std::lock_guard<std::mutex> lock(m_mutex);
        }
        // The thread uses the connection and the eventfd, so both are released after it has ended.
        // It is not joinable when open() failed.
        if (m_thread.joinable())
            m_thread.join();
        if (const uint64_t skipped = m_skipped.load())
            qInfo("[Fenestrel] capture closed skipped_grabs=%llu", static_cast<unsigned long long>(skipped));
        releaseX();
        if (m_wake >= 0)
            ::close(m_wake);
        m_wake = -1;
    }

    void setCursor(bool on) { m_cursor = on; }

    // A grab on the next turn of the schedule, whether or not the target changed
    void requestFrame()
    {
        // The flag is set before the wake, so the turn that the wake causes finds it.
        m_wanted = true;
        wake();
    }

    bool targetClosed() const { return m_targetClosed.load(); }
    uint64_t skipped() const { return m_skipped.load(); }

private:
    void wake()
    {
        // Wakes add up in the eventfd's counter, and one read by the thread clears them all.
        if (m_wake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
        }
    }

    int fail(const char *why)
    {
        qWarning("[Fenestrel] start failed reason=%s", why);
        releaseX();
        return -1;
    }

    // Run by open() and again after each screen change, so a monitor that moved or changed its
    // mode is followed. False means the handle is no longer listed or has no usable area.
    bool findMonitor()
    {
        for (const xdisplay::MonitorGeometry &m : xdisplay::queryMonitors(m_conn)) {
            if (m.handle == m_handle) {
                m_x = m.x;
                m_y = m.y;
                // Clearing the lowest bit rounds down to an even size: 1365 becomes 1364.
                m_width = m.width & ~1;
                m_height = m.height & ~1;
                return m_width > 0 && m_height > 0;
            }
        }
        return false;
    }

    // Serves both a failed open() and close(). Clearing m_conn makes the next call do nothing, so
    // the destructor may follow either.
    void releaseX()
    {
        if (!m_conn)
            return;
        // On a broken connection requests go nowhere, and the server drops a client's resources
        // itself once the connection ends.
        if (!xcb_connection_has_error(m_conn)) {
            if (m_pixmap)
                xcb_free_pixmap(m_conn, m_pixmap);
            if (m_damage)
                xcb_damage_destroy(m_conn, m_damage);
            if (m_redirected)
                xcb_composite_unredirect_window(m_conn, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            xcb_flush(m_conn);
        }
        // frames still held keep their segments until they are let go
        m_pool.reset();
        xcb_disconnect(m_conn);
        m_conn = nullptr;
        m_pixmap = m_damage = 0;
        m_redirected = false;
    }

    // The window's current composited pixmap and size; false while it is not viewable
    bool refreshWindowPixmap()
    {
        // A named pixmap keeps referring to the same storage, while the server allocates new
        // storage when the window is resized or mapped again. It is therefore reused until such an
        // event marks it stale.
        if (!m_pixmapStale && m_pixmap)
            return true;
        if (m_pixmap)
            xcb_free_pixmap(m_conn, m_pixmap);
        // Cleared before the attempts below, so after a failure the next call tries again instead
        // of using a freed id.
        m_pixmap = 0;
        xcb_get_window_attributes_reply_t *attrs =
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, m_window), nullptr);
        const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attrs);
        if (!viewable)
            return false;
        const xcb_pixmap_t pixmap = xcb_generate_id(m_conn);
        if (xcb_generic_error_t *err =
                xcb_request_check(m_conn, xcb_composite_name_window_pixmap_checked(m_conn, m_window, pixmap))) {
            free(err);
            return false;
        }
        // The size is asked of the pixmap rather than the window, which may have been resized
        // since; the grab must fit the storage it reads.
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, pixmap), nullptr);
        if (!g) {
            xcb_free_pixmap(m_conn, pixmap);
            return false;
        }
        m_width = g->width;
        m_height = g->height;
        m_depth = g->depth;
        free(g);
        m_pixmap = pixmap;
        m_pixmapStale = false;
        return true;
    }

    // false: the grab waits for the next turn, every segment being held
    bool captureFrame()
    {
        // Never waits: if close() has the lock or has set m_closed, the frame is dropped. Once
        // taken, the lock is held through delivery, which is what lets close() wait for a running
        // callback.
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock() || m_closed.load()) {
            qWarning("[Fenestrel] ignore OnFrameArrived, capture closed");
            return true;
        }
        if (m_targetClosed.load())
            return true;
        // A monitor is read as a rectangle of the root window at its offset; a window is read from
        // its own pixmap at the origin.
        xcb_drawable_t source = m_root;
        int sx = m_x, sy = m_y;
        if (m_isWindow) {
            // Not viewable yet (a window manager maps the program's window before its
            // own frame, and nothing tells the window when the frame follows) or not
            // any more: looked at again shortly, so a window that never paints again
            // still brings its picture.
            if (!refreshWindowPixmap()) {
                m_recheck = true;
                return true;
            }
            // The code below counts on four bytes per pixel, so windows of other depths bring no
            // picture.
            if (m_depth != 24 && m_depth != 32)
                return true;
            source = m_pixmap;
            sx = sy = 0;
        }
        // an odd size cannot be packed into 4:2:0 chroma; the last row or column goes
        const int w = m_width & ~1;
        const int h = m_height & ~1;
        if (w <= 0 || h <= 0)
            return true;
        // Rows are packed without a gap. A 1365x767 window is read as 1364x766, with a pitch of
        // 5456 and 4179296 bytes in all.
        const size_t pitch = size_t(w) * 4;
        if (!m_pool)
            m_pool = std::make_unique<ShmFramePool>(m_conn);
        const ShmFramePool::Segment *segment = m_pool->acquire(pitch * size_t(h));
        if (!segment) {
            // A failed pool counts as a finished turn, so the error is not retried on every
            // interval; the next change on the target tries again. With all segments held, false
            // asks for a retry instead.
            if (m_pool->failed()) {
                qCritical("[Fenestrel] failed to resize staging texture %d", -1);
                return true;
            }
            ++m_skipped;
            return false;
        }
        // The pointer is drawn into window captures only, and only if XFixes reports cursor
        // changes.
        const bool cursor = m_isWindow && m_cursor.load() && m_cursorEvent;
        // the pointer is asked together with the image: no round trip of its own
        xcb_query_pointer_cookie_t pointer = {};
        if (cursor)
            pointer = xcb_query_pointer(m_conn, m_window);
        if (cursor && m_cursorStale)
            m_cursorCookie = xcb_xfixes_get_cursor_image(m_conn);
        // The server writes the pixels straight into the segment; the reply carries only their
        // description. Waiting for it is what guarantees the picture is complete before it is
        // touched.
        xcb_shm_get_image_reply_t *img = xcb_shm_get_image_reply(
            m_conn, xcb_shm_get_image(m_conn, source, int16_t(sx), int16_t(sy), uint16_t(w), uint16_t(h), ~0u,
                                      XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, 0),
            nullptr);
        xcb_query_pointer_reply_t *where = cursor ? xcb_query_pointer_reply(m_conn, pointer, nullptr) : nullptr;
        if (cursor && m_cursorStale) {
            // Cleared before the events are drained below, so a cursor change that arrives during
            // this grab marks the image stale again.
            m_cursorStale = false;
            if (xcb_xfixes_get_cursor_image_reply_t *c = xcb_xfixes_get_cursor_image_reply(m_conn, m_cursorCookie, nullptr)) {
                m_cursorWidth = c->width;
                m_cursorHeight = c->height;
                m_cursorHotX = c->xhot;
                m_cursorHotY = c->yhot;
                const int n = xcb_xfixes_get_cursor_image_cursor_image_length(c);
                const uint32_t *argb = xcb_xfixes_get_cursor_image_cursor_image(c);
                // Copied, because the pixels lie inside the reply that is freed next.
                m_cursorImage.assign(argb, argb + std::max(0, n));
                free(c);
            }
        }
        // Whatever the server reported before the image came is in the queue now: a
        // window destroyed before it was read (its id perhaps given to another
        // program's window) is never delivered.
        drainEvents();
        if (!img) {
            qCritical("[Fenestrel] failed to map wgc texture %d", -1);
            // The pixmap may be what failed, so the next grab names a new one. The segment goes
            // back to the pool on every path that does not deliver it, or it would stay in use.
            m_pixmapStale = true;
            free(where);
            m_pool->giveBack(segment);
            return true;
        }
        const bool complete = img->size >= pitch * size_t(h);
        free(img);
        if (!complete || m_targetClosed.load()) {
            if (!complete)
                qCritical("[Fenestrel] failed to map wgc texture %d", -2);
            free(where);
            m_pool->giveBack(segment);
            return true;
        }
        // the fourth byte of each pixel is padding: the texture reads it as opaque
        if (where && where->same_screen
            && m_cursorImage.size() >= size_t(m_cursorWidth) * size_t(m_cursorHeight))
            blendCursor(segment->data, w, h, int(pitch), m_cursorImage.data(), m_cursorWidth, m_cursorHeight,
                        where->win_x - m_cursorHotX, where->win_y - m_cursorHotY);
        free(where);
        // hand() turns the segment into a frame, so nothing writes to it after this point. The
        // sink runs on this thread, and a slow one delays the next grab.
        m_sink(m_pool->hand(segment, w, h, int(pitch)), m_user);
        return true;
    }

    void drainEvents()
    {
        // Waiting for a reply can move events from the socket into xcb's own queue, where poll()
        // would not see them; this loop takes those as well.
        while (xcb_generic_event_t *ev = xcb_poll_for_event(m_conn)) {
            handleEvent(ev);
            free(ev);
        }
    }

    void handleEvent(xcb_generic_event_t *ev)
    {
        // The top bit only marks events sent by another client. A type byte of 150 becomes 22, a
        // ConfigureNotify.
        const uint8_t type = ev->response_type & 0x7f;
        if (m_cursorEvent && type == m_cursorEvent) {
            // Does not ask for a grab: a new cursor shape shows up with the next picture.
            m_cursorStale = true;
        } else if (type == m_damageEvent) {
            m_pending = true;
            // Empties the region so that the next change is reported. Since this happens before
            // the grab, a change made while grabbing raises a new event and is not lost.
            xcb_damage_subtract(m_conn, m_damage, XCB_NONE, XCB_NONE);
        } else if (type == XCB_CONFIGURE_NOTIFY && m_isWindow) {
            auto *e = reinterpret_cast<xcb_configure_notify_event_t *>(ev);
            // A mere move keeps the pixmap and its content, so only a new size counts.
            if (e->window == m_window && (e->width != m_width || e->height != m_height)) {
                m_pixmapStale = true;
                m_pending = true;
            }
        } else if (type == XCB_MAP_NOTIFY && m_isWindow) {
            m_pixmapStale = true;
            m_pending = true;
        } else if (type == XCB_DESTROY_NOTIFY && m_isWindow) {
            if (reinterpret_cast<xcb_destroy_notify_event_t *>(ev)->window == m_window)
                m_targetClosed = true;
        } else if (m_randrEvent && type == m_randrEvent && !m_isWindow) {
            // A monitor that is gone ends the capture, while a changed one is grabbed anew with
            // its new geometry.
            if (!findMonitor())
                m_targetClosed = true;
            m_pending = true;
        }
    }

    void run()
    {
        const auto interval = std::chrono::milliseconds(std::max(1, m_interval));
        // Captures keep a fixed schedule: the next is due one interval after the last
        // one was due, not after the thread woke up, so every late wake does not lower
        // the rate; far behind (a quiet screen, a stall) whole intervals are skipped.
        Clock::time_point due = Clock::now();
        m_pending = true;   // the first frame at once
        while (!m_closed.load() && !xcb_connection_has_error(m_conn) && !m_targetClosed.load()) {
            // With nothing to grab the thread still looks at its end conditions twice a second, or
            // sooner when an unreadable window is to be tried again.
            int timeout = m_recheck ? kRecheckMs : 500;
            if (m_pending) {
                // Rounded up, because 0.4 ms left would otherwise become a timeout of 0 and the
                // loop would spin until the grab is due.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                timeout = int(std::max<long long>(0, wait.count()));
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(m_conn), POLLIN, 0}, {m_wake, POLLIN, 0}};
            const int ready = poll(fds, 2, timeout);
            if (m_closed.load())
                break;
            if (fds[1].revents & POLLIN) {
                // The counter must be read, or poll() would return at once from then on.
                uint64_t count = 0;
                [[maybe_unused]] ssize_t n = read(m_wake, &count, sizeof count);
            }
            if (m_wanted.exchange(false))
                m_pending = true;
            drainEvents();
            // Only a poll that ran out with nothing else to do leads to the second look; otherwise
            // a grab is already on its way.
            if (ready == 0 && !m_pending && m_recheck) {
                m_recheck = false;
                m_pending = true;
            }
            const Clock::time_point now = Clock::now();
            if (m_pending && now >= due && !m_targetClosed.load()) {
                m_pending = false;
                due += interval;
                // Skips the missed turns and keeps the phase. With an interval of 33 ms, due at
                // 100 and now at 250, due first becomes 133, then gains (117 / 33 + 1) * 33 = 132
                // and ends at 265.
                if (due <= now)
                    due += interval * ((now - due) / interval + 1);
                // a skipped grab is tried again on the next turn; damage reported while
                // grabbing has set it already
                if (!captureFrame())
                    m_pending = true;
            }
        }
    }

    Sink m_sink;
    void *m_user;
    int m_interval;
    bool m_isWindow = false;
    uintptr_t m_handle = 0;
    std::atomic_bool m_cursor{false};
    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    xcb_drawable_t m_damageTarget = 0;
    xcb_damage_damage_t m_damage = 0;
    xcb_pixmap_t m_pixmap = 0;
    bool m_pixmapStale = true;
    bool m_redirected = false;
    uint8_t m_damageEvent = 0;
    uint8_t m_randrEvent = 0;
    uint8_t m_cursorEvent = 0;
    bool m_cursorStale = true;
    xcb_xfixes_get_cursor_image_cookie_t m_cursorCookie = {};
    std::vector<uint32_t> m_cursorImage;
    int m_cursorWidth = 0, m_cursorHeight = 0, m_cursorHotX = 0, m_cursorHotY = 0;
    std::unique_ptr<ShmFramePool> m_pool;
    std::atomic<uint64_t> m_skipped{0};
    // The offset is used for monitors only. For a window, size and depth are those of the pixmap
    // last named, and resize events are compared with them.
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0, m_depth = 24;
    bool m_pending = false;
    bool m_recheck = false; // the window could not be read: look again after kRecheckMs
    static constexpr int kRecheckMs = 250;
    int m_wake = -1;
    std::mutex m_mutex;
    std::atomic_bool m_closed{false};
    std::atomic_bool m_wanted{false};
    // Set by the capture thread and never cleared, so a session whose target is gone cannot
    // resume; a new start is needed.
    std::atomic_bool m_targetClosed{false};
    std::thread m_thread;
};

// -1 until asked, then 0 or 1. Each is written once, inside its call_once.
int supportCache = -1;
int cursorSupportCache = -1;

} // namespace

struct Fenestrel::Private
{
    FrameCallback callback = nullptr;
    void *user = nullptr;
    std::unique_ptr<CaptureSession> session;

    // A static function, since the session takes a plain function pointer; self is the Private
    // object passed along with it. It runs on the capture thread.
    static void sink(const CaptureFramePtr &frame, void *self)
    {
        auto *p = static_cast<Private *>(self);
        if (p->callback)
            p->callback(frame, p->user);
    }
};

Fenestrel::Fenestrel(int frameIntervalMs, FrameCallback callback, void *user)
    : m_frameInterval(frameIntervalMs), d(new Private)
{
    d->callback = callback;
    d->user = user;
}

Fenestrel::~Fenestrel()
{
    // The session's thread holds a raw pointer to the private data, so it has to end before that
    // data goes.
    stop();
}

bool Fenestrel::isSupported()
{
    // The answer is found once per process and kept, even if no display could be reached at that
    // moment.
    static std::once_flag once;
    std::call_once(once, [] {
        const xdisplay::ConnectionPtr conn = xdisplay::connection();
        const bool ok = conn && conn->hasExtension(&xcb_composite_id) && conn->hasExtension(&xcb_damage_id)
                        && conn->hasExtension(&xcb_shm_id);
        supportCache = ok ? 1 : 0;
        if (!ok)
            qCritical("[Fenestrel] Fenestrel is not supported");
    });
    return supportCache == 1;
}

bool Fenestrel::isEnableCursorCaptureSupported()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const xdisplay::ConnectionPtr conn = xdisplay::connection();
        cursorSupportCache = conn && conn->hasExtension(&xcb_xfixes_id) ? 1 : 0;
        if (!cursorSupportCache)
            qWarning("[Fenestrel] %s.%s is not supported", "Windows.Graphics.Capture.GraphicsCaptureSession",
                     "IsCursorCaptureEnabled");
    });
    return cursorSupportCache == 1;
}

int Fenestrel::startWindow(void *window)
{
    // A running capture is ended first, so one object never delivers from two targets.
    if (const int r = stop())
        return r;
    auto session = std::make_unique<CaptureSession>(&Private::sink, d.get(), m_frameInterval);
    const int r = session->open(true, reinterpret_cast<uintptr_t>(window), m_cursor == 1);
    // The failed session is destroyed on return, which leaves the object stopped and ready for
    // another start.
    if (r != 0)
        return r;
    d->session = std::move(session);
    return 0;
}

int Fenestrel::startMonitor(void *monitor)
{
    if (const int r = stop())
        return r;
    auto session = std::make_unique<CaptureSession>(&Private::sink, d.get(), m_frameInterval);
    const int r = session->open(false, reinterpret_cast<uintptr_t>(monitor), m_cursor == 1);
    if (r != 0)
        return r;
    d->session = std::move(session);
    return 0;
}

// Returns after the capture thread has been joined, so no callback runs afterwards. Without a
// session it does nothing, and it may be called repeatedly.
int Fenestrel::stop()
{
    if (d->session) {
        d->session->close();
        d->session.reset();
    }
    return 0;
}

void Fenestrel::enableCursorCapture(bool on)
{
    if (!isEnableCursorCaptureSupported())
        return;
    // Remembered for sessions started later, and passed on to a running one, which applies it from
    // its next grab.
    m_cursor = on ? 1 : 0;
    if (d->session)
        d->session->setCursor(on);
}

void Fenestrel::requestFrame()
{
    if (d->session)
        d->session->requestFrame();
}

bool Fenestrel::isTargetClosed() const
{
    // False without a session, so the answer has to be read before stop() discards it.
    return d->session && d->session->targetClosed();
}

uint64_t Fenestrel::skippedGrabs() const
{
    // Counts the current session's grabs put off because every segment was held; it starts from 0
    // with each new session.
    return d->session ? d->session->skipped() : 0;
}
