#include "ui/kit/UIDialog.h"

#include "ui/kit/UIWindowShadow.h"
#include "ui/kit/WindowDragger.h"
#include "ui/kit/WindowLook.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOption>

UIDialog::UIDialog(QWidget *parent, int dragHeight)
    : QDialog(parent, Qt::WindowFlags())
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Square without a compositor: the corners outside a rounded frame would be black.
    setStyleSheet(QStringLiteral(
        "UIDialog {background-color: rgb(26, 26, 26);  border: 1px solid rgba(90,90,90,1); border-radius: 8px;}"
        "UIDialog[opaqueFrame=\"true\"] {border-radius: 0px;}"));
    WindowLook::follow(this);
    // The shadow shows only while a compositor runs (it follows it).
    new UIWindowShadow(this, false);
    auto *dragger = new WindowDragger(this);
    dragger->setWindow(this);
    dragger->setDragHeight(dragHeight);
}

void UIDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // no default button fires, no button is clicked from the keyboard
        event->accept();
        return;
    case Qt::Key_Escape:
        // a dialog never closes on Escape
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void UIDialog::paintEvent(QPaintEvent *event)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}

void UIDialog::showEvent(QShowEvent *event)
{
    activateWindow();
    QDialog::showEvent(event);
}
