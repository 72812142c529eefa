/*
 * Shows a camera as an input source. Requests become posted commands, a worker opens the device,
 * and the result returns as a command that gives the camera to the live sources of that name.
 * render() uploads each new RGBA frame to the main texture and draws it, or the beauty thread's
 * filtered copy once that is ready. Sources of one name share one WinCamera, coordinated by a
 * static instance list and a set of names being opened. Where locks nest, the instance mutex comes
 * before a source's own m_lock or its liveness mutex.
 */
#include "sources/camera/Ocellix.h"

#include "platform/effects/StBeaufyEffect.h"
#include "platform/graphics/Mesh.h"
#include "platform/graphics/RenderThread.h"
#include "platform/graphics/Shader.h"
#include "sources/camera/BeautyEffectThread.h"
#include "sources/camera/DSCamera.h"
#include "sources/camera/MFCamera.h"
#include "sources/camera/VideoNode.h"

#include <QJsonArray>
#include <QMutexLocker>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

// Guards both s_instances and s_opening. It is not recursive, so openCamera() must not be called
// while it is held.
QMutex s_instanceMutex;
QVector<Ocellix *> s_instances;
// Names whose open is still running; a second open of such a name is not started. Every finished
// open must take its name out again.
QSet<QString> s_opening;
std::atomic<int> s_lastDeviceSequence{0};
std::atomic<int> s_lastResumeSequence{0};
// Restarts of shared cameras run off the render thread, one at a time
QMutex s_restartMutex;

// The constants exist only to run the registrations at static initialisation.
const int s_resultType = qRegisterMetaType<OpenCameraResult>("OpenCameraResult");
const int s_deviceType = qRegisterMetaType<CameraDevice>("CameraDevice");

QByteArray utf8(const QString &s) { return s.toUtf8(); }

// Without a renderer there is nobody to report to, and the result is dropped.
void emitOpened(Graphics::InputSource *source, int error, bool notify)
{
    if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance())
        emit renderer->inputSourceOpened(source, error, notify);
}

} // namespace

// Tells work that runs off the render thread whether its source still exists
struct Ocellix::Liveness
{
    // Held for as long as the pointer is used. The destructor takes it to clear the pointer and
    // thereby waits for a worker that is just posting to the source.
    QMutex mutex;
    Ocellix *source = nullptr;
};

bool Ocellix::BeautyParams::operator==(const BeautyParams &o) const
{
    // The values are compared relative to the smaller one: 0.35 and 0.350001 differ by 0.000001,
    // which times 100000 is 0.1 and so counts as equal. Zero equals only zero.
    return mode == o.mode && path == o.path
        && std::fabs(value - o.value) * 100000.f <= std::min(std::fabs(value), std::fabs(o.value));
}

Ocellix::Ocellix() : Graphics::InputSource(Graphics::DefaultSourceFlags), m_liveness(std::make_shared<Liveness>())
{
    Q_UNUSED(s_resultType);
    Q_UNUSED(s_deviceType);
    m_liveness->source = this;
    {
        QMutexLocker lock(&s_instanceMutex);
        s_instances.append(this);
    }
    // About 30 passes per second, used only when there is no renderer to give its own interval.
    // The thread is not started here but by the first open, or by clone().
    m_beautyThread = new BeautyEffectThread(this, 33333333ull);
    if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance())
        m_beautyThread->setFrameInterval(renderer->frameInterval());
}

Ocellix::~Ocellix()
{
    // Goes first because its passes use this object's textures and render fence; deleting it waits
    // for the thread to end.
    delete m_beautyThread;
    m_beautyThread = nullptr;
    {
        QMutexLocker lock(&m_liveness->mutex);
        m_liveness->source = nullptr;
    }
    {
        QMutexLocker lock(&s_instanceMutex);
        s_instances.removeOne(this);
    }
    m_beautyTexture.reset();
    m_renderFence.clear();
    // Declared outside the locked scope, so a last reference closes the device after m_lock is
    // released.
    QSharedPointer<WinCamera> camera;
    {
        QMutexLocker lock(&m_lock);
        camera.swap(m_camera);
    }
}

void Ocellix::open(const QString &name, const QSize &size, bool notify)
{
    {
        // Stored at once, so the getters and the saved configuration show the new request before
        // the command has run.
        QMutexLocker lock(&m_lock);
        m_uuid = name;
        m_requestedSize = size;
    }
    setPropertyChanges();
    if (isEditing() && !name.isEmpty())
        setObjectName(name);
    // The editing state is captured now and travels with the command, so a later change does not
    // affect this open.
    postCommand(Graphics::InputSource::Command{OpenCommand, {name, size, notify, isEditing()}});
}

