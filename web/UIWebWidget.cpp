/*
 * Constructs the QWidget base first, then attaches a browser window to it.
 */
#include "web/UIWebWidget.h"

UIWebWidget::UIWebWidget(QWidget *parent)
    : QWidget(parent), UIWebBrowser(this)
{
    attachBrowserWindow(QRect(0, 0, 100, 30), 8);
}
