#pragma once

#include "platform/effects/StBeaufyEffectTypes.h"
#include "platform/graphics/FenceSync.h"
#include "platform/graphics/InputSource.h"
#include "sources/camera/CameraTypes.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QSharedPointer>
#include <QSize>

#include <atomic>
#include <memory>

class BeautyEffectThread;
class StBeaufyEffect;
class WinCamera;

// The camera source: shows one webcam, opened by its friendly name at a requested size
// off the render thread. Every source showing one device shares a single opened
// camera; frames arrive converted to RGBA and are uploaded on the render thread; a
// beauty thread of its own filters them while the beauty filter is on.
class Ocellix : public Graphics::InputSource
{
    Q_OBJECT
    Q_PROPERTY(QJsonObject cameraConfig READ cameraConfigJson WRITE setCameraConfigJson STORED true)
    Q_PROPERTY(QJsonObject beautyParams READ beaufyParamsJson WRITE setBeaufyParamsJson STORED true)
public:
    struct BeautyParams
    {
        float value = 0.f;
        int mode = 0;
        QString path;
        bool operator==(const BeautyParams &o) const;
        bool operator!=(const BeautyParams &o) const { return !(*this == o); }
    };
    // Open flags carried from an open to its result
    enum OpenFlag : int { Notify = 1, Restart = 2, Async = 4, Editing = 8 };
    enum Command : int { OpenCommand = 16, BeautyCommand = 18, FlipCommand = 20, DeviceListCommand = 21,
                         ResumeCommand = 22, RestartDoneCommand = 23 };

    Q_INVOKABLE Ocellix();
    ~Ocellix() override;

    void open(const QString &name, const QSize &size, bool notify);
    QString currentName() const;
    QSize currentResolution() const;
    bool isRunning() const;
    static QVector<CameraDevice> availableCameras();

    bool isHFlipped() const;
    void setHFlipped(bool flipped);
    void enableBeauty(bool enabled);
    bool isBeautyEnabled() const { return m_beautyEnabled.load(); }
    void setBeautyParams(StBeaufyEffectTypes key, const BeautyParams &params);
    bool beautyParams(StBeaufyEffectTypes key, BeautyParams *out) const;
    void resetBeautyParams();

    bool deviceSync(Graphics::InputSource *other) override;
    Graphics::InputSourceType type() const override { return Graphics::InputSourceType::Camera; }
    Graphics::InputSource *clone() override;
    void awake() override;
    bool hasNewFrame() override;
    bool hasPicture() override;
    void render() override;
    void onDestroy() override;
    void onDeviceChanged(int sequence) override;
    void onApmResumedAutomatic(int sequence) override;

    // For tests and probes: the camera held now (null while closed)
    QSharedPointer<WinCamera> camera() const;
    BeautyEffectThread *beautyThread() const { return m_beautyThread; }

protected:
    void onCommand(const Graphics::InputSource::Command &command) override;

private:
    friend class BeautyEffectThread;
    struct Liveness;

    int openCamera(const QString &name, const QSize &size, int flags);
    static int doOpenCamera(QSharedPointer<WinCamera> &camera, const QString &name, const QSize &size);
    void resize(int width, int height, const uchar *rgba);
    void resetBeautyParams(const QHash<StBeaufyEffectTypes, BeautyParams> &table);
    QJsonObject cameraConfigJson() const;
    void setCameraConfigJson(const QJsonObject &config);
    QJsonObject beaufyParamsJson() const;
    void setBeaufyParamsJson(const QJsonObject &params);
    static void broadcastCameraList(int code);

    QString identity() const;
    void setCamera(QSharedPointer<WinCamera> camera);
    // Lets go of the camera (a restart elsewhere, a device that left, a new result)
    void dropCamera();
    void onOpenResult(int sequence, const QVariant &result);
    void restartShared(int flags);
    void beautyTargets(Graphics::intrusive_ptr<Graphics::Texture2D> *in,
                       Graphics::intrusive_ptr<Graphics::Texture2D> *out);
    FrameTexture *frameTexture() const;

    mutable QMutex m_lock; // identity, requested size, table, camera
    QSharedPointer<WinCamera> m_camera;
    QSize m_requestedSize{-1, -1};
    bool m_fitPending = false;
    bool m_beautyStarted = false;
    int m_pendingOpenId = 0;
    BeautyEffectThread *m_beautyThread = nullptr;
    bool m_hasFrame = false;
    bool m_beautyReady = false;
    Graphics::FenceSync m_renderFence;
    std::atomic_bool m_beautyEnabled{true};
    QHash<StBeaufyEffectTypes, BeautyParams> m_beautyParams;
    mutable QMutex m_textureMutex; // hand-off of the textures to the beauty thread
    Graphics::intrusive_ptr<Graphics::Texture2D> m_beautyTexture;
    std::shared_ptr<Liveness> m_liveness;
};

struct OpenCameraResult
{
    int error = 0;
    int flags = 0;
    QString name;
    Ocellix *restartedSource = nullptr;
    QSharedPointer<WinCamera> camera;
};
Q_DECLARE_METATYPE(OpenCameraResult)
