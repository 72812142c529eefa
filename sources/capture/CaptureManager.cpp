/*
 * Captures one monitor or window through a portal session, a wgc session or the legacy engine, and
 * keeps the newest picture for its readers. startMonitor() and startWindow() first call stop(),
 * which shuts the gate m_accepting, and open it again once the target is settled. The back-ends
 * then deliver into onFrame(), which swaps the picture in under the mutex. The software cursor is
 * one object for the process, refreshed at most once a render frame from X replies that are
 * polled. cursorPlacement() joins its position with the target's rectangle, which is gathered the
 * same way for windows.
 */
#include "sources/capture/CaptureManager.h"

#include "platform/graphics/RenderThread.h"
#include "platform/utility/HighDpiScaling.h"
#include "platform/utility/PerfCounter.h"
#include "sources/wgc/Fenestrel.h"
#include "sources/wgc/PortalCapture.h"
#include "sources/wgc/XDisplay.h"

#include <QDateTime>
#include <QPoint>
#include <QtMath>

#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Handed out by globalCursorCapture(). The render thread's destroy callback drops this reference;
// managers that still hold a copy keep the object alive until they let go of it.
QSharedPointer<CursorCapture> globalCursor;

// The tolerance is relative, one part in 100000 of the smaller value: 1.25 and 1.25001 count as
// equal, 1 and 1.25 do not. Zero equals nothing but zero.
bool fuzzyEqual(float a, float b)
{
    return std::fabs(a - b) * 100000.f <= std::min(std::fabs(a), std::fabs(b));
}

} // namespace

