#pragma once

// Inner state of the renderer shared by RenderThread and Display; not installed for
// plug-ins.

#include "platform/graphics/Device.h"
#include "platform/graphics/GraphicsTypes.h"
#include "platform/graphics/Material.h"
#include "platform/graphics/MemoryComposer.h"
#include "platform/graphics/Mesh.h"
#include "platform/graphics/Nv12Packer.h"
#include "platform/graphics/RenderThread.h"

#include <QImage>
#include <QRecursiveMutex>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Graphics {

class InputSource;

// An offscreen colour target: a texture with its framebuffer (render thread).
struct RenderTarget
{
    intrusive_ptr<Texture2D> texture;
    unsigned fbo = 0;
    int width = 0;
    int height = 0;

    bool ensure(int w, int h);
    void bind() const;
    void release();
};

// What the render thread needs of a Display; the Display and the renderer share it.
// Its mutex is held while the surface is current and while the clear callback runs,
// so a Display that is destroyed waits for a draw in progress and is never called again.
struct DisplayState
{
    std::mutex mutex;
    bool alive = true;
    quintptr window = 0;
    int type = 0;
    Vector2 size;
    std::function<void()> callback;
    void *surface = nullptr;          // EGLSurface
    bool surfaceFailed = false;
    RenderTarget offscreen;           // without a window
    QImage lastFrame;                 // offscreen picture, top row first
    std::atomic<int> selection{0};    // edit: the selected source id, read without the mutex
    // render thread: what the window shows, so an unchanged picture is not drawn again
    bool stale = true;                // set by a resize too
    int drawnSelection = 0;
    quint64 drawnAt = 0;              // ns
    bool viewable = true;             // mapped and not minimised, checked now and then
    quint64 viewableAt = 0;           // ns
    bool watched = false;             // its visibility changes come to the renderer
    bool obscured = false;            // wholly covered by other windows
};

// The render loop's clock: pass n belongs to the slot start + n * interval and its
// frame carries that slot's time. A pass that ends past the next slot leaves the slots
// it missed empty (counted as late) and goes on with the slot it is in, so frames never
// share a slot and a late loop never races through the missed ones back to back.
struct FrameClock
{
    quint64 start = 0;    // ns
    quint64 interval = 0; // ns
    quint64 slot = 0;
    quint64 late = 0;     // slots left empty

    void restart(quint64 now, quint64 ns);
    quint64 slotTime() const { return start + slot * interval; }
    // Moves to the slot of the next pass and returns when it begins
    quint64 advance(quint64 now);
};

struct RenderThreadPrivate
{
    StartupParams params;
    RenderThread *q = nullptr;
    std::thread thread;
    std::atomic_bool exiting{false};
    std::unique_ptr<Device> device;
    std::mutex readyMutex;
    std::condition_variable readyCond;
    bool ready = false;

    // Scene: sources bottom first. Held by the render thread for a whole frame and by
    // the GUI thread for each scene operation.
    mutable QRecursiveMutex sceneMutex;
    std::vector<InputSource *> edit;
    std::vector<InputSource *> live;
    std::vector<InputSource *> graveyard;
    // The edited scene as it stood when a sync was asked for. The render thread copies
    // it into the live scene on its next frame; its sources stay out of the graveyard
    // until then, so a scene switch in between neither empties nor replaces the copy.
    std::vector<InputSource *> liveRequest;
    bool liveRequested = false;
    bool director = false;
    Vector2 sceneSize;
    Vector2 renderedSize;
    std::atomic<int> nextId{1};
    std::atomic_bool changes{false};
    // A scene switch: from then (ns) the picture that goes out is the previous one
    // until every source of the scene on air has its first picture, at most a second.
    quint64 switchedAt = 0;

    std::atomic<quint64> frameInterval{33333333};
    std::atomic<quint64> frameCount{0};
    std::atomic<quint64> lateSlots{0};
    std::atomic<int> fps{0};
    // -1 until a caller chooses: then GPU packing, or on a software rasteriser CPU packing
    // (the packing shader costs more than a read-back and a SIMD conversion) and a scene
    // of upright sources composed in memory.
    std::atomic<int> packing{-1};
    bool softwareRaster = false;

    std::mutex callbackMutex;
    RenderThread::FrameCallback frameCallback;

    std::mutex taskMutex;
    std::vector<std::function<void()>> tasks;
    std::vector<std::function<void()>> destroyCallbacks;

    std::mutex displayMutex;
    std::vector<std::weak_ptr<DisplayState>> displays;

    QThreadPool workers;

    // render thread only
    quint64 sceneSignature = 0;       // of what the targets hold
    bool composed = false;            // the targets hold a picture
    // The edited picture scaled on the CPU instead (a software rasteriser, one source
    // filling the scene, or upright sources composed in memory): BGRA rows, and a
    // texture of them made only for a preview
    bool inMemory = false;
    MemoryComposer memoryComposer;
    PixelRect memoryChanged;          // of memoryPicture, since it was last packed
    bool memoryUploaded = false;
    // or the texture of one source filling the scene at its own size, as it is
    intrusive_ptr<Texture> plainPicture;
    std::vector<uint8_t> memoryPicture;
    intrusive_ptr<Texture2D> memoryTexture;
    // the displays of this pass, their views refreshed before the scene is composed
    std::vector<std::shared_ptr<DisplayState>> frameDisplays;
    quint64 repeatedPictures = 0;     // passes that sent the previous picture again
    int switchHeldPasses = 0;         // passes that held the previous scene's picture
    bool hadCallback = false;
    // A repeat is handed on one pass late: a picture captured within its slot that
    // reached the renderer after the slot's pass takes the slot instead, so a picture
    // goes out on its capture's slot, not its arrival's. Never a slot handed on already.
    bool repeatHeld = false;
    quint64 heldStampMs = 0;
    quint64 heldSlotNs = 0;
    quint64 shownCaptureNs = 0;       // the newest capture in the picture handed on last
    RenderTarget editTarget;
    RenderTarget liveTarget;
    Nv12Packer packer;
    intrusive_ptr<Mesh> fullScreenQuad;
    intrusive_ptr<Mesh> unitQuad;
    Material blitMaterial;
    Material handleMaterial;

    void run();
    void renderFrame(float seconds, quint64 slotNs);
    // The newest capture time among the sources drawn (0: none knows)
    quint64 newestCapture(bool director) const;
    void composeScene(const std::vector<InputSource *> &sources, RenderTarget &target);
    void composeScenes(bool director);
    InputSource *soleFillingSource(const std::vector<InputSource *> &sources, int w, int h) const;
    bool composeInMemory(InputSource *source, int w, int h);
    // The scene's upright sources composed into memoryPicture without GL
    bool composeSourcesInMemory(const std::vector<InputSource *> &sources, int w, int h);
    Texture *editPicture();
    // True when a display will show the scene on this pass
    bool followDisplays(quint64 now);
    quint64 signatureOf(const std::vector<InputSource *> &sources) const;
    // True while the scene switched to must not be shown yet (render thread)
    bool holdingSwitch(const std::vector<InputSource *> &onAir);
    void drawDisplays(bool director, bool composedNow);
    void drawDisplay(DisplayState &display, Texture *scene);
    void destroySource(InputSource *source);
    void copyLiveRequest();
    InputSource *findLocked(int id) const;
    int indexOf(int id) const;
    // GUI thread helpers
    void retire(InputSource *source);
    void clearLive();
};

} // namespace Graphics
