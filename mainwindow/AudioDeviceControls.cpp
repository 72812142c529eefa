/*
 * Keeps a mute button, a slider and an audio device in agreement, whichever of them changes first.
 * User actions go to the device through the two handlers, and update() carries the device's state
 * back to the widgets. Setting the slider there can re-enter onVolumeChanged(), so m_syncing tells
 * a displayed mute from a real volume change.
 */
#include "mainwindow/AudioDeviceControls.h"

#include "platform/sonarel/Sonarel.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIPercentSlider.h"

AudioDeviceControls::AudioDeviceControls(std::function<Sonarel *()> device, UIImageButton *mute,
                                         UIPercentSlider *slider, QString image, QString mutedImage,
                                         QObject *parent)
    : QObject(parent), m_device(std::move(device)), m_mute(mute), m_slider(slider), m_image(std::move(image)),
      m_mutedImage(std::move(mutedImage))
{
    connect(m_mute, &QAbstractButton::clicked, this, &AudioDeviceControls::onMuteClicked, Qt::DirectConnection);
    // Direct, so the handler runs inside setValue() while m_syncing is still set.
    connect(m_slider, &UIPercentSlider::valueChanged, this, &AudioDeviceControls::onVolumeChanged,
            Qt::DirectConnection);
}

void AudioDeviceControls::update()
{
    Sonarel *device = m_device();
    if (!device)
        return;
    const bool muted = device->IsMuted();
    m_mute->setChecked(muted);
    if (muted) {
        m_syncing = true;
        // Without the flag this 0 would be stored as the volume, and unmuting could not bring the
        // old level back.
        m_slider->setValue(0);
        m_syncing = false;
    } else {
        m_slider->setValue(int(device->GetVolume() * 100));
    }
    // Asks the button again instead of using muted: a device volume of 0 can make the slider's
    // handler check it meanwhile.
    m_mute->setImage(m_mute->isChecked() ? m_mutedImage : m_image);
}

void AudioDeviceControls::onMuteClicked(bool checked)
{
    Sonarel *device = m_device();
    if (!device)
        return;
    device->SetMute(checked);
    update();
}

void AudioDeviceControls::onVolumeChanged(int value)
{
    Sonarel *device = m_device();
    if (!device)
        return;
    if (!m_syncing)
        device->SetVolume(value / 100.0f);
    // Moving the slider off 0 unmutes, bringing it to 0 mutes.
    if (m_mute->isChecked() == (value > 0)) {
        // Reached only when button and slider disagree: checked at 40 unmutes, while a drag from
        // 40 to 60 unmuted skips this. setChecked() does not emit clicked, so onMuteClicked()
        // stays out of it.
        m_mute->setChecked(value == 0);
        m_mute->setImage(value > 0 ? m_image : m_mutedImage);
        device->SetMute(value == 0);
    }
}
