#pragma once

#include "ui/kit/UIDialog.h"

class QLabel;
class QPushButton;
class QTimer;
class SpeedTestUploader;

// The network test dialog: idle, testing (an animated icon), then the verdict on
// the upload rate to the content delivery network against the video bitrate.
class UINetworkTest : public UIDialog
{
    Q_OBJECT
public:
    explicit UINetworkTest(QWidget *parent);

    void setState(int state, int level);
    void onButtonClicked();

    int state() const { return testState; }
    int level() const { return testLevel; }
    QPushButton *button() const { return actionButton; }
    QLabel *status() const { return statusLabel; }
    // The image the icon shows now, without the resolution suffix
    QString iconName() const;
    static QString levelText(int level);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paintStatusIcon();

    QPushButton *actionButton = nullptr; // child
    QLabel *statusLabel = nullptr;       // child
    QWidget *iconWidget = nullptr;       // child
    QTimer *animationTimer = nullptr;    // child, made on the first start
    SpeedTestUploader *uploader = nullptr; // child, made on the first start
    int animationFrame = 0;
    int testState = 0;
    int testLevel = 0;
};
