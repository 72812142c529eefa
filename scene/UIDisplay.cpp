/*
 * Gives the renderer a native window to draw into and feeds it mouse and key input in device
 * pixels. The Display is made late, by the first paint, resize or screen change that finds the
 * window exposed; until then the handlers pass nothing on. Each press, move, release or key goes
 * out as a record that the Display also writes its answer into, and the widget turns that answer
 * into a cursor, a signal or the context menu. The menu's source actions work on whatever the
 * Display has selected when they run.
 */
#include "scene/UIDisplay.h"

#include "config/DevConfig.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/Pipeline.h"
#include "ui/kit/UIContextMenu.h"

#include <QCursor>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <climits>
#include <cmath>

bool UIDisplay::showFps = false;

namespace {

// halves go up, as the renderer's hit testing expects whole device pixels
float roundHalfUp(double v)
{
    // Gives 3 for 2.5 and -2 for -2.5, where std::round would give -3.
    return float(std::floor(v + 0.5));
}

} // namespace

UIDisplay::UIDisplay(QWidget *parent) : QWidget(parent)
{
    // With the null paintEngine() in the header, these attributes keep Qt from painting a
    // background or its own buffer over what the renderer presents.
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Must be set before winId() below, or creating this native window would make the parent
    // widgets native too.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    // Brings move events with no button held, so the cursor can follow what lies under the
    // pointer.
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::StrongFocus);
    // the native window exists from here on, so its signals can be followed
    winId();
    if (QWindow *window = windowHandle()) {
        // A new screen may have another pixel ratio while the logical size stays the same, so no
        // resizeEvent need follow; the device size is sent from here.
        connect(window, &QWindow::screenChanged, this, [this](QScreen *) {
            ensureDisplay();
            if (display)
                resizeDisplay();
        });
        connect(window, &QWindow::visibleChanged, this, [this](bool) {
            if (display)
                resizeDisplay();
        });
    }
}

UIDisplay::~UIDisplay() = default;

QSizeF UIDisplay::deviceSize() const
{
    // A width of 101 at ratio 1.5 is 151.5 and becomes 152 device pixels.
    const double ratio = devicePixelRatioF();
    return QSizeF(roundHalfUp(width() * ratio), roundHalfUp(height() * ratio));
}

// Needs an existing display; the callers check for it first.
void UIDisplay::resizeDisplay()
{
    const QSizeF size = deviceSize();
    display->resize(Graphics::Vector2(float(size.width()), float(size.height())));
}

// May be called at any time and as often as needed: it does nothing once the display exists, and
// returns quietly while the window is not exposed, leaving the work to a later event.
void UIDisplay::ensureDisplay()
{
    if (display)
        return;
    QWindow *window = windowHandle();
    if (!window || !window->isExposed())
        return;
    // The object name picks the type, so it must be set before the first exposed paint. Under any
    // other name the widget stays without a Display.
    int type;
    if (objectName() == QLatin1String("editDisplay"))
        type = 0;
    else if (objectName() == QLatin1String("liveDisplay"))
        type = 1;
    else
        return;
    Graphics::DisplayInitParams params;
    params.window = quintptr(winId());
    const QSizeF size = deviceSize();
    params.width = float(size.width());
    params.height = float(size.height());
    params.swapChainBuffers = 2;
    params.type = type;
    // render() is virtual, so a derived class gets its own drawing called through this same
    // callback.
    display = std::make_shared<Graphics::Display>(params, [this] { render(); });
    // Set before the signal, so that its receivers find both the flag and the display ready.
    created = true;
    emit displayCreated();
}

void UIDisplay::render()
{
    Graphics::Pipeline::clear(3, Graphics::Vector4(0, 0, 0, 0), 1.0f, 0);
}

// -1 keeps the present cursor, 0 goes back to the one inherited from the parent, and other values
// are taken as a Qt::CursorShape.
void UIDisplay::applyCursor(int cursor)
{
    if (cursor == -1)
        return;
    if (cursor == 0)
        unsetCursor();
    else
        setCursor(QCursor(Qt::CursorShape(cursor)));
}

// Positions keep their fraction here, unlike those of key events. Cursor, selection and showMenu
// are not filled in; the handlers read them once the Display has had the record.
static Graphics::MouseEvent mouseRecord(const QWidget *w, const QMouseEvent *event)
{
    Graphics::MouseEvent e;
    const double ratio = w->devicePixelRatioF();
    e.x = float(event->localPos().x() * ratio);
    e.y = float(event->localPos().y() * ratio);
    e.reserved = 0;
    e.modifiers = int(event->modifiers());
    e.button = int(event->button());
    return e;
}

void UIDisplay::mousePressEvent(QMouseEvent *event)
{
    if (display) {
        Graphics::MouseEvent e = mouseRecord(this, event);
        display->onMousePress(&e);
        applyCursor(e.cursor);
        // Sent on each press, even when the selection is the same as before.
        emit selectionChanged(e.selection);
    }
    QWidget::mousePressEvent(event);
}

