/*
 * Shows the composed scene in X11 windows or offscreen images, and turns mouse and key events into
 * selecting, moving, scaling and removing sources. A Display and the render thread share a
 * DisplayState; the renderer's list holds it weakly, so a closed display drops out by itself. For
 * each frame followDisplays() gathers the live states and finds out whether any is visible, then
 * drawDisplays() draws those that are due. Drawing holds a display's mutex and takes the scene
 * mutex inside it, so code holding the scene mutex must not ask for a display's mutex.
 */
#include "platform/graphics/Display.h"

#include "platform/graphics/InputSource.h"
#include "platform/graphics/Pipeline.h"
#include "platform/graphics/RenderThreadPrivate.h"
#include "platform/utility/PerfCounter.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <X11/Xlib.h>

#include <QMutexLocker>

#include <climits>
#include <cmath>

namespace Graphics {

namespace {

// Qt's cursor shapes and keys, as the widget applies and sends them
enum { CursorUnset = 0, CursorSizeVer = 5, CursorSizeHor = 6, CursorSizeBDiag = 7,
       CursorSizeFDiag = 8, CursorSizeAll = 9 };
enum { KeyEscape = 0x01000000, KeyBackspace = 0x01000003, KeyDelete = 0x01000007,
       KeyLeft = 0x01000012, KeyUp = 0x01000013, KeyRight = 0x01000014, KeyDown = 0x01000015 };
const int ShiftModifier = 0x02000000;
const int LeftButton = 1;
const int RightButton = 2;
// The hit area reaches this far from a handle's centre each way, in view pixels, so it is 16 wide
// at any zoom. The drawn square has a side of kHandleSize.
const float kHandleRadius = 8.f;
const float kHandleSize = 8.f;

// The eight handles: corners then edges, as (-1..1) factors of the half extents
const float kHandles[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};

struct Box
{
    float cx = 0, cy = 0, hx = 0, hy = 0; // scene pixels
};

// Call with the scene mutex held. A mirrored source has a negative scale, hence fabs: a mesh 1920
// wide at scale -0.5 gives hx = 480. False for a source without a mesh or with no area, and box is
// then not to be used.
bool boxOf(InputSource *s, Box *box)
{
    Mesh *mesh = s->mesh();
    if (!mesh)
        return false;
    const Vector3 &p = s->transform()->position();
    const Vector3 &k = s->transform()->scale();
    box->cx = p.x;
    box->cy = p.y;
    box->hx = std::fabs(k.x) * mesh->width() / 2.f;
    box->hy = std::fabs(k.y) * mesh->height() / 2.f;
    return box->hx > 0 && box->hy > 0;
}

// Fits the whole scene into the view and centres it. A 1920x1080 scene in an 800x600 view gets s =
// min(0.417, 0.556) = 0.417, so it is drawn 800x450 with ox = 0 and oy = 75. A scene point maps to
// offset + point * s. The scene size must not be 0.
void fitView(const Vector2 &view, const Vector2 &scene, float *s, float *ox, float *oy)
{
    *s = std::min(view.x / scene.x, view.y / scene.y);
    *ox = (view.x - scene.x * *s) / 2.f;
    *oy = (view.y - scene.y * *s) / 2.f;
}

} // namespace

// Any type but Live becomes Edit. Without a render thread the object still exists, but m_renderer
// stays empty and the methods that need it return early.
Display::Display(const DisplayInitParams &params, RenderCallback callback)
    : m_state(std::make_shared<DisplayState>()), m_type(params.type == Live ? Live : Edit)
{
    m_state->window = params.window;
    m_state->type = m_type;
    m_state->size = Vector2(params.width, params.height);
    m_state->callback = std::move(callback);
    RenderThread *renderer = RenderThread::instance();
    if (!renderer)
        return;
    m_renderer = renderer->d;
    std::lock_guard<std::mutex> lock(renderer->d->displayMutex);
    renderer->d->displays.push_back(m_state);
}

Display::~Display()
{
    // Waits for a draw in progress. The render thread may still hold this state for the current
    // frame; alive = false makes it skip the display, and the callback cannot run after this.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->alive = false;
    m_state->callback = nullptr;
    // The window is still there while its widget is being destroyed; the surface goes
    // first. It is never current here: the render thread releases it before unlocking.
    if (m_state->surface && Device::nativeDisplay())
        eglDestroySurface(Device::nativeDisplay(), m_state->surface);
    m_state->surface = nullptr;
}

void Display::resize(const Vector2 &size)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->size = size;
    m_state->stale = true; // shown, hidden or resized: drawn again
}

