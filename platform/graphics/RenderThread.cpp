/*
 * Runs the scene on a thread of its own: one pass per frame slot updates the sources, composes
 * them when something changed, and hands the picture to the frame callback and the displays.
 * Public methods edit the source list under sceneMutex or post tasks; GPU work is left to the
 * render thread. A removed source goes to the graveyard, and the next pass destroys it. The edit
 * scene is the one being changed; in director mode a cloned live scene goes on air instead.
 * Pictures come from GL or from memory, and an unchanged one is repeated instead of being packed
 * again.
 */
#include "platform/graphics/RenderThread.h"

#include "platform/graphics/InputSource.h"
#include "platform/graphics/Pipeline.h"
#include "platform/graphics/RenderThreadPrivate.h"
#include "platform/graphics/Shader.h"
#include "platform/graphics/SourceCommandQueue.h"
#include "platform/utility/PerfCounter.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <QJsonObject>
#include <QMetaProperty>
#include <QMutexLocker>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function of the global
// namespace.
static void initGraphicsResources() { Q_INIT_RESOURCE(shaders); }

namespace Graphics {

namespace {

std::atomic<RenderThread *> s_instance{nullptr};

// Cuts to whole pixels and then down to even ones: 1281.7 becomes 1280. A size of 1 becomes 0, and
// ok is then false, as it is for negative sizes.
Vector2 evenSize(const Vector2 &size, bool *ok)
{
    const int w = int(size.x) & ~1;
    const int h = int(size.y) & ~1;
    *ok = w > 0 && h > 0;
    return Vector2(float(w), float(h));
}

QJsonArray vec3Json(const Vector3 &v) { return QJsonArray{v.x, v.y, v.z}; }
// Needs at least two numbers; with only two, z comes from fallback.
Vector3 jsonVec3(const QJsonValue &v, const Vector3 &fallback)
{
    const QJsonArray a = v.toArray();
    if (a.size() < 2)
        return fallback;
    return Vector3(float(a.at(0).toDouble()), float(a.at(1).toDouble()),
                   float(a.size() > 2 ? a.at(2).toDouble() : fallback.z));
}

// The prototype for a saved source: by name, else by its kind
QString prototypeForJson(const QJsonObject &o)
{
    const QString name = o.value(QStringLiteral("prototype")).toString();
    if (!name.isEmpty())
        return name;
    // A missing type reads as -1 and gives an empty name, for which the caller gets no match.
    switch (o.value(QStringLiteral("type")).toInt(-1)) {
    case 0: return QStringLiteral("Pictora");
    case 1: return QStringLiteral("Ocellix");
    case 2: return QStringLiteral("Spectrel");
    default: return QString();
    }
}

// The longest a scene switch keeps the previous picture for a source that is slow to
// deliver its first one.
constexpr quint64 kSwitchHoldNs = 1000000000ull;

// A source's own saved properties (those of its plug-in class), as the scene file keeps them
QJsonObject pluginProperties(const InputSource *s)
{
    QJsonObject o;
    const QMetaObject *meta = s->metaObject();
    // Qt numbers the properties of base classes first, so starting at InputSource's own count
    // leaves just those its subclasses add.
    for (int i = InputSource::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        if (!p.isStored(s) || !p.isReadable() || !p.isWritable())
            continue;
        o.insert(QString::fromLatin1(p.name()), QJsonValue::fromVariant(p.read(s)));
    }
    return o;
}

// Whether a source of the scene being left is the saved one: the same plug-in with the
// same properties. Such a source stays, its device running, instead of a new one.
bool isSavedSource(const InputSource *s, const QString &prototype, const QJsonObject &saved)
{
    if (s->isDestroyed() || InputSource::prototypeNameOf(s->metaObject()) != prototype)
        return false;
    const QJsonObject own = pluginProperties(s);
    // Only the source's own properties are compared. Other saved keys such as name or position may
    // differ, since placeSaved writes them afterwards.
    for (auto it = own.begin(); it != own.end(); ++it) {
        if (!saved.contains(it.key()) || saved.value(it.key()) != it.value())
            return false;
    }
    return true;
}

} // namespace

bool RenderTarget::ensure(int w, int h)
{
    // Lets renderFrame call this on each pass at no cost while the size stays the same.
    if (texture && fbo && width == w && height == h)
        return true;
    if (!texture)
        texture = new Texture2D;
    if (!texture->create(w, h, ColorRGBA))
        return false;
    if (!fbo)
        glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->id(), 0);
    width = w;
    height = h;
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void RenderTarget::bind() const
{
    // The viewport does not belong to the framebuffer object, so it has to be set with each bind.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
}

void RenderTarget::release()
{
    if (fbo)
        glDeleteFramebuffers(1, &fbo);
    fbo = 0;
    texture.reset();
    width = height = 0;
}

void FrameClock::restart(quint64 now, quint64 ns)
{
    start = now;
    // At least 1, because advance divides by it.
    interval = std::max<quint64>(ns, 1);
    slot = 0;
}

// Moves to the next slot of a fixed grid, so small delays do not add up. When that slot has passed
// completely, the slots missed are skipped: with start 0, interval 10, slot now 3 and now 57,
// current is 5, late grows by 2 and slot becomes 5.
quint64 FrameClock::advance(quint64 now)
{
    ++slot;
    if (now >= slotTime() + interval) {
        const quint64 current = (now - start) / interval;
        late += current - slot;
        slot = current;
    }
    return slotTime();
}

RenderThread::RenderThread(QObject *parent, const StartupParams &params)
    : QObject(parent), d(std::make_shared<RenderThreadPrivate>())
{
    initGraphicsResources();
    d->q = this;
    d->params = params;
    bool ok = false;
    d->sceneSize = evenSize(Vector2(params.width, params.height), &ok);
    if (!ok) {
        qCritical("[Render] refused scene size width=%d height=%d, using 1920x1080",
                  int(params.width), int(params.height));
        d->sceneSize = Vector2(1920, 1080);
    }
    // Zero keeps the default interval.
    if (params.frameInterval)
        d->frameInterval = params.frameInterval;
    d->workers.setMaxThreadCount(4);
    // A source whose open failed will bring no picture: a scene switch does not wait for it.
    connect(this, &RenderThread::inputSourceOpened, this,
            [](InputSource *source, int error, bool) {
                if (source)
                    source->m_openFailed = error != 0;
            },
            Qt::DirectConnection);
    // Set before the thread starts, so code running on it already finds the instance.
    s_instance = this;
    // The thread uses a plain pointer to d, which holds because the destructor joins it before d
    // goes.
    d->thread = std::thread([p = d.get()] { p->run(); });
    std::unique_lock<std::mutex> lock(d->readyMutex);
    // Waits until the device has been tried, so isValid has its final answer when the constructor
    // returns. The ready flag covers a notification sent before the wait began.
    d->readyCond.wait(lock, [this] { return d->ready; });
    qInfo("[Render] started size=%dx%d intervalNs=%llu valid=%d", int(d->sceneSize.x),
          int(d->sceneSize.y), static_cast<unsigned long long>(d->frameInterval.load()),
          int(isValid()));
}

RenderThread::~RenderThread()
{
    d->exiting = true;
    // After the join nothing draws or ticks the sources any more, so they can be deleted below.
    if (d->thread.joinable())
        d->thread.join();
    d->workers.waitForDone();
    // What the render thread did not reach is deleted here, on the GUI thread
    QMutexLocker lock(&d->sceneMutex);
    for (auto *list : {&d->edit, &d->live, &d->graveyard}) {
        for (InputSource *s : *list)
            delete s;
        list->clear();
    }
    s_instance = nullptr;
    qInfo("[Render] stopped frames=%llu", static_cast<unsigned long long>(d->frameCount.load()));
}

RenderThread *RenderThread::instance() { return s_instance.load(); }
bool RenderThread::isValid() const { return d->device && d->device->isValid(); }
Device *RenderThread::device() const { return d->device.get(); }

void RenderThread::addInputSource(InputSource *source)
{
    if (!source)
        return;
    QMutexLocker lock(&d->sceneMutex);
    // A source is listed once at most; adding it again changes nothing and emits no signal.
    if (std::find(d->edit.begin(), d->edit.end(), source) != d->edit.end())
        return;
    // An id already given is kept; zero means none yet.
    if (source->m_id == 0)
        source->m_id = d->nextId++;
    d->edit.push_back(source);
    d->changes = true;
    emit inputSourceChanges();
}

// The caller holds sceneMutex. The pointer returned is valid only as long as the source has not
// been retired and destroyed by a later pass.
InputSource *RenderThreadPrivate::findLocked(int id) const
{
    for (InputSource *s : edit) {
        if (s->m_id == id)
            return s;
    }
    return nullptr;
}

// The caller holds sceneMutex; an index is stale as soon as the lock is released.
int RenderThreadPrivate::indexOf(int id) const
{
    for (size_t i = 0; i < edit.size(); ++i) {
        if (edit[i]->m_id == id)
            return int(i);
    }
    return -1;
}

InputSource *RenderThread::findInputSource(int id) const
{
    QMutexLocker lock(&d->sceneMutex);
    return d->findLocked(id);
}

QVector<InputSourceInfo> RenderThread::inputSourceInfos() const
{
    // Values are copied under the lock, so the caller can use them without touching the sources.
    QMutexLocker lock(&d->sceneMutex);
    QVector<InputSourceInfo> infos;
    for (InputSource *s : d->edit)
        infos.push_back({s->m_id, int(s->type()), s->objectName(), s->isVisible(), s->isLocked()});
    return infos;
}

void RenderThread::setInputSourceName(int id, const QString &name)
{
    InputSource *s = nullptr;
    {
        QMutexLocker lock(&d->sceneMutex);
        s = d->findLocked(id);
        // An unchanged name neither marks the scene as changed nor emits a signal.
        if (!s || s->objectName() == name)
            return;
        s->setObjectName(name);
        d->changes = true;
    }
    emit inputSourceRenamed(s);
    emit inputSourceChanges();
}

void RenderThread::setInputSourceVisible(int id, bool visible)
{
    QMutexLocker lock(&d->sceneMutex);
    if (InputSource *s = d->findLocked(id)) {
        // Nothing is redrawn from here: signatureOf covers visibility, so the next pass sees a
        // different signature and composes again.
        s->m_visible = visible;
        d->changes = true;
        emit inputSourceChanges();
    }
}

void RenderThread::setInputSourceLocked(int id, bool locked)
{
    QMutexLocker lock(&d->sceneMutex);
    if (InputSource *s = d->findLocked(id)) {
        s->m_locked = locked;
        d->changes = true;
        emit inputSourceChanges();
    }
}

// Moves a source by delta places and returns how far it really went. Of five sources, the one at
// index 1 moved by 10 ends at index 4, and the result is 3. Sources are drawn in list order, so a
// higher index lies further in front.
int RenderThread::stackInputSource(int id, int delta)
{
    QMutexLocker lock(&d->sceneMutex);
    const int from = d->indexOf(id);
    if (from < 0 || delta == 0)
        return 0;
    // Added in 64 bits, so that a huge delta meant as "to the front" cannot overflow before it is
    // clamped.
    const qint64 wanted = qint64(from) + delta;
    const int to = int(std::max<qint64>(0, std::min<qint64>(wanted, qint64(d->edit.size()) - 1)));
    if (to == from)
        return 0;
    InputSource *s = d->edit[size_t(from)];
    d->edit.erase(d->edit.begin() + from);
    d->edit.insert(d->edit.begin() + to, s);
    d->changes = true;
    emit inputSourceChanges();
    return to - from;
}

// Only parks the source; the caller holds sceneMutex and takes it out of its list. renderFrame
// destroys it on the render thread, where its onDestroy may use the GPU.
void RenderThreadPrivate::retire(InputSource *source)
{
    graveyard.push_back(source);
}

bool RenderThread::removeInputSource(int id)
{
    QMutexLocker lock(&d->sceneMutex);
    const int i = d->indexOf(id);
    if (i < 0)
        return false;
    d->retire(d->edit[size_t(i)]);
    d->edit.erase(d->edit.begin() + i);
    d->changes = true;
    emit inputSourceChanges();
    return true;
}

void RenderThread::clearInputSources()
{
    QMutexLocker lock(&d->sceneMutex);
    for (InputSource *s : d->edit)
        d->retire(s);
    d->edit.clear();
    d->changes = true;
    emit inputSourceChanges();
}

QJsonArray RenderThread::saveInputSources() const
{
    QMutexLocker lock(&d->sceneMutex);
    QJsonArray out;
    for (InputSource *s : d->edit) {
        QJsonObject o;
        o.insert(QStringLiteral("type"), int(s->type()));
        o.insert(QStringLiteral("prototype"), InputSource::prototypeNameOf(s->metaObject()));
        o.insert(QStringLiteral("name"), s->objectName());
        o.insert(QStringLiteral("visible"), s->isVisible());
        o.insert(QStringLiteral("locked"), s->isLocked());
        o.insert(QStringLiteral("position"), vec3Json(s->m_transform.position()));
        o.insert(QStringLiteral("scale"), vec3Json(s->m_transform.scale()));
        o.insert(QStringLiteral("rotation"), s->m_transform.rotation());
        // Written last, so a plug-in property with the same name as one of the keys above replaces
        // its value.
        const QJsonObject own = pluginProperties(s);
        for (auto it = own.begin(); it != own.end(); ++it)
            o.insert(it.key(), it.value());
        out.append(o);
    }
    return out;
}

namespace {

// Name, visibility, lock and placement of a saved source, its position and size scaled
void placeSaved(InputSource *s, const QJsonObject &o, const Vector3 &scale)
{
    s->setProperty("fromJson", true);
    s->setObjectName(o.value(QStringLiteral("name")).toString());
    const Vector3 p = jsonVec3(o.value(QStringLiteral("position")), Vector3());
    const Vector3 k = jsonVec3(o.value(QStringLiteral("scale")), Vector3(1, 1, 1));
    // A source saved at 960, 540 in a 1920x1080 scene and loaded at scale 2/3 lands at 640, 360
    // and is drawn at two thirds of its size.
    s->transform()->setPosition(Vector3(p.x * scale.x, p.y * scale.y, p.z * scale.z));
    s->transform()->setScale(Vector3(k.x * scale.x, k.y * scale.y, k.z * scale.z));
    s->transform()->setRotation(float(o.value(QStringLiteral("rotation")).toDouble()));
}

// A new source of a saved one: its own properties written (which opens it)
InputSource *restoreSaved(const QString &prototype, const QJsonObject &o)
{
    InputSource *s = InputSource::createFromPrototype(prototype);
    if (!s) {
        qWarning("[Render] no prototype for saved source prototype=%s type=%d", qPrintable(prototype),
                 o.value(QStringLiteral("type")).toInt(-1));
        return nullptr;
    }
    const QMetaObject *meta = s->metaObject();
    for (int i = InputSource::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty mp = meta->property(i);
        const QString key = QString::fromLatin1(mp.name());
        // A property absent from the saved data keeps the value the prototype gave it.
        if (!mp.isStored(s) || !mp.isWritable() || !o.contains(key))
            continue;
        QVariant v = o.value(key).toVariant();
        // toVariant turns JSON objects and arrays into Qt maps and lists, so properties of the
        // JSON types get a variant of their own type.
        if (mp.userType() == QMetaType::QJsonObject)
            v = QVariant(o.value(key).toObject());
        else if (mp.userType() == QMetaType::QJsonArray)
            v = QVariant(o.value(key).toArray());
        mp.write(s, v);
    }
    return s;
}

} // namespace

// Replaces the edit scene in three steps: match saved entries with running sources under the lock,
// create the missing ones without it, then swap the list under the lock again. chosen has one
// place per saved entry, so the saved stacking order is kept even when kept and new sources are
// mixed.
void RenderThread::loadInputSources(const QJsonArray &sources, const Vector3 &scale)
{
    // A source of the scene being left that is one of the new scene's (a capture or a
    // camera in both scenes) goes on as it is: its device is not stopped and started again.
    std::vector<InputSource *> leaving, chosen(size_t(sources.size()), nullptr);
    {
        QMutexLocker lock(&d->sceneMutex);
        leaving = d->edit;
        for (int i = 0; i < sources.size(); ++i) {
            const QJsonObject o = sources.at(i).toObject();
            const QString prototype = prototypeForJson(o);
            const auto same = std::find_if(leaving.begin(), leaving.end(), [&](const InputSource *s) {
                return isSavedSource(s, prototype, o);
            });
            if (same != leaving.end()) {
                chosen[size_t(i)] = *same;
                // A source taken is no longer offered, so two equal saved entries cannot share one
                // source.
                leaving.erase(same);
            }
        }
    }
    // Counted before new sources fill the empty places, so it covers only the sources carried
    // over.
    const size_t kept = size_t(std::count_if(chosen.begin(), chosen.end(), [](InputSource *s) { return s; }));
    // New sources open outside the scene's lock, as they did when added one by one.
    for (int i = 0; i < sources.size(); ++i) {
        if (!chosen[size_t(i)])
            chosen[size_t(i)] = restoreSaved(prototypeForJson(sources.at(i).toObject()), sources.at(i).toObject());
    }
    QMutexLocker lock(&d->sceneMutex);
    // Nothing is retired here: a source of the old list is either in chosen and comes back below,
    // or in leaving and is retired after the loop.
    d->edit.clear();
    for (int i = 0; i < sources.size(); ++i) {
        InputSource *s = chosen[size_t(i)];
        // An entry without a usable prototype is left out; the rest of the scene still loads.
        if (!s)
            continue;
        const QJsonObject o = sources.at(i).toObject();
        placeSaved(s, o, scale);
        s->m_visible = o.value(QStringLiteral("visible")).toBool(true);
        s->m_locked = o.value(QStringLiteral("locked")).toBool(false);
        // A source carried over keeps its id; a new one gets the next.
        if (s->m_id == 0)
            s->m_id = d->nextId++;
        d->edit.push_back(s);
    }
    for (InputSource *s : leaving)
        d->retire(s);
    // Starts the hold that holdingSwitch ends, so the previous picture stays on air until the new
    // sources can be drawn.
    d->switchedAt = PerfCounter::nanoSeconds();
    d->switchHeldPasses = 0;
    // A scene just loaded equals its saved form, so it counts as unchanged although the signal is
    // emitted.
    d->changes = false;
    if (kept > 0)
        qInfo("[Render] scene loaded sources=%d kept=%d", int(d->edit.size()), int(kept));
    emit inputSourceChanges();
}

bool RenderThread::hasInputSourceChanges() const { return d->changes.load(); }
void RenderThread::clearInputSourceChanges() { d->changes = false; }
void RenderThread::markInputSourceChanges()
{
    d->changes = true;
    emit inputSourceChanges();
}

void RenderThread::setFrameCallback(FrameCallback callback)
{
    // renderFrame works on a copy of the callback, so the old one may still be called for the pass
    // in progress after this returns.
    std::lock_guard<std::mutex> lock(d->callbackMutex);
    d->frameCallback = std::move(callback);
}

Vector2 RenderThread::sceneSize() const
{
    QMutexLocker lock(&d->sceneMutex);
    return d->sceneSize;
}

void RenderThread::setSceneSize(const Vector2 &size)
{
    bool ok = false;
    const Vector2 even = evenSize(size, &ok);
    // The NV12 packer needs an even, non-empty picture
    if (!ok) {
        qCritical("[Render] refused scene size width=%d height=%d", int(size.x), int(size.y));
        return;
    }
    // Compared as whole pixels: 1281 wide is reported, while a mere fraction such as 1280.5 is cut
    // off silently.
    if (int(even.x) != int(size.x) || int(even.y) != int(size.y))
        qWarning("[Render] scene size made even from=%dx%d to=%dx%d", int(size.x), int(size.y),
                 int(even.x), int(even.y));
    QMutexLocker lock(&d->sceneMutex);
    // Takes effect in the next pass, which resizes the targets and then emits
    // renderedSceneSizeChanged.
    d->sceneSize = even;
}

Vector2 RenderThread::renderedSceneSize() const
{
    QMutexLocker lock(&d->sceneMutex);
    // Until the first pass has set a rendered size, the requested one is returned.
    return d->renderedSize.x > 0 ? d->renderedSize : d->sceneSize;
}

void RenderThread::setFrameInterval(quint64 ns)
{
    if (ns == 0)
        return;
    // The render loop compares this with its clock after each pass and restarts the clock when
    // they differ.
    d->frameInterval = ns;
}

quint64 RenderThread::frameInterval() const { return d->frameInterval.load(); }
quint64 RenderThread::frameCount() const { return d->frameCount.load(); }
int RenderThread::fps() const { return d->fps.load(); }
void RenderThread::setFramePacking(FramePacking packing)
{
    // Automatic is stored as -1; renderFrame then chooses by whether the renderer is a software
    // one.
    d->packing = packing == FramePacking::Automatic ? -1 : int(packing);
}

// The caller holds sceneMutex. A request not yet copied is dropped as well, so leaving director
// mode cannot bring the clones back.
void RenderThreadPrivate::clearLive()
{
    for (InputSource *s : live)
        retire(s);
    live.clear();
    liveRequest.clear();
    liveRequested = false;
}

void RenderThread::enableLiveScene(SceneAction action)
{
    QMutexLocker lock(&d->sceneMutex);
    qInfo("[Render] live scene action=%d", int(action));
    if (action == SceneAction::Leave) {
        d->director = false;
        d->clearLive();
        return;
    }
    d->director = true;
    // syncLiveScene locks sceneMutex itself, so the lock must be given up first.
    lock.unlock();
    syncLiveScene();
}

bool RenderThread::isLiveSceneEnabled() const
{
    QMutexLocker lock(&d->sceneMutex);
    return d->director;
}

void RenderThread::syncLiveScene()
{
    // The scene is taken now; the clones are made on the render thread, where sources
    // may touch their GPU state, once the sources taken have run their pending commands.
    QMutexLocker lock(&d->sceneMutex);
    if (!d->director)
        return;
    // These are plain pointers. If one of the sources is removed before the copy, renderFrame
    // keeps it in the graveyard until the clones exist.
    d->liveRequest = d->edit;
    d->liveRequested = true;
}

void RenderThreadPrivate::copyLiveRequest()
{
    // Moved out before clearLive, which empties liveRequest.
    const std::vector<InputSource *> taken = std::move(liveRequest);
    // the live scene's clones start anew: the previous live picture is held for them
    switchedAt = PerfCounter::nanoSeconds();
    switchHeldPasses = 0;
    clearLive();
    for (InputSource *s : taken) {
        // A source that never awoke or is already destroyed has nothing to clone.
        if (!s->m_awoken || s->isDestroyed())
            continue;
        if (InputSource *c = s->clone()) {
            // The clone shares the id of its original, so both can be matched across the two
            // scenes.
            c->m_id = s->m_id;
            c->m_transform.copyFrom(&s->m_transform);
            c->m_visible = s->isVisible();
            // Set before awake, so the pass that wakes new sources does not wake the clone a
            // second time.
            c->m_awoken = true;
            c->awake();
            live.push_back(c);
        }
    }
}

void RenderThread::clearLiveScene()
{
    QMutexLocker lock(&d->sceneMutex);
    d->clearLive();
}

void RenderThread::saveLiveTexture(const QString &path, std::function<void(bool)> completion)
{
    // The task may outlive this object's use; the guard turns null when it is deleted, and
    // completion is then not called.
    QPointer<RenderThread> guard(this);
    postTask([p = d.get(), path, completion, guard] {
        QImage image;
        {
            QMutexLocker lock(&p->sceneMutex);
            // A change made while no display or callback wanted a picture leaves composed false,
            // so the targets would hold an old scene.
            if (!p->composed) {
                // not made while nobody looked at it
                p->composeScenes(p->director);
                // The picture was just drawn by GL. Without these resets editPicture would return
                // the memory or plain picture of an earlier pass.
                p->memoryComposer.invalidate();
                p->inMemory = false;
                p->plainPicture.reset();
            }
            Texture *t = p->director ? p->liveTarget.texture.get() : p->editPicture();
            if (t)
                image = t->readImage();
        }
        const bool ok = !image.isNull() && image.convertToFormat(QImage::Format_RGB888).save(path);
        qInfo("[Render] save live texture ok=%d", int(ok));
        if (!completion || !guard)
            return;
        // Brings completion back to the thread this object lives on instead of calling it on the
        // render thread.
        QMetaObject::invokeMethod(guard.data(), [completion, ok] { completion(ok); },
                                  Qt::QueuedConnection);
    });
}

void RenderThread::onDeviceChanged(int sequence)
{
    postTask([p = d.get(), sequence] {
        QMutexLocker lock(&p->sceneMutex);
        for (auto *list : {&p->edit, &p->live}) {
            for (InputSource *s : *list) {
                // Only sources that awoke are told; the others have not started on the render
                // thread yet.
                if (s->m_awoken)
                    s->onDeviceChanged(sequence);
            }
        }
    });
}

void RenderThread::onApmResumedAutomatic(int sequence)
{
    postTask([p = d.get(), sequence] {
        QMutexLocker lock(&p->sceneMutex);
        for (auto *list : {&p->edit, &p->live}) {
            for (InputSource *s : *list) {
                if (s->m_awoken)
                    s->onApmResumedAutomatic(sequence);
            }
        }
    });
}

void RenderThread::addOnDestroyCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(d->taskMutex);
    // Callbacks run once, when the render loop has ended, with the context still bound and before
    // the sources are destroyed.
    d->destroyCallbacks.push_back(std::move(callback));
}