void UIDisplay::mouseMoveEvent(QMouseEvent *event)
{
    if (display) {
        Graphics::MouseEvent e = mouseRecord(this, event);
        display->onMouseMove(&e);
        applyCursor(e.cursor);
    }
    QWidget::mouseMoveEvent(event);
}

void UIDisplay::mouseReleaseEvent(QMouseEvent *event)
{
    if (display) {
        Graphics::MouseEvent e = mouseRecord(this, event);
        // The menu runs its own event loop, in which this widget may be deleted. The base handler
        // must then be skipped.
        QPointer<UIDisplay> self(this);
        display->onMouseRelease(&e);
        applyCursor(e.cursor);
        if (e.showMenu)
            showContextMenu(event->globalPos());
        if (!self)
            return;
    }
    QWidget::mouseReleaseEvent(event);
}

void UIDisplay::leaveEvent(QEvent *event)
{
    if (display)
        display->onMouseLeave();
    QWidget::leaveEvent(event);
}

// The base handler is not called, so the key stays accepted and does not travel on to the parent
// widget.
void UIDisplay::keyPressEvent(QKeyEvent *event)
{
    if (!display)
        return;
    Graphics::KeyEvent e;
    e.key = event->key();
    e.modifiers = int(event->modifiers());
    // Key events carry no position, so the pointer's current one is used. It may lie outside the
    // widget and even be negative.
    const QPoint local = mapFromGlobal(QCursor::pos());
    const double ratio = devicePixelRatioF();
    e.x = roundHalfUp(local.x() * ratio);
    e.y = roundHalfUp(local.y() * ratio);
    display->onKeyPress(&e);
    // A removedId of 0 means that the key removed nothing. A removal is announced before the
    // selection that results from it.
    if (e.removedId != 0) {
        emit inputSourceRemoved(e.removedId);
        emit selectionChanged(e.selection);
    }
    applyCursor(e.cursor);
}

void UIDisplay::paintEvent(QPaintEvent *event)
{
    ensureDisplay();
    QWidget::paintEvent(event);
}

void UIDisplay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    ensureDisplay();
    // A hidden widget is skipped; the visibleChanged handler sends the size when it is shown
    // again.
    if (isVisible() && display)
        resizeDisplay();
}

bool UIDisplay::nativeEvent(const QByteArray &, void *, long *)
{
    return false;
}

void UIDisplay::showContextMenu(const QPoint &globalPos)
{
    UIContextMenu *menu = new UIContextMenu(this);
    menu->addAction(QStringLiteral("画面源设置"), this, [this] { emit setInputSourceRequested(display->selectionId()); });
    UIContextMenu *stack = UIContextMenu::addSubMenu(menu, QStringLiteral("排序"));
    const struct {
        const char *text;
        int offset;
    } moves[] = {{"上移", 1}, {"上移至顶层", INT_MAX}, {"下移", -1}, {"下移至底层", INT_MIN}};
    for (const auto &m : moves) {
        const int offset = m.offset;
        stack->addAction(QString::fromUtf8(m.text), this, [this, offset] {
            // The signal carries what stackSelection returns, not the requested offset, which may
            // be INT_MAX or INT_MIN.
            const int result = display->stackSelection(offset);
            emit inputSourceStacked(display->selectionId(), result);
        });
    }
    menu->addAction(QStringLiteral("等比例适配屏幕"), this, [this] { display->fitSelection(); });
    menu->addAction(QStringLiteral("水平翻转"), this, [this] { display->flipSelection(true); });
    menu->addAction(QStringLiteral("删除"), this, [this] {
        const int removed = display->removeSelection();
        if (removed != 0)
            emit inputSourceRemoved(removed);
    });
    if (DevConfig::showDevTools()) {
        UIContextMenu *dev = UIContextMenu::addSubMenu(menu, QStringLiteral("开发者工具"));
        dev->addAction(QStringLiteral("保存纹理"), this, [this] { saveSelectionTexture(); });
        // The caption is chosen when the menu is built, from a flag shared by all surfaces.
        dev->addAction(showFps ? QStringLiteral("隐藏帧率") : QStringLiteral("显示帧率"), this, [this] {
            showFps = !showFps;
            emit showFpsRequested(showFps);
        });
    }
    // The menu is a child of this widget and dies with it if that happens during exec(). The guard
    // is then null and the delete does nothing.
    QPointer<UIContextMenu> guard(menu);
    menu->exec(globalPos);
    delete guard.data();
}

void UIDisplay::saveSelectionTexture()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存"), QString(),
                                                      QStringLiteral("Images (*.png)"));
    // The path is empty when the user cancels the file dialog.
    if (!path.isEmpty())
        display->saveSelectionTexture(path);
}
