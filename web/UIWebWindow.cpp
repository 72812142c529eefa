/*
 * Clips the page surface to rounded corners on each resize and asks the owning browser to lay it
 * out again when the host view changes size.
 */
#include "web/UIWebWindow.h"

#include "web/UIWebBrowser.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>

UIWebWindow::UIWebWindow(QWidget *host, int radius, UIWebBrowser *owner)
    : QWidget(host), m_radius(radius), m_owner(owner)
{
    setWindowFlag(Qt::FramelessWindowHint);
}

bool UIWebWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Works only while installed as a filter on the parent; the event is passed on.
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_owner)
        m_owner->updateBrowserGeometry();
    return QWidget::eventFilter(watched, event);
}

void UIWebWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (width() <= 0 || height() <= 0)
        return;
    QBitmap mask(size());
    mask.clear();
    QPainter p(&mask);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(rect(), m_radius, m_radius, Qt::AbsoluteSize);
    // Painting must end before the bitmap is used as a mask.
    p.end();
    setMask(mask);
}