void RenderThread::postTask(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(d->taskMutex);
    // Tasks run in order at the start of the next pass, with neither mutex held, so a task may
    // post another or lock the scene. Each batch also makes that pass compose again.
    d->tasks.push_back(std::move(task));
}

void RenderThread::runAsync(std::function<void()> work) { d->workers.start(std::move(work)); }

void RenderThreadPrivate::destroySource(InputSource *source)
{
    // onDestroy pairs with awake: a source that never awoke does not get it, and the m_destroyed
    // flag keeps it from coming twice.
    if (source->m_awoken && !source->isDestroyed())
        source->onDestroy();
    source->m_destroyed = true;
    // Deleted on its own thread after the queued signals that name it
    source->deleteLater();
}

// The body of the render thread: makes the device, reports ready, loops until exiting is set, then
// frees the GPU resources while the context is still bound. Without a valid device the loop goes
// on at the same pace but draws nothing.
void RenderThreadPrivate::run()
{
    device.reset(new Device(Backend::OpenGLES, params, nullptr));
    const bool valid = device->isValid() && device->bind();
    if (valid) {
        fullScreenQuad = Mesh::createFullScreenQuad();
        unitQuad = Mesh::createQuadMesh(1.f, 1.f);
        blitMaterial.setShader(Shader::find(QStringLiteral("blit")));
        handleMaterial.setShader(Shader::find(QStringLiteral("handles")));
        Shader::find(QStringLiteral("texture"));
        Shader::find(QStringLiteral("nv12"));
        const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        // These Mesa drivers rasterise on the CPU. Automatic packing then composes in memory where
        // it can and leaves out the shader pass.
        softwareRaster = renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe")
                                      || strstr(renderer, "swrast"));
        qInfo("[Render] renderer=%s software=%d", renderer ? renderer : "", int(softwareRaster));
    } else {
        qCritical("[Render] no GPU device, nothing is drawn");
    }
    {
        std::lock_guard<std::mutex> lock(readyMutex);
        // Set for a failed device too, or the constructor would wait for ever.
        ready = true;
    }
    readyCond.notify_all();

    const quint64 profileInterval = params.profileInterval > 0 ? quint64(params.profileInterval)
                                                               : 30000000000ull;
    const quint64 begin = PerfCounter::nanoSeconds();
    FrameClock clock;
    clock.restart(begin, frameInterval.load());
    quint64 previousFrame = begin;
    quint64 profileStart = begin, profileFrames = 0, profileBusy = 0, profileMax = 0;
    quint64 profileLate = 0, profileRepeated = 0;
    quint64 fpsStart = begin, fpsFrames = 0;
    while (!exiting) {
        const quint64 start = PerfCounter::nanoSeconds();
        if (valid)
            renderFrame(float(double(start - previousFrame) / 1e9), clock.slotTime());
        previousFrame = start;
        const quint64 end = PerfCounter::nanoSeconds();
        ++frameCount;
        ++profileFrames;
        ++fpsFrames;
        profileBusy += end - start;
        profileMax = std::max(profileMax, end - start);
        if (end - fpsStart >= 1000000000ull) {
            // Rounded to the nearest: 61 frames in 1.016 seconds are 60.04, shown as 60.
            fps = int(double(fpsFrames) * 1e9 / double(end - fpsStart) + 0.5);
            fpsStart = end;
            fpsFrames = 0;
        }
        if (end - profileStart >= profileInterval) {
            size_t count = 0;
            {
                // Held just for the count, so logging does not keep the scene locked.
                QMutexLocker lock(&sceneMutex);
                count = edit.size() + live.size();
            }
            // late: frame slots skipped; repeated: pictures sent again because no
            // source (a capture, a camera) delivered a new one in time.
            qInfo("[RenderProfile] frames=%llu fps=%.1f avgMs=%.2f maxMs=%.2f sources=%d late=%llu repeated=%llu",
                  static_cast<unsigned long long>(profileFrames),
                  double(profileFrames) * 1e9 / double(end - profileStart),
                  double(profileBusy) / 1e6 / double(std::max<quint64>(profileFrames, 1)),
                  double(profileMax) / 1e6, int(count),
                  static_cast<unsigned long long>(clock.late - profileLate),
                  static_cast<unsigned long long>(repeatedPictures - profileRepeated));
            profileStart = end;
            profileFrames = profileBusy = profileMax = 0;
            profileLate = clock.late;
            profileRepeated = repeatedPictures;
        }
        const quint64 interval = frameInterval.load();
        if (interval != clock.interval) {
            // A new interval starts a new grid from now, and the next pass follows without a
            // sleep.
            clock.restart(end, interval);
        } else {
            PerfCounter::sleepToNanoSeconds(clock.advance(end));
        }
        lateSlots = clock.late;
    }

    if (valid) {
        // Completes the pending read-backs with no sink, so no fence or busy slot is left at
        // release.
        packer.deliver(nullptr, true);
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard<std::mutex> lock(taskMutex);
            // Swapped out so the callbacks run without taskMutex and may call postTask or
            // addOnDestroyCallback themselves. Tasks still waiting are dropped.
            callbacks.swap(destroyCallbacks);
            tasks.clear();
        }
        for (auto &cb : callbacks)
            cb();
        {
            QMutexLocker lock(&sceneMutex);
            for (auto *list : {&edit, &live, &graveyard}) {
                for (InputSource *s : *list) {
                    if (s->m_awoken && !s->isDestroyed())
                        s->onDestroy();
                    // The sources are only marked here and stay in their lists; the destructor
                    // deletes them after the join.
                    s->m_destroyed = true;
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(displayMutex);
            for (auto &w : displays) {
                // The list holds weak references, so a display that is already gone is skipped.
                // Clearing alive tells the others that nothing draws for them now.
                if (auto state = w.lock()) {
                    std::lock_guard<std::mutex> dl(state->mutex);
                    if (state->surface)
                        eglDestroySurface(Device::nativeDisplay(), state->surface);
                    state->surface = nullptr;
                    state->offscreen.release();
                    state->alive = false;
                }
            }
            displays.clear();
        }
        packer.release();
        editTarget.release();
        liveTarget.release();
        memoryTexture.reset();
        memoryComposer.release();
        plainPicture.reset();
        fullScreenQuad.reset();
        unitQuad.reset();
        blitMaterial = Material();
        handleMaterial = Material();
        Shader::releaseAll();
        // Comes after the releases above, so GL objects they hand to Device for deletion can go
        // while the context is still bound.
        Device::collectGarbage();
        device->unbind();
    }
}

