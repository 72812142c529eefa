#pragma once

#include "web/UIWebBrowser.h"

#include <QWidget>

// A page inside a widget of another window (the chat page's base).
class UIWebWidget : public QWidget, public UIWebBrowser
{
    Q_OBJECT
public:
    explicit UIWebWidget(QWidget *parent = nullptr);
};
