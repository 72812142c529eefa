/*
 * Holds the registry of source prototypes, the command queue of a source and the default behaviour
 * of a picture source. A posted command gets a sequence number and waits in the source's queue. An
 * AsyncCall is handed to the renderer's runAsync, and its result returns through the same queue as
 * an AsyncResult that carries the number of the call. The registry has its own mutex, and each
 * queue has another.
 */
#include "platform/graphics/InputSource.h"

#include "platform/graphics/Pipeline.h"
#include "platform/graphics/RenderThread.h"
#include "platform/graphics/SourceCommandQueue.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <map>

namespace Graphics {

namespace {

// The queues of all sources draw from this counter, so the numbers within one queue can have gaps.
// The first one given out is 1.
std::atomic<int> s_sequence{0};

struct Prototype
{
    const QMetaObject *meta = nullptr;
    InputSource::Factory factory;
};

QMutex s_prototypeMutex;
// The map is built on the first call, so a registration made during static initialisation finds it
// constructed. Callers hold s_prototypeMutex while they use it.
std::map<QString, Prototype> &prototypes()
{
    static std::map<QString, Prototype> p;
    return p;
}

const int s_asyncMetaType = qRegisterMetaType<AsyncInputSourceFunc>("AsyncInputSourceFunc");

} // namespace

int SourceCommandQueue::push(const InputSource::Command &command)
{
    const int sequence = ++s_sequence;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.emplace_back(sequence, command);
    return sequence;
}

bool SourceCommandQueue::pop(std::pair<int, InputSource::Command> *out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_commands.empty())
        return false;
    *out = std::move(m_commands.front());
    m_commands.pop_front();
    return true;
}

void InputSource::addPrototype(const QString &name, const QMetaObject *meta, Factory factory)
{
    QMutexLocker lock(&s_prototypeMutex);
    prototypes()[name] = Prototype{meta, std::move(factory)};
}

InputSource *InputSource::createFromPrototype(const QString &name)
{
    Factory factory;
    {
        QMutexLocker lock(&s_prototypeMutex);
        auto it = prototypes().find(name);
        if (it == prototypes().end())
            return nullptr;
        // The factory is copied and then called with the mutex released, so a constructor that
        // uses the registry does not deadlock.
        factory = it->second.factory;
    }
    return factory ? factory() : nullptr;
}

QString InputSource::prototypeNameOf(const QMetaObject *meta)
{
    QMutexLocker lock(&s_prototypeMutex);
    for (const auto &p : prototypes()) {
        if (p.second.meta == meta)
            return p.first;
    }
    // When no entry holds this very meta object, an equal class name decides; a null meta skips
    // this comparison.
    for (const auto &p : prototypes()) {
        if (p.second.meta && meta && qstrcmp(p.second.meta->className(), meta->className()) == 0)
            return p.first;
    }
    return QString();
}

InputSource::InputSource(int flags, QObject *parent)
    : QObject(parent), m_flags(flags), m_queue(std::make_shared<SourceCommandQueue>())
{
    Q_UNUSED(s_asyncMetaType);
}

InputSource::~InputSource() = default;

bool InputSource::deviceSync(InputSource *) { return false; }
bool InputSource::hasPicture() { return bool(m_mesh); }
void InputSource::tick(float) {}

bool InputSource::hasNewFrame() { return true; }
bool InputSource::renderToMemory(uint8_t *, int, int, int) { return false; }
bool InputSource::memoryPicture(MemoryPicture *) { return false; }
Texture *InputSource::plainPicture() { return nullptr; }

quint64 InputSource::pictureTime() const
{
    return 0;
}

void InputSource::render()
{
    if (!m_mesh)
        return;
    // The product works from right to left: mesh coordinates go to the scene first, then to clip
    // space.
    m_material.setMatrix("_LocalToClipMatrix",
                         Pipeline::viewProjection() * m_transform.localToScene());
    Pipeline::draw(m_mesh.get(), &m_material);
}

void InputSource::onDestroy()
{
    // GPU objects go while the render thread's context is current
    m_mesh.reset();
    m_mainTexture.reset();
    // The material has its own references to its textures and states, so resetting m_mainTexture
    // alone would keep a texture alive that is also set here.
    m_material = Material();
    m_destroyed = true;
}

void InputSource::onDeviceChanged(int) {}
void InputSource::onApmResumedAutomatic(int) {}

int InputSource::postCommand(const Command &command) { return m_queue->push(command); }

void InputSource::setPropertyChanges()
{
    if (RenderThread *r = RenderThread::instance())
        r->markInputSourceChanges();
}

// The clone shares mesh and textures with the source by reference count and takes over its uuid
// and id. Flags and command queue stay its own.
void InputSource::initCloneFrom(InputSource *source)
{
    if (!source)
        return;
    m_uuid = source->m_uuid;
    m_visible = source->m_visible.load();
    m_locked = source->m_locked.load();
    m_mesh = source->m_mesh;
    m_mainTexture = source->m_mainTexture;
    m_material.copyFrom(source->m_material);
    m_transform.copyFrom(&source->m_transform);
    m_id = source->m_id;
    setObjectName(source->objectName());
}

QString InputSource::description() const
{
    const QString name = objectName();
    return name.isEmpty() ? m_uuid : name;
}

void InputSource::onCommand(const Command &command)
{
    if (command.code != AsyncCall || command.args.isEmpty())
        return;
    const AsyncInputSourceFunc func = command.args.front().value<AsyncInputSourceFunc>();
    RenderThread *renderer = RenderThread::instance();
    if (!func || !renderer)
        return;
    const int sequence = m_currentSequence;
    // The task holds the queue weakly and never touches the source: if the queue is gone when the
    // function ends, the result is dropped. The sequence is copied because m_currentSequence
    // belongs to the command running now.
    std::weak_ptr<SourceCommandQueue> queue = m_queue;
    renderer->runAsync([func, sequence, queue] {
        const QVariant result = func();
        if (auto q = queue.lock())
            q->push(Command{AsyncResult, {sequence, result}});
    });
}

void InputSource::onAdjustToFit(bool force)
{
    RenderThread *renderer = RenderThread::instance();
    if (!m_mesh || !renderer)
        return;
    const Vector2 scene = renderer->sceneSize();
    const float w = m_mesh->width(), h = m_mesh->height();
    if (w <= 0.f || h <= 0.f || scene.x <= 0.f || scene.y <= 0.f)
        return;
    // The smaller ratio keeps the whole picture inside the scene. For a 640 x 480 mesh in a 1920 x
    // 1080 scene it is min(3, 2.25) = 2.25; without force that becomes 1, and the source is only
    // centred.
    float s = std::min(scene.x / w, scene.y / h);
    if (!force && s > 1.f)
        s = 1.f;
    const Vector3 old = m_transform.scale();
    // A negative x scale stands for a horizontal mirror, which fitting keeps.
    m_transform.setScale(Vector3(old.x < 0.f ? -s : s, s, 1.f));
    m_transform.setPosition(Vector3(scene.x / 2.f, scene.y / 2.f, 0.f));
    m_transform.setHandleDirty(true);
    setPropertyChanges();
}

} // namespace Graphics