void RenderThreadPrivate::composeScene(const std::vector<InputSource *> &sources, RenderTarget &target)
{
    target.bind();
    // Without a depth test the list order alone decides what covers what: later sources are drawn
    // over earlier ones.
    glDisable(GL_DEPTH_TEST);
    Pipeline::clear(Pipeline::ClearColor, Vector4(0, 0, 0, 1));
    // Scene pixels, top row first in memory: what the NV12 packer and the file saver read
    Pipeline::setViewProjection(Matrix4::ortho(0, float(target.width), 0, float(target.height)));
    for (InputSource *s : sources) {
        if (s->isVisible() && (s->m_flags & Drawable) && !s->isDestroyed())
            s->render();
    }
}

// One pass. Tasks run first, then under sceneMutex: the graveyard, resizing, waking, commands,
// live clones and ticks. Next it decides whether the picture is out of date and whether anyone
// wants it, and composes in memory or by GL. Packing and the frame callback follow after the lock
// is released, so a slow callback does not block edits of the scene.
void RenderThreadPrivate::renderFrame(float seconds, quint64 slotNs)
{
    // The stamp comes from the slot and not from the current time, so frames stay evenly spaced
    // even when a pass starts late.
    const quint64 stampMs = slotNs / 1000000ull;
    Device::collectGarbage();
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        // Swapped out so tasks run unlocked; one posted by a running task waits for the next pass.
        pending.swap(tasks);
    }
    for (auto &task : pending)
        task();
    // a task may have changed anything a source draws
    bool dirty = !pending.empty();

    int w = 0, h = 0;
    bool director_ = false;
    bool sizeChanged = false;
    bool composedNow = false;
    quint64 captured = 0; // the newest capture in the picture composed now
    RenderThread::FrameCallback callback;
    {
        QMutexLocker lock(&sceneMutex);
        std::vector<InputSource *> kept;
        for (InputSource *s : graveyard) {
            // a source taken for the live scene lives until it is copied
            if (liveRequested && std::find(liveRequest.begin(), liveRequest.end(), s) != liveRequest.end())
                kept.push_back(s);
            else
                destroySource(s);
        }
        graveyard.swap(kept);
        w = int(sceneSize.x);
        h = int(sceneSize.y);
        if (int(renderedSize.x) != w || int(renderedSize.y) != h) {
            renderedSize = sceneSize;
            sizeChanged = true;
        }
        editTarget.ensure(w, h);
        director_ = director;
        if (director_)
            liveTarget.ensure(w, h);
        // Waking comes before the commands, so a command never reaches a source that has not been
        // set up.
        for (auto *list : {&edit, &live}) {
            for (InputSource *s : *list) {
                if (!s->m_awoken) {
                    s->m_awoken = true;
                    s->awake();
                }
            }
        }
        for (auto *list : {&edit, &live}) {
            // a source removed by its own command goes to the graveyard, not from under us
            const std::vector<InputSource *> snapshot = *list;
            for (InputSource *s : snapshot) {
                std::pair<int, InputSource::Command> c;
                // Checked before each command, as the one before may have destroyed the source.
                while (!s->isDestroyed() && s->m_queue->pop(&c)) {
                    s->m_currentSequence = c.first;
                    s->onCommand(c.second);
                    dirty = true;
                }
                s->m_currentSequence = 0;
            }
        }
        // Done after the commands, so the clones take over the state those commands set, and
        // before the ticks, so new clones are ticked in this same pass.
        if (liveRequested && director_) {
            copyLiveRequest();
            dirty = true;
        }
        for (auto *list : {&edit, &live}) {
            for (InputSource *s : *list)
                s->tick(seconds);
        }
        // Right after a scene switch the scene on air is not composed until all of its
        // sources can be drawn: until then the previous picture goes out again.
        const bool held = holdingSwitch(director_ ? live : edit);
        // A still scene is composed once: again only for a new frame of a source or a
        // change of the scene (sources, order, visibility, placement, size, mode, packing).
        const quint64 signature = (signatureOf(edit) * 31 + signatureOf(live)) * 31 + quint64(director_) * 7
                                  + quint64(w) * 65537 + quint64(h) + quint64(packing.load() + 1) * 131071;
        // composed is false after a change nobody was looking at, which keeps the scene due until
        // a display or callback appears.
        dirty = dirty || sizeChanged || !composed || signature != sceneSignature;
        for (auto *list : {&edit, &live}) {
            for (InputSource *s : *list) {
                // Once dirty is set the remaining sources are not asked for a new frame.
                if (!dirty && s->isVisible() && (s->m_flags & Drawable) && !s->isDestroyed() && s->hasNewFrame())
                    dirty = true;
            }
        }
        // sceneSignature keeps its old value during the hold, so a changed scene still counts as
        // dirty when the hold ends.
        if (held)
            dirty = false;
        // No source brought a new picture: what goes out repeats the previous one.
        if (!dirty)
            ++repeatedPictures;
        // A picture is made only for a display that shows it or for the push; until
        // then the scene stays to be composed.
        {
            std::lock_guard<std::mutex> callbackLock(callbackMutex);
            callback = frameCallback;
        }
        const bool shown = followDisplays(PerfCounter::nanoSeconds());
        composedNow = dirty && (shown || callback);
        if (composedNow) {
            const int chosen = packing.load();
            // The live scene is always drawn by GL; only the edit scene can be made in memory,
            // either by choice or on a software renderer.
            const bool memory = !director_ && (chosen == int(RenderThread::FramePacking::Memory)
                                               || (chosen < 0 && softwareRaster));
            InputSource *sole = director_ ? nullptr : soleFillingSource(edit, w, h);
            const bool wasInMemory = inMemory;
            // Tries the cheapest way first: a sole source that fills the scene writes the picture
            // itself. If there is none or it declines, the composer does it, and if that fails
            // too, GL draws.
            inMemory = memory && ((sole && composeInMemory(sole, w, h)) || composeSourcesInMemory(edit, w, h));
            // what GL draws the composer does not see: it starts anew
            if (!memory)
                memoryComposer.invalidate();
            if (inMemory != wasInMemory)
                qInfo("[Render] scene made in memory=%d", int(inMemory));
            plainPicture.reset();
            // Here the mesh has exactly the scene's size, so the source's own texture can be the
            // scene's picture and no drawing is needed.
            if (!inMemory && sole && int(sole->m_mesh->width()) == w && int(sole->m_mesh->height()) == h)
                plainPicture = sole->plainPicture();
            if (!inMemory && !plainPicture)
                composeScenes(director_);
            // Stored only when a picture was really made, so the next pass compares with what the
            // targets hold.
            sceneSignature = signature;
            composed = true;
            captured = newestCapture(director_);
        } else if (dirty) {
            composed = false;
        }
    }
    // Emitted after sceneMutex is released, so a slot called directly may use methods that lock
    // it.
    if (sizeChanged)
        emit q->renderedSceneSizeChanged(float(w), float(h));

    bool repeating = false;
    const Nv12Packer::Sink sink = [&callback, &repeating](const uint8_t *data, int fw, int fh, uint64_t ts) {
        if (callback)
            callback(const_cast<uint8_t *>(data), fw, fh, ts, repeating);
    };
    if (callback) {
        const int chosen = packing.load();
        // Only a read-back of a GL picture depends on this; a memory picture is converted by
        // packMemoryPart either way.
        packer.setGpu(chosen < 0 ? !softwareRaster : chosen == int(RenderThread::FramePacking::Gpu));
        RenderTarget &out = director_ ? liveTarget : editTarget;
        const auto handOnHeldRepeat = [&] {
            repeating = true;
            packer.repeatLast(sink, out.width, out.height, heldStampMs);
            repeating = false;
            repeatHeld = false;
        };
        // an unchanged picture is handed on again without packing it again, one pass
        // late (see repeatHeld); the pictures still in the packer go out first, as new ones
        bool repeated = false;
        // On the first pass with a callback nothing is repeated: the picture may have been
        // composed for a display and never packed.
        if (!dirty && hadCallback) {
            packer.deliver(sink, true);
            // A second unchanged pass settles the repeat held by the one before; it goes out with
            // its own stamp, and this pass's repeat is held in turn.
            if (repeatHeld)
                handOnHeldRepeat();
            repeated = packer.canRepeat(out.width, out.height);
            repeatHeld = repeated;
            heldStampMs = stampMs;
            heldSlotNs = slotNs;
        }
        if (!repeated) {
            // True only if some capture is newer than all those shown so far, not when the scene
            // was merely rearranged.
            const bool fresh = captured > shownCaptureNs;
            shownCaptureNs = std::max(shownCaptureNs, captured);
            // captured by the time the held slot began: the picture takes that slot
            // (its stamp then covers the held slot and this one)
            if (repeatHeld && !(fresh && captured <= heldSlotNs))
                handOnHeldRepeat();
            repeatHeld = false;
        }
        if (!repeated && inMemory) {
            const PixelRect &part = memoryChanged;
            packer.packMemoryPart(memoryPicture.data(), w * 4, w, h, part.x, part.y, part.w, part.h, stampMs, sink);
            // The packer's frame now includes these changes, so collecting starts again from
            // empty.
            memoryChanged = PixelRect();
        } else if (!repeated) {
            // Handing on finished frames first frees a slot, which submit needs; when the ring is
            // full this call waits for the oldest.
            packer.deliver(sink, false);
            packer.submit(director_ ? liveTarget.texture.get() : editPicture(), out.width, out.height, stampMs);
            packer.deliver(sink, false);
        }
    } else {
        // With no callback the pending frames are still taken out of the ring, so a later callback
        // does not get old ones.
        packer.deliver(nullptr, true);
        repeatHeld = false;
    }
    hadCallback = bool(callback);
    drawDisplays(director_, composedNow);
}

