#pragma once

#include <QWidget>

class NinePatchPixmap;

// The soft shadow around a window: a separate click-through window that follows
// its target's moves and resizes and paints a nine-patch picture (margins 13, 5,
// 13, 20) around it. A child object of the target; dies with it.
class UIWindowShadow : public QWidget
{
    Q_OBJECT
public:
    UIWindowShadow(QWidget *target, bool alternate);

    static constexpr int kLeft = 13;
    static constexpr int kTop = 5;
    static constexpr int kRight = 13;
    static constexpr int kBottom = 20;

    // The shared picture of one kind, made at its first use; released before the
    // application object goes.
    static const NinePatchPixmap *ninePatch(bool alternate);

    // Shown only while a compositor runs: without one it would be a black box.
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    QWidget *m_target = nullptr; // not owned: the shadow is its child
    bool m_alternate = false;
};
