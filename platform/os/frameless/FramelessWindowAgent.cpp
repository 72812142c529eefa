/*
 * Turns mouse events of one window into moves, resizes and maximize toggles. After setup() an
 * application-wide filter sees the events, drops those of other windows and maps the rest to
 * window coordinates. A left press is tested against the resize edges first and the caption
 * second; what matches neither goes on to the widget. If the window system doesn't take a move,
 * the filter carries it out itself from the following mouse moves until a button is released.
 */
#include "platform/os/frameless/FramelessWindowAgent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

FramelessWindowAgent::FramelessWindowAgent(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

FramelessWindowAgent::~FramelessWindowAgent()
{
    // The application object may already be gone when the window is destroyed late.
    if (qApp)
        qApp->removeEventFilter(this);
}

void FramelessWindowAgent::setup()
{
    if (!m_window) {
        qCritical("FATAL [Frameless] setup without window");
        return;
    }
    // Changing a window flag hides a window that is already visible, so setup() belongs before the
    // first show.
    m_window->setWindowFlag(Qt::FramelessWindowHint, true);
    m_window->setMouseTracking(true);
    // Presses land on whichever child lies under the cursor, so the agent watches
    // the whole application and keeps only its own window's events.
    qApp->installEventFilter(this);
}

void FramelessWindowAgent::setTitleBar(QWidget *titleBar)
{
    m_titleBar = titleBar;
}

void FramelessWindowAgent::setHitTestVisible(QWidget *widget, bool visible)
{
    if (!widget)
        return;
    if (visible) {
        m_hitTestVisible.insert(widget);
        // Drops the raw pointer with its widget; otherwise a new widget at the same address would
        // count as a control.
        connect(widget, &QObject::destroyed, this, [this, widget] { m_hitTestVisible.remove(widget); });
    } else {
        m_hitTestVisible.remove(widget);
    }
}

void FramelessWindowAgent::setSystemButton(SystemButton which, QAbstractButton *button)
{
    if (!button)
        return;
    // Without this the default caption test would claim the press, and the button would never be
    // clicked.
    setHitTestVisible(button);
    switch (which) {
    case Minimize:
        connect(button, &QAbstractButton::clicked, m_window, &QWidget::showMinimized);
        break;
    case Maximize:
        connect(button, &QAbstractButton::clicked, this, &FramelessWindowAgent::toggleMaximized);
        break;
    case Close:
        connect(button, &QAbstractButton::clicked, m_window, &QWidget::close);
        break;
    }
}

bool FramelessWindowAgent::isCaptionAt(const QPoint &windowPos) const
{
    // A custom rule decides alone: neither the title bar nor the registered controls are
    // consulted.
    if (m_captionTest)
        return m_captionTest(windowPos);
    if (!m_titleBar || !m_titleBar->isVisible())
        return false;
    const QPoint inBar = m_titleBar->mapFrom(m_window, windowPos);
    if (!m_titleBar->rect().contains(inBar))
        return false;
    // Walks from the deepest child up to the bar, so a label inside a registered control counts as
    // that control, while unregistered children still move the window.
    for (QWidget *w = m_titleBar->childAt(inBar); w && w != m_titleBar; w = w->parentWidget()) {
        if (m_hitTestVisible.contains(w))
            return false;
    }
    return true;
}

// With a border of 6 and a width of 800, x 0 to 5 is the left edge and 794 to 799 the right. In a
// corner two edges are set. A maximized or full-screen window has none.
Qt::Edges FramelessWindowAgent::edgesAt(const QPoint &windowPos) const
{
    Qt::Edges edges;
    if (m_border <= 0 || m_window->isMaximized() || m_window->isFullScreen())
        return edges;
    const QRect r = m_window->rect();
    if (!r.contains(windowPos))
        return edges;
    if (windowPos.x() < m_border)
        edges |= Qt::LeftEdge;
    if (windowPos.x() >= r.width() - m_border)
        edges |= Qt::RightEdge;
    if (windowPos.y() < m_border)
        edges |= Qt::TopEdge;
    if (windowPos.y() >= r.height() - m_border)
        edges |= Qt::BottomEdge;
    return edges;
}

// Dialogs and popups have a window() of their own and are left out, even as children of this
// window. QWindow objects, which also pass through the application's filter, fail the widget test.
bool FramelessWindowAgent::ours(QObject *watched) const
{
    return watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == m_window;
}

void FramelessWindowAgent::toggleMaximized()
{
    if (m_window->isMaximized())
        m_window->showNormal();
    else
        m_window->showMaximized();
}

void FramelessWindowAgent::updateCursor(const QPoint &windowPos)
{
    const Qt::Edges e = edgesAt(windowPos);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if ((e & Qt::LeftEdge && e & Qt::TopEdge) || (e & Qt::RightEdge && e & Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if ((e & Qt::RightEdge && e & Qt::TopEdge) || (e & Qt::LeftEdge && e & Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (e & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (e & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;

    if (shape != Qt::ArrowCursor) {
        m_window->setCursor(shape);
        m_cursorSet = true;
    } else if (m_cursorSet) {
        // Unset only after the agent set a shape, so a cursor the window chose itself isn't
        // cleared on ordinary moves.
        m_window->unsetCursor();
        m_cursorSet = false;
    }
}

bool FramelessWindowAgent::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick
        && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    if (!m_window || !ours(watched))
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // The event's own position is relative to the child that received it, hence the way through
    // global coordinates.
    const QPoint windowPos = m_window->mapFromGlobal(mouse->globalPos());

    if (type == QEvent::MouseMove) {
        if (m_manualMove && (mouse->buttons() & Qt::LeftButton)) {
            // Measured from the press, so errors don't add up: window at (100,50), press at
            // (300,60), mouse now at (320,75) puts the window at (120,65).
            m_window->move(m_windowStart + mouse->globalPos() - m_pressGlobal);
            return true;
        }
        if (mouse->buttons() == Qt::NoButton)
            updateCursor(windowPos);
        return false;
    }
    if (type == QEvent::MouseButtonRelease) {
        const bool wasMoving = m_manualMove;
        m_manualMove = false;
        // The release is swallowed only if it ends a manual move, as the press that began it was.
        return wasMoving;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;

    QWindow *handle = m_window->windowHandle();
    if (type == QEvent::MouseButtonPress) {
        const Qt::Edges edges = edgesAt(windowPos);
        // Edges come before the caption, so the top band of the title bar resizes instead of
        // moving.
        if (edges && handle) {
            handle->startSystemResize(edges);
            return true;
        }
        if (isCaptionAt(windowPos)) {
            emit captionPressed(false);
            if (m_window->isMaximized())
                return true;
            // False without a native handle or when the platform refuses; the press position saved
            // below then drives the MouseMove branch.
            const bool bySystem = handle && handle->startSystemMove();
            if (!bySystem) {
                m_manualMove = true;
                m_pressGlobal = mouse->globalPos();
                m_windowStart = m_window->pos();
            }
            emit moveStarted(bySystem);
            return true;
        }
        return false;
    }
    // Double-click on the caption toggles maximized, as on a framed window.
    if (isCaptionAt(windowPos)) {
        emit captionPressed(true);
        toggleMaximized();
        return true;
    }
    return false;
}
