#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <QJsonArray>
#include <QObject>
#include <QVector>

#include <functional>
#include <memory>

namespace Graphics {

class Device;
class InputSource;
struct RenderThreadPrivate;

// The renderer: one thread that runs the scene's sources at the frame interval,
// composes the edited (and in director mode the live) scene, packs the output
// picture into NV12 for the frame callback and draws the preview Displays.
class RenderThread : public QObject
{
    Q_OBJECT
public:
    // data, width, height, timestamp in ms of the monotonic clock, and whether the
    // picture is the one before again because no source brought a new one
    using FrameCallback = std::function<void(void *, int, int, quint64, bool)>;
    // Gpu: the nv12 shader packs the composed scene. Cpu: the composed scene is read back
    // and converted with SIMD code. Memory: as Cpu, but a scene of upright sources with
    // their pictures in memory is composed there (only what changed) and converted,
    // never drawn by GL; GL draws any other scene.
    // Automatic (the default): Gpu on a real GPU, Memory on a software rasteriser.
    enum class FramePacking { Gpu, Cpu, Memory, Automatic };

    RenderThread(QObject *parent, const StartupParams &params);
    ~RenderThread() override;
    static RenderThread *instance();

    bool isValid() const;
    Device *device() const;

    // Sources (GUI thread). The renderer owns a source once added.
    void addInputSource(InputSource *source);
    InputSource *findInputSource(int id) const;
    QVector<InputSourceInfo> inputSourceInfos() const;
    void setInputSourceName(int id, const QString &name);
    void setInputSourceVisible(int id, bool visible);
    void setInputSourceLocked(int id, bool locked);
    // Moves a source up (+) or down (-) in the stacking order; returns how far it moved
    int stackInputSource(int id, int delta);
    bool removeInputSource(int id);
    void clearInputSources();
    QJsonArray saveInputSources() const;
    void loadInputSources(const QJsonArray &sources, const Vector3 &scale = Vector3(1, 1, 1));
    bool hasInputSourceChanges() const;
    void clearInputSourceChanges();
    void markInputSourceChanges();

    // Output
    void setFrameCallback(FrameCallback callback);
    Vector2 sceneSize() const;
    void setSceneSize(const Vector2 &size);
    Vector2 renderedSceneSize() const;
    void setFrameInterval(quint64 ns);
    quint64 frameInterval() const;
    quint64 frameCount() const;
    int fps() const;
    void setFramePacking(FramePacking packing);

    // Director mode: a live scene shown and sent while the edited one changes
    void enableLiveScene(SceneAction action);
    bool isLiveSceneEnabled() const;
    void syncLiveScene();
    void clearLiveScene();
    // Writes the live picture to an image file; completion runs on the GUI thread
    void saveLiveTexture(const QString &path, std::function<void(bool)> completion);

    void onDeviceChanged(int sequence);
    void onApmResumedAutomatic(int sequence);

    // For sources (any thread): runs when the render thread ends, with its context
    void addOnDestroyCallback(std::function<void()> callback);
    // Runs on the render thread before the next frame
    void postTask(std::function<void()> task);
    // Runs on a worker thread of the renderer
    void runAsync(std::function<void()> work);

signals:
    void inputSourceOpened(Graphics::InputSource *source, int error, bool notify);
    void inputSourceRenamed(Graphics::InputSource *source);
    void inputSourceChanges();
    void renderedSceneSizeChanged(float width, float height);

private:
    friend class Display;
    std::shared_ptr<RenderThreadPrivate> d;
};

} // namespace Graphics