// Opens a fresh connection and fills position and image once by waiting for their replies, so that
// the update() that called it can already answer. Without XFixes the connection is dropped again,
// and the update() of a later frame tries anew.
bool CursorCapture::connect()
{
    m_conn = xdisplay::Connection::open();
    // Request numbers belong to the connection they were sent on, so questions still open on the
    // old one are forgotten, and the image counts as unread.
    m_pointerPending = m_imagePending = false;
    m_imageStale = true;
    if (!m_conn || !m_conn->xfixes()) {
        m_conn.reset();
        return false;
    }
    xcb_connection_t *conn = m_conn->get();
    xcb_xfixes_select_cursor_input(conn, m_conn->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    // The server assigns each extension its first event number, so the number is worked out for
    // this connection rather than fixed.
    m_cursorEvent = xcb_get_extension_data(conn, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    // the first answer is waited for once; every later one is collected a frame later
    xcb_query_pointer_reply_t *p = xcb_query_pointer_reply(conn, xcb_query_pointer(conn, m_conn->root()), nullptr);
    if (p)
        takePosition(p->root_x, p->root_y);
    free(p);
    xcb_xfixes_get_cursor_image_reply_t *c =
        xcb_xfixes_get_cursor_image_reply(conn, xcb_xfixes_get_cursor_image(conn), nullptr);
    // The position has to be taken before the image: takePosition() sets m_scale, which sizes the
    // quad that convert() builds.
    takeImage(c);
    free(c);
    return !m_conn->hasError();
}

// Under system DPI awareness the position is multiplied by monitor scale over system scale. With a
// system scale of 1 and a monitor scale of 2, x = 100 becomes 200. In the other cases the factor
// stays 1 and the position is kept as the server gave it.
void CursorCapture::takePosition(int px, int py)
{
    float r = 1.f;
    float x = float(px), y = float(py);
    if (HighDpiScaling::dpiAwareness() == HighDpiScaling::SystemDpiAware) {
        const float s = HighDpiScaling::scaleFactor();
        const float m = HighDpiScaling::monitorScaleFactor(QPoint(px, py), s);
        if (!fuzzyEqual(s, m)) {
            r = m / s;
            x = float(qRound(px * r));
            y = float(qRound(py * r));
        }
    }
    m_scale = r;
    position = {x, y};
    m_havePosition = true;
}

void CursorCapture::takeImage(xcb_xfixes_get_cursor_image_reply_t *c)
{
    // A failed request leaves m_imageStale as it was, so update() asks again while the image is
    // still wanted.
    if (!c)
        return;
    m_imageStale = false;
    // The serial names the cursor's image: the same one again needs no conversion, unless the last
    // conversion failed and the texture does not hold it.
    if (c->cursor_serial == lastCursor && m_converted)
        return;
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(c);
    // The reply's pixel count is checked before convert() reads width times height values from it;
    // a 24x24 cursor needs 576.
    m_converted = length >= int(c->width) * int(c->height)
                  && convert(c->width, c->height, xcb_xfixes_get_cursor_image_cursor_image(c), m_scale);
    if (m_converted)
        hotspot = {float(c->xhot), float(c->yhot)};
    lastCursor = c->cursor_serial;
}

// The first caller in a render frame does the work, and the others in that frame get the stored
// answer. The steps run in order: read the events, collect the answers that have arrived, then ask
// the next questions. True means that an image and a position are known, even if they come from an
// earlier frame.
bool CursorCapture::update(unsigned renderFrame)
{
    if (int(renderFrame) == frame)
        return m_answer;
    frame = int(renderFrame);
    // Set before the connection is tried, so a failed attempt is also remembered for this frame
    // and the next source does not repeat it.
    m_answer = false;
    // a server that went away and came back gets a new connection, with XFixes asked
    // again on it
    if ((!m_conn || m_conn->hasError()) && !connect())
        return false;
    xcb_connection_t *conn = m_conn->get();
    while (xcb_generic_event_t *ev = xcb_poll_for_event(conn)) {
        // The top bit of the type only marks events sent by another client, so it is masked off
        // before comparing.
        if ((ev->response_type & 0x7f) == m_cursorEvent)
            m_imageStale = true;
        free(ev);
    }
    void *reply = nullptr;
    xcb_generic_error_t *error = nullptr;
    // The poll also succeeds when the request failed. The reply is then null and the old position
    // stays, but the question counts as answered and is asked again below.
    if (m_pointerPending && xcb_poll_for_reply(conn, m_pointerRequest, &reply, &error)) {
        m_pointerPending = false;
        if (auto *p = static_cast<xcb_query_pointer_reply_t *>(reply))
            takePosition(p->root_x, p->root_y);
        free(reply);
        free(error);
    }
    reply = nullptr;
    error = nullptr;
    if (m_imagePending && xcb_poll_for_reply(conn, m_imageRequest, &reply, &error)) {
        m_imagePending = false;
        takeImage(static_cast<xcb_xfixes_get_cursor_image_reply_t *>(reply));
        free(reply);
        free(error);
    }
    // at most one question of each kind in flight; the answers come with a later frame
    if (!m_pointerPending) {
        m_pointerRequest = xcb_query_pointer(conn, m_conn->root()).sequence;
        m_pointerPending = true;
    }
    if (m_imageStale && !m_imagePending) {
        m_imageRequest = xcb_xfixes_get_cursor_image(conn).sequence;
        m_imagePending = true;
    }
    // The requests sit in the library's output buffer until they are flushed; without this the
    // answers might not come by the next frame.
    xcb_flush(conn);
    m_answer = m_converted && m_havePosition;
    return m_answer;
}

// Turns the image into straight-alpha BGRA in pixels, then fits the quad and the texture to it. An
// empty size fails before anything but the inverted flag is touched.
bool CursorCapture::convert(int w, int h, const uint32_t *argb, float scale)
{
    inverted = false;
    if (w <= 0 || h <= 0)
        return false;
    // XFixes hands premultiplied ARGB; the cursor quad blends by straight alpha
    pixels.resize(size_t(w) * size_t(h) * 4);
    pixelsWidth = w;
    pixelsHeight = h;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const uint32_t p = argb[i];
        const uint32_t a = p >> 24;
        uint8_t *d = &pixels[i * 4];
        // Divides the alpha out with rounding: colour 64 at alpha 128 gives (64 * 255 + 64) / 128
        // = 128. A colour above its alpha is capped at 255, and alpha 0 gives 0 instead of a
        // division by zero.
        auto straight = [a](uint32_t c) { return a ? uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : uint8_t(0); };
        d[0] = straight(p & 0xff);
        d[1] = straight((p >> 8) & 0xff);
        d[2] = straight((p >> 16) & 0xff);
        d[3] = uint8_t(a);
    }
    // The scale goes into the quad alone, the texture keeps the cursor's own pixels: at scale 1.5
    // a 24 pixel cursor is drawn 36 wide from a 24 wide texture.
    const float qw = float(qRound(w * scale)), qh = float(qRound(h * scale));
    if (!mesh || mesh->width() != qw || mesh->height() != qh)
        mesh = Graphics::Mesh::createQuadMesh(qw, qh);
    if (texture->width() != w || texture->height() != h || !texture->isCreated())
        texture->create(w, h, Graphics::ColorBGRA, nullptr, 0, false, 0, 4);
    texture->update(pixels.data(), 0);
    return true;
}

CaptureManager::CaptureManager() = default;

CaptureManager::~CaptureManager()
{
    // The back-ends hold this object as their callback's target, so they are stopped before any
    // member goes.
    stop();
    if (m_rectPending && m_rectConn) {
        // The connection is shared and may outlive this object; unless discarded, the two replies
        // would stay queued on it with nobody to collect them.
        xcb_discard_reply(m_rectConn->get(), m_geometryRequest);
        xcb_discard_reply(m_rectConn->get(), m_originRequest);
    }
}

int CaptureManager::frameIntervalMs() const
{
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    const quint64 ns = renderer ? renderer->frameInterval() : 33333333ull;
    // Whole milliseconds, rounded down: the 33333333 ns used without a renderer become 33.
    return int(ns / 1000000ull);
}

QSharedPointer<CursorCapture> CaptureManager::globalCursorCapture()
{
    if (!globalCursor) {
        auto *c = new CursorCapture;
        c->mesh = new Graphics::Mesh;
        c->texture = new Graphics::Texture2D;
        c->texture->setFilter(Graphics::FilterLinear, Graphics::FilterLinear);
        globalCursor = QSharedPointer<CursorCapture>(c);
        // The callback is registered along with each object made here. With no renderer running
        // none is registered, and the object stays until the process ends.
        if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance())
            renderer->addOnDestroyCallback([] { globalCursor.reset(); });
    }
    return globalCursor;
}

