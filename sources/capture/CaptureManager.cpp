#include "sources/capture/CaptureManager.h"

#include "platform/graphics/RenderThread.h"
#include "platform/utility/HighDpiScaling.h"
#include "sources/wgc/Fenestrel.h"
#include "sources/wgc/XDisplay.h"

#include <QPoint>
#include <QtMath>

#include <xcb/xfixes.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

QSharedPointer<CursorCapture> globalCursor;

bool fuzzyEqual(float a, float b)
{
    return std::fabs(a - b) * 100000.f <= std::min(std::fabs(a), std::fabs(b));
}

} // namespace

bool CursorCapture::update(unsigned renderFrame)
{
    if (int(renderFrame) == frame)
        return m_answer;
    frame = int(renderFrame);
    m_answer = false;
    xcb_connection_t *conn = xdisplay::connection();
    if (!conn || !xdisplay::hasExtension(conn, &xcb_xfixes_id))
        return false;
    static bool versioned = false;
    if (!versioned) {
        free(xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 4, 0), nullptr));
        versioned = true;
    }
    xcb_xfixes_get_cursor_image_reply_t *c =
        xcb_xfixes_get_cursor_image_reply(conn, xcb_xfixes_get_cursor_image(conn), nullptr);
    if (!c)
        return false;
    float r = 1.f;
    float x = c->x, y = c->y;
    if (HighDpiScaling::dpiAwareness() == HighDpiScaling::SystemDpiAware) {
        const float s = HighDpiScaling::scaleFactor();
        const float m = HighDpiScaling::monitorScaleFactor(QPoint(c->x, c->y), s);
        if (!fuzzyEqual(s, m)) {
            r = m / s;
            x = float(qRound(c->x * r));
            y = float(qRound(c->y * r));
        }
    }
    position = {x, y};
    if (c->cursor_serial != lastCursor || !m_converted) {
        const int length = xcb_xfixes_get_cursor_image_cursor_image_length(c);
        m_converted = length >= int(c->width) * int(c->height)
                      && convert(c->width, c->height, xcb_xfixes_get_cursor_image_cursor_image(c), r);
        if (m_converted)
            hotspot = {float(c->xhot), float(c->yhot)};
        lastCursor = c->cursor_serial;
    }
    free(c);
    m_answer = m_converted;
    return m_answer;
}

bool CursorCapture::convert(int w, int h, const uint32_t *argb, float scale)
{
    inverted = false;
    if (w <= 0 || h <= 0)
        return false;
    // XFixes hands premultiplied ARGB; the cursor quad blends by straight alpha
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const uint32_t p = argb[i];
        const uint32_t a = p >> 24;
        uint8_t *d = &pixels[i * 4];
        auto straight = [a](uint32_t c) { return a ? uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : uint8_t(0); };
        d[0] = straight(p & 0xff);
        d[1] = straight((p >> 8) & 0xff);
        d[2] = straight((p >> 16) & 0xff);
        d[3] = uint8_t(a);
    }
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
    stop();
}

int CaptureManager::frameIntervalMs() const
{
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    const quint64 ns = renderer ? renderer->frameInterval() : 33333333ull;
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
    frameCountAtStart = frameCount;
    if (Fenestrel::isEnableCursorCaptureSupported() && startWinRTCapture(monitor.handle, false, monitor.name, false)) {
        sinceStart.start();
        if (wantCursor)
            cursor = globalCursorCapture();
        return true;
    }
    return startLegacyCapture(monitor, wantCursor);
}