QString Ocellix::currentName() const { return identity(); }

QSize Ocellix::currentResolution() const
{
    QMutexLocker lock(&m_lock);
    return m_requestedSize;
}

bool Ocellix::isRunning() const
{
    QMutexLocker lock(&m_lock);
    return !m_camera.isNull();
}

QString Ocellix::identity() const
{
    QMutexLocker lock(&m_lock);
    return m_uuid;
}

QSharedPointer<WinCamera> Ocellix::camera() const
{
    QMutexLocker lock(&m_lock);
    return m_camera;
}

void Ocellix::setCamera(QSharedPointer<WinCamera> camera)
{
    {
        QMutexLocker lock(&m_lock);
        m_camera.swap(camera);
    }
    // the old reference goes outside the lock: the last one stops the device
}

void Ocellix::dropCamera()
{
    // Both this source and its beauty thread hold a reference, and the device can close only when
    // both have let go. With m_hasFrame cleared, the next camera's first frame counts as new and
    // is passed to the beauty thread again.
    setCamera({});
    m_hasFrame = false;
    m_beautyReady = false;
    if (m_beautyThread)
        m_beautyThread->setCamera({});
}

Ocellix::FrameTexture *Ocellix::frameTexture() const
{
    // The cast holds because awake(), resize() and clone() all assign a FrameTexture; any new
    // assignment must do the same.
    return static_cast<FrameTexture *>(m_mainTexture.get());
}

// Shares a camera that another source of the same name already runs, or posts an asynchronous open
// when there is none or its size differs. It returns 0 on every path, so the value says nothing
// about the outcome.
int Ocellix::openCamera(const QString &name, const QSize &size, int flags)
{
    dropCamera();
    // The next camera's counter could equal the old number, and its frame would then be taken as
    // already uploaded.
    if (FrameTexture *texture = frameTexture())
        texture->frameNumber = 0;
    if (name.isEmpty())
        return 0;

    Ocellix *restarted = nullptr;
    QSharedPointer<WinCamera> shared;
    {
        QMutexLocker lock(&s_instanceMutex);
        for (Ocellix *other : qAsConst(s_instances)) {
            if (other == this)
                continue;
            QSharedPointer<WinCamera> camera = other->camera();
            if (!camera || other->identity() != name)
                continue;
            qInfo("reuse camera %s", utf8(name).constData());
            // If another source shows the device at 1280x720 and this one asks for 1920x1080, all
            // holders drop it, shared stays null and the open below runs at the new size.
            // onOpenResult() then hands the new camera back to them.
            if (QSize(camera->width(), camera->height()) != size) {
                qInfo("shared camera resolution changed from %dx%d to %dx%d, restart camera", camera->width(),
                      camera->height(), size.width(), size.height());
                restarted = other;
                // Every holder lets go, not only the first: the device must really close
                // before it can open at the new size.
                for (Ocellix *holder : qAsConst(s_instances)) {
                    if (holder != this && holder->camera() == camera) {
                        // Their picture is about to change its size, so the next resize() has to
                        // fit it again.
                        holder->m_fitPending = true;
                        holder->dropCamera();
                    }
                }
                // This copy can be the last reference; without the reset the device would stay
                // open past this point.
                camera.reset();
            }
            shared = camera;
            // Done only before this source's own thread runs, because afterwards the effect
            // belongs to that thread.
            if (!m_beautyStarted && m_beautyThread && other->m_beautyThread)
                m_beautyThread->effect()->shareSources(other->m_beautyThread->effect());
            break;
        }
    }

    if (shared) {
        setCamera(shared);
        // A shared camera is already running, so success is reported at once unless a restart was
        // asked for; then restartShared() reports later.
        if (flags & Restart)
            restartShared(flags);
        else
            emitOpened(this, 0, flags & Notify);
    } else {
        // One lock covers the test and the insertion, so the same name cannot be entered twice.
        QMutexLocker lock(&s_instanceMutex);
        // This source posts nothing of its own; when the running open ends, onOpenResult() finds
        // it by name and gives it the camera.
        if (s_opening.contains(name)) {
            qWarning("camera %s is opening", utf8(name).constData());
        } else {
            s_opening.insert(name);
            const int asyncFlags = flags | Async;
            // The worker gets the liveness record and no pointer to this source, which may be
            // deleted before the device has opened.
            std::shared_ptr<Liveness> liveness = m_liveness;
            AsyncInputSourceFunc func = [liveness, name, size, asyncFlags, restarted]() -> QVariant {
                OpenCameraResult result;
                result.flags = asyncFlags;
                result.name = name;
                result.restartedSource = restarted;
                result.error = Ocellix::doOpenCamera(result.camera, name, size);
                // A source that went away meanwhile never takes its result: its name
                // must still leave the set, or the device could never be opened again.
                QMutexLocker instances(&s_instanceMutex);
                QMutexLocker alive(&liveness->mutex);
                if (!liveness->source || liveness->source->isDestroyed()) {
                    s_opening.remove(name);
                    result.camera.reset();
                }
                return QVariant::fromValue(result);
            };
            // The id identifies the newest open. onOpenResult() ignores a result that carries
            // another one.
            m_pendingOpenId = postCommand(Graphics::InputSource::Command{AsyncCall, {QVariant::fromValue(func)}});
        }
    }
    // Started at most once, on the first open with a name; a source without a camera needs no
    // filtering thread.
    if (!m_beautyStarted && m_beautyThread) {
        m_beautyThread->start(QThread::InheritPriority);
        m_beautyStarted = true;
    }
    return 0;
}