// Only displays without a window fill lastFrame, after each draw; for a window the image is null.
QImage Display::grabFrame() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->lastFrame;
}

// Takes the display's mutex, so it has to be called before the scene mutex is locked, as the
// callers here do. When it returns false, the outputs are left unset.
bool Display::sceneToView(float *scale, float *ox, float *oy) const
{
    auto p = m_renderer.lock();
    if (!p)
        return false;
    Vector2 view;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        view = m_state->size;
    }
    const Vector2 scene = p->sceneSize;
    if (view.x <= 0 || view.y <= 0 || scene.x <= 0 || scene.y <= 0)
        return false;
    fitView(view, scene, scale, ox, oy);
    return true;
}

// The selection is read under the scene lock, which the render thread takes while it
// holds the display's mutex: it must not need that mutex.
int Display::selectionId() const { return m_state->selection.load(); }

void Display::setSelection(int id) { m_state->selection = id; }

// An id that is not in the scene clears the selection, as 0 does. Live displays have no selection
// to set.
void Display::select(int id)
{
    auto p = m_renderer.lock();
    if (!p || m_type != Edit)
        return;
    QMutexLocker lock(&p->sceneMutex);
    setSelection(id != 0 && p->findLocked(id) ? id : 0);
}

bool Display::remove(int id)
{
    auto p = m_renderer.lock();
    if (!p || p->exiting || !p->q)
        return false;
    // Dropped before the source goes, so the selection does not keep naming a removed source.
    if (selectionId() == id)
        setSelection(0);
    return p->q->removeInputSource(id);
}

void Display::fit(int id)
{
    auto p = m_renderer.lock();
    if (!p)
        return;
    QMutexLocker lock(&p->sceneMutex);
    InputSource *s = p->findLocked(id);
    if (!s || !s->mesh())
        return;
    const Vector2 scene = p->sceneSize;
    const float w = s->mesh()->width(), h = s->mesh()->height();
    if (w <= 0 || h <= 0)
        return;
    // The smaller ratio lets the whole source show: 640x480 in a 1920x1080 scene gives min(3,
    // 2.25) = 2.25, which is 1440x1080, centred.
    const float k = std::min(scene.x / w, scene.y / h);
    const Vector3 old = s->transform()->scale();
    s->transform()->setScale(Vector3(old.x < 0 ? -k : k, k, 1));
    s->transform()->setPosition(Vector3(scene.x / 2, scene.y / 2, 0));
    p->changes = true;
    // The scene mutex is still held here, so a directly connected slot runs inside the lock.
    emit p->q->inputSourceChanges();
}

int Display::stackInputSource(int id, int action)
{
    auto p = m_renderer.lock();
    if (!p || p->exiting || !p->q)
        return 0;
    return p->q->stackInputSource(id, action);
}

int Display::stackSelection(int offset) { return stackInputSource(selectionId(), offset); }

// Returns the id that was removed, or 0 when nothing was selected or the removal failed.
int Display::removeSelection()
{
    const int id = selectionId();
    if (id == 0 || !remove(id))
        return 0;
    return id;
}

void Display::fitSelection() { fit(selectionId()); }

void Display::flipSelection(bool horizontal)
{
    auto p = m_renderer.lock();
    if (!p)
        return;
    QMutexLocker lock(&p->sceneMutex);
    InputSource *s = p->findLocked(selectionId());
    if (!s)
        return;
    // The position is the centre of the source, so changing the sign of a scale mirrors it in
    // place, and doing it twice restores it.
    Vector3 k = s->transform()->scale();
    if (horizontal)
        k.x = -k.x;
    else
        k.y = -k.y;
    s->transform()->setScale(k);
    p->changes = true;
    emit p->q->inputSourceChanges();
}

