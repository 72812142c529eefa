#pragma once

#include "platform/graphics/InputSource.h"
#include "platform/graphics/RenderState.h"
#include "sources/capture/CaptureManager.h"
#include "sources/capture/LegacyCapture.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <climits>
#include <memory>
#include <vector>

// The monitor and window capture source. It outlives its target: a window or monitor
// that goes away is parked and searched for again until it returns.
class SPECTREL_EXPORT Spectrel : public Graphics::InputSource
{
    Q_OBJECT
    Q_PROPERTY(QJsonObject captureConfig READ captureConfigJson WRITE setCaptureConfigJson STORED true)
public:
    enum : int { OpenCommand = 16, CursorCommand = 17, RestoreCommand = 18 };

    struct TargetCheck
    {
        QVariant target;
        float elapsed = 0.f;
        quint32 lastFrame = 0;
        // how often this target was parked; a sharer that has not re-opened since
        // the last parking does so once the target is back
        quint32 parkings = 0;
    };

    struct Monitor
    {
        void *handle = nullptr;
        QString name;
        QVariant target;
    };
    struct Window
    {
        void *handle = nullptr;
        QString name;
        QVariant target;
    };

    Q_INVOKABLE Spectrel();
    ~Spectrel() override;

    static QVector<Monitor> availableMonitors();
    static QVector<Window> availableWindows();
    static QString monitorDisplayName(const QString &deviceName);

    void openMonitor(const QVariant &target, bool cursor, bool notify);
    void openWindow(const QVariant &target, bool cursor, bool notify);
    void enableCursor(bool on);
    bool isCursorEnabled() const { return cursorEnabled.load(); }
    void *currentMonitor() const;
    void *currentWindow() const;
    // the target is chosen by a Wayland desktop's picker (its ScreenCast portal)
    bool isPortalTarget() const;

    Graphics::InputSourceType type() const override { return Graphics::InputSourceType::Capture; }
    Graphics::InputSource *clone() override;
    void awake() override;
    void tick(float seconds) override;
    bool hasNewFrame() override;
    bool hasPicture() override;
    void render() override;
    bool renderToMemory(uint8_t *bgra, int width, int height, int stride) override;
    bool memoryPicture(Graphics::MemoryPicture *picture) override;
    Graphics::Texture *plainPicture() override;
    quint64 pictureTime() const override { return drawnCapturedNs; }
    void onDestroy() override;

    // for tests and probes: the capture engine behind this source
    QSharedPointer<CaptureManager> captureManager() const { return manager; }

protected:
    void onCommand(const Graphics::InputSource::Command &command) override;

private:
    QJsonObject captureConfigJson() const;
    void setCaptureConfigJson(const QJsonObject &config);
    void onOpen(const QVariant &target, bool cursor, bool newManager, bool notify);
    bool startCapture(const QVariant &target, bool cursor, bool logMisses, bool notify, bool acceptHidden,
                      bool trustHandle = false);
    // The fresh list record the saved target is found again as, or nothing (any thread)
    static QVariant findTarget(const QVariant &target, bool logMisses, bool acceptHidden, bool trustHandle);
    bool reuseCaptureManager(const LegacyCapture::Monitor &monitor);
    void checkCurrent();
    // A Wayland target whose portal gave a new restore token keeps it for the next open
    // (each token is good once) and for the saved scene.
    void takeRestoreToken();
    // gone: the window was seen destroyed, so its handle is dropped for good
    void park(bool gone);
    void takeSearchResult();
    void resize(int width, int height);
    // the capture's newest picture, held for reading
    struct Picture
    {
        CaptureFramePtr frame;
        int width = 0, height = 0, stride = 0;
        quint32 number = 0;
        qint64 capturedNs = 0; // when its pixels were read (monotonic clock)
    };
    Picture newestPicture() const;
    void uploadFrame();
    void renderCursor();
    // over the picture scaled to width x height, within its part x, y, w, h
    void blendCursor(uint8_t *bgra, int width, int height, int stride, int x = 0, int y = 0, int w = INT_MAX,
                     int h = INT_MAX);

    QVariant target;
    QSharedPointer<TargetCheck> current;
    QSharedPointer<TargetCheck> retry;
    std::atomic_bool cursorEnabled{true};
    QSharedPointer<CaptureManager> manager;
    Graphics::intrusive_ptr<Graphics::BlendSeparateState> cursorBlend;
    // Where the cursor was drawn last; a move asks for a new picture like a new frame.
    struct DrawnCursor
    {
        bool shown = false;
        float x = 0.f, y = 0.f;
        const void *texture = nullptr;
        bool inverted = false;
        explicit DrawnCursor(const CursorPlacement *p = nullptr)
            : shown(p), x(p ? p->x : 0.f), y(p ? p->y : 0.f), texture(p ? p->texture : nullptr),
              inverted(p && p->inverted)
        {
        }
        bool operator==(const DrawnCursor &o) const
        {
            return shown == o.shown && x == o.x && y == o.y && texture == o.texture && inverted == o.inverted;
        }
    };
    DrawnCursor drawnCursor;
    // the capture's frame counter of the picture drawn last, by either way
    qint64 drawnFrame = -1;
    quint64 drawnCapturedNs = 0; // when the frame drawn last was captured
    std::vector<uint8_t> scaledCursor;
    quint32 parkingsSeen = 0;
    // the retry's search for a lost target, run off the render thread
    struct Search;
    std::shared_ptr<Search> search;

    static QList<Spectrel *> instances;
    static QMutex instancesMutex;
};
