/*
 * Runs a loop that, once per frame interval, first applies the queued effect commands and then
 * filters the current camera frame. Other threads reach it through the command queue and
 * setCamera(), each with its own mutex. A pass holds the camera mutex from start to end, so
 * swapping the camera waits for the pass in progress. The effect is initialised, used and normally
 * deleted on this thread, while the shared device is bound.
 */
#include "sources/camera/BeautyEffectThread.h"

#include "platform/effects/StBeaufyEffect.h"
#include "platform/graphics/Device.h"
#include "platform/graphics/RenderThread.h"
#include "platform/utility/PerfCounter.h"
#include "sources/camera/Ocellix.h"
#include "sources/camera/WinCamera.h"

#include <QElapsedTimer>

BeautyEffectThread::BeautyEffectThread(Ocellix *owner, quint64 frameIntervalNs)
    : m_owner(owner), m_frameInterval(frameIntervalNs), m_effect(new StBeaufyEffect)
{
}

BeautyEffectThread::~BeautyEffectThread()
{
    // The loop tests the flag once per round, so the wait can last for the rest of a pass plus its
    // sleep.
    m_stop = true;
    wait();
    // Null if run() got as far as deleting it; still set if the thread never started or found no
    // device.
    delete m_effect;
    m_effect = nullptr;
}

void BeautyEffectThread::setCamera(QSharedPointer<WinCamera> camera)
{
    const bool set = !camera.isNull();
    {
        QMutexLocker lock(&m_cameraMutex);
        m_camera.swap(camera);
    }
    // the old camera goes outside the mutex: deleting it waits for its capture thread
    camera.reset();
    // Cached results belong to the previous camera's pictures. The clearing is queued because the
    // effect is worked on by its own thread.
    if (set)
        queueCommand(ClearCaches, {});
    m_outputFence.clear();
}

void BeautyEffectThread::queueCommand(int code, const QVariantList &args)
{
    QMutexLocker lock(&m_queueMutex);
    m_queue.append(qMakePair(code, args));
}

void BeautyEffectThread::run()
{
    QElapsedTimer clock;
    clock.start();
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    if (!renderer || !renderer->device())
        return;
    Graphics::Device device(Graphics::Backend::OpenGLES, Graphics::StartupParams(), renderer->device());
    if (!device.isValid())
        return;
    qDebug("%dms to create shared device", int(clock.elapsed()));
    device.bind();
    clock.restart();
    const bool ok = m_effect->awake();
    qDebug("%dms to init StBeaufyEffect", int(clock.elapsed()));
    if (ok)
        loop();
    // Deleted before the unbind, since GPU objects can only be freed while their context is
    // current.
    delete m_effect;
    m_effect = nullptr;
    {
        QMutexLocker lock(&m_cameraMutex);
        m_camera.reset();
    }
    device.unbind();
}

void BeautyEffectThread::runCommand(int code, const QVariantList &args)
{
    switch (code) {
    case SetParams:
        if (args.size() >= 4)
            m_effect->setParams(StBeaufyEffectTypes(args.at(0).toInt()), args.at(1).toFloat(), args.at(2).toInt(),
                                args.at(3).toString());
        break;
    case ReplaceParams: {
        if (args.isEmpty())
            break;
        const int n = args.at(0).toInt();
        // The arguments are a count, that many keys to reset, then groups of four. With {2, 5, 7,
        // 5, 0.2, 2, path}, keys 5 and 7 are reset first and key 5 is then set to 0.2 in mode 2.
        // An incomplete last group is ignored.
        int i = 1;
        for (; i <= n && i < args.size(); ++i)
            m_effect->setParams(StBeaufyEffectTypes(args.at(i).toInt()), 0.f, -1, QString());
        for (; i + 3 < args.size(); i += 4)
            m_effect->setParams(StBeaufyEffectTypes(args.at(i).toInt()), args.at(i + 1).toFloat(),
                                args.at(i + 2).toInt(), args.at(i + 3).toString());
        break;
    }
    case ClearCaches:
        m_effect->clearCaches();
        break;
    default:
        break;
    }
}

void BeautyEffectThread::loop()
{
    uint64_t last = PerfCounter::nanoSeconds();
    while (!m_stop.load()) {
        for (;;) {
            QPair<int, QVariantList> command;
            {
                QMutexLocker lock(&m_queueMutex);
                if (m_queue.isEmpty())
                    break;
                command = m_queue.takeFirst();
            }
            // Runs with the queue unlocked, so queueCommand() never waits for the effect.
            runCommand(command.first, command.second);
        }
        {
            QMutexLocker lock(&m_cameraMutex);
            if (m_camera && m_owner->isBeautyEnabled()) {
                // Waits for the fence that the owner's render() sets after uploading the frame to
                // the input texture.
                m_owner->m_renderFence.wait();
                // the textures are taken as they are now; a resize on the render thread
                // makes new ones and leaves these to this pass
                Graphics::intrusive_ptr<Graphics::Texture2D> in, out;
                m_owner->beautyTargets(&in, &out);
                QReadLocker buffers(&m_camera->bufferLock());
                const CameraBuffer &nv12 = m_camera->nv12();
                if (nv12.width > 0 && nv12.height > 0 && in && out && in->isCreated() && out->isCreated()) {
                    // The casts only fit the parameter type. Just a read lock is held, so the
                    // planes must not be written through these pointers.
                    unsigned char *planes[2] = {
                        reinterpret_cast<unsigned char *>(const_cast<char *>(nv12.plane0.constData())),
                        reinterpret_cast<unsigned char *>(const_cast<char *>(nv12.plane1.constData()))};
                    // Both NV12 planes have width bytes per row: at 640x480 the second one holds
                    // 240 rows of 320 interleaved pairs.
                    int strides[2] = {nv12.width, nv12.width};
                    m_effect->onDetectHuman(planes, strides, nv12.width, nv12.height, m_camera->frameCounter());
                    if (m_effect->onRenderImage(in.get(), out.get())) {
                        // Set only after a successful pass, so the render thread is never told of
                        // output that was not drawn.
                        m_outputFence.create();
                        ++m_passes;
                    }
                }
            }
        }
        // Sleeps with every lock released and reads the interval anew, so a changed frame rate
        // applies from this round on.
        PerfCounter::sleepToTargetInterval(&last, m_frameInterval.load());
    }
}
