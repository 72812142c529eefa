/*
 * Fills the live settings dialog from stored values and sends the user's choices out through
 * signals. The constructor only builds the form; init must follow, and it loads the values before
 * it connects the widgets' change signals, so filling them reports nothing. Video choices stay in
 * the combo boxes and the last* fields until onCloseClicked reads the boxes, while audio and
 * enhancement changes are emitted as they happen. Microphone and speaker share one code path
 * through AudioSide, whose volume pointer remembers the volume while the slider shows 0 for mute.
 */
#include "scene/UILiveSettings.h"
#include "scene/SettingsTabs.h"

#include "platform/sonarel/MicEnhancer.h"
#include "platform/sonarel/Sonarel.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIComboBox.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIPercentSlider.h"

#include "ui_UILiveSettings.h"

#include <QButtonGroup>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QSpacerItem>
#include <QTabBar>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The first entry of each list doubles as the choice when no value is given, so reordering changes
// that default. The lists must not be empty: setDefinition indexes them with whatever the lookup
// returns.
const QVector<QSize> customFrameSizes = {QSize(1920, 1080), QSize(1280, 720), QSize(960, 540)};
const QVector<int> customBitrates = {10000, 8000, 6000, 4000, 3000, 2000, 1500, 1000};
const QVector<int> customFrameRates = {60, 45, 30, 25, 20};

namespace {

struct Preset
{
    QSize frameSize;
    int bitrate;
    int fps;
};

// Indexed by definition 0 to 2, the same numbers init gives the radio buttons as ids.
const Preset kPresets[3] = {
    {QSize(1920, 1080), 6000, 30},
    {QSize(1280, 720), 3000, 30},
    {QSize(960, 540), 1000, 20},
};

// One past the last preset, so a check against kCustom also bounds the index into kPresets.
constexpr int kCustom = 3;
// The role under which addItem stores its second argument; every lookup here has to read the same
// one.
constexpr int kDataRole = Qt::UserRole; // 256

const char kLockedText[] = "直播中不可修改视频参数";

// The slider shows whole percent: rounding keeps a stored 0.53 at 53 instead of
// losing one to the float product 52.999.
int volumePercent(float volume)
{
    // Rounding a NaN or an infinity to an integer has no defined result, so such a volume counts
    // as full.
    if (!std::isfinite(volume))
        volume = 1.0f;
    // Out-of-range input ends at the nearest limit: 1.7 becomes 100 and -0.2 becomes 0.
    return std::clamp(int(std::lround(double(volume) * 100.0)), 0, 100);
}

// Index of the entry to show for value: the exact one, else (a value from an
// edited file) the nearest, so the dialog never reports a value it does not list.
// No value given (-1) shows the first entry.
int indexForInt(const QVector<int> &list, int value)
{
    if (value == -1)
        return 0;
    // The comparison below is strict, so a tie keeps the earlier entry: a bitrate of 7000 lies
    // 1000 from both 8000 and 6000 and yields 8000.
    int best = 0;
    for (int i = 0; i < list.size(); ++i) {
        if (list[i] == value)
            return i;
        if (std::abs(list[i] - value) < std::abs(list[best] - value))
            best = i;
    }
    return best;
}

int indexForSize(const QVector<QSize> &list, QSize value)
{
    if (value == QSize(-1, -1))
        return 0;
    // Nearness is measured in pixels, in 64 bits so that large sizes do not overflow. For example
    // 1600x900 has 1440000 pixels, 633600 fewer than 1920x1080 but 518400 more than 1280x720, so
    // it shows as 1280x720.
    const qint64 area = qint64(value.width()) * value.height();
    int best = 0;
    // -1 marks that no gap has been measured yet, which lets the first entry win whatever its
    // distance.
    qint64 bestGap = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (list[i] == value)
            return i;
        const qint64 gap = std::llabs(qint64(list[i].width()) * list[i].height() - area);
        if (bestGap < 0 || gap < bestGap) {
            best = i;
            bestGap = gap;
        }
    }
    return best;
}

} // namespace