bool CaptureManager::startMonitor(const LegacyCapture::Monitor &monitor, bool wantCursor)
{
    stop();
    mode = 0;
    window = nullptr;
    deviceName = monitor.name;
    // frameCount runs on across restarts, so this mark is what tells whether the capture now
    // starting has delivered anything.
    frameCountAtStart = frameCount;
    m_accepting = true;
    if (monitor.portal)
        return startPortalCapture(false, wantCursor, monitor.restoreToken);
    // The session is asked for a picture without the cursor, since the software cursor is drawn
    // over it and would otherwise show twice. Where the session cannot leave the cursor out, the
    // legacy engine is used.
    if (Fenestrel::isEnableCursorCaptureSupported() && startWinRTCapture(monitor.handle, false, monitor.name, false)) {
        sinceStart.start();
        if (wantCursor)
            cursor = globalCursorCapture();
        return true;
    }
    return startLegacyCapture(monitor, wantCursor);
}

// Settles which window is meant before anything is captured, then tries wgc and after it the
// legacy engine. False is returned when no window fits the record, when the handle changed hands
// during the start, or when the legacy engine's window has no readable rectangle.
bool CaptureManager::startWindow(const LegacyCapture::Window &record, bool wantCursor)
{
    stop();
    mode = 1;
    if (record.portal) {
        deviceName.clear();
        window = nullptr;
        m_accepting = true;
        return startPortalCapture(true, wantCursor, record.restoreToken);
    }
    // X ids of closed windows are handed to the next clients: a handle is the window
    // chosen only while it still shows that title of that program. Another window of
    // the program stands in only with the same title; any other window is never taken.
    void *found = nullptr;
    if (record.handle && LegacyCapture::sameWindow(record.handle, record.title, record.exe)) {
        found = record.handle;
    } else {
        void *match = LegacyCapture::matchTopLevelWindow(record.className, record.title, record.exe);
        if (match && LegacyCapture::sameWindow(match, record.title, record.exe))
            found = match;
    }
    deviceName.clear();
    if (!found) {
        qWarning("[Spectrel] capture window %p is not %s any more, nothing captured", record.handle,
                 qPrintable(record.title));
        window = nullptr;
        return false;
    }
    // stop() left m_accepting false, so pictures that arrive during this start are dropped until
    // the second check has passed.
    if (startWinRTCapture(found, true, record.title, wantCursor)) {
        // the session now hears the window's destruction; check once more that the
        // handle was not given to another window before it did
        if (!LegacyCapture::sameWindow(found, record.title, record.exe)) {
            wgc.reset();
            window = nullptr;
            return false;
        }
        window = found;
        m_accepting = true;
        // what the session grabbed before the check was not taken, and a still window
        // reports no change that would bring another picture
        wgc->requestFrame();
        return true;
    }
    qCritical("[Spectrel] failed to startWinRTCapture, try legacy capture");
    window = found;
    // The engine must get the handle found above, which differs from the record's when the window
    // was matched by title.
    LegacyCapture::Window chosen = record;
    chosen.handle = found;
    return startLegacyCapture(chosen, wantCursor);
}