// Tries MFCamera and, on any error, DSCamera. On success the camera is set and 0 returned; on
// failure the camera is null and the error is that of the second attempt. Starting a device takes
// time, so this belongs on a worker.
int Ocellix::doOpenCamera(QSharedPointer<WinCamera> &camera, const QString &name, const QSize &size)
{
    camera.reset(new MFCamera(name, size.width(), size.height()));
    int error = camera->start();
    if (error == 0) {
        qInfo("[CameraLifecycle] device=%s backend=MediaFoundation event=started size=%dx%d target_fps=%.2f",
              utf8(name).constData(), size.width(), size.height(), camera->fps());
        return 0;
    }
    qCritical("failed to start MFcamera %s, (%dx%d): %d", utf8(name).constData(), size.width(), size.height(), error);
    // Replacing the pointer destroys the failed MFCamera, so its hold on the device is gone before
    // DSCamera starts.
    camera.reset(new DSCamera(name, size.width(), size.height()));
    error = camera->start();
    if (error == 0) {
        qInfo("[CameraLifecycle] device=%s backend=DirectShow event=started size=%dx%d target_fps=%.2f",
              utf8(name).constData(), size.width(), size.height(), camera->fps());
        return 0;
    }
    qCritical("failed to start DScamera %s, (%dx%d): %d", utf8(name).constData(), size.width(), size.height(), error);
    camera.reset();
    return error;
}

// Restarts the camera object in place, so the other sources keep their pointers and simply get
// frames again.
void Ocellix::restartShared(int flags)
{
    // Stopping and starting a device enumerates and waits for it: never on the render
    // thread. The outcome comes back as a command, so it is reported where opens are.
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    QSharedPointer<WinCamera> camera = this->camera();
    if (!renderer || !camera)
        return;
    std::shared_ptr<Liveness> liveness = m_liveness;
    // The captured reference keeps the camera alive even if every source drops it meanwhile.
    renderer->runAsync([camera, liveness, flags] {
        int error;
        {
            // After a resume several sources can each ask to restart the same camera; their stop
            // and start pairs must not interleave.
            QMutexLocker lock(&s_restartMutex);
            camera->stop();
            error = camera->start();
        }
        if (error)
            qWarning("[CameraLifecycle] device=%s event=restart_failed error=0x%08X", utf8(camera->name()).constData(),
                     unsigned(error));
        QMutexLocker alive(&liveness->mutex);
        if (liveness->source)
            liveness->source->postCommand(Graphics::InputSource::Command{RestartDoneCommand, {error, flags}});
    });
}

