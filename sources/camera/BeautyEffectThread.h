#pragma once

#include "platform/graphics/FenceSync.h"

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QThread>
#include <QVariantList>

#include <atomic>

class Ocellix;
class StBeaufyEffect;
class WinCamera;

// The beauty filter of one camera source, on its own thread and GPU context (shared
// with the renderer's): each frame interval it filters the source's main texture into
// its beauty texture and signals the output fence the render thread waits on.
class BeautyEffectThread : public QThread
{
    Q_OBJECT
public:
    enum : int { SetParams = 0, ReplaceParams = 1, ClearCaches = 2 };

    BeautyEffectThread(Ocellix *owner, quint64 frameIntervalNs);
    ~BeautyEffectThread() override;

    void setFrameInterval(quint64 ns) { m_frameInterval = ns; }
    void setCamera(QSharedPointer<WinCamera> camera);
    void queueCommand(int code, const QVariantList &args);
    StBeaufyEffect *effect() const { return m_effect; }
    Graphics::FenceSync &outputFence() { return m_outputFence; }
    // Filtering passes done so far
    int passes() const { return m_passes.load(); }

protected:
    void run() override;

private:
    void loop();
    void runCommand(int code, const QVariantList &args);

    std::atomic_bool m_stop{false};
    QMutex m_cameraMutex;
    QSharedPointer<WinCamera> m_camera;
    Ocellix *m_owner;
    std::atomic<quint64> m_frameInterval;
    Graphics::FenceSync m_outputFence;
    QMutex m_queueMutex;
    QList<QPair<int, QVariantList>> m_queue;
    StBeaufyEffect *m_effect = nullptr;
    std::atomic<int> m_passes{0};
};