// Makes the session if there is none and starts it on the handle. A failure resets wgc, so callers
// can tell from the pointer which back-end runs.
bool CaptureManager::startWinRTCapture(void *handle, bool isWindow, const QString &name, bool wantCursor)
{
    if (!wgc) {
        if (!Fenestrel::isSupported()) {
            qWarning("[Spectrel] wgc is not supported");
            return false;
        }
        wgc.reset(new Fenestrel(frameIntervalMs(), &CaptureManager::onWinRTFrame, this));
        if (Fenestrel::isEnableCursorCaptureSupported())
            wgc->enableCursorCapture(wantCursor);
        else
            qCritical("[Spectrel] wgc cursor capture is not supported");
    }
    const int r = isWindow ? wgc->startWindow(handle) : wgc->startMonitor(handle);
    if (r != 0) {
        qCritical("[Spectrel] failed to start winrt capture %s: %d", qPrintable(name), r);
        wgc.reset();
        return false;
    }
    qInfo("[Spectrel] winrt capture started on %p-%s", handle, qPrintable(name));
    return true;
}

// True means only that the desktop was asked. Whether the picker was answered or refused is read
// later from the portal's state().
bool CaptureManager::startPortalCapture(bool isWindow, bool wantCursor, const QString &restoreToken)
{
    // The desktop draws the cursor into the picture as asked: no software cursor.
    cursor.reset();
    portal.reset(new PortalCapture(&CaptureManager::onWinRTFrame, this));
    portal->start(isWindow, wantCursor, restoreToken);
    sinceStart.start();
    qInfo("[Spectrel] screencast capture asked window=%d restored=%d", int(isWindow),
          int(!restoreToken.isEmpty()));
    return true;
}

QString CaptureManager::portalRestoreToken() const
{
    return portal ? portal->restoreToken() : QString();
}

bool CaptureManager::startLegacyCapture(const LegacyCapture::Monitor &monitor, bool wantCursor)
{
    return startLegacy(monitor, wantCursor, monitor.name);
}

bool CaptureManager::startLegacyCapture(const LegacyCapture::Window &record, bool wantCursor)
{
    return startLegacy(record, wantCursor, record.title);
}

