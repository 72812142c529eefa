#pragma once

#include "platform/graphics/Mesh.h"
#include "platform/graphics/Texture.h"
#include "sources/capture/LegacyCapture.h"
#include "sources/capture/ScreenCapture.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include <memory>

class Fenestrel;

// The cursor drawn over captures whose picture lacks it: the XFixes cursor image and the
// pointer position, asked once per render frame for every source together.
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

private:
    bool convert(int width, int height, const uint32_t *argb, float scale);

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
    void stop();

    void onFrame(const uchar *data, int width, int height, int stride);
    static void onWinRTFrame(uchar *data, int width, int height, int rowPitch, void *user);

    static QSharedPointer<CursorCapture> globalCursorCapture();
    bool cursorPlacement(CursorPlacement &out);

    std::unique_ptr<Fenestrel> wgc;
    QSharedPointer<CursorCapture> cursor;
    void *window = nullptr;
    QString deviceName;
    int mode = -1;
    std::shared_ptr<LegacyCapture::IScreenCaptureManager> legacy;
    QMutex mutex;
    quint32 frameCount = 0;
    quint32 frameCountAtStart = 0;
    QElapsedTimer sinceStart;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::unique_ptr<uchar[]> buffer;

private:
    template <class Record>
    bool startLegacy(const Record &record, bool cursor, const QString &name);
    int frameIntervalMs() const;
};
