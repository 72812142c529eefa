/*
 * Turns a row's mouse release, enter and leave into signals, each sent before the base class
 * handles the event; clicked carries whichever button was released.
 */
#include "ui/kit/UIInteractiveWidget.h"

#include <QMouseEvent>

UIInteractiveWidget::UIInteractiveWidget(QWidget *parent)
    : QWidget(parent)
{
}

void UIInteractiveWidget::mouseReleaseEvent(QMouseEvent *event)
{
    emit clicked(event->button());
    QWidget::mouseReleaseEvent(event);
}

void UIInteractiveWidget::enterEvent(QEvent *event)
{
    emit entered();
    QWidget::enterEvent(event);
}

void UIInteractiveWidget::leaveEvent(QEvent *event)
{
    emit leaved();
    QWidget::leaveEvent(event);
}
