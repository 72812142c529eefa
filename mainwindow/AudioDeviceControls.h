#pragma once

#include <QObject>
#include <QString>

#include <functional>

class Sonarel;
class UIImageButton;
class UIPercentSlider;

// An audio device's mute button and volume slider in the window, kept in step with
// the device: moving the slider off 0 unmutes, bringing it to 0 mutes.
class AudioDeviceControls : public QObject
{
    Q_OBJECT
public:
    // The device may be null (before the studio is built, after its shut-down): then
    // the controls do nothing.
    AudioDeviceControls(std::function<Sonarel *()> device, UIImageButton *mute, UIPercentSlider *slider,
                        QString image, QString mutedImage, QObject *parent = nullptr);

    // Shows the device's mute and volume.
    void update();

private:
    void onMuteClicked(bool checked);
    void onVolumeChanged(int value);

    std::function<Sonarel *()> m_device;
    UIImageButton *m_mute = nullptr;     // the window's
    UIPercentSlider *m_slider = nullptr; // the window's
    QString m_image;
    QString m_mutedImage;
    // Set while the slider shows a mute: that move is not the streamer's volume.
    bool m_syncing = false;
};