void Display::saveSelectionTexture(const QString &path)
{
    auto p = m_renderer.lock();
    if (!p || p->exiting || !p->q)
        return;
    // The id is read now, so a later change of selection does not change what is saved. The source
    // is looked up when the task runs; if it is gone by then, the image is null and ok is 0.
    const int id = selectionId();
    p->q->postTask([p = p.get(), id, path] {
        QImage image;
        {
            QMutexLocker lock(&p->sceneMutex);
            InputSource *s = p->findLocked(id);
            if (s && s->mainTexture())
                image = s->mainTexture()->readImage();
        }
        // Encoding and writing the file happen after the scene lock is released, so a slow disk
        // does not hold up users of the scene.
        const bool ok = !image.isNull() && image.save(path);
        qInfo("[Display] save selection texture id=%d ok=%d", id, int(ok));
    });
}

// Compares in view pixels, so handles are equally easy to hit at any zoom. Corners come first in
// kHandles and win over edges where the areas of a small source overlap. A locked source offers no
// handles.
int Display::handleAt(float x, float y) const
{
    auto p = m_renderer.lock();
    float s, ox, oy;
    if (!p || !sceneToView(&s, &ox, &oy))
        return -1;
    QMutexLocker lock(&p->sceneMutex);
    InputSource *src = p->findLocked(selectionId());
    Box b;
    if (!src || src->isLocked() || !boxOf(src, &b))
        return -1;
    for (int i = 0; i < 8; ++i) {
        const float hx = ox + (b.cx + kHandles[i][0] * b.hx) * s;
        const float hy = oy + (b.cy + kHandles[i][1] * b.hy) * s;
        if (std::fabs(hx - x) <= kHandleRadius && std::fabs(hy - y) <= kHandleRadius)
            return i;
    }
    return -1;
}

int Display::sourceAt(float x, float y) const
{
    auto p = m_renderer.lock();
    float s, ox, oy;
    if (!p || !sceneToView(&s, &ox, &oy))
        return 0;
    // The inverse of fitView: with s = 0.417, ox = 0 and oy = 75, the view point (400, 300) is the
    // scene point (960, 540).
    const float sx = (x - ox) / s, sy = (y - oy) / s;
    QMutexLocker lock(&p->sceneMutex);
    // Goes from the end of the list, so where sources overlap the later one is hit. Hidden ones
    // and those without the Editable flag let the click through.
    for (auto it = p->edit.rbegin(); it != p->edit.rend(); ++it) {
        Box b;
        if (!(*it)->isVisible() || !((*it)->flags() & Editable) || !boxOf(*it, &b))
            continue;
        if (std::fabs(sx - b.cx) <= b.hx && std::fabs(sy - b.cy) <= b.hy)
            return (*it)->id();
    }
    return 0;
}

// handleAt() and sourceAt() lock the scene mutex themselves, so the caller must not hold it.
int Display::cursorFor(float x, float y) const
{
    // In the order of kHandles; opposite handles share a shape, as corners 0 and 2 do.
    static const int shapes[8] = {CursorSizeFDiag, CursorSizeBDiag, CursorSizeFDiag, CursorSizeBDiag,
                                  CursorSizeVer, CursorSizeHor, CursorSizeVer, CursorSizeHor};
    const int h = handleAt(x, y);
    if (h >= 0)
        return shapes[h];
    const int id = sourceAt(x, y);
    return id != 0 && id == selectionId() ? CursorSizeAll : CursorUnset;
}