// Finishes an asynchronous open: frees the name, shares the camera with the other sources of that
// name, then keeps it here or reopens at a newer size.
void Ocellix::onOpenResult(int sequence, const QVariant &value)
{
    if (!camera().isNull())
        qCritical("FATAL logic error: camera is NOT null");
    OpenCameraResult result = value.value<OpenCameraResult>();
    if (sequence != m_pendingOpenId) {
        // the open has ended all the same: its name leaves the set
        QMutexLocker lock(&s_instanceMutex);
        s_opening.remove(result.name);
        qWarning("ignore async command %d", sequence);
        return;
    }
    bool reopen = false;
    {
        QMutexLocker lock(&s_instanceMutex);
        s_opening.remove(result.name);
        // every other source showing this device gets the camera, also those a restart freed
        for (Ocellix *other : qAsConst(s_instances)) {
            if (other == this || other->isDestroyed() || other->identity() != result.name)
                continue;
            qInfo("reuse camera %s on opened", utf8(result.name).constData());
            other->dropCamera();
            // After a failed open the camera is null, which leaves these sources without one as
            // well.
            other->setCamera(result.camera);
        }
        if (!isDestroyed()) {
            // If 1920x1080 was requested while 1280x720 was opening, openCamera() found the name
            // in s_opening and started nothing. The request survives only in m_requestedSize,
            // which is compared here.
            const QSize wanted = currentResolution();
            // an open asked for while this one ran may want another size: the newest wins
            if (result.camera && identity() == result.name
                && QSize(result.camera->width(), result.camera->height()) != wanted) {
                reopen = true;
            } else {
                setCamera(result.camera);
                // Only an open by the user fits the picture to the canvas; one after a reconnect
                // keeps the existing placement.
                if (result.flags & (Notify | Editing))
                    m_fitPending = true;
                if (result.flags & Async)
                    emitOpened(this, result.error, result.flags & Notify);
            }
        }
    }
    // Runs after the lock above is released, because openCamera() takes the instance mutex itself.
    if (reopen) {
        // Gives up this reference so the device can close; openCamera() makes the sources that
        // just received the camera drop theirs.
        result.camera.reset();
        const QSize wanted = currentResolution();
        qInfo("camera %s reopens at the newest size %dx%d", utf8(result.name).constData(), wanted.width(),
              wanted.height());
        openCamera(result.name, wanted, result.flags & ~Async);
    }
}

// Carries out the requests that other methods and workers post. Commands with too few arguments
// are ignored, or for the two switches read as off.
void Ocellix::onCommand(const Graphics::InputSource::Command &command)
{
    Graphics::InputSource::onCommand(command);
    const QVariantList &a = command.args;
    switch (command.code) {
    case AsyncResult:
        if (a.size() >= 2)
            onOpenResult(a.at(0).toInt(), a.at(1));
        break;
    case OpenCommand:
        if (a.size() >= 4)
            openCamera(a.at(0).toString(), a.at(1).toSize(), (a.at(2).toBool() ? Notify : 0) | (a.at(3).toBool() ? Editing : 0));
        break;
    case BeautyCommand: {
        const bool enabled = !a.isEmpty() && a.at(0).toBool();
        // After switching, the filtered picture counts as ready only when a new pass has set the
        // fence; output from before must not be shown.
        m_beautyReady = false;
        if (m_beautyThread)
            m_beautyThread->outputFence().clear();
        m_material.setTexture("_MainTex", enabled && m_beautyTexture ? m_beautyTexture.get() : m_mainTexture.get());
        break;
    }
    case FlipCommand: {
        const bool flipped = !a.isEmpty() && a.at(0).toBool();
        const Graphics::Vector3 s = transform()->scale();
        // The sign is set from the magnitude rather than toggled, so a repeated command changes
        // nothing: a scale of -1.5 stays -1.5 when flipped and becomes 1.5 when not.
        transform()->setScale(Graphics::Vector3(flipped ? -std::fabs(s.x) : std::fabs(s.x), s.y, s.z));
        transform()->setHandleDirty(true);
        break;
    }
    case DeviceListCommand: {
        const QString name = identity();
        bool found = false;
        for (const QVariant &v : a) {
            if (v.value<CameraDevice>().name == name)
                found = true;
        }
        // Only a change matters: a held camera missing from the list is dropped, and a listed one
        // that is not held is opened. In the other two cases nothing happens.
        const bool held = !camera().isNull();
        if (held && !found) {
            qWarning("[CameraLifecycle] device=%s event=disconnected", utf8(name).constData());
            // the beauty thread lets go as well, so the dead device is closed now
            dropCamera();
        } else if (!held && found) {
            const QSize size = currentResolution();
            qInfo("[CameraLifecycle] device=%s event=reconnect_requested size=%dx%d", utf8(name).constData(),
                  size.width(), size.height());
            openCamera(name, size, 0);
        }
        break;
    }
    case ResumeCommand:
        // If another source still holds the camera, the Restart flag restarts that shared object.
        // Once none does, this becomes an ordinary open.
        openCamera(identity(), currentResolution(), Restart);
        break;
    case RestartDoneCommand:
        if (a.size() >= 2)
            emitOpened(this, a.at(0).toInt(), a.at(1).toInt() & Notify);
        break;
    default:
        break;
    }
}

