/*
 * Shows a captured monitor or window as a scene source and brings it back after it was lost.
 * Public setters change the object's own copy of the target and post a command; onCommand() then
 * opens the capture through the manager. tick() checks the running target about once a second,
 * parks it in the retry record when it is gone, and searches for it about every three seconds.
 * Drawing takes the manager's newest picture, uploads it if its number changed, and lays the
 * software cursor over it. Clones share the current and retry records, and in some cases the
 * manager.
 */
#include "sources/capture/CaptureSource.h"

#include "platform/graphics/Pipeline.h"
#include "platform/graphics/RenderThread.h"
#include "platform/graphics/Shader.h"
#include "sources/wgc/Fenestrel.h"
#include "sources/wgc/PortalCapture.h"
#include "sources/wgc/ScreenCastPortal.h"

#include <libyuv.h>

#include <QMetaObject>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <mutex>

// The sources in existence, added by the constructor and removed by the destructor.
// reuseCaptureManager() walks the list to find a capture of the same monitor, under the mutex
// below.
QList<Spectrel *> Spectrel::instances;
QMutex Spectrel::instancesMutex;

namespace {

// The static locals make the registration happen once per process, however many sources and lists
// call this.
void registerTargetTypes()
{
    static const int monitorType = qRegisterMetaType<LegacyCapture::Monitor>("LegacyCapture::Monitor");
    static const int windowType = qRegisterMetaType<LegacyCapture::Window>("LegacyCapture::Window");
    Q_UNUSED(monitorType);
    Q_UNUSED(windowType);
}

// Compares the exact type, so an empty variant holds neither a monitor nor a window. onCommand()
// relies on this to recognise a failed lookup.
bool holdsMonitor(const QVariant &v)
{
    return v.userType() == qMetaTypeId<LegacyCapture::Monitor>();
}

bool holdsWindow(const QVariant &v)
{
    return v.userType() == qMetaTypeId<LegacyCapture::Window>();
}

// Any other content yields a default record, so callers may read a field without testing the type
// first.
LegacyCapture::Monitor monitorOf(const QVariant &v)
{
    return holdsMonitor(v) ? v.value<LegacyCapture::Monitor>() : LegacyCapture::Monitor();
}

LegacyCapture::Window windowOf(const QVariant &v)
{
    return holdsWindow(v) ? v.value<LegacyCapture::Window>() : LegacyCapture::Window();
}

// A Wayland desktop's target is chosen by the desktop's own picker: the list holds one
// row a kind that asks it. Its handle only tells the rows apart (the dialog keeps the
// row of the source's target by it); nothing is captured through it.
void *const kPortalMonitorHandle = reinterpret_cast<void *>(quintptr(1));
void *const kPortalWindowHandle = reinterpret_cast<void *>(quintptr(2));

bool isPortal(const QVariant &v)
{
    return holdsMonitor(v) ? monitorOf(v).portal : holdsWindow(v) && windowOf(v).portal;
}

QString restoreTokenOf(const QVariant &v)
{
    return holdsMonitor(v) ? monitorOf(v).restoreToken : windowOf(v).restoreToken;
}

// Whatever is not a monitor comes back as a window record, so callers make sure beforehand that
// the variant holds a target; takeRestoreToken() does so with isPortal().
QVariant withRestoreToken(const QVariant &v, const QString &token)
{
    if (holdsMonitor(v)) {
        LegacyCapture::Monitor m = monitorOf(v);
        m.restoreToken = token;
        return QVariant::fromValue(m);
    }
    LegacyCapture::Window w = windowOf(v);
    w.restoreToken = token;
    return QVariant::fromValue(w);
}

// Without a render thread the number stays 0, and since the records count time only when it
// changes, their clocks then stand still.
quint32 renderFrame()
{
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    return renderer ? quint32(renderer->frameCount()) : 0;
}

} // namespace

Spectrel::Spectrel()
    : Graphics::InputSource(Graphics::DefaultSourceFlags),
      current(new TargetCheck),
      retry(new TargetCheck),
      manager(new CaptureManager)
{
    registerTargetTypes();
    QMutexLocker lock(&instancesMutex);
    instances.append(this);
}

Spectrel::~Spectrel()
{
    {
        // Leaves the list before the manager is released, so that no other source picks this one
        // for reuse while it is being taken down.
        QMutexLocker lock(&instancesMutex);
        instances.removeOne(this);
    }
    cursorBlend.reset();
    manager.reset();
    retry.reset();
    current.reset();
}

QString Spectrel::monitorDisplayName(const QString &deviceName)
{
    const QString prefix = QStringLiteral("\\\\.\\DISPLAY");
    // The prefix is 11 characters long, so \\.\DISPLAY2 keeps just its 2 after the label. Names of
    // another form are shown as they are.
    if (deviceName.startsWith(prefix, Qt::CaseSensitive))
        return QStringLiteral("显示器-") + deviceName.mid(11);
    return deviceName;
}