UILiveSettings::UILiveSettings(QWidget *parent, bool portraitMode, bool canEdit,
                               MicEnhancer *enhancer, const MicEnhanceConfig &enhanceConfig)
    : UIDialog(parent, 56)
    , ui(new Ui::LiveSettings)
    , portrait(portraitMode)
    , editable(canEdit)
    , micEnhancer(enhancer)
    , micConfig(enhanceConfig)
{
    // Registration lets these types travel as signal arguments through queued connections.
    qRegisterMetaType<VideoSetting>("VideoSetting");
    qRegisterMetaType<AudioSetting>("AudioSetting");
    qRegisterMetaType<MicEnhanceConfig>("MicEnhanceConfig");
    ui->setupUi(this);
    ui->tabWidget->setStyleSheet(settingsTabRules(22));
    ui->tabWidget->setCurrentIndex(0);
    definitionGroup = new QButtonGroup(this);
}

UILiveSettings::~UILiveSettings()
{
    // Each of these leaves its parent's child list as it is deleted, so Qt does not delete it
    // again. If init never ran they are null and the deletes do nothing.
    delete m_title;
    delete m_closeButton;
    delete m_underline;
    delete m_toast;
    delete ui;
}

void UILiveSettings::initHeader()
{
    ui->titleWidget->setFixedSize(434, 56);
    m_title = new QLabel(ui->titleWidget);
    m_title->setFixedSize(72, 18);
    m_title->setStyleSheet(QStringLiteral(
        "QLabel{ color: rgb(255, 255, 255); background-color:transparent; font-size:18px; }"));
    m_title->setText(QStringLiteral("直播设置"));
    m_closeButton = new UIImageButton(ui->titleWidget);
    m_closeButton->setFixedSize(26, 26);
    m_closeButton->setImage(QStringLiteral("images:close#4.png"));
    m_closeButton->setCursor(Qt::PointingHandCursor);
    ui->titleLayout->addWidget(m_title);
    ui->titleLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ui->titleLayout->addWidget(m_closeButton);

    m_underline = new QLabel(ui->tabWidget);
    m_underline->setFixedSize(20, 3);
    m_underline->setProperty(StyleClass::kClass, StyleClass::TabbarLine);
    // The starting tab sends no currentChanged, so its underline is placed by hand, with the same
    // 52 offset onTabChanged uses for index 0.
    m_underline->move(ui->tabWidget->tabBar()->tabRect(0).x() + 52, 47);
    m_underline->raise();
    ui->tabWidget->tabBar()->setCursor(Qt::PointingHandCursor);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &UILiveSettings::onTabChanged);
}

// Meant to run once, after construction: another call would build a second header and connect
// every signal twice. The order is header, values, connections, then the lock.
void UILiveSettings::init(const VideoSetting &video, const AudioSetting &input,
                          const AudioSetting &output)
{
    initHeader();

    for (UIPercentSlider *slider : {ui->sliderInputVolumn, ui->sliderOutputVolumn}) {
        slider->setTextSpacing(16);
        slider->setTextColor(QColor(255, 255, 255));
    }

    // The values follow AudioSide's field order. The volume pointer refers to the dialog's own
    // inputVolume, so the shared audio code can update it without knowing which side it serves.
    m_input = {ui->comboInputDevice, ui->btnInputMute, ui->sliderInputVolumn, &inputVolume,
               QStringLiteral("images:input_audio#4.png"),
               QStringLiteral("images:input_audio_mute#4.png"), input};
    m_output = {ui->comboOutputDevice, ui->btnOutputMute, ui->sliderOutputVolumn, &outputVolume,
                QStringLiteral("images:output_audio#4.png"),
                QStringLiteral("images:output_audio_mute#4.png"), output};
    m_input.muteButton->setImage(m_input.image);
    m_output.muteButton->setImage(m_output.image);

    // The ids are the definition values themselves: checkedId can go straight to setDefinition,
    // which uses 0 to 2 as the index into kPresets.
    definitionGroup->addButton(ui->radioBluray, 0);
    definitionGroup->addButton(ui->radioSuper, 1);
    definitionGroup->addButton(ui->radioNormal, 2);
    definitionGroup->addButton(ui->radioCustom, 3);
    for (QAbstractButton *radio : definitionGroup->buttons())
        radio->installEventFilter(this);

    m_toast = new Toast(this, false);
    connect(m_closeButton, &QAbstractButton::clicked, this, &UILiveSettings::onCloseClicked);

    // A definition the dialog has no radio for (an edited settings file) shows the
    // first preset rather than empty lists that would report zeros.
    int definition = video.definition;
    if (definition < 0 || definition > kCustom) {
        qWarning("[LiveSettings] unknown definition=%d shown as 0", definition);
        definition = 0;
    }
    // Keeps the setting exactly as handed in, even where the dialog shows a corrected definition
    // or a nearest list entry, so that onCloseClicked can return it unchanged.
    m_inForce = video;
    if (QAbstractButton *radio = definitionGroup->button(definition))
        radio->setChecked(true);
    setDefinition(definition, video.frameSize, video.bitrate, video.fps);

    // These three handlers follow the user's picks only. setDefinition blocks the boxes' signals
    // while it refills them and writes the last* fields itself.
    connect(ui->comboResolution, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { lastFrameSize = ui->comboResolution->itemData(index, kDataRole).toSize(); });
    connect(ui->comboBitRate, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { lastBitrate = ui->comboBitRate->itemData(index, kDataRole).toInt(); });
    connect(ui->comboFPS, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { lastFps = ui->comboFPS->itemData(index, kDataRole).toInt(); });
    connect(definitionGroup, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &UILiveSettings::onDefinitionClicked);

    // Both lists, sliders and mute buttons are set before wireAudioSide connects them; the other
    // way round, opening the dialog would already emit audio settings.
    initAudioLists(input, output);
    initMicEnhance();

    wireAudioSide(m_input, &UILiveSettings::emitInputAudioSetting);
    wireAudioSide(m_output, &UILiveSettings::emitOutputAudioSetting);

    // Has to come after setDefinition, which enables the three boxes for the custom definition.
    if (!editable) {
        ui->comboResolution->setEnabled(false);
        ui->comboBitRate->setEnabled(false);
        ui->comboFPS->setEnabled(false);
        // The keyboard cannot reach a locked radio either: arrow keys on a focused
        // radio of an exclusive group would check its neighbour.
        for (QAbstractButton *radio : definitionGroup->buttons())
            radio->setFocusPolicy(Qt::NoFocus);
    }
}