void Display::onMousePress(MouseEvent *event)
{
    auto p = m_renderer.lock();
    if (!event || !p || m_type != Edit)
        return;
    m_drag = Drag::Idle;
    // Handles are tested before sources because their hit areas stick out of the box: a press 5
    // pixels outside a corner would otherwise find no source, or a neighbour, and lose the
    // selection.
    const int handle = event->button == LeftButton ? handleAt(event->x, event->y) : -1;
    int id = selectionId();
    if (handle < 0) {
        id = sourceAt(event->x, event->y);
        setSelection(id);
    }
    event->selection = id;
    QMutexLocker lock(&p->sceneMutex);
    InputSource *s = p->findLocked(id);
    // A locked source can be selected but starts no drag.
    if (s && event->button == LeftButton && !s->isLocked()) {
        m_drag = handle >= 0 ? Drag::Resize : Drag::Move;
        m_handle = handle;
        m_pressX = event->x;
        m_pressY = event->y;
        // Each move is worked out from these starting values and the whole distance since the
        // press, so rounding and clamping do not add up over many events.
        m_startPosition = s->transform()->position();
        m_startScale = s->transform()->scale();
    }
    // cursorFor() takes the scene mutex again, so it is released first.
    lock.unlock();
    event->cursor = cursorFor(event->x, event->y);
}

void Display::onMouseMove(MouseEvent *event)
{
    auto p = m_renderer.lock();
    float s, ox, oy;
    if (!event || !p || m_type != Edit || !sceneToView(&s, &ox, &oy))
        return;
    if (m_drag == Drag::Idle) {
        event->cursor = cursorFor(event->x, event->y);
        return;
    }
    QMutexLocker lock(&p->sceneMutex);
    InputSource *src = p->findLocked(selectionId());
    // The source can be removed or deselected in the middle of a drag; the drag then ends.
    if (!src || !src->mesh()) {
        m_drag = Drag::Idle;
        return;
    }
    // From view pixels to scene pixels: at s = 0.5, 10 pixels of mouse travel move a source by 20.
    const float dx = (event->x - m_pressX) / s, dy = (event->y - m_pressY) / s;
    Transform *t = src->transform();
    if (m_drag == Drag::Move) {
        t->setPosition(Vector3(m_startPosition.x + dx, m_startPosition.y + dy, m_startPosition.z));
        event->cursor = CursorSizeAll;
    } else {
        const float w = src->mesh()->width(), h = src->mesh()->height();
        const float fx = kHandles[m_handle][0], fy = kHandles[m_handle][1];
        // Half extents at the press. A side that moves by dx changes the half extent by dx / 2:
        // with hx0 = 100 and the right edge pulled by 40, hx becomes 120 and the centre moves by
        // 20, so the left edge stays put.
        const float hx0 = std::fabs(m_startScale.x) * w / 2, hy0 = std::fabs(m_startScale.y) * h / 2;
        // The opposite side stays where it was
        float hx = fx != 0 ? std::max(2.f, hx0 + fx * dx / 2.f) : hx0;
        // Half extents stop at 2 scene pixels, so dragging a side past the opposite one cannot
        // empty or mirror the source. An edge handle has a factor of 0 on the other axis and
        // leaves it alone.
        float hy = fy != 0 ? std::max(2.f, hy0 + fy * dy / 2.f) : hy0;
        if (fx != 0 && fy != 0) {
            // The larger growth wins. From 100x50, a pull to 120x50 gives k = max(1.2, 1.0) and so
            // 120x60.
            const float k = std::max(hx / hx0, hy / hy0); // corners keep the aspect ratio
            hx = hx0 * k;
            hy = hy0 * k;
        }
        // Back from half extent to scale, the reverse of boxOf(). The extents have lost their
        // sign, so the mirroring is taken from the starting scale.
        const float sx = hx / (w / 2), sy = hy / (h / 2);
        t->setScale(Vector3(m_startScale.x < 0 ? -sx : sx, m_startScale.y < 0 ? -sy : sy, 1));
        t->setPosition(Vector3(m_startPosition.x + fx * (hx - hx0), m_startPosition.y + fy * (hy - hy0),
                               m_startPosition.z));
        static const int shapes[8] = {CursorSizeFDiag, CursorSizeBDiag, CursorSizeFDiag, CursorSizeBDiag,
                                      CursorSizeVer, CursorSizeHor, CursorSizeVer, CursorSizeHor};
        event->cursor = shapes[m_handle];
    }
    p->changes = true;
    emit p->q->inputSourceChanges();
}

