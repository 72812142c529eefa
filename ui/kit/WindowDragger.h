#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// Moves a window when its target is dragged with the left button, from a band at
// the top of the target (or anywhere on it); never consumes the target's events.
class WindowDragger : public QObject
{
    Q_OBJECT
public:
    // The dragger is a child of target and watches its mouse events.
    explicit WindowDragger(QWidget *target);

    void setWindow(QWidget *window) { m_window = window; }
    // -1: the whole target.
    void setDragHeight(int height) { m_dragHeight = height; }
    int state() const { return m_state; }

signals:
    void dragFinished();
    void doubleClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPoint m_windowStart;
    QPoint m_pressPos;
    bool m_dragged = false;
    int m_state = 0; // 0 idle, 1 armed, 2 dragging
    int m_dragHeight = -1;
    QWidget *m_window = nullptr; // not owned
    QWidget *m_target = nullptr; // not owned: the dragger is its child
};
