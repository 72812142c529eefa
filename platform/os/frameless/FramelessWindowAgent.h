#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

class QAbstractButton;

// Makes a top-level widget frameless and gives back what the frame did: a caption
// area (the title bar widget, less the controls registered in it) that moves the
// window through the window manager, resize borders, and the system buttons.
// Moving and resizing use the window system's own interactive move and resize,
// so snapping and screen edges behave as for framed windows.
class FramelessWindowAgent : public QObject
{
    Q_OBJECT
public:
    enum SystemButton { Minimize, Maximize, Close };

    // The agent is a child of window and lives as long as it.
    explicit FramelessWindowAgent(QWidget *window);
    ~FramelessWindowAgent() override;

    void setup();
    void setTitleBar(QWidget *titleBar);
    QWidget *titleBar() const { return m_titleBar; }
    // A control inside the title bar that takes clicks instead of moving the window.
    void setHitTestVisible(QWidget *widget, bool visible = true);
    void setSystemButton(SystemButton which, QAbstractButton *button);
    // Width of the band along the window's edges that resizes it; 0 turns it off.
    void setResizeBorder(int pixels) { m_border = pixels; }

    // Replaces the default caption (the title bar less its controls) by the window's
    // own rule; an empty function restores the default.
    void setCaptionTest(std::function<bool(const QPoint &windowPos)> test) { m_captionTest = std::move(test); }

    bool isCaptionAt(const QPoint &windowPos) const;
    Qt::Edges edgesAt(const QPoint &windowPos) const;

signals:
    // true: the window system took the move (false on platforms without one).
    void moveStarted(bool bySystem);
    // A left press or double click on the caption, before the agent acts on it.
    void captionPressed(bool doubleClick);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ours(QObject *watched) const;
    void toggleMaximized();
    void updateCursor(const QPoint &windowPos);

    QWidget *m_window = nullptr; // parent
    QPointer<QWidget> m_titleBar;
    QSet<QWidget *> m_hitTestVisible;
    std::function<bool(const QPoint &)> m_captionTest;
    int m_border = 6;
    bool m_cursorSet = false;
    // Where the window system refuses an interactive move, the agent moves the
    // window itself from the press.
    bool m_manualMove = false;
    QPoint m_pressGlobal;
    QPoint m_windowStart;
};