void Ocellix::onDeviceChanged(int sequence)
{
    // Several sources can pass on the same notice. The exchange lets only the first call with a
    // new sequence number start a broadcast.
    if (s_lastDeviceSequence.exchange(sequence) != sequence)
        broadcastCameraList(DeviceListCommand);
}

void Ocellix::onApmResumedAutomatic(int sequence)
{
    if (s_lastResumeSequence.exchange(sequence) != sequence)
        broadcastCameraList(ResumeCommand);
}

void Ocellix::broadcastCameraList(int code)
{
    // The list is made on a worker: enumerating opens every device node, which the
    // render thread must never wait for.
    auto work = [code] {
        const QVector<CameraDevice> cameras = availableCameras();
        QVariantList list;
        for (const CameraDevice &c : cameras)
            list.append(QVariant::fromValue(c));
        // The destructor needs this mutex to leave the list, so no source can vanish while
        // commands are posted to it.
        QMutexLocker lock(&s_instanceMutex);
        for (Ocellix *o : qAsConst(s_instances))
            o->postCommand(Graphics::InputSource::Command{code, list});
    };
    if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance())
        renderer->runAsync(work);
    else
        work();
}

// Lists each device with its distinct frame sizes, keeping the rate of the first format listed for
// a size. A device without a usable size is left out.
QVector<CameraDevice> Ocellix::availableCameras()
{
    QVector<CameraDevice> out;
    for (const VideoNode::Info &info : VideoNode::list()) {
        CameraDevice device;
        device.name = info.name.left(259);
        for (const VideoNode::Format &f : info.formats) {
            const bool seen = std::any_of(device.resolutions.begin(), device.resolutions.end(),
                                          [&f](const CameraResolution &r) { return r.width == f.width && r.height == f.height; });
            if (seen)
                continue;
            if (f.width >= 10 && f.height >= 10 && qint64(f.width) * f.height >= 50)
                device.resolutions.push_back({f.width, f.height, f.fps});
        }
        // The stable sort keeps the device's order among equal widths: 640x480, 1280x720, 640x360
        // becomes 1280x720, 640x480, 640x360.
        std::stable_sort(device.resolutions.begin(), device.resolutions.end(),
                         [](const CameraResolution &a, const CameraResolution &b) { return a.width > b.width; });
        if (!device.resolutions.isEmpty())
            out.push_back(device);
    }
    return out;
}

void Ocellix::awake()
{
    // Both textures are still without storage; resize() replaces them at the first frame, and
    // until then the material shows black.
    m_mainTexture = new FrameTexture;
    m_material.setShader(Graphics::Shader::find(QStringLiteral("texture")));
    m_material.setTexture("_MainTex", Graphics::Texture2D::black());
    QMutexLocker lock(&m_textureMutex);
    m_beautyTexture = new Graphics::Texture2D;
}

void Ocellix::beautyTargets(Graphics::intrusive_ptr<Graphics::Texture2D> *in,
                            Graphics::intrusive_ptr<Graphics::Texture2D> *out)
{
    // Both pointers are copied under one lock, so a pass gets a pair of the same size, and the
    // references keep it alive through a resize.
    QMutexLocker lock(&m_textureMutex);
    *in = m_mainTexture;
    *out = m_beautyTexture;
}

bool Ocellix::hasNewFrame()
{
    // the beauty output and its fences are followed on every pass
    QSharedPointer<WinCamera> cam = camera();
    // Without a camera the answer is true as well; only an unfiltered picture is judged by its
    // frame number.
    if (!cam || isBeautyEnabled())
        return true;
    FrameTexture *texture = frameTexture();
    QReadLocker lock(&cam->bufferLock());
    return !texture || texture->frameNumber != cam->frameCounter();
}

bool Ocellix::hasPicture()
{
    if (m_hasFrame)
        return true;
    // a frame the camera has captured is uploaded and drawn by the next render()
    QSharedPointer<WinCamera> cam = camera();
    if (!cam || !frameTexture())
        return false;
    QReadLocker lock(&cam->bufferLock());
    // The same size conditions that render() sets before an upload. They must stay in step, or a
    // picture is promised that is not drawn.
    return cam->frameCounter() != 0 && cam->nv12().width > 0 && cam->rgba().width == cam->nv12().width
           && cam->rgba().height == cam->nv12().height;
}