// Tells whether the previous picture must stay on air after a scene switch. The hold ends once
// each visible, drawable source whose open did not fail has a picture, or after one second. A
// scene without such sources is complete at once.
bool RenderThreadPrivate::holdingSwitch(const std::vector<InputSource *> &onAir)
{
    // Zero means no switch is pending.
    if (!switchedAt)
        return false;
    bool complete = true;
    for (InputSource *s : onAir) {
        if (s->isVisible() && (s->m_flags & Drawable) && !s->isDestroyed() && !s->m_openFailed && !s->hasPicture()) {
            complete = false;
            break;
        }
    }
    const quint64 now = PerfCounter::nanoSeconds();
    if (!complete && now - switchedAt < kSwitchHoldNs) {
        ++switchHeldPasses;
        return true;
    }
    if (switchHeldPasses > 0)
        qInfo("[Render] scene switch shown after ms=%llu held=%d complete=%d",
              static_cast<unsigned long long>((now - switchedAt) / 1000000ull), switchHeldPasses, int(complete));
    // Ends the hold for good: a source that loses its picture later does not start it again.
    switchedAt = 0;
    switchHeldPasses = 0;
    return false;
}

quint64 RenderThreadPrivate::newestCapture(bool director_) const
{
    // Zero when no visible source reports a capture time, so the picture does not count as fresh.
    quint64 newest = 0;
    for (const InputSource *s : director_ ? live : edit) {
        if (s->isVisible() && (s->m_flags & Drawable) && !s->isDestroyed())
            newest = std::max(newest, s->pictureTime());
    }
    return newest;
}