// Puts a black picture of the record's size in place before the engine starts, so readers have a
// size and rows at once. The result tells whether the target can be found, and the engine stays in
// place even when it is false.
template <class Record>
bool CaptureManager::startLegacy(const Record &record, bool wantCursor, const QString &name)
{
    cursor.reset();
    if (wantCursor)
        cursor = globalCursorCapture();
    // the engine checks a window's title and program itself before its first frame
    m_accepting = true;
    {
        QMutexLocker lock(&mutex);
        // Clearing the lowest bit makes the size even: 1367 becomes 1366.
        width = record.width & ~1;
        height = record.height & ~1;
        stride = width * 4;
        blackFrame();
    }
    legacy = LegacyCapture::configureCapture(std::function<Record()>([record] { return record; }))
                 ->withFrameCallback([this](const LegacyCapture::Image &image, const Record &) {
                     onFrame(image.frame, image.capturedNs);
                 })
                 ->start();
    legacy->setFrameInterval(frameIntervalMs());
    qInfo("[Spectrel] legacy capture started on %p-%s", record.handle, qPrintable(name));
    // the engine finds its target itself; say whether there is one to find
    if constexpr (std::is_same_v<Record, LegacyCapture::Window>) {
        LegacyCapture::Rect rect;
        return LegacyCapture::clientRectOnScreen(record.handle, rect);
    } else {
        LegacyCapture::Rect rect;
        return LegacyCapture::displaySettings(record.name, rect);
    }
}

// The caller holds the mutex. frameCount is left alone, so readers can tell this picture from a
// captured one.
void CaptureManager::blackFrame()
{
    if (height * stride <= 0) {
        frame.reset();
        return;
    }
    // The frame and its black rows in one allocation, freed with its last holder.
    struct Black
    {
        std::vector<uchar> pixels;
        CaptureFrame frame;
    };
    auto black = std::make_shared<Black>();
    black->pixels.assign(size_t(height) * size_t(stride), 0);
    black->frame = CaptureFrame{black->pixels.data(), width, height, stride};
    // The pointer shares ownership of the whole block but points at the frame inside it, so the
    // pixels live as long as the frame is held.
    frame = CaptureFramePtr(black, &black->frame);
}

// Takes a picture from any back-end. It is checked before the lock and swapped in under it
// together with its size, so a reader under the mutex sees matching values.
void CaptureManager::onFrame(const CaptureFramePtr &grabbed, qint64 capturedNs)
{
    // 4:2:0 output wants even sizes; the rows handed over must hold what is read
    if (!grabbed || !m_accepting.load())
        return;
    const int w = grabbed->width & ~1, h = grabbed->height & ~1;
    if (!grabbed->data || w <= 0 || h <= 0 || grabbed->stride < w * 4)
        return;
    // Declared ahead of the lock, so the old picture is released after the mutex even if that is
    // its last reference.
    CaptureFramePtr previous;
    QMutexLocker lock(&mutex);
    width = w;
    height = h;
    stride = grabbed->stride;
    // the picture it replaces goes back to the capture once no reader holds it, and
    // not under the lock
    previous = std::move(frame);
    frame = grabbed;
    frameCapturedNs = capturedNs > 0 ? capturedNs : qint64(PerfCounter::nanoSeconds());
    ++frameCount;
    lock.unlock();
}

void CaptureManager::onWinRTFrame(const CaptureFramePtr &grabbed, void *user)
{
    static_cast<CaptureManager *>(user)->onFrame(grabbed);
}

// Closes the gate first, then drops the back-ends, and takes the mutex only after that, because
// onFrame() needs it while a back-end is still delivering. A picture already shown turns black at
// the same size; with none there is nothing to replace. Mode, window and device name are kept.
void CaptureManager::stop()
{
    m_accepting = false;
    m_rectKnown = false;
    wgc.reset();
    portal.reset();
    legacy.reset();
    cursor.reset();
    QMutexLocker lock(&mutex);
    if (frame)
        blackFrame();
}

