#pragma once

#include "platform/graphics/Mesh.h"
#include "platform/graphics/Texture.h"
#include "sources/capture/LegacyCapture.h"
#include "sources/capture/ScreenCapture.h"
#include "sources/wgc/CaptureFrame.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class Fenestrel;
class PortalCapture;
struct xcb_xfixes_get_cursor_image_reply_t;
namespace xdisplay {
class Connection;
}

// The cursor drawn over captures whose picture lacks it: the XFixes cursor image and the
// pointer position, for every source together. It keeps a connection of its own that
// hears the server's cursor-change events, so the image is read only when it changed,
// and the pointer position asked in one frame is collected in the next: no frame waits
// for the X server.
class SPECTREL_EXPORT CursorCapture
{
public:
    struct Point
    {
        float x = 0.f;
        float y = 0.f;
    };

    bool update(unsigned frame);

    Point position;
    Point hotspot;
    int frame = -1;
    bool inverted = false;
    uint32_t lastCursor = 0;
    Graphics::intrusive_ptr<Graphics::Mesh> mesh;
    Graphics::intrusive_ptr<Graphics::Texture2D> texture;
    // what the texture holds, straight-alpha BGRA rows, for drawing in memory
    std::vector<uint8_t> pixels;
    int pixelsWidth = 0;
    int pixelsHeight = 0;

private:
    bool convert(int width, int height, const uint32_t *argb, float scale);
    bool connect();
    void takePosition(int x, int y);
    void takeImage(xcb_xfixes_get_cursor_image_reply_t *image);

    std::shared_ptr<xdisplay::Connection> m_conn;
    uint8_t m_cursorEvent = 0;
    unsigned m_pointerRequest = 0;
    bool m_pointerPending = false;
    unsigned m_imageRequest = 0;
    bool m_imagePending = false;
    bool m_imageStale = true;
    bool m_havePosition = false;
    float m_scale = 1.f;
    bool m_answer = false;
    bool m_converted = false;
};

struct CursorPlacement
{
    float x = 0.f;
    float y = 0.f;
    float hotspotX = 0.f;
    float hotspotY = 0.f;
    Graphics::Mesh *mesh = nullptr;
    Graphics::Texture2D *texture = nullptr;
    bool inverted = false;
    const CursorCapture *image = nullptr; // its pixels
};

// Runs the capture of one target for the sources that show it and keeps its last frame.
class SPECTREL_EXPORT CaptureManager
{
public:
    CaptureManager();
    ~CaptureManager();
    CaptureManager(const CaptureManager &) = delete;
    CaptureManager &operator=(const CaptureManager &) = delete;

    // false when neither capture path could be started
    bool startMonitor(const LegacyCapture::Monitor &monitor, bool cursor);
    bool startWindow(const LegacyCapture::Window &window, bool cursor);
    bool startLegacyCapture(const LegacyCapture::Monitor &monitor, bool cursor);
    bool startLegacyCapture(const LegacyCapture::Window &window, bool cursor);
    bool startWinRTCapture(void *handle, bool isWindow, const QString &name, bool cursor);
    // A Wayland desktop's target through its ScreenCast portal; the picture comes once
    // the portal answered (the picker waits for the streamer).
    bool startPortalCapture(bool isWindow, bool cursor, const QString &restoreToken);
    // the portal's newest restore token for this target (empty: none, or no portal)
    QString portalRestoreToken() const;
    void stop();

    // The newest picture, kept as the capture handed it on: nothing is copied.
    // capturedNs: when its pixels were read (monotonic clock); 0: when it arrives
    void onFrame(const CaptureFramePtr &frame, qint64 capturedNs = 0);
    static void onWinRTFrame(const CaptureFramePtr &frame, void *user);

    static QSharedPointer<CursorCapture> globalCursorCapture();
    bool cursorPlacement(CursorPlacement &out);
    // The capture saw its window destroyed or its monitor go away
    bool isTargetClosed() const;

    std::unique_ptr<Fenestrel> wgc;
    std::unique_ptr<PortalCapture> portal;
    QSharedPointer<CursorCapture> cursor;
    void *window = nullptr;
    QString deviceName;
    int mode = -1;
    std::shared_ptr<LegacyCapture::IScreenCaptureManager> legacy;
    QMutex mutex;
    quint32 frameCount = 0;
    qint64 frameCapturedNs = 0; // when the newest frame was read (monotonic clock)
    quint32 frameCountAtStart = 0;
    QElapsedTimer sinceStart;
    // the newest picture and the part of it shown (even sizes), under the mutex; held,
    // its pixels never change
    int width = 0;
    int height = 0;
    int stride = 0;
    CaptureFramePtr frame;
    const uchar *pixels() const { return frame ? frame->data : nullptr; }

private:
    template <class Record>
    bool startLegacy(const Record &record, bool cursor, const QString &name);
    int frameIntervalMs() const;
    // a black picture of the current size, shown until the capture's first
    void blackFrame();
    bool targetRect(LegacyCapture::Rect &out);

    // Frames are taken only once the window behind the handle was checked to be the
    // one chosen; until then a started capture's frames are dropped.
    std::atomic_bool m_accepting{false};
    // where the software cursor is placed: refreshed without waiting for the server
    LegacyCapture::Rect m_rect;
    bool m_rectKnown = false;
    qint64 m_rectAt = 0;
    unsigned m_geometryRequest = 0;
    unsigned m_originRequest = 0;
    bool m_rectPending = false;
    std::shared_ptr<xdisplay::Connection> m_rectConn;
};