// Each row carries the full record in its variant, and openMonitor() takes that variant back. On
// Wayland the single row stands for the desktop's own picker.
QVector<Spectrel::Monitor> Spectrel::availableMonitors()
{
    registerTargetTypes();
    QVector<Monitor> rows;
    if (ScreenCastPortal::isWaylandSession()) {
        LegacyCapture::Monitor m;
        m.portal = true;
        m.name = QStringLiteral("屏幕");
        rows.push_back({kPortalMonitorHandle, QStringLiteral("由桌面选择屏幕…"), QVariant::fromValue(m)});
        return rows;
    }
    for (const LegacyCapture::Monitor &m : LegacyCapture::getMonitors())
        rows.push_back({m.handle, monitorDisplayName(m.name), QVariant::fromValue(m)});
    return rows;
}

QVector<Spectrel::Window> Spectrel::availableWindows()
{
    registerTargetTypes();
    QVector<Window> rows;
    if (ScreenCastPortal::isWaylandSession()) {
        // a desktop whose portal shares no single windows (wlroots' casts monitors
        // only) is offered none
        if (!(ScreenCastPortal::availableSourceTypes() & ScreenCastPortal::Window))
            return rows;
        LegacyCapture::Window w;
        w.portal = true;
        w.title = QStringLiteral("窗口");
        rows.push_back({kPortalWindowHandle, QStringLiteral("由桌面选择窗口…"), QVariant::fromValue(w)});
        return rows;
    }
    for (const LegacyCapture::Window &w : LegacyCapture::getWindows())
        rows.push_back({w.handle, w.exe + QLatin1Char(' ') + w.title, QVariant::fromValue(w)});
    return rows;
}

// Looks the monitor up again by handle, since it may have gone since the list was made. A miss
// posts an empty target: onCommand() then reports the failure, while the running capture and the
// stored target stay as they are.
void Spectrel::openMonitor(const QVariant &requested, bool cursor, bool notify)
{
    cursorEnabled = cursor;
    setPropertyChanges();
    const LegacyCapture::Monitor wanted = monitorOf(requested);
    if (wanted.portal) {
        // the desktop's picker finds the monitor; there is no list to look it up in
        if (isEditing())
            setObjectName(monitorDisplayName(wanted.name));
        target = QVariant::fromValue(wanted);
        postCommand(Command{OpenCommand, {target, cursor, notify}});
        return;
    }
    for (const LegacyCapture::Monitor &m : LegacyCapture::getMonitors()) {
        if (m.handle != wanted.handle)
            continue;
        if (isEditing())
            setObjectName(monitorDisplayName(m.name));
        target = QVariant::fromValue(m);
        postCommand(Command{OpenCommand, {target, cursor, notify}});
        return;
    }
    qCritical().noquote() << "[Spectrel] failed to open monitor"
                          << QStringLiteral("%1").arg(quintptr(wanted.handle), 0, 16) << wanted.name;
    postCommand(Command{OpenCommand, {QVariant(), cursor, notify}});
}

// Works as openMonitor() does, but a handle alone is not enough here: title and program must still
// match the listed row.
void Spectrel::openWindow(const QVariant &requested, bool cursor, bool notify)
{
    cursorEnabled = cursor;
    setPropertyChanges();
    const LegacyCapture::Window wanted = windowOf(requested);
    if (wanted.portal) {
        if (isEditing())
            setObjectName(wanted.title);
        target = QVariant::fromValue(wanted);
        postCommand(Command{OpenCommand, {target, cursor, notify}});
        return;
    }
    // the row was listed a moment ago: its handle must still name that window
    LegacyCapture::Window w;
    if (LegacyCapture::listedWindow(wanted.handle, w) && w.title == wanted.title && w.exe == wanted.exe) {
        if (isEditing())
            setObjectName(w.exe + QLatin1Char(' ') + w.title);
        target = QVariant::fromValue(w);
        postCommand(Command{OpenCommand, {target, cursor, notify}});
        return;
    }
    qCritical().noquote() << "[Spectrel] failed to open window"
                          << QStringLiteral("%1").arg(quintptr(wanted.handle), 0, 16) << wanted.exe << wanted.title;
    postCommand(Command{OpenCommand, {QVariant(), cursor, notify}});
}

// The flag takes effect at once for drawing; the command then changes what the capture itself puts
// into the picture.
void Spectrel::enableCursor(bool on)
{
    cursorEnabled = on;
    setPropertyChanges();
    postCommand(Command{CursorCommand, {on}});
}

void *Spectrel::currentMonitor() const
{
    if (holdsMonitor(target) && monitorOf(target).portal)
        return kPortalMonitorHandle;
    return holdsMonitor(target) ? monitorOf(target).handle : nullptr;
}

bool Spectrel::isPortalTarget() const
{
    return isPortal(target);
}

void *Spectrel::currentWindow() const
{
    if (holdsWindow(target) && windowOf(target).portal)
        return kPortalWindowHandle;
    return holdsWindow(target) ? windowOf(target).handle : nullptr;
}

// The handle is left out, as it means nothing in a later session. A window always writes the exe
// key, even when it is empty as for a portal window, because its presence is what tells the two
// kinds apart on reading.
QJsonObject Spectrel::captureConfigJson() const
{
    QJsonObject o;
    if (holdsWindow(target)) {
        const LegacyCapture::Window w = windowOf(target);
        o.insert(QStringLiteral("exe"), w.exe);
        o.insert(QStringLiteral("title"), w.title);
        o.insert(QStringLiteral("class"), w.className);
    } else if (holdsMonitor(target)) {
        o.insert(QStringLiteral("title"), monitorOf(target).name);
    }
    if (isPortal(target)) {
        o.insert(QStringLiteral("portal"), true);
        o.insert(QStringLiteral("restoreToken"), restoreTokenOf(target));
    }
    o.insert(QStringLiteral("cursor"), cursorEnabled.load());
    return o;
}