bool CaptureManager::startWindow(const LegacyCapture::Window &record, bool wantCursor)
{
    stop();
    mode = 1;
    // The handle that was found is the window the user chose; a search by class only
    // stands in when that handle is gone, and must find the exact title too, so that
    // another window of the same program is never streamed in its place.
    void *found = nullptr;
    if (record.handle && LegacyCapture::isWindow(record.handle))
        found = record.handle;
    if (!found) {
        void *match = LegacyCapture::matchTopLevelWindow(record.className, record.title, record.exe);
        if (match && LegacyCapture::windowTitleText(match) == record.title)
            found = match;
    }
    if (!found)
        found = record.handle;
    deviceName.clear();
    if (found && startWinRTCapture(found, true, record.title, wantCursor)) {
        window = found;
        return true;
    }
    qCritical("[Spectrel] failed to startWinRTCapture, try legacy capture");
    window = record.handle;
    return startLegacyCapture(record, wantCursor);
}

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

bool CaptureManager::startLegacyCapture(const LegacyCapture::Monitor &monitor, bool wantCursor)
{
    return startLegacy(monitor, wantCursor, monitor.name);
}

bool CaptureManager::startLegacyCapture(const LegacyCapture::Window &record, bool wantCursor)
{
    return startLegacy(record, wantCursor, record.title);
}

template <class Record>
bool CaptureManager::startLegacy(const Record &record, bool wantCursor, const QString &name)
{
    cursor.reset();
    if (wantCursor)
        cursor = globalCursorCapture();
    {
        QMutexLocker lock(&mutex);
        width = record.width & ~1;
        height = record.height & ~1;
        stride = width * 4;
        buffer.reset(height * stride > 0 ? new uchar[size_t(height) * size_t(stride)]() : nullptr);
    }
    legacy = LegacyCapture::configureCapture(std::function<Record()>([record] { return record; }))
                 ->withFrameCallback([this](const LegacyCapture::Image &image, const Record &) {
                     onFrame(image.data, image.right - image.left, image.bottom - image.top, image.rowStride);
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

void CaptureManager::onFrame(const uchar *data, int w, int h, int rowStride)
{
    // 4:2:0 output wants even sizes; the rows handed over must hold what is read
    w &= ~1;
    h &= ~1;
    if (!data || w <= 0 || h <= 0 || rowStride < w * 4)
        return;
    QMutexLocker lock(&mutex);
    if (w != width || h != height || rowStride != stride || !buffer) {
        width = w;
        height = h;
        stride = rowStride;
        buffer.reset(new uchar[size_t(h) * size_t(rowStride)]());
    }
    memcpy(buffer.get(), data, size_t(h) * size_t(rowStride));
    ++frameCount;
}

void CaptureManager::onWinRTFrame(uchar *data, int w, int h, int rowPitch, void *user)
{
    static_cast<CaptureManager *>(user)->onFrame(data, w, h, rowPitch);
}

void CaptureManager::stop()
{
    wgc.reset();
    legacy.reset();
    cursor.reset();
    QMutexLocker lock(&mutex);
    if (buffer)
        memset(buffer.get(), 0, size_t(height) * size_t(stride));
}

bool CaptureManager::cursorPlacement(CursorPlacement &out)
{
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    if (!cursor || mode == -1 || !renderer || !cursor->update(unsigned(renderer->frameCount())))
        return false;
    LegacyCapture::Rect rect;
    if (mode == 0) {
        if (!LegacyCapture::displaySettings(deviceName, rect))
            return false;
    } else if (LegacyCapture::isWindow(window)) {
        int x, y, w, h;
        if (xdisplay::windowGeometry(xdisplay::connection(), xcb_window_t(reinterpret_cast<uintptr_t>(window)), x, y, w, h))
            rect = {x, y, x + w, y + h};
    }
    const float cx = cursor->position.x, cy = cursor->position.y;
    if (cx < rect.left || cx > rect.right || cy < rect.top || cy > rect.bottom)
        return false;
    out.x = cx - rect.left;
    out.y = cy - rect.top;
    out.hotspotX = cursor->hotspot.x;
    out.hotspotY = cursor->hotspot.y;
    out.mesh = cursor->mesh.get();
    out.texture = cursor->texture.get();
    out.inverted = cursor->inverted;
    return true;
}
