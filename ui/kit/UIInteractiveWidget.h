#pragma once

#include <QWidget>

// Base of a list's row widgets: reports the mouse entering, leaving and
// releasing a button, so the list can keep its hover and check states.
class UIInteractiveWidget : public QWidget
{
    Q_OBJECT
public:
    explicit UIInteractiveWidget(QWidget *parent = nullptr);

signals:
    void entered();
    void leaved();
    void clicked(Qt::MouseButton button);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