void Spectrel::setCaptureConfigJson(const QJsonObject &config)
{
    // The test is for the key, not for its value, so a portal window with an empty program name is
    // still read as a window.
    if (config.contains(QStringLiteral("exe"))) {
        LegacyCapture::Window w;
        w.className = config.value(QStringLiteral("class")).toString();
        w.title = config.value(QStringLiteral("title")).toString();
        w.exe = config.value(QStringLiteral("exe")).toString();
        w.portal = config.value(QStringLiteral("portal")).toBool();
        w.restoreToken = config.value(QStringLiteral("restoreToken")).toString();
        target = QVariant::fromValue(w);
    } else {
        LegacyCapture::Monitor m;
        m.name = config.value(QStringLiteral("title")).toString();
        m.portal = config.value(QStringLiteral("portal")).toBool();
        m.restoreToken = config.value(QStringLiteral("restoreToken")).toString();
        target = QVariant::fromValue(m);
    }
    // A configuration without the key shows the cursor.
    cursorEnabled = config.value(QStringLiteral("cursor")).toBool(true);
    // The records read here have no handle, so a restore searches for the target instead of
    // opening it directly, and hands it to the retry record when it is not there yet.
    postCommand(Command{RestoreCommand, {target, cursorEnabled.load()}});
}

// The copy shares the records, so the checks and the search clock run once for all sharers. A
// manager with a software cursor is shared as well. Without one the copy starts a capture of its
// own, although for a monitor onOpen() may still end up reusing a manager that is running.
Graphics::InputSource *Spectrel::clone()
{
    auto *copy = new Spectrel;
    copy->initCloneFrom(this);
    // The copy needs its own texture, because the number of the uploaded picture is kept with it.
    copy->m_mainTexture = new FrameTexture;
    copy->cursorEnabled = cursorEnabled.load();
    copy->target = target;
    copy->retry = retry;
    copy->current = current;
    copy->cursorBlend = cursorBlend;
    // Taken along so that the copy does not treat parkings from before its time as news and open
    // the target again.
    copy->parkingsSeen = parkingsSeen;
    if (manager && !manager->cursor) {
        // a window this source still captures, never seen destroyed, is taken by its
        // handle whatever its title says now
        const bool trusted = !manager->isTargetClosed();
        if (!copy->startCapture(copy->current->target, copy->cursorEnabled, true, false, true, trusted))
            qWarning("[Spectrel] failed to create independent capture for cloned source");
    } else {
        copy->manager = manager;
    }
    return copy;
}

// The blend state is made once and gets its parameters anew in renderCursor().
void Spectrel::awake()
{
    m_mainTexture = new FrameTexture;
    cursorBlend = new Graphics::BlendSeparateState(18, 19, 15, 19);
    m_material.setShader(Graphics::Shader::find(QStringLiteral("texture")));
}

void Spectrel::onCommand(const Graphics::InputSource::Command &command)
{
    // The base class sees each command first; the cases below add what is particular to captures.
    InputSource::onCommand(command);
    switch (command.code) {
    case OpenCommand:
        if (command.args.size() < 3)
            break;
        if (!holdsWindow(command.args.at(0)) && !holdsMonitor(command.args.at(0))) {
            // The target was gone before the open: report the failure, keep what runs.
            if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance())
                emit renderer->inputSourceOpened(this, -1, command.args.at(2).toBool());
            break;
        }
        // A newly chosen target gets a new manager and new records, so clones that share the old
        // ones keep showing the old target.
        onOpen(command.args.at(0), command.args.at(1).toBool(), true, command.args.at(2).toBool());
        break;
    case CursorCommand: {
        if (!manager || command.args.isEmpty())
            break;
        const bool on = command.args.at(0).toBool();
        if (manager->portal) {
            // the desktop draws the cursor as the session was asked to: a new session
            // with the target's token, without the picker
            qInfo("[Spectrel] screencast enable cursor %d", int(on));
            // Has to come before onOpen(), which restarts the manager and with that drops the
            // portal holding the newest token. Without the token the picker could come up again.
            takeRestoreToken();
            onOpen(current->target, on, false, false);
        } else if (manager->wgc && manager->mode == 1) {
            if (Fenestrel::isEnableCursorCaptureSupported()) {
                qInfo("[Spectrel] wgc enable capture %d", int(on));
                // A window session puts the cursor into its own picture, so it is switched in
                // place without a restart.
                manager->wgc->enableCursorCapture(on);
            } else {
                qCritical("[Spectrel] wgc enable cursor capture is not supported");
            }
        } else if (manager->legacy || manager->wgc) {
            qInfo("[Spectrel] software cursor enable capture %d", int(on));
            // Switching off leaves the cursor object with the manager: other sources may share it,
            // and each one draws it according to its own flag.
            if (on && !manager->cursor)
                manager->cursor = CaptureManager::globalCursorCapture();
        }
        break;
    }
    case RestoreCommand:
        if (command.args.size() >= 2) {
            // Set before the attempt, so that a target that cannot be found is still on record and
            // can be copied for the retry.
            current->target = command.args.at(0);
            if (!startCapture(command.args.at(0), command.args.at(1).toBool(), true, false, false)) {
                retry->target = current->target;
                retry->elapsed = 0.f;
            }
        }
        break;
    default:
        break;
    }
}