// The edit scene, and the live one in director mode, drawn into their targets.
void RenderThreadPrivate::composeScenes(bool director_)
{
    composeScene(edit, editTarget);
    if (director_)
        composeScene(live, liveTarget);
}

// Returns the one visible source that covers the scene exactly, or null. Such a source needs no
// composing, so its pixels can be used directly.
InputSource *RenderThreadPrivate::soleFillingSource(const std::vector<InputSource *> &sources, int w, int h) const
{
    InputSource *sole = nullptr;
    for (InputSource *s : sources) {
        if (!s->isVisible() || !(s->m_flags & Drawable) || s->isDestroyed())
            continue;
        // A second drawable source, even one completely covered, rules the shortcut out.
        if (sole)
            return nullptr;
        sole = s;
    }
    if (!sole || !sole->m_mesh)
        return nullptr;
    // upright, unmirrored, and its edges on the scene's within half a pixel
    const Transform &t = sole->m_transform;
    const float width = t.scale().x * sole->m_mesh->width(), height = t.scale().y * sole->m_mesh->height();
    // The position is the centre of the quad: a 1920x1080 mesh at scale 2/3 fills a 1280x720 scene
    // when it sits at 640, 360. A rotation by whole turns counts as upright.
    const bool fills = std::fmod(t.rotation(), 360.f) == 0.f && t.scale().x > 0 && t.scale().y > 0
                       && std::fabs(t.position().x - width / 2) <= 0.5f && std::fabs(t.position().y - height / 2) <= 0.5f
                       && std::fabs(width - float(w)) <= 0.5f && std::fabs(height - float(h)) <= 0.5f;
    return fills ? sole : nullptr;
}

