/*
 * Runs a small state machine on the target's mouse events: a left press arms it, a move past the
 * platform's drag distance starts the drag, and a release returns it to idle. setWindow() has to
 * be called first, because a press without a window arms nothing.
 */
#include "ui/kit/WindowDragger.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

WindowDragger::WindowDragger(QWidget *target)
    : QObject(target)
    , m_target(target)
{
    if (m_target)
        m_target->installEventFilter(this);
}

bool WindowDragger::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_target)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        m_dragged = false;
        // Maximized and full-screen windows are not dragged; a press on one leaves the state idle.
        const bool usable = m_window && !m_window->isMaximized() && !m_window->isFullScreen();
        const bool inBand = m_dragHeight < 0 || mouse->pos().y() < m_dragHeight;
        if (mouse->button() == Qt::LeftButton && usable && inBand) {
            m_state = 1;
            m_windowStart = m_window->pos();
            m_pressPos = mouse->globalPos();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Global positions are used because local ones shift as the window moves. Window at (100,
        // 100), press at (500, 300), mouse now at (530, 310): the window goes to (130, 110).
        const QPoint delta = mouse->globalPos() - m_pressPos;
        if (m_state == 1 && delta.manhattanLength() >= QApplication::startDragDistance())
            m_state = 2;
        if (m_state == 2 && m_window) {
            m_dragged = true;
            m_window->move(m_windowStart + delta);
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        m_state = 0;
        // A plain click moved nothing, so it ends without dragFinished().
        if (m_dragged) {
            m_dragged = false;
            emit dragFinished();
        }
        break;
    case QEvent::MouseButtonDblClick:
        emit doubleClicked();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
