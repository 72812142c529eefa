#pragma once

#include "platform/sonarel/SonarelTypes.h"
#include "ui/kit/UIDialog.h"

#include <QMetaType>
#include <QSize>
#include <QString>
#include <QVector>

class MicEnhancer;
class QButtonGroup;
class QLabel;
class Toast;
class UIComboBox;
class UIImageButton;
class UIPercentSlider;

namespace Ui {
class LiveSettings;
}

// The video quality of the push: a definition preset (0 "蓝光", 1 "超清", 2 "标清")
// or 3 custom, with the frame size (always landscape), bitrate in kbps and fps.
struct VideoSetting
{
    int definition = 0;
    QSize frameSize = QSize(1920, 1080);
    int bitrate = 6000;
    int fps = 30;
};

// A microphone's or speaker's device, mute and volume, as the audio devices keep it.
using AudioSetting = AudioBasicSetting;

Q_DECLARE_METATYPE(VideoSetting)
Q_DECLARE_METATYPE(AudioBasicSetting)
Q_DECLARE_METATYPE(MicEnhanceConfig)

// The lists the custom definition offers, in the order shown.
extern const QVector<QSize> customFrameSizes;
extern const QVector<int> customBitrates;
extern const QVector<int> customFrameRates;

// The modal live settings: video quality (locked while a live show runs), the
// microphone and the speaker (device, mute, volume; every change is reported at
// once) and, for developers, the microphone enhancement. The video choice is
// reported once, when the close button closes the dialog.
class UILiveSettings : public UIDialog
{
    Q_OBJECT
public:
    // micEnhancer (not owned) may be null: the enhancement section then stays hidden.
    UILiveSettings(QWidget *parent, bool portrait, bool editable, MicEnhancer *micEnhancer,
                   const MicEnhanceConfig &micConfig);
    ~UILiveSettings() override;

    void init(const VideoSetting &video, const AudioSetting &input, const AudioSetting &output);

    static QString frameSizeText(QSize size, bool portrait);
    static QString micEnhanceStateText(int state, int reason);

    // Refreshes the enhancer's status line; the opener connects the status changes to it.
    void updateMicEnhanceStatus();

signals:
    void video_setting_value(VideoSetting setting);
    void input_audio_setting_value(AudioSetting setting);
    void output_audio_setting_value(AudioSetting setting);
    void mic_enhance_config_value(MicEnhanceConfig config);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onCloseClicked();
    void onDefinitionClicked();
    void onTabChanged(int index);

private:
    void initHeader();
    void setDefinition(int definition, QSize frameSize, int bitrate, int fps);
    void initAudioLists(const AudioSetting &input, const AudioSetting &output);
    void initMicEnhance();
    void emitInputAudioSetting(int volume);
    void emitOutputAudioSetting(int volume);
    void showLockedToast();

    // One side of the audio part: the microphone's or the speaker's widgets.
    struct AudioSide
    {
        UIComboBox *list = nullptr;
        UIImageButton *muteButton = nullptr;
        UIPercentSlider *slider = nullptr;
        int *volume = nullptr;
        QString image;
        QString mutedImage;
        AudioSetting given;   // what init was handed, for a device no longer listed
    };
    void initAudioList(AudioSide &side, int type, const QString &noDeviceText,
                       const AudioSetting &setting);
    void wireAudioSide(AudioSide &side, void (UILiveSettings::*emitter)(int));
    AudioSetting audioSettingOf(const AudioSide &side, int volume) const;

    Ui::LiveSettings *ui = nullptr; // owned
    bool portrait = false;
    bool editable = true;
    int currentDefinition = -1;
    QSize lastFrameSize;
    int lastBitrate = 0;
    int lastFps = 0;
    bool sliderGuard = false;
    int inputVolume = 0;
    int outputVolume = 0;
    MicEnhancer *micEnhancer = nullptr; // not owned
    MicEnhanceConfig micConfig;
    QButtonGroup *definitionGroup = nullptr; // child
    VideoSetting m_inForce;                  // the setting handed to init
    AudioSide m_input;
    AudioSide m_output;
    QLabel *m_title = nullptr;               // deleted by the destructor
    UIImageButton *m_closeButton = nullptr;  // deleted by the destructor
    QLabel *m_underline = nullptr;           // deleted by the destructor
    Toast *m_toast = nullptr;                // deleted by the destructor
};