bool RenderThreadPrivate::composeInMemory(InputSource *source, int w, int h)
{
    memoryPicture.resize(size_t(w) * size_t(h) * 4);
    if (!source->renderToMemory(memoryPicture.data(), w, h, w * 4))
        return false;
    // The composer did not write these pixels, so its next picture must not build on them.
    memoryComposer.invalidate();
    memoryChanged = PixelRect{0, 0, w, h};
    memoryUploaded = false;
    return true;
}

bool RenderThreadPrivate::composeSourcesInMemory(const std::vector<InputSource *> &sources, int w, int h)
{
    const size_t bytes = size_t(w) * size_t(h) * 4;
    // Resized memory no longer holds the composer's previous picture, so it has to redraw
    // everything.
    if (memoryPicture.size() != bytes) {
        memoryPicture.resize(bytes);
        memoryComposer.invalidate();
    }
    PixelRect changed;
    if (!memoryComposer.compose(sources, memoryPicture.data(), w, h, &changed))
        return false;
    // Joined with the earlier part, as passes made only for a display do not pack. With parts at
    // columns 0 to 9 and 50 to 59, one rectangle over both is packed later.
    memoryChanged = memoryChanged.united(changed);
    // The texture stays current only if nothing was redrawn; a later change never turns the flag
    // back to true here.
    memoryUploaded = memoryUploaded && changed.isEmpty();
    return true;
}