// Starts the capture of a target already found and reports the outcome through the render thread.
// Without a manager, or when a new one is asked for, both records are replaced too, which
// separates this source from its clones. For a monitor success is reported whatever the start
// returned; checkCurrent() later deals with one that delivers nothing.
void Spectrel::onOpen(const QVariant &openTarget, bool cursor, bool newManager, bool notify)
{
    if (auto *texture = static_cast<FrameTexture *>(m_mainTexture.get()))
        texture->frameNumber = 0;
    // No frame count is negative, so hasNewFrame() reports a change until something has been
    // drawn.
    drawnFrame = -1;
    if (!manager || newManager) {
        manager.reset(new CaptureManager);
        retry.reset(new TargetCheck);
        current.reset(new TargetCheck);
    }
    current->target = openTarget;
    // Marks this source as up to date with the record, otherwise its next tick() would take an
    // earlier parking for a reason to open again.
    parkingsSeen = current->parkings;
    // The target member is written in the object's own thread: directly if this is that thread,
    // else through its event loop, with a copy of the variant.
    QMetaObject::invokeMethod(this, [this, openTarget] { target = openTarget; }, Qt::AutoConnection);
    int error = -1;
    if (holdsWindow(openTarget)) {
        // a window the manager cannot capture by any path is reported, not hidden
        error = manager->startWindow(windowOf(openTarget), cursor) ? 0 : -1;
    } else if (holdsMonitor(openTarget)) {
        const LegacyCapture::Monitor m = monitorOf(openTarget);
        if (!reuseCaptureManager(m))
            manager->startMonitor(m, cursor);
        error = 0;
    }
    if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance())
        emit renderer->inputSourceOpened(this, error, notify);
}

// Monitors are matched by handle among the other live sources. Taking over a manager releases this
// source's reference to the one it had, which ends with its last holder.
bool Spectrel::reuseCaptureManager(const LegacyCapture::Monitor &monitor)
{
    if (monitor.portal)
        return false; // two picks of the desktop's picker may be two monitors
    QMutexLocker lock(&instancesMutex);
    for (Spectrel *other : instances) {
        if (other == this || other->isDestroyed() || !other->current || !other->manager)
            continue;
        if (!holdsMonitor(other->current->target) || monitorOf(other->current->target).handle != monitor.handle)
            continue;
        qInfo("[Spectrel] reuse capture manager for %s", qPrintable(monitor.name));
        manager = other->manager;
        return true;
    }
    return false;
}

// Resolves a wanted target to a record from the present lists, or to an invalid variant. Windows
// are tried by handle and then by title and program, monitors by name alone. It works from its
// arguments without touching a source, which lets tick() run it on another thread.
QVariant Spectrel::findTarget(const QVariant &wanted, bool logMisses, bool acceptHidden, bool trustHandle)
{
    if (isPortal(wanted))
        return wanted; // the portal finds it again by its restore token
    if (holdsWindow(wanted)) {
        const LegacyCapture::Window w = windowOf(wanted);
        const std::vector<LegacyCapture::Window> list = LegacyCapture::getWindows();
        if (w.handle) {
            for (const LegacyCapture::Window &r : list) {
                // Hidden windows count only when the caller accepts them. A search for a lost
                // window does not, so a minimised one is not opened just to be parked again.
                if (r.handle != w.handle || !(acceptHidden || LegacyCapture::isWindowVisible(r.handle)))
                    continue;
                // a closed window's id goes to the next client: the handle is the
                // window chosen only while it shows that title of that program, unless
                // a running capture of it never saw it destroyed
                if (!trustHandle && (r.title != w.title || r.exe != w.exe))
                    break;
                qInfo("[Spectrel] capture window %p(%dx%d), handle matched", r.handle, r.width, r.height);
                return QVariant::fromValue(r);
            }
            if (logMisses)
                qWarning("[Spectrel] capture window handle %p is no longer available, try title matching", w.handle);
        }
        for (const LegacyCapture::Window &r : list) {
            // Title and program must both be equal, and the first visible match in the list wins.
            if (r.title == w.title && r.exe == w.exe && LegacyCapture::isWindowVisible(r.handle)) {
                qInfo("[Spectrel] capture window %p(%dx%d-%s), title matched", r.handle, r.width, r.height,
                      qPrintable(r.title));
                return QVariant::fromValue(r);
            }
        }
        if (logMisses)
            qWarning().noquote() << QStringLiteral("[Spectrel] can not find capture window ") + w.exe + w.title;
        return QVariant();
    }
    if (holdsMonitor(wanted)) {
        const LegacyCapture::Monitor m = monitorOf(wanted);
        for (const LegacyCapture::Monitor &r : LegacyCapture::getMonitors()) {
            if (r.name == m.name) {
                qInfo("[Spectrel] capture monitor %s, title matched", qPrintable(r.name));
                return QVariant::fromValue(r);
            }
        }
        qWarning().noquote() << QStringLiteral("[Spectrel] can not find capture monitor ") + m.name;
    }
    return QVariant();
}