// Shows one definition: a preset puts a single entry in each disabled box and ignores the other
// arguments, custom offers the full lists and selects the entries closest to the arguments. -1
// stands for no value given. A definition outside 0 to 3 leaves currentDefinition as it was.
void UILiveSettings::setDefinition(int definition, QSize frameSize, int bitrate, int fps)
{
    // Without the blockers, clear and the first addItem would trigger the handlers from init,
    // which would write an invalid size and zeros into the last* fields midway.
    const QSignalBlocker blockResolution(ui->comboResolution);
    const QSignalBlocker blockBitrate(ui->comboBitRate);
    const QSignalBlocker blockFps(ui->comboFPS);
    ui->comboResolution->clear();
    ui->comboBitRate->clear();
    ui->comboFPS->clear();

    if (definition >= 0 && definition < kCustom) {
        const Preset &preset = kPresets[definition];
        for (QComboBox *list : {static_cast<QComboBox *>(ui->comboResolution),
                                static_cast<QComboBox *>(ui->comboBitRate),
                                static_cast<QComboBox *>(ui->comboFPS)})
            list->setEnabled(false);
        // Only the text turns for portrait; the data stays landscape, and the data is what gets
        // reported.
        ui->comboResolution->addItem(frameSizeText(preset.frameSize, portrait), preset.frameSize);
        ui->comboBitRate->addItem(QString::number(preset.bitrate), preset.bitrate);
        ui->comboFPS->addItem(QString::number(preset.fps), preset.fps);
        // Remembered for presets too, so a later switch to custom starts from the preset the user
        // just left.
        lastFrameSize = preset.frameSize;
        lastBitrate = preset.bitrate;
        lastFps = preset.fps;
    } else if (definition == kCustom) {
        ui->comboResolution->setEnabled(true);
        ui->comboBitRate->setEnabled(true);
        ui->comboFPS->setEnabled(true);
        for (const QSize &size : customFrameSizes)
            ui->comboResolution->addItem(frameSizeText(size, portrait), size);
        for (int value : customBitrates)
            ui->comboBitRate->addItem(QString::number(value), value);
        for (int value : customFrameRates)
            ui->comboFPS->addItem(QString::number(value), value);
        const int sizeIndex = indexForSize(customFrameSizes, frameSize);
        const int bitrateIndex = indexForInt(customBitrates, bitrate);
        const int fpsIndex = indexForInt(customFrameRates, fps);
        // The warnings appear only for values that were really given. The substitute then counts
        // as the choice: a bitrate of 5000 shows as 6000, and that is what the box reports on
        // close.
        if (frameSize != QSize(-1, -1) && customFrameSizes[sizeIndex] != frameSize)
            qWarning("[LiveSettings] frameSize=%dx%d not listed, shown as %dx%d", frameSize.width(),
                     frameSize.height(), customFrameSizes[sizeIndex].width(),
                     customFrameSizes[sizeIndex].height());
        if (bitrate != -1 && customBitrates[bitrateIndex] != bitrate)
            qWarning("[LiveSettings] bitrate=%d not listed, shown as %d", bitrate,
                     customBitrates[bitrateIndex]);
        if (fps != -1 && customFrameRates[fpsIndex] != fps)
            qWarning("[LiveSettings] fps=%d not listed, shown as %d", fps, customFrameRates[fpsIndex]);
        ui->comboResolution->setCurrentIndex(sizeIndex);
        ui->comboBitRate->setCurrentIndex(bitrateIndex);
        ui->comboFPS->setCurrentIndex(fpsIndex);
        // The blocked signals cannot update these, so they are set by hand to what the boxes now
        // show.
        lastFrameSize = customFrameSizes[sizeIndex];
        lastBitrate = customBitrates[bitrateIndex];
        lastFps = customFrameRates[fpsIndex];
    } else {
        return;
    }
    currentDefinition = definition;
}

