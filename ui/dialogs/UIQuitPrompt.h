#pragma once

#include "ui/kit/UIDialog.h"

// Confirms quitting or signing out. exec(): 1 "确认", 0 "取消" or the close button.
class UIQuitPrompt : public UIDialog
{
    Q_OBJECT
public:
    UIQuitPrompt(QWidget *parent, const QString &title);
};
