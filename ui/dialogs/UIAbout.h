#pragma once

#include "ui/kit/UIDialog.h"

#include <QStringList>

class Toast;
class UserInfoManager;

// Version, platform, user id and device model, with a button that copies them.
class UIAbout : public UIDialog
{
    Q_OBJECT
public:
    UIAbout(QWidget *parent, UserInfoManager *userInfoManager);

    QStringList lines() const { return m_lines; }
    Toast *toast() const { return m_toast; }

    void copyLines(const QStringList &lines);

private:
    Toast *m_toast = nullptr; // child, made by the first copy
    QStringList m_lines;
};