bool CaptureManager::isTargetClosed() const
{
    if (wgc)
        return wgc->isTargetClosed();
    if (portal)
        return portal->isTargetClosed();
    return legacy && legacy->isTargetClosed();
}

// The captured monitor's or window's rectangle on the desktop. A monitor's is read once
// a second; a window's is asked in one frame and collected in a later one.
bool CaptureManager::targetRect(LegacyCapture::Rect &out)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (mode == 0) {
        // A rectangle that was read is kept for 1000 ms, while a failed read is tried again on the
        // next call.
        if (!m_rectKnown || now - m_rectAt >= 1000) {
            m_rectKnown = LegacyCapture::displaySettings(deviceName, m_rect);
            m_rectAt = now;
        }
        out = m_rect;
        return m_rectKnown;
    }
    if (!m_rectConn || m_rectConn->hasError()) {
        m_rectConn = xdisplay::connection();
        m_rectPending = false;
    }
    if (!m_rectConn)
        return false;
    xcb_connection_t *conn = m_rectConn->get();
    const xcb_window_t w = xcb_window_t(reinterpret_cast<uintptr_t>(window));
    // With no rectangle yet, the first one is read within this call, so the cursor is not placed
    // by an empty one while the questions below are on their way.
    if (!m_rectKnown && !m_rectPending) {
        int x, y, ww, wh;
        if (xdisplay::windowGeometry(conn, w, x, y, ww, wh))
            m_rect = {x, y, x + ww, y + wh};
        else
            m_rect = {};
        m_rectKnown = true;
    }
    if (m_rectPending) {
        // the later question answered means the earlier one was too
        void *g = nullptr, *t = nullptr;
        xcb_generic_error_t *ge = nullptr, *te = nullptr;
        if (xcb_poll_for_reply(conn, m_originRequest, &t, &te)) {
            xcb_poll_for_reply(conn, m_geometryRequest, &g, &ge);
            m_rectPending = false;
            auto *geometry = static_cast<xcb_get_geometry_reply_t *>(g);
            auto *origin = static_cast<xcb_translate_coordinates_reply_t *>(t);
            // a window that no longer exists places the cursor only at the origin
            m_rect = geometry && origin ? LegacyCapture::Rect{origin->dst_x, origin->dst_y,
                                                              origin->dst_x + geometry->width,
                                                              origin->dst_y + geometry->height}
                                        : LegacyCapture::Rect{};
            free(g);
            free(ge);
            free(t);
            free(te);
        }
    }
    if (!m_rectPending) {
        // The order of these two requests matters: the poll above takes an answer to the second as
        // proof that the first was answered too.
        m_geometryRequest = xcb_get_geometry(conn, w).sequence;
        m_originRequest = xcb_translate_coordinates(conn, w, m_rectConn->root(), 0, 0).sequence;
        m_rectPending = true;
        xcb_flush(conn);
    }
    out = m_rect;
    return true;
}

// False means that no cursor is to be drawn: none is wanted, its image or position is not known,
// or the pointer is off the target. The mesh, texture and image pointers in the result are
// borrowed from the cursor object.
bool CaptureManager::cursorPlacement(CursorPlacement &out)
{
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    if (!cursor || mode == -1 || !renderer || !cursor->update(unsigned(renderer->frameCount())))
        return false;
    LegacyCapture::Rect rect;
    if (!targetRect(rect))
        return false;
    const float cx = cursor->position.x, cy = cursor->position.y;
    if (cx < rect.left || cx > rect.right || cy < rect.top || cy > rect.bottom)
        return false;
    // From desktop to picture coordinates: a pointer at x = 2000 over a monitor that begins at
    // 1920 gives 80.
    out.x = cx - rect.left;
    out.y = cy - rect.top;
    out.hotspotX = cursor->hotspot.x;
    out.hotspotY = cursor->hotspot.y;
    out.mesh = cursor->mesh.get();
    out.texture = cursor->texture.get();
    out.inverted = cursor->inverted;
    out.image = cursor.data();
    return true;
}