// Gives the edit scene as a texture, whichever way it was made: the source's own, the GL target,
// or the memory picture.
Texture *RenderThreadPrivate::editPicture()
{
    if (plainPicture)
        return plainPicture.get();
    if (!inMemory)
        return editTarget.texture.get();
    const int w = editTarget.width, h = editTarget.height;
    if (!memoryTexture)
        memoryTexture = new Texture2D;
    // Uploaded only when a texture is asked for, so a pass that just packs from memory spends
    // nothing on it.
    if (!memoryUploaded && memoryPicture.size() == size_t(w) * size_t(h) * 4) {
        // The texture is created again for a new size; at the same size its pixels are replaced.
        if (memoryTexture->width() != w || memoryTexture->height() != h || !memoryTexture->isCreated()) {
            memoryTexture->setOpaque(true);
            memoryTexture->create(w, h, ColorBGRA, memoryPicture.data(), memoryPicture.size(), false, 0, 4);
            memoryTexture->setFilter(FilterLinear, FilterLinear);
        } else {
            memoryTexture->update(memoryPicture.data(), 0);
        }
        memoryUploaded = true;
    }
    return memoryTexture.get();
}

// Two equal results mean the scene can be taken as unchanged. Each byte is mixed into the value so
// far, so swapping two sources changes the result too. New picture content does not show here;
// hasNewFrame covers that.
quint64 RenderThreadPrivate::signatureOf(const std::vector<InputSource *> &sources) const
{
    // FNV-1a over what decides where and whether each source is drawn
    quint64 h = 1469598103934665603ull;
    auto mix = [&h](const void *data, size_t size) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    for (InputSource *s : sources) {
        const Transform &t = s->m_transform;
        const Mesh *mesh = s->m_mesh.get();
        const Texture *texture = s->m_mainTexture.get();
        const struct
        {
            const void *source, *mesh, *texture;
            int id, flags;
            bool visible, locked, destroyed;
            float px, py, pz, sx, sy, sz, rotation, mw, mh;
        } v{s, mesh, texture, s->m_id, s->m_flags, s->isVisible(), s->isLocked(), s->isDestroyed(),
            t.position().x, t.position().y, t.position().z, t.scale().x, t.scale().y, t.scale().z,
            t.rotation(), mesh ? mesh->width() : 0.f, mesh ? mesh->height() : 0.f};
        // Mixed in groups of neighbouring members and not as one block, because the padding after
        // the three bools has no defined value and could make equal scenes differ.
        mix(&v.source, sizeof(v.source) * 3);
        mix(&v.id, sizeof(int) * 2);
        mix(&v.visible, sizeof(bool) * 3);
        mix(&v.px, sizeof(float) * 9);
    }
    return h;
}

} // namespace Graphics