void Display::onMouseRelease(MouseEvent *event)
{
    if (!event || m_type != Edit)
        return;
    m_drag = Drag::Idle;
    event->selection = selectionId();
    // The press of the right button has already selected the source under the pointer, so the menu
    // is for that one; over empty space there is none.
    if (event->button == RightButton && event->selection != 0)
        event->showMenu = true;
    event->cursor = cursorFor(event->x, event->y);
}

void Display::onMouseLeave() { m_drag = Drag::Idle; }

// Delete, Backspace and Escape act on the selection and return; arrow keys nudge it. Any other key
// leaves the event as it came.
void Display::onKeyPress(KeyEvent *event)
{
    auto p = m_renderer.lock();
    if (!event || !p || m_type != Edit)
        return;
    const int id = selectionId();
    if (event->key == KeyDelete || event->key == KeyBackspace) {
        event->removedId = removeSelection();
        event->selection = selectionId();
        event->cursor = CursorUnset;
        return;
    }
    if (event->key == KeyEscape) {
        setSelection(0);
        event->selection = 0;
        return;
    }
    // Steps are scene pixels, so the visible distance depends on the zoom. Scene y grows
    // downwards, which is why Up is negative.
    float step = (event->modifiers & ShiftModifier) ? 10.f : 1.f;
    float dx = 0, dy = 0;
    switch (event->key) {
    case KeyLeft: dx = -step; break;
    case KeyRight: dx = step; break;
    case KeyUp: dy = -step; break;
    case KeyDown: dy = step; break;
    default: return;
    }
    QMutexLocker lock(&p->sceneMutex);
    InputSource *s = p->findLocked(id);
    // Reported for a locked source too, though it is not moved.
    event->selection = id;
    if (!s || s->isLocked())
        return;
    const Vector3 pos = s->transform()->position();
    s->transform()->setPosition(Vector3(pos.x + dx, pos.y + dy, pos.z));
    p->changes = true;
    emit p->q->inputSourceChanges();
}

namespace {

// A window shows nothing while it or a parent is unmapped (hidden, minimised)
bool isViewable(quintptr window)
{
    // When there is no X connection or the window cannot be queried, the answer is true, so doubt
    // leads to drawing rather than to a blank window.
    auto *x = static_cast<::Display *>(Device::x11Display());
    XWindowAttributes attrs;
    if (!x || !XGetWindowAttributes(x, Window(window), &attrs))
        return true;
    return attrs.map_state == IsViewable;
}

// Follows how much of the display windows shows: the X server tells this connection
// when a window becomes wholly covered or shows again. Without a compositor a covered
// window shows nothing of what is drawn into it; with one it is never reported covered.
void followVisibility(const std::vector<std::shared_ptr<DisplayState>> &states)
{
    auto *x = static_cast<::Display *>(Device::x11Display());
    if (!x)
        return;
    for (const auto &state : states) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->alive && state->window && !state->watched) {
            // Event masks are kept per client, so this does not change what the toolkit receives
            // for the window on a connection of its own. Once per window is enough, hence watched.
            XSelectInput(x, Window(state->window), VisibilityChangeMask);
            state->watched = true;
        }
    }
    // XNextEvent blocks on an empty queue; XPending makes sure there is something to read. Events
    // of other types are taken out and dropped.
    while (XPending(x) > 0) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type != VisibilityNotify)
            continue;
        // A partly covered window still counts as showing.
        const bool obscured = event.xvisibility.state == VisibilityFullyObscured;
        for (const auto &state : states) {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->window != quintptr(event.xvisibility.window))
                continue;
            // Coming out of full cover asks for a redraw, even if the picture has not changed.
            state->stale = state->stale || (state->obscured && !obscured);
            state->obscured = obscured;
        }
    }
}

// How often an unchanged picture is drawn anyway (a window uncovered by another one
// shows it again within this), and how often a window is asked whether it shows
const quint64 kRefreshNs = 250000000ull;
const quint64 kViewableCheckNs = 500000000ull;

} // namespace