// True means that the target was found and onOpen() was called, not that a picture will come. The
// manager and the shared records are kept if a manager exists.
bool Spectrel::startCapture(const QVariant &wanted, bool cursor, bool logMisses, bool notify, bool acceptHidden,
                            bool trustHandle)
{
    const QVariant found = findTarget(wanted, logMisses, acceptHidden, trustHandle);
    if (!found.isValid())
        return false;
    onOpen(found, cursor, false, notify);
    return true;
}

// Owned jointly by the source and the task that fills it, so the task can finish even if the
// source is gone by then. The mutex guards both the flag and the result.
struct Spectrel::Search
{
    std::mutex mutex;
    bool done = false;
    QVariant found;
};

void Spectrel::takeSearchResult()
{
    QVariant found;
    {
        std::lock_guard<std::mutex> lock(search->mutex);
        // Not finished yet: the next tick() looks again, so nothing here waits for the listing.
        if (!search->done)
            return;
        found = search->found;
    }
    // Dropped whatever the result, which frees the place for the next search.
    search.reset();
    // the record the search was for may have been found meanwhile by a sharer
    if (!found.isValid() || retry->target.isNull())
        return;
    // park() released the manager, so onOpen() may put new records in place. The old one is held
    // here in order to clear its target afterwards; otherwise sources still sharing it would go on
    // searching.
    const QSharedPointer<TargetCheck> retryRecord = retry;
    onOpen(found, cursorEnabled, false, false);
    retryRecord->target = QVariant();
}

// The portal can hand out a new token while it runs. It is stored in the shared record at once and
// in the target member through the object's thread, so that it is saved with the scene. An empty
// or unchanged token posts nothing.
void Spectrel::takeRestoreToken()
{
    if (!manager || !isPortal(current->target))
        return;
    const QString token = manager->portalRestoreToken();
    if (token.isEmpty() || token == restoreTokenOf(current->target))
        return;
    current->target = withRestoreToken(current->target, token);
    const QVariant kept = current->target;
    QMetaObject::invokeMethod(
        this, [this, kept] {
            target = kept;
            setPropertyChanges(); // the scene is saved with the new token
        },
        Qt::AutoConnection);
}

// Moves the target from the current record to the retry record and releases the capture. The
// elapsed time is copied along: coming from a check at 1.0 second, the first search follows about
// 2 seconds later rather than 3.
void Spectrel::park(bool gone)
{
    // Needs the manager's portal, so it must precede the reset below.
    takeRestoreToken();
    manager.reset();
    // Sharers compare this count with the one they last saw, and so notice that a parking took
    // place.
    ++current->parkings;
    *retry = *current;
    current->target = QVariant();
    if (gone && holdsWindow(retry->target)) {
        // its id may already name another program's window: from now on only the
        // title and program find it again
        LegacyCapture::Window w = windowOf(retry->target);
        // With no handle findTarget() goes straight to title and program. A window that is merely
        // hidden is parked with its handle and can be recognised by it again.
        w.handle = nullptr;
        retry->target = QVariant::fromValue(w);
    }
}

// Decides whether the running target is still there; tick() calls it about once a second. A lost
// target is parked, a refused portal request is given up, and a monitor session that stays without
// pictures is replaced by the legacy engine.
void Spectrel::checkCurrent()
{
    if (isPortal(current->target)) {
        if (!manager || !manager->portal)
            return;
        const PortalCapture::State state = manager->portal->state();
        // A failure counts as a refusal when there is no token, since a new attempt could only
        // bring the picker back. With a token it is parked below and asked again by that token.
        if (state == PortalCapture::Refused
            || (state == PortalCapture::Failed && restoreTokenOf(current->target).isEmpty())) {
            // the streamer cancelled the picker, or the desktop declined: nothing to
            // look for again, and the picker is not put up again by itself
            qWarning("[Spectrel] screencast target not chosen state=%d", int(state));
            manager.reset();
            current->target = QVariant();
            if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance())
                emit renderer->inputSourceOpened(this, -1, true);
        } else if (state == PortalCapture::Ended || state == PortalCapture::Failed) {
            qWarning("[Spectrel] screencast of the desktop has been closed, waiting...");
            park(true);
        }
        return;
    }
    if (holdsWindow(current->target)) {
        const LegacyCapture::Window w = windowOf(current->target);
        // a capture that saw its window destroyed parks at once, even when another
        // client was quick to take the window's id
        const bool closed = manager && manager->isTargetClosed();
        if (closed || !LegacyCapture::isWindowVisible(w.handle)) {
            qWarning() << "[Spectrel] window" << w.exe << w.title << "has been destroyed, waiting...";
            // The argument keeps two cases apart: a window that still exists is only hidden and
            // keeps its handle, a destroyed one loses it.
            park(closed || !LegacyCapture::isWindow(w.handle));
        }
        return;
    }
    if (!holdsMonitor(current->target))
        return;
    const LegacyCapture::Monitor m = monitorOf(current->target);
    LegacyCapture::Rect rect;
    if (!LegacyCapture::displaySettings(m.name, rect)) {
        qWarning().nospace() << "[Spectrel] monitor " << m.name << " has been removed(" << 1461 << "), waiting...";
        park(true);
        return;
    }
    if (!manager)
        return;
    if (manager->wgc && manager->wgc->isTargetClosed()) {
        qWarning() << "[Spectrel] wgc capture of monitor" << m.name << "has been closed, waiting...";
        park(true);
        return;
    }
    // decided under the manager's mutex, acted on after it: stop and the legacy start
    // take that mutex themselves
    bool fallBack = false;
    {
        QMutexLocker lock(&manager->mutex);
        // Equal counts mean that this start has brought no picture. With a mark of 40, a count
        // still at 40 after more than 3000 ms changes the back-end, while 41 keeps the session.
        fallBack = manager->wgc && manager->mode == 0 && manager->frameCount == manager->frameCountAtStart
                   && manager->sinceStart.isValid() && manager->sinceStart.elapsed() > 3000;
    }
    if (fallBack) {
        qWarning().nospace() << "[Spectrel] wgc got no frame from monitor " << m.name << ", fall back to legacy capture";
        // Read before stop(), which releases the cursor. After the change there is no wgc session
        // left, so the test above does not fire again for this start.
        const bool hadCursor = !manager->cursor.isNull();
        manager->stop();
        manager->startLegacyCapture(m, hadCursor);
    }
}