// Expects a landscape size and swaps it for portrait: 1920x1080 reads "1080*1920".
QString UILiveSettings::frameSizeText(QSize size, bool portrait)
{
    if (portrait)
        return QStringLiteral("%1*%2").arg(size.height()).arg(size.width());
    return QStringLiteral("%1*%2").arg(size.width()).arg(size.height());
}

// Joins a state word and an optional reason: state 3 with reason 1 gives "不可用（CPU 不支持 AVX2）". An
// unknown state contributes no word and an unlisted reason, such as 0, no suffix.
QString UILiveSettings::micEnhanceStateText(int state, int reason)
{
    QString word;
    switch (state) {
    case 0: word = QStringLiteral("未运行"); break;
    case 1: word = QStringLiteral("加载中"); break;
    case 2: word = QStringLiteral("生效"); break;
    case 3: word = QStringLiteral("不可用"); break;
    case 4: word = QStringLiteral("已暂停"); break;
    case 5: word = QStringLiteral("异常"); break;
    default: break;
    }
    switch (reason) {
    case 1: word += QStringLiteral("（CPU 不支持 AVX2）"); break;
    case 2: word += QStringLiteral("（ARM64 仿真）"); break;
    case 3:
    case 4: word += QStringLiteral("（组件加载失败）"); break;
    case 5: word += QStringLiteral("（CPU 负载过高）"); break;
    default: break;
    }
    return word;
}

void UILiveSettings::onDefinitionClicked()
{
    // The group has already moved the check when this slot runs, so checkedId is the new choice
    // while currentDefinition still holds the previous one, which the locked branch restores.
    const int id = definitionGroup->checkedId();
    if (!editable) {
        // Nothing that reaches the radios while live may change the video choice.
        if (QAbstractButton *radio = definitionGroup->button(currentDefinition))
            radio->setChecked(true);
        showLockedToast();
        return;
    }
    if (id == currentDefinition)
        return;
    // Going from definition 1 to custom preselects 1280x720, 3000 and 30, because the preset left
    // them in the last* fields.
    if (id == kCustom)
        setDefinition(kCustom, lastFrameSize, lastBitrate, lastFps);
    else
        setDefinition(id, QSize(-1, -1), -1, -1);
}

void UILiveSettings::showLockedToast()
{
    m_toast->showToast(QString::fromUtf8(kLockedText), 3000, Toast::Center,
                       QColor(18, 18, 18, 178), QColor(Qt::white));
}