// Uploads a frame that has not been shown yet, chooses between plain and filtered texture, draws,
// and then lets the beauty thread read the input. The camera's buffers are locked only for the
// upload part.
void Ocellix::render()
{
    QSharedPointer<WinCamera> cam = camera();
    if (!cam)
        return;
    const bool beauty = isBeautyEnabled();
    bool firstFrame = false;
    {
        QReadLocker lock(&cam->bufferLock());
        const int w = cam->nv12().width, h = cam->nv12().height;
        const int counter = cam->frameCounter();
        if (m_beautyThread) {
            if (beauty) {
                const bool was = m_beautyReady;
                // Once ready, the fence is not waited for again until a beauty switch, a dropped
                // camera or a resize clears the flag.
                m_beautyReady = m_beautyReady || m_beautyThread->outputFence().wait();
                if (m_beautyReady && !was)
                    qDebug("beauty output ready");
            } else if (!m_beautyThread->outputFence().isEmpty()) {
                m_beautyThread->outputFence().clear();
            }
        }
        FrameTexture *texture = frameTexture();
        // Skips a frame already uploaded, and also one whose RGBA buffer does not have the NV12
        // size.
        if (texture && w > 0 && h > 0 && texture->frameNumber != counter
            && cam->rgba().width == w && cam->rgba().height == h) {
            const auto *rgba = reinterpret_cast<const uchar *>(cam->rgba().plane0.constData());
            if (texture->isCreated() && texture->width() == w && texture->height() == h)
                texture->update(rgba);
            else
                resize(w, h, rgba);
            firstFrame = !m_hasFrame;
            m_hasFrame = true;
            // Fetched again because resize() may have replaced the texture object, which leaves
            // the local pointer stale.
            frameTexture()->frameNumber = counter;
        }
    }
    // The plain picture stands in until the first filtered one is finished, so turning the filter
    // on leaves no gap.
    Graphics::Texture2D *show = beauty && m_beautyReady && m_beautyTexture ? m_beautyTexture.get() : m_mainTexture.get();
    if (m_mesh && m_hasFrame) {
        m_material.setTexture("_MainTex", show);
        InputSource::render();
    }
    if (m_beautyThread && beauty)
        m_renderFence.create();
    // The beauty thread gets the camera only once the main texture holds a picture. The buffer
    // lock is released by now, which matters because setCamera() waits for a running pass that
    // takes this lock itself.
    if (firstFrame && m_beautyThread) {
        qDebug("frame ready, set camera for beauty effect");
        m_beautyThread->setCamera(cam);
    }
}

void Ocellix::resize(int width, int height, const uchar *rgba)
{
    FrameTexture *old = frameTexture();
    if (!old || !old->isCreated() || old->width() != width || old->height() != height) {
        // New texture objects, handed over under the lock: a beauty pass still running
        // keeps the old ones until it ends, so nothing is respecified under it.
        auto *texture = new FrameTexture;
        // Four bytes per pixel, so 1280x720 takes 3686400 bytes; the cast to size_t comes before
        // the multiplication to avoid an int overflow.
        texture->create(width, height, Graphics::ColorRGBA, rgba, size_t(width) * height * 4, true, 0, 4);
        if (old)
            texture->frameNumber = old->frameNumber;
        auto *beautyTexture = new Graphics::Texture2D;
        beautyTexture->create(width, height, Graphics::ColorRGBA, nullptr, 0, false, 0, 4);
        {
            QMutexLocker lock(&m_textureMutex);
            m_mainTexture = texture;
            m_beautyTexture = beautyTexture;
        }
        m_beautyReady = false;
        if (m_beautyThread)
            m_beautyThread->outputFence().clear();
        // Takes the replaced texture out of the material; render() sets the right one before it
        // draws.
        m_material.setTexture("_MainTex", Graphics::Texture2D::black());
        // The quad is as large as the picture in pixels, so it has to be rebuilt for each new
        // size.
        m_mesh = Graphics::Mesh::createQuadMesh(float(width), float(height));
        transform()->setHandleDirty(true);
    }
    // Outside editing, the picture is fitted only once after a request, so later size changes keep
    // the user's placement.
    if (isEditing() || m_fitPending) {
        onAdjustToFit(true);
        m_fitPending = false;
    }
}

