/*
 * Sets a fixed cursor and focus policy, and turns enter and leave events into signals before the
 * base class handles them.
 */
#include "ui/kit/UIPointingHandButton.h"

UIPointingHandButton::UIPointingHandButton(QWidget *parent)
    : QPushButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void UIPointingHandButton::enterEvent(QEvent *event)
{
    emit entered();
    QWidget::enterEvent(event);
}

void UIPointingHandButton::leaveEvent(QEvent *event)
{
    emit leaved();
    QWidget::leaveEvent(event);
}