bool UILiveSettings::eventFilter(QObject *watched, QEvent *event)
{
    // A watched object that is no button casts to null, which the group does not contain, so it
    // falls through to the base class.
    if (!editable && definitionGroup
        && definitionGroup->buttons().contains(qobject_cast<QAbstractButton *>(watched))) {
        // Returning true consumes the event before the radio sees it, so neither mouse nor
        // keyboard can move the check.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::FocusIn:
            showLockedToast();
            return true;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)
                showLockedToast();
            // Every other key too: arrows would move the check to a neighbour.
            return true;
        }
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void UILiveSettings::initAudioLists(const AudioSetting &input, const AudioSetting &output)
{
    initAudioList(m_input, Sonarel::Microphone, QStringLiteral("暂无麦克风设备"), input);
    initAudioList(m_output, Sonarel::Speaker, QStringLiteral("暂无扬声器设备"), output);
}

void UILiveSettings::initAudioList(AudioSide &side, int type, const QString &noDeviceText,
                                   const AudioSetting &setting)
{
    side.list->clear();
    const QList<SonarelInfo> devices = Sonarel::GetAvailableDevices(type);
    if (!devices.isEmpty()) {
        // The empty id stands for the default device; audioSettingOf derives isDefault from it.
        side.list->addItem(QStringLiteral("默认设备"), QString(""));
        for (const SonarelInfo &device : devices)
            side.list->addItem(device.name, device.id);
        // findData gives -1 for a stored device that is not present. The box then has no
        // selection, which audioSettingOf recognises as the device in side.given.
        if (setting.isDefault)
            side.list->setCurrentIndex(0);
        else
            side.list->setCurrentIndex(side.list->findData(setting.id, kDataRole, Qt::MatchExactly));
        side.list->setEnabled(true);
    } else {
        side.list->addItem(noDeviceText);
        side.list->setEnabled(false);
    }

    side.muteButton->setChecked(setting.mute);
    side.muteButton->setImage(setting.mute ? side.mutedImage : side.image);
    // The real volume goes in first and is read back as the remembered one, before mute can lower
    // the slider. A muted 0.53 therefore ends with 53 remembered and the slider at 0.
    side.slider->setValue(volumePercent(setting.volume));
    *side.volume = side.slider->value();
    if (setting.mute) {
        sliderGuard = true;
        side.slider->setValue(0);
        sliderGuard = false;
    }
}

// Connects one side's widgets. A device change reports the remembered volume rather than the
// slider, which reads 0 while muted.
void UILiveSettings::wireAudioSide(AudioSide &side, void (UILiveSettings::*emitter)(int))
{
    // The handlers keep this pointer for as long as the dialog lives, so side must be a member
    // such as m_input and not a local.
    AudioSide *s = &side;
    connect(s->list, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, s, emitter] { (this->*emitter)(*s->volume); });
    // toggled also fires when code changes the check, so the picture follows the slider as well as
    // a click. The report hangs on clicked below, which setChecked does not fire.
    connect(s->muteButton, &QAbstractButton::toggled, this,
            [s](bool checked) { s->muteButton->setImage(checked ? s->mutedImage : s->image); });
    // Dragging from mute to 30 with 53 remembered finds the button checked and the value above 0,
    // so it unchecks the button, stores 30 and emits once.
    connect(s->slider, &UIPercentSlider::valueChanged, this, [this, s, emitter](int value) {
        // The slider at 0 is the muted state, any other value the unmuted one.
        if (s->muteButton->isChecked() == (value > 0))
            s->muteButton->setChecked(value == 0);
        if (!sliderGuard) {
            *s->volume = value;
            (this->*emitter)(value);
        }
    });
    // Muting keeps the remembered volume; unmuting brings it back.
    connect(s->muteButton, &QAbstractButton::clicked, this, [this, s, emitter](bool checked) {
        (this->*emitter)(*s->volume);
        // setValue calls the slider's handler at once. Without the guard, muting at 53 would store
        // 0 as the remembered volume and emit a second time; with it, the next click brings 53
        // back.
        sliderGuard = true;
        s->slider->setValue(checked ? 0 : *s->volume);
        sliderGuard = false;
    });
}

