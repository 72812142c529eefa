/*
 * Draws the start-up picture and its text itself: event() handles the paint and then goes straight
 * to QWidget::event, past QSplashScreen's handler.
 */
#include "ui/dialogs/UISplashScreen.h"

#include "ui/kit/KitFunctions.h"

#include <QEvent>
#include <QPainter>

UISplashScreen::UISplashScreen()
    : QSplashScreen(QPixmap(hiDpiImagePath(QStringLiteral("images:splash.png"))))
{
    setStyleSheet(QStringLiteral("font-size: 16px; color: white"));
}

bool UISplashScreen::event(QEvent *e)
{
    if (e->type() == QEvent::Paint) {
        // The painter ends with this block, before the base class handles the same paint event.
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setLayoutDirection(layoutDirection());
        painter.drawPixmap(0, 0, pixmap());
        painter.drawText(28, 322, QStringLiteral("正在启动中..."));
    }
    // QSplashScreen's own message drawing is never used.
    return QWidget::event(e);
}