void Ocellix::onDestroy()
{
    // The beauty thread lets go first, which waits out a running pass; after that the camera and
    // the texture can be released.
    if (m_beautyThread)
        m_beautyThread->setCamera({});
    setCamera({});
    {
        QMutexLocker lock(&m_textureMutex);
        m_beautyTexture.reset();
    }
    m_renderFence.clear();
    InputSource::onDestroy();
}

// Makes a second source on the same running camera, without opening the device again, but with a
// beauty thread and textures of its own.
Graphics::InputSource *Ocellix::clone()
{
    auto *copy = new Ocellix;
    copy->initCloneFrom(this);
    copy->m_mainTexture = new FrameTexture;
    QHash<StBeaufyEffectTypes, BeautyParams> table;
    {
        QMutexLocker lock(&m_lock);
        // The copy's constructor has already put it in s_instances, where other threads can find
        // it, so its lock is needed too.
        QMutexLocker other(&copy->m_lock);
        copy->m_uuid = m_uuid;
        copy->m_camera = m_camera;
        copy->m_requestedSize = m_requestedSize;
        copy->m_beautyParams = m_beautyParams;
        table = m_beautyParams;
    }
    copy->m_beautyEnabled = m_beautyEnabled.load();
    if (m_beautyTexture) {
        auto *texture = new Graphics::Texture2D;
        const QSize size = currentResolution();
        // Without a valid requested size the texture stays without storage until the first frame
        // makes resize() replace it.
        if (size.width() > 0 && size.height() > 0)
            texture->create(size.width(), size.height(), Graphics::ColorRGBA, nullptr, 0, false, 0, 4);
        QMutexLocker lock(&copy->m_textureMutex);
        copy->m_beautyTexture = texture;
    }
    // Comes before the start, while the copy's effect is not yet in use by its thread.
    copy->m_beautyThread->effect()->shareSources(m_beautyThread->effect());
    copy->m_beautyThread->start(QThread::InheritPriority);
    // The copied table alone does not reach the new effect, so each entry is queued for it as
    // well.
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        copy->m_beautyThread->queueCommand(BeautyEffectThread::SetParams,
                                           {int(it.key()), it->value, it->mode, it->path});
    // Keeps openCamera() from starting the thread a second time.
    copy->m_beautyStarted = true;
    return copy;
}

// Takes over visibility, transform and beauty settings from a source that shows the same device.
// Returns false and changes nothing when the names differ or one is empty.
bool Ocellix::deviceSync(Graphics::InputSource *source)
{
    auto *other = qobject_cast<Ocellix *>(source);
    const QString mine = identity();
    const QString theirs = other ? other->identity() : source ? source->uuid() : QString();
    if (mine.isEmpty() || theirs.isEmpty()) {
        qCritical("FATAL invalid camera uuid");
        return false;
    }
    if (!other || mine != theirs)
        return false;
    m_visible = other->isVisible();
    transform()->copyFrom(other->transform());
    if (other->isBeautyEnabled() != isBeautyEnabled()) {
        m_beautyEnabled = other->isBeautyEnabled();
        postCommand(Graphics::InputSource::Command{BeautyCommand, {m_beautyEnabled.load()}});
    }
    // Each table is copied under its own lock, one after the other, so two sources syncing with
    // each other cannot block one another.
    QHash<StBeaufyEffectTypes, BeautyParams> theirsTable, mineTable;
    {
        QMutexLocker lock(&other->m_lock);
        theirsTable = other->m_beautyParams;
    }
    {
        QMutexLocker lock(&m_lock);
        mineTable = m_beautyParams;
    }
    // Uses the tolerant comparison of BeautyParams, so rounding differences do not cause a
    // needless replacement.
    if (theirsTable != mineTable)
        resetBeautyParams(theirsTable);
    return true;
}

bool Ocellix::isHFlipped() const { return const_cast<Ocellix *>(this)->transform()->scale().x < 0.f; }

void Ocellix::setHFlipped(bool flipped) { postCommand(Graphics::InputSource::Command{FlipCommand, {flipped}}); }

void Ocellix::enableBeauty(bool enabled)
{
    // The flag takes effect at once for the beauty thread, while the command resets the fence and
    // the shown texture where rendering happens.
    m_beautyEnabled = enabled;
    setPropertyChanges();
    postCommand(Graphics::InputSource::Command{BeautyCommand, {enabled}});
}