// Runs the clocks of both records and starts what is due. The records may be shared by several
// sources, so lastFrame lets just the first of them in a render frame add the time; otherwise two
// clones would make the clock run twice as fast.
void Spectrel::tick(float seconds)
{
    const quint32 n = renderFrame();
    // a sharer of the records whose manager went with a parking re-opens once the
    // target has been found again
    if (!current->target.isNull() && current->lastFrame != n && parkingsSeen != current->parkings) {
        // A copy, because onOpen() writes to the record, or replaces it, while the target is still
        // in use.
        const QVariant again = current->target;
        if (!startCapture(again, cursorEnabled, false, false, true))
            parkingsSeen = current->parkings;
    }
    if (!current->target.isNull() && n != current->lastFrame) {
        current->lastFrame = n;
        current->elapsed += seconds;
        if (current->elapsed >= 1.0f) {
            takeRestoreToken();
            checkCurrent();
            current->elapsed = 0.f;
        }
    }
    if (!retry->target.isNull() && n != retry->lastFrame) {
        retry->lastFrame = n;
        retry->elapsed += seconds;
        if (retry->elapsed >= 3.0f) {
            // the search lists every window: it runs beside the renderer, and a frame
            // never waits for it
            Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
            // One search at a time: if the last one is still running, this turn is skipped and the
            // clock starts over.
            if (!search && renderer) {
                auto pending = std::make_shared<Search>();
                search = pending;
                const QVariant lost = retry->target;
                // The task gets copies and the shared search object but not the source itself,
                // which may be destroyed before the task ends.
                renderer->runAsync([pending, lost] {
                    const QVariant found = findTarget(lost, false, false, false);
                    std::lock_guard<std::mutex> lock(pending->mutex);
                    pending->found = found;
                    pending->done = true;
                });
            }
            retry->elapsed = 0.f;
            current->elapsed = 0.f;
        }
    }
    // The result is picked up here, so the capture is opened on the thread that runs tick() and
    // not on the task's.
    if (search)
        takeSearchResult();
    InputSource::tick(seconds);
}

// Tells whether drawing would change anything: another picture number, or a cursor that appeared,
// vanished or changed since it was last drawn. Without a manager or a texture it answers true, so
// the source is drawn anyway.
bool Spectrel::hasNewFrame()
{
    auto *texture = static_cast<FrameTexture *>(m_mainTexture.get());
    if (!manager || !texture)
        return true;
    {
        QMutexLocker lock(&manager->mutex);
        if (qint64(manager->frameCount) != drawnFrame)
            return true;
    }
    if (!cursorEnabled.load())
        return false;
    CursorPlacement p;
    const bool shown = manager->cursorPlacement(p) && p.mesh && p.texture;
    return !(DrawnCursor(shown ? &p : nullptr) == drawnCursor);
}

bool Spectrel::hasPicture()
{
    // a captured frame is uploaded and drawn by the next render()
    if (!m_mainTexture)
        return false;
    const Picture p = newestPicture();
    // The black picture put up before a capture's first one does not raise the count, so number 0
    // means that nothing has been captured yet.
    return p.number > 0 && p.width > 0 && p.height > 0;
}

// Size, stride, number and pixels are taken under one lock and therefore belong together. The
// frame pointer in the result keeps the pixels alive after the lock is released.
Spectrel::Picture Spectrel::newestPicture() const
{
    Picture p;
    if (!manager)
        return p;
    QMutexLocker lock(&manager->mutex);
    p.frame = manager->frame;
    p.width = manager->width;
    p.height = manager->height;
    p.stride = manager->stride;
    p.number = manager->frameCount;
    p.capturedNs = manager->frameCapturedNs;
    return p;
}

