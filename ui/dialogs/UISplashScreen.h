#pragma once

#include <QSplashScreen>

// The start-up picture shown while the automatic sign-in runs, with its one line
// of text drawn over the picture on every repaint.
class UISplashScreen : public QSplashScreen
{
    Q_OBJECT
public:
    UISplashScreen();

protected:
    bool event(QEvent *e) override;
};