// Returns whether any display would show a picture. The strong references in frameDisplays keep
// the states alive until drawDisplays() clears them. displayMutex is released before a state's
// mutex is taken.
bool RenderThreadPrivate::followDisplays(quint64 now)
{
    frameDisplays.clear();
    {
        std::lock_guard<std::mutex> lock(displayMutex);
        for (auto it = displays.begin(); it != displays.end();) {
            if (auto s = it->lock()) {
                frameDisplays.push_back(s);
                ++it;
            } else {
                it = displays.erase(it);
            }
        }
    }
    followVisibility(frameDisplays);
    bool shown = false;
    for (auto &state : frameDisplays) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->alive)
            continue;
        // Asking the X server is a round trip, so it is done at most twice a second per window,
        // unless a pending redraw, such as after a resize, needs the answer now.
        if (state->window && (state->stale || now - state->viewableAt >= kViewableCheckNs)) {
            const bool viewable = isViewable(state->window);
            // A window that was unmapped and shows again has to be redrawn.
            state->stale = state->stale || (viewable && !state->viewable);
            state->viewable = viewable;
            state->viewableAt = now;
        }
        // A display without a window has nothing that could hide it, so it counts as shown.
        shown = shown || !state->window || (state->viewable && !state->obscured);
    }
    return shown;
}

void RenderThreadPrivate::drawDisplays(bool director_, bool composedNow)
{
    const quint64 now = PerfCounter::nanoSeconds();
    for (auto &state : frameDisplays) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->alive)
            continue;
        const int selection = state->selection.load();
        // A display is drawn for a new picture, a pending redraw, a changed selection, or once 250
        // ms have passed since its last draw.
        const bool due = composedNow || state->stale || selection != state->drawnSelection
                         || now - state->drawnAt >= kRefreshNs;
        // A hidden window keeps its stale flag and is drawn once it shows again.
        if (!due || (state->window && (!state->viewable || state->obscured)))
            continue;
        // Only a Live display in director mode gets the live target; all others show the editing
        // picture.
        drawDisplay(*state, state->type == Display::Live && director_ ? liveTarget.texture.get() : editPicture());
        state->stale = false;
        // Stores the value read before drawing. If the selection changes meanwhile, the next frame
        // sees a difference and draws again.
        state->drawnSelection = selection;
        state->drawnAt = now;
    }
    frameDisplays.clear();
}