// Brings the texture up to the newest picture and does nothing when the number is the same. Same
// size and stride update it in place, any other shape creates it anew and rebuilds the mesh.
void Spectrel::uploadFrame()
{
    auto *texture = static_cast<FrameTexture *>(m_mainTexture.get());
    if (!manager || !texture)
        return;
    // the picture is held, not copied: the capture grabs into other memory meanwhile,
    // and the upload runs without the capture's lock
    const Picture p = newestPicture();
    if (p.width && p.height && int(p.number) != texture->frameNumber) {
        const uchar *pixels = p.frame ? p.frame->data : nullptr;
        // The stride is compared as well, since the texture was created for rows of that length:
        // the same size with differently padded rows needs a new one.
        if (p.width == texture->width() && p.height == texture->height() && p.stride == texture->rowPitch) {
            if (pixels)
                texture->update(pixels, p.stride / 4);
        } else {
            texture->rowPitch = p.stride;
            texture->setOpaque(true);
            const bool flag = manager->wgc && manager->mode == 1;
            texture->create(p.width, p.height, Graphics::ColorBGRA, pixels,
                            pixels ? size_t(p.height) * size_t(p.stride) : 0, flag, p.stride / 4, 4);
            texture->setFilter(Graphics::FilterLinear, Graphics::FilterLinear);
            resize(p.width, p.height);
        }
        texture->frameNumber = int(p.number);
        drawnCapturedNs = quint64(p.capturedNs);
    }
    // Tells hasNewFrame() which picture is now in the texture.
    drawnFrame = texture->frameNumber;
}

void Spectrel::render()
{
    // Comes before the mesh test, because the first picture's upload is what creates the mesh.
    uploadFrame();
    auto *texture = static_cast<FrameTexture *>(m_mainTexture.get());
    if (!m_mesh)
        return;
    m_material.setTexture("_MainTex", texture && texture->isCreated() ? static_cast<Graphics::Texture *>(texture)
                                                                       : Graphics::Texture2D::black());
    // renderCursor() leaves its blend state in the shared material; without the removal the next
    // picture would be blended like a cursor.
    m_material.removeRenderState(Graphics::RenderState::Blend);
    InputSource::render();
    if (cursorEnabled.load())
        renderCursor();
}

// Scales the newest picture straight from the capture's memory into the caller's, without the
// texture. False asks the caller to go through render(), which also places a size that has
// changed.
bool Spectrel::renderToMemory(uint8_t *bgra, int width, int height, int stride)
{
    if (!manager || !m_mesh)
        return false;
    const Picture p = newestPicture();
    // a new size is placed by render() first
    if (!p.frame || p.width != int(m_mesh->width()) || p.height != int(m_mesh->height()))
        return false;
    // libyuv's ARGB is BGRA in memory
    libyuv::ARGBScale(p.frame->data, p.stride, p.width, p.height, bgra, stride, width, height,
                      libyuv::kFilterBilinear);
    drawnFrame = p.number;
    drawnCapturedNs = quint64(p.capturedNs);
    // Starts from no cursor; blendCursor() records the one it places.
    drawnCursor = DrawnCursor();
    if (cursorEnabled.load())
        blendCursor(bgra, width, height, stride);
    return true;
}

// Lends the capture's own pixels instead of copying them, and hold keeps them alive. The cursor
// cannot be drawn into pixels others may be reading, so it is passed as an overlay to be applied
// to the caller's copy, while this source still exists.
bool Spectrel::memoryPicture(Graphics::MemoryPicture *picture)
{
    if (!manager || !m_mesh)
        return false;
    const Picture p = newestPicture();
    // a new size is placed by render() first
    if (!p.frame || p.width != int(m_mesh->width()) || p.height != int(m_mesh->height()))
        return false;
    picture->bgra = p.frame->data;
    picture->width = p.width;
    picture->height = p.height;
    picture->stride = p.stride;
    picture->hold = p.frame;
    drawnFrame = p.number;
    drawnCapturedNs = quint64(p.capturedNs);
    drawnCursor = DrawnCursor();
    if (cursorEnabled.load())
        picture->overlay = [this](uint8_t *bgra, int width, int height, int stride, int x, int y, int w, int h) {
            blendCursor(bgra, width, height, stride, x, y, w, h);
        };
    return true;
}

// Gives the bare texture when it alone is the whole picture. With a cursor to draw, or nothing
// uploaded yet, it returns null and render() has to be used.
Graphics::Texture *Spectrel::plainPicture()
{
    CursorPlacement p;
    // a cursor over the picture is drawn by render()
    if (cursorEnabled.load() && manager && manager->cursorPlacement(p) && p.mesh && p.texture)
        return nullptr;
    uploadFrame();
    auto *texture = static_cast<FrameTexture *>(m_mainTexture.get());
    if (!texture || !texture->isCreated() || !m_mesh)
        return nullptr;
    drawnCursor = DrawnCursor();
    return texture;
}