void Ocellix::setBeautyParams(StBeaufyEffectTypes key, const BeautyParams &params)
{
    {
        // The table is what gets saved, cloned and synced, while the queued command changes the
        // effect itself; both must be updated together.
        QMutexLocker lock(&m_lock);
        m_beautyParams.insert(key, params);
    }
    setPropertyChanges();
    m_beautyThread->queueCommand(BeautyEffectThread::SetParams, {int(key), params.value, params.mode, params.path});
}

bool Ocellix::beautyParams(StBeaufyEffectTypes key, BeautyParams *out) const
{
    QMutexLocker lock(&m_lock);
    auto it = m_beautyParams.constFind(key);
    if (it == m_beautyParams.constEnd()) {
        // A missing key still fills the output, with zeros and an empty path, so callers may use
        // it without testing the result.
        if (out)
            *out = BeautyParams{0.f, 0, QString()};
        return false;
    }
    if (out)
        *out = *it;
    return true;
}

void Ocellix::resetBeautyParams()
{
    QHash<StBeaufyEffectTypes, BeautyParams> defaults;
    defaults.insert(ST_BEAUTIFY_WHITEN_STRENGTH, BeautyParams{0.2f, 2, QString()});
    defaults.insert(ST_BEAUTIFY_SMOOTH_STRENGTH, BeautyParams{0.35f, 0, QString()});
    defaults.insert(ST_BEAUTIFY_REDDEN_STRENGTH, BeautyParams{0.36f, -1, QString()});
    resetBeautyParams(defaults);
}

// Replaces the whole table with a single command, so the effect never runs a pass with only part
// of the new values.
void Ocellix::resetBeautyParams(const QHash<StBeaufyEffectTypes, BeautyParams> &table)
{
    QVariantList args;
    {
        QMutexLocker lock(&m_lock);
        // The count and the old keys come first, so effects missing from the new table are reset.
        // Going from {A} to {A, B} gives 1, A, then A with its three values and B with its three.
        args.append(m_beautyParams.size());
        for (auto it = m_beautyParams.constBegin(); it != m_beautyParams.constEnd(); ++it)
            args.append(int(it.key()));
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            args << int(it.key()) << it->value << it->mode << it->path;
        m_beautyParams = table;
    }
    m_beautyThread->queueCommand(BeautyEffectThread::ReplaceParams, args);
}

QJsonObject Ocellix::cameraConfigJson() const
{
    QMutexLocker lock(&m_lock);
    return QJsonObject{{QStringLiteral("cameraName"), m_uuid},
                       {QStringLiteral("resolution"), QJsonArray{m_requestedSize.width(), m_requestedSize.height()}}};
}

void Ocellix::setCameraConfigJson(const QJsonObject &config)
{
    // A missing resolution reads as an empty array, whose elements convert to 0, so the size
    // becomes 0x0.
    const QJsonArray resolution = config.value(QStringLiteral("resolution")).toArray();
    open(config.value(QStringLiteral("cameraName")).toString(),
         QSize(resolution.at(0).toInt(), resolution.at(1).toInt()), false);
}

QJsonObject Ocellix::beaufyParamsJson() const
{
    QJsonObject params;
    {
        QMutexLocker lock(&m_lock);
        for (auto it = m_beautyParams.constBegin(); it != m_beautyParams.constEnd(); ++it) {
            // JSON object keys are text, so the effect number is written in decimal and parsed
            // back in setBeaufyParamsJson().
            params.insert(QString::number(int(it.key())),
                          QJsonObject{{QStringLiteral("value"), double(it->value)},
                                      {QStringLiteral("mode"), it->mode},
                                      {QStringLiteral("path"), it->path}});
        }
    }
    return QJsonObject{{QStringLiteral("enabled"), isBeautyEnabled()}, {QStringLiteral("params"), params}};
}

void Ocellix::setBeaufyParamsJson(const QJsonObject &object)
{
    enableBeauty(object.value(QStringLiteral("enabled")).toBool(false));
    const QJsonObject params = object.value(QStringLiteral("params")).toObject();
    // Entries are merged in: a parameter that the object does not mention keeps its present value.
    // Fields missing from an entry become 0 or an empty path.
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        const QJsonObject p = it.value().toObject();
        BeautyParams bp{float(p.value(QStringLiteral("value")).toDouble(0)), p.value(QStringLiteral("mode")).toInt(0),
                        p.value(QStringLiteral("path")).toString()};
        bool ok = false;
        int key = it.key().toInt(&ok, 10);
        if (!ok)
            key = 0;
        setBeautyParams(StBeaufyEffectTypes(key), bp);
    }
}