// The caller holds the display's mutex. A window is drawn through its EGL surface and swapped;
// without one the picture goes to an offscreen target and is read back into lastFrame.
void RenderThreadPrivate::drawDisplay(DisplayState &display, Texture *scene)
{
    EGLDisplay dpy = Device::nativeDisplay();
    int vw = int(display.size.x), vh = int(display.size.y);
    if (display.window) {
        // The surface is made at the first draw, and a failure is remembered so that it is not
        // retried and logged with every frame.
        if (!display.surface && !display.surfaceFailed) {
            int visual = 0;
            if (auto *x = static_cast<::Display *>(Device::x11Display())) {
                XWindowAttributes attrs;
                if (XGetWindowAttributes(x, Window(display.window), &attrs) && attrs.visual)
                    visual = int(XVisualIDFromVisual(attrs.visual));
            }
            // A window surface needs a config that fits the window's visual, or EGL refuses it. If
            // the visual is unknown, 0 is passed on.
            EGLConfig config = Device::configForVisual(visual);
            display.surface = config ? eglCreateWindowSurface(dpy, config,
                                                              EGLNativeWindowType(display.window), nullptr)
                                     : EGL_NO_SURFACE;
            if (display.surface == EGL_NO_SURFACE) {
                display.surface = nullptr;
                display.surfaceFailed = true;
                qCritical("[Display] window surface failed type=%d error=0x%x", display.type,
                          eglGetError());
                return;
            }
        }
        if (!display.surface)
            return;
        if (!eglMakeCurrent(dpy, display.surface, display.surface, device->nativeContext()))
            return;
        // Swaps do not wait for the screen refresh; otherwise each window could hold up the render
        // thread in turn.
        eglSwapInterval(dpy, 0);
        // The surface's own size is preferred, as it can differ from the size last given to
        // resize() while a window is being resized.
        EGLint w = 0, h = 0;
        eglQuerySurface(dpy, display.surface, EGL_WIDTH, &w);
        eglQuerySurface(dpy, display.surface, EGL_HEIGHT, &h);
        if (w > 0 && h > 0) {
            vw = w;
            vh = h;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
        if (vw <= 0 || vh <= 0 || !display.offscreen.ensure(vw, vh))
            return;
        display.offscreen.bind();
    }
    glViewport(0, 0, vw, vh);
    // The callback replaces the clear, so it has to provide the background. It runs with the
    // display's mutex held: calling resize() or grabFrame() of the same Display from it would
    // deadlock.
    if (display.callback)
        display.callback();
    else
        Pipeline::clear(Pipeline::ClearColor, Vector4(0, 0, 0, 0));
    // Stays 0 when no scene is drawn, which also leaves out the selection frame below.
    float s = 0, ox = 0, oy = 0;
    if (scene && sceneSize.x > 0 && sceneSize.y > 0 && vw > 0 && vh > 0) {
        // The bars above and below are equally high, so oy serves as an offset from the bottom as
        // well as from the top.
        fitView(Vector2(float(vw), float(vh)), sceneSize, &s, &ox, &oy);
        // viewport rows count from the bottom
        glViewport(int(std::lround(ox)), int(std::lround(oy)), int(std::lround(sceneSize.x * s)),
                   int(std::lround(sceneSize.y * s)));
        blitMaterial.setTexture("_MainTex", scene);
        Pipeline::draw(fullScreenQuad.get(), &blitMaterial);
        blitMaterial.setTexture("_MainTex", nullptr);
        glViewport(0, 0, vw, vh);
    }
    if (display.type == Display::Edit && display.selection != 0 && s > 0) {
        QMutexLocker lock(&sceneMutex);
        InputSource *src = findLocked(display.selection);
        Box b;
        if (src && boxOf(src, &b)) {
            // Puts the origin at the top left with y downwards, as in mouse events, so the frame
            // is drawn where handleAt() tests for it.
            Pipeline::setViewProjection(Matrix4::ortho(0, float(vw), float(vh), 0));
            const float x0 = ox + (b.cx - b.hx) * s, x1 = ox + (b.cx + b.hx) * s;
            const float y0 = oy + (b.cy - b.hy) * s, y1 = oy + (b.cy + b.hy) * s;
            // Grey marks a locked source; it also gets no handles below, matching handleAt().
            handleMaterial.setVector("_Color", src->isLocked() ? Vector4(0.6f, 0.6f, 0.6f, 1)
                                                               : Vector4(1.f, 0.18f, 0.26f, 1));
            // Takes a centre and a size in view pixels, so lines and handles keep their thickness
            // at any zoom.
            auto rect = [this](float cx, float cy, float w, float h) {
                handleMaterial.setMatrix("_LocalToClipMatrix",
                                         Pipeline::viewProjection()
                                             * Matrix4::translate(Vector3(cx, cy, 0))
                                             * Matrix4::scale(Vector3(w, h, 1)));
                Pipeline::draw(unitQuad.get(), &handleMaterial);
            };
            rect((x0 + x1) / 2, y0, x1 - x0, 2);
            rect((x0 + x1) / 2, y1, x1 - x0, 2);
            rect(x0, (y0 + y1) / 2, 2, y1 - y0);
            rect(x1, (y0 + y1) / 2, 2, y1 - y0);
            if (!src->isLocked()) {
                for (const auto &k : kHandles)
                    rect((x0 + x1) / 2 + k[0] * (x1 - x0) / 2, (y0 + y1) / 2 + k[1] * (y1 - y0) / 2,
                         kHandleSize, kHandleSize);
            }
        }
    }
    if (display.window) {
        eglSwapBuffers(dpy, display.surface);
        // Moves the context off the window's surface before the display's mutex is released; the
        // destructor relies on this when it destroys the surface.
        device->bind();
    } else {
        QImage image(vw, vh, QImage::Format_RGBA8888);
        // RGBA rows are a multiple of 4 bytes, 20 for a width of 5, so this alignment adds no
        // padding and the rows match those of the QImage.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, vw, vh, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        // glReadPixels returns the bottom row first, so the image is turned upside down.
        display.lastFrame = image.mirrored(false, true);
    }
}

} // namespace Graphics