// The cursor over a picture in memory, placed and blended as renderCursor() draws it
void Spectrel::blendCursor(uint8_t *bgra, int width, int height, int stride, int x, int y, int w, int h)
{
    // The placement is asked afresh, and update() answers from its store when this render frame
    // has already asked, so the parts of one picture get the same cursor.
    CursorPlacement p;
    if (!manager->cursorPlacement(p) || !p.mesh || !p.texture)
        return;
    drawnCursor = DrawnCursor(&p);
    if (!p.image || p.image->pixels.empty())
        return;
    const float W = m_mesh->width(), H = m_mesh->height();
    if (p.x < 0 || p.x > W || p.y < 0 || p.y > H)
        return;
    // Scales from the picture's size to the output's: 1920 drawn 960 wide gives 0.5, so a pointer
    // at 100 with a hotspot of 4 puts the cursor's left edge at 48.
    const float kx = float(width) / W, ky = float(height) / H;
    // At least one pixel either way, so a strongly reduced cursor does not vanish or give the
    // scaler an empty size.
    const int cw = std::max(1, int(std::lround(p.mesh->width() * kx)));
    const int ch = std::max(1, int(std::lround(p.mesh->height() * ky)));
    const int left = int(std::lround((p.x - p.hotspotX) * kx));
    const int top = int(std::lround((p.y - p.hotspotY) * ky));
    scaledCursor.resize(size_t(cw) * size_t(ch) * 4);
    libyuv::ARGBScale(p.image->pixels.data(), p.image->pixelsWidth * 4, p.image->pixelsWidth, p.image->pixelsHeight,
                      scaledCursor.data(), cw * 4, cw, ch, libyuv::kFilterBilinear);
    // the cursor's rows and columns within the picture and its part
    const int right = int(std::min<qint64>(width, qint64(x) + w)), bottom = int(std::min<qint64>(height, qint64(y) + h));
    // Clips against the output and the part asked for: with top at -3 the first row is 3, and with
    // top at 40 and a part beginning at 50 it is 10.
    const int firstRow = std::max({0, -top, y - top}), endRow = std::min(ch, bottom - top);
    const int firstColumn = std::max({0, -left, x - left}), endColumn = std::min(cw, right - left);
    for (int row = firstRow; row < endRow; ++row) {
        const uint8_t *s = scaledCursor.data() + size_t(row) * size_t(cw) * 4;
        uint8_t *d = bgra + size_t(top + row) * size_t(stride);
        for (int column = firstColumn; column < endColumn; ++column) {
            const uint32_t a = s[column * 4 + 3];
            if (!a)
                continue;
            uint8_t *o = d + size_t(left + column) * 4;
            for (int c = 0; c < 3; ++c) {
                const uint32_t src = s[column * 4 + c], dst = o[c];
                // straight alpha over, or the inverting cursor's (1 - dst) * src over
                const uint32_t factor = p.inverted ? 255 - dst : a;
                // Adding 127 rounds the division by 255: source 200 over 100 at alpha 128 gives
                // (25600 + 12700 + 127) / 255 = 150. The output's alpha byte is left as it was.
                o[c] = uint8_t((src * factor + dst * (255 - a) + 127) / 255);
            }
        }
    }
}

// Draws the cursor's quad over the picture with the same material. It runs after the picture's own
// draw, because it moves on from the matrix in the material.
void Spectrel::renderCursor()
{
    CursorPlacement p;
    drawnCursor = DrawnCursor();
    if (!manager || !m_mesh || !cursorBlend || !manager->cursorPlacement(p) || !p.mesh || !p.texture)
        return;
    drawnCursor = DrawnCursor(&p);
    const float W = m_mesh->width(), H = m_mesh->height(), D = m_mesh->depth();
    const float w = p.mesh->width(), h = p.mesh->height(), d = p.mesh->depth();
    if (p.x < 0 || p.x > W || p.y < 0 || p.y > H)
        return;
    // Meshes are centred and y points up, while the placement counts from the top left downwards.
    // For a 1920 wide picture and a 32 wide cursor at 0, x is -960 + 16 = -944, which lines up
    // both left edges.
    const Graphics::Vector3 t((p.x - p.hotspotX) - W / 2 + w / 2, -((p.y - p.hotspotY) - H / 2 + h / 2), -D / 2 + d / 2);
    m_material.setMatrix("_LocalToClipMatrix",
                         m_material.matrix("_LocalToClipMatrix") * Graphics::Matrix4::translate(t));
    m_material.setTexture("_MainTex", p.texture);
    // Only the first factor differs for an inverting cursor; blendCursor() makes the same
    // distinction in memory.
    cursorBlend->setParams(p.inverted ? 22 : 18, 19, 15, 19);
    m_material.setRenderState(cursorBlend.get());
    Graphics::Pipeline::draw(p.mesh, &m_material);
}

// The mesh has the picture's size in pixels, which renderToMemory() and memoryPicture() compare
// with to see whether a new size has been placed.
void Spectrel::resize(int width, int height)
{
    m_mesh = Graphics::Mesh::createQuadMesh(float(width), float(height));
    transform()->setHandleDirty(true);
    if (isEditing())
        onAdjustToFit(false);
}

void Spectrel::onDestroy()
{
    // Gives up this source's share of the capture before the base class tears down the rest; the
    // capture ends here if no other source holds the manager.
    manager.reset();
    cursorBlend.reset();
    InputSource::onDestroy();
}