// Builds the complete setting from the widgets, with the volume passed in because a muted slider
// shows 0 and not the volume to keep.
AudioSetting UILiveSettings::audioSettingOf(const AudioSide &side, int volume) const
{
    AudioSetting setting;
    if (side.list->currentIndex() < 0 && !side.given.isDefault && !side.given.id.isEmpty()) {
        // The stored device is not listed now: until the user picks another, a mute
        // or volume change stays with it instead of switching to the default device.
        setting.id = side.given.id;
        setting.name = side.given.name;
    } else {
        setting.id = side.list->currentData(kDataRole).toString();
        // The default entry's text is a label, not a device name, so the name is filled only when
        // there is an id.
        if (!setting.id.isEmpty())
            setting.name = side.list->currentText();
    }
    setting.isDefault = setting.id.isEmpty();
    setting.useDeviceTime = false;
    setting.mute = side.muteButton->isChecked();
    // The inverse of volumePercent: 53 goes out as 0.53 and reads back as 53.
    setting.volume = float(volume / 100.0);
    return setting;
}

// Has the same signature as emitOutputAudioSetting, so wireAudioSide can take either as a member
// pointer.
void UILiveSettings::emitInputAudioSetting(int volume)
{
    emit input_audio_setting_value(audioSettingOf(m_input, volume));
}

void UILiveSettings::emitOutputAudioSetting(int volume)
{
    emit output_audio_setting_value(audioSettingOf(m_output, volume));
}

void UILiveSettings::initMicEnhance()
{
    ui->widgetMicEnhance->setVisible(micEnhancer != nullptr);
    if (!micEnhancer)
        return;
    // The dialog grows by the section's maximum height only when the section is shown.
    setFixedHeight(height() + ui->widgetMicEnhance->maximumHeight());
    // The stored values go in before the connections below, so showing them emits no
    // configuration.
    ui->comboNoise->setCurrentIndex(micConfig.noise);
    ui->chkAec->setChecked(micConfig.aec);
    ui->comboAgc->setCurrentIndex(micConfig.agcLevel);
    updateMicEnhanceStatus();
    // Each handler changes one field and sends the whole of micConfig, so receivers also get the
    // two untouched values.
    connect(ui->comboNoise, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        micConfig.noise = index;
        emit mic_enhance_config_value(micConfig);
    });
    connect(ui->chkAec, &QCheckBox::toggled, this, [this](bool on) {
        micConfig.aec = on;
        emit mic_enhance_config_value(micConfig);
    });
    connect(ui->comboAgc, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        micConfig.agcLevel = index;
        emit mic_enhance_config_value(micConfig);
    });
}

void UILiveSettings::updateMicEnhanceStatus()
{
    if (!micEnhancer)
        return;
    const MicEnhanceStatus status = micEnhancer->Status();
    QString reference = QString::fromStdString(micEnhancer->ReferenceDevice());
    if (reference.isEmpty())
        reference = QStringLiteral("无");
    // Only the noise state carries the reason; the other two pass 0 and get no suffix. The single
    // arg call replaces all markers in one pass, so a device name containing "%1" stays as it is.
    ui->lblMicEnhanceStatus->setText(
        QStringLiteral("降噪：%1\n回声消除：%2　自动增益：%3\n回声参考：%4")
            .arg(micEnhanceStateText(status.noiseState, status.reason),
                 micEnhanceStateText(status.aecState, 0), micEnhanceStateText(status.agcState, 0),
                 reference));
}

void UILiveSettings::onCloseClicked()
{
    VideoSetting setting;
    setting.definition = currentDefinition;
    // The boxes hold the choice for presets as well, as their single entry, so one path reads
    // every definition.
    setting.frameSize = ui->comboResolution->currentData(kDataRole).toSize();
    setting.bitrate = ui->comboBitRate->currentData(kDataRole).toInt();
    setting.fps = ui->comboFPS->currentData(kDataRole).toInt();
    // While locked, a stored 1600x900 is shown as 1280x720; the mismatch makes the whole original
    // setting go out instead of the displayed one.
    if (!editable && setting.frameSize != m_inForce.frameSize) {
        // The push runs at the frame size it started with: a stored setting that
        // reads differently is reported back as it is in force.
        qWarning("[LiveSettings] locked frame size kept definition=%d", m_inForce.definition);
        setting = m_inForce;
    }
    // Emitted before done, so directly connected receivers have the setting by the time the dialog
    // finishes.
    emit video_setting_value(setting);
    done(0);
}

void UILiveSettings::onTabChanged(int index)
{
    const QRect tab = ui->tabWidget->tabBar()->tabRect(index);
    // With index 1, a tab at x 100 whose bottom is 38 puts the line at 156, 47.
    m_underline->move(tab.x() + (index == 0 ? 52 : 56), tab.bottom() + 9);
}
