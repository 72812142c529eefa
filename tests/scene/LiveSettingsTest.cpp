// The live settings dialog driven as a user would, against a private pulseaudio
// daemon: the device lists and a capture that follows the chosen microphone, the
// mute and volume coupling, the video lists and their lock while live, and the
// microphone enhancement section.
#include "scene/UILiveSettings.h"

#include "core/CAudioIOManager.h"
#include "platform/sonarel/MicEnhancer.h"
#include "platform/sonarel/Sonarel.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIComboBox.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIPercentSlider.h"

#include "tests/kit/KitAssets.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs pactl to its end, waiting at most 10 s, and returns what it wrote to standard output.
// Neither the exit code nor standard error is looked at, so a command that prints nothing gives an
// empty string; addSource relies on this, as a successful load-module prints the index of the new
// module.
QString pactl(const QStringList &args)
{
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The index pulseaudio gives a source of that name, or empty.
QString sourceIndex(const QString &name)
{
    // The short listing has one source per line with tab-separated columns, index first and name
    // second: "3", tab, "quillon_live_sine" gives "3". The size check is needed because splitting
    // empty output still yields one empty line, which has no second column.
    for (const QString &line : pactl({"list", "short", "sources"}).split('\n')) {
        const QStringList cols = line.split('\t');
        if (cols.size() > 1 && cols[1] == name)
            return cols[0];
    }
    return QString();
}

// The sources that the studio's recording streams are attached to, by index (a
// remapped source's own stream on its master is not the studio's).
QStringList recordedSources()
{
    // Walks the long listing block by block. The index is remembered when its "Source: " line
    // passes and is added only if the same block later names the application. Clearing it at each
    // "Source Output #" header keeps the index of one stream from being credited to the next.
    QStringList out;
    QString source;
    for (const QString &line : pactl({"list", "source-outputs"}).split('\n')) {
        // Lines inside a block are indented, so they are trimmed before the prefixes are compared.
        // "Source: " is 8 characters long, which is why mid(8) turns "Source: 3" into "3", the
        // same form that sourceIndex returns.
        const QString t = line.trimmed();
        if (t.startsWith("Source Output #"))
            source.clear();
        else if (t.startsWith("Source: "))
            source = t.mid(8).trimmed();
        else if (t == "application.name = \"Quillon\"" && !source.isEmpty())
            out << source;
    }
    return out;
}

// A real source on any server (not each has module-sine-source): remapped from the
// monitor of a sink of its own. The modules, for unload-module.
QStringList addSource(const QString &name)
{
    // The sink comes first because the remapped source names the sink's monitor as its master,
    // which has to exist when the second module loads.
    const QString feed = pactl({"load-module", "module-null-sink", "sink_name=" + name + "_feed",
                                "rate=48000"});
    const QString remap = pactl({"load-module", "module-remap-source", "source_name=" + name,
                                 "master=" + name + "_feed.monitor"});
    // The remap module is listed before the sink it reads from, so unloading in list order takes
    // the dependent one away first. An empty list tells the caller that one of the two did not
    // load.
    return feed.isEmpty() || remap.isEmpty() ? QStringList() : QStringList{remap, feed};
}

// An empty id stands for the default device, so isDefault is derived from it and the two cannot
// disagree. A given id also serves as the name.
AudioSetting storedAudio(bool mute, float volume, const QString &id = QString())
{
    AudioSetting s;
    s.isDefault = id.isEmpty();
    s.id = id;
    s.name = id;
    s.mute = mute;
    s.volume = volume;
    return s;
}

// Field order is definition, frame size, bitrate, frames per second. The frame size is always
// given in landscape form, for portrait dialogs as well.
VideoSetting video(int definition, QSize size, int bitrate, int fps)
{
    VideoSetting v;
    v.definition = definition;
    v.frameSize = size;
    v.bitrate = bitrate;
    v.fps = fps;
    return v;
}

// Finds a widget by its object name and type. The check is an EXPECT because the fatal ASSERT
// macros work only in functions returning void; the null pointer is therefore still handed back
// after the failure is recorded.
template <class T>
T *child(QWidget *dialog, const char *name)
{
    T *w = dialog->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QStringList texts(QComboBox *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// Owns one settings dialog together with a spy for each of its four reports. Construction and init
// are separate steps, and the spies exist only after init, so init has to run before a test reads
// a count or calls closeAndTake.
struct Dialog
{
    explicit Dialog(bool editable, bool portrait = false, MicEnhancer *enhancer = nullptr,
                    MicEnhanceConfig config = MicEnhanceConfig())
        : d(std::make_unique<UILiveSettings>(nullptr, portrait, editable, enhancer, config))
    {
    }
    void init(const VideoSetting &v, const AudioSetting &in = storedAudio(false, 1.0f),
              const AudioSetting &out = storedAudio(false, 1.0f))
    {
        // The spies are attached before the dialog is filled. A report sent while stored values
        // are being loaded would therefore be counted, and this is what gives the later "count is
        // 0 after opening" checks their meaning.
        videoSpy = std::make_unique<QSignalSpy>(d.get(), &UILiveSettings::video_setting_value);
        inputSpy = std::make_unique<QSignalSpy>(d.get(), &UILiveSettings::input_audio_setting_value);
        outputSpy = std::make_unique<QSignalSpy>(d.get(), &UILiveSettings::output_audio_setting_value);
        micSpy = std::make_unique<QSignalSpy>(d.get(), &UILiveSettings::mic_enhance_config_value);
        d->init(v, in, out);
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        // Keys and focus go to the active window only: a key sent before the window
        // manager has made it active is lost, or moves nothing.
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d.get()));
    }
    UIImageButton *closeButton()
    {
        // The close button is recognised by its image rather than by an object name. A changed
        // image path makes this return null, which closeAndTake reports.
        for (UIImageButton *b : d->findChildren<UIImageButton *>())
            if (b->imagePath() == "images:close#4.png")
                return b;
        return nullptr;
    }
    VideoSetting closeAndTake()
    {
        UIImageButton *close = closeButton();
        EXPECT_NE(close, nullptr);
        // Closing is the moment the video choice is reported. The spy has been counting since
        // init, so a total of exactly 1 also proves that no earlier change of a list or radio
        // button sent a report of its own. If nothing came, a default VideoSetting is returned,
        // since first() must not be called on an empty list.
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_EQ(videoSpy->count(), 1);
        return videoSpy->isEmpty() ? VideoSetting() : videoSpy->first().at(0).value<VideoSetting>();
    }
    template <class T> T *w(const char *name) { return child<T>(d.get(), name); }

    // Members are destroyed in reverse order, so with the dialog declared first the spies go away
    // while the object they watch still exists.
    std::unique_ptr<UILiveSettings> d;
    std::unique_ptr<QSignalSpy> videoSpy, inputSpy, outputSpy, micSpy;
};

// The image search path is added once for the whole suite, before the first dialog is built,
// because the dialogs name their pictures with the "images:" prefix.
class LiveSettings : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::addImageSearchPath(); }
};

} // namespace

// Follows one microphone through three situations: no device at all, a live capture that is
// switched to a named source and back, and a stored device that no longer exists. The order
// matters, since the first part needs a server on which no source has been added yet.
TEST_F(LiveSettings, MicrophoneListFollowsPulseAndTheChoiceMovesTheCapture)
{
    // Without PULSE_SERVER, pactl would talk to the user's usual daemon, and the steps below load
    // modules and change the default source there. The test stops here before touching anything.
    ASSERT_FALSE(testsupport::env("PULSE_SERVER").isEmpty());
    // Only the null sink exists: no microphone at all.
    {
        Dialog dlg(true);
        dlg.init(video(0, QSize(1920, 1080), 6000, 30));
        auto *list = dlg.w<UIComboBox>("comboInputDevice");
        // With no microphone the list holds a single placeholder text and is disabled, so the
        // placeholder cannot be picked as if it were a device.
        EXPECT_EQ(texts(list), QStringList{"暂无麦克风设备"});
        EXPECT_FALSE(list->isEnabled());
        QTest::mouseClick(dlg.w<UIImageButton>("btnInputMute"), Qt::LeftButton);
        // The mute button stays usable without a device. Its report names the default device with
        // an empty id, so the mute applies to whichever microphone becomes the default.
        ASSERT_EQ(dlg.inputSpy->count(), 1);
        const auto s = dlg.inputSpy->first().at(0).value<AudioSetting>();
        EXPECT_TRUE(s.isDefault);
        EXPECT_TRUE(s.id.isEmpty());
        EXPECT_TRUE(s.mute);
        // the speaker is the sink's monitor: listed
        EXPECT_TRUE(dlg.w<UIComboBox>("comboOutputDevice")->isEnabled());
        EXPECT_EQ(dlg.w<UIComboBox>("comboOutputDevice")->itemText(0), "默认设备");
    }

    const QStringList modules = addSource("quillon_live_sine");
    ASSERT_FALSE(modules.isEmpty());
    // The default microphone is another real source (a sink's monitor is never taken
    // for a microphone).
    const QStringList other = addSource("quillon_live_default");
    ASSERT_FALSE(other.isEmpty());
    // Done before the capture starts, so the default device is known to be different from the
    // source that is picked later. If both were the same, the switch could not be observed.
    pactl({"set-default-source", "quillon_live_default"});
    const QString sineIndex = sourceIndex("quillon_live_sine");
    ASSERT_FALSE(sineIndex.isEmpty());

    // The studio's microphone, capturing from the default device while live.
    CAudioIOManager &engine = Singleton<CAudioIOManager>::GetInstance();
    // The engine has to be open before the microphone is attached to it, as InitAudioOutputInfo
    // receives its address. The clean-up at the end goes the opposite way.
    AudioOutputInfo info;
    info.speakers = SpeakerLayout::Stereo;
    info.format = AudioFormat::FloatPlanar;
    info.samples_per_sec = 44100;
    ASSERT_EQ(engine.Open(info), AUDIO_OUTPUT_SUCCESS);
    auto mic = std::make_unique<Sonarel>(storedAudio(false, 1.0f), Sonarel::Microphone, true, nullptr);
    mic->InitAudioOutputInfo(&engine, "麦克风");
    mic->ActiveOutput();
    // The recording stream appears on the server some time after activation, so its arrival is
    // polled for up to 10 s.
    ASSERT_TRUE(testsupport::waitFor([] { return !recordedSources().isEmpty(); }, 10000));
    // Confirms the starting point: the capture is not on the chosen source yet, so its index can
    // show up later only through the dialog.
    EXPECT_FALSE(recordedSources().contains(sineIndex));

    {
        Dialog dlg(true);
        // The dialog is opened with the setting the microphone reports about itself, so list and
        // capture start from the same state.
        dlg.init(video(0, QSize(1920, 1080), 6000, 30), mic->SettingInfo());
        // what the main window does with every reported change
        QObject::connect(dlg.d.get(), &UILiveSettings::input_audio_setting_value,
                         [&](const AudioSetting &s) { mic->UpdateDeviceSetting(s, s.volume, s.mute); });
        auto *list = dlg.w<UIComboBox>("comboInputDevice");
        EXPECT_TRUE(list->isEnabled());
        EXPECT_EQ(list->itemText(0), "默认设备");
        EXPECT_EQ(list->currentIndex(), 0);
        // The device name is stored as item data, so the lookup does not depend on the displayed
        // text. findData gives -1 for a missing entry and 0 is the default device, hence the test
        // for greater than 0.
        const int sine = list->findData(QString("quillon_live_sine"));
        ASSERT_GT(sine, 0);
        EXPECT_EQ(dlg.inputSpy->count(), 0);

        // pick it the way the keyboard does on the closed list
        list->setFocus();
        // Each Down key moves one entry and sends one report, so reaching index 2 from 0 gives two
        // reports. That is why the count below is compared with the index itself. Entries passed
        // on the way are reported as well, and only the last report is the choice.
        while (list->currentIndex() < sine)
            QTest::keyClick(list, Qt::Key_Down);
        ASSERT_EQ(dlg.inputSpy->count(), sine);
        const auto chosen = dlg.inputSpy->last().at(0).value<AudioSetting>();
        EXPECT_FALSE(chosen.isDefault);
        EXPECT_EQ(chosen.id, "quillon_live_sine");
        EXPECT_EQ(chosen.name, list->itemText(sine));
        EXPECT_FALSE(chosen.useDeviceTime);
        // The comparison is with the whole list, not just contains(): the old stream must be gone,
        // and not merely joined by a second one on the new source.
        EXPECT_TRUE(testsupport::waitFor([&] { return recordedSources() == QStringList{sineIndex}; }, 10000))
            << recordedSources().join(',').toStdString();

        // back to the default device: empty name and id
        list->setCurrentIndex(0);
        // Setting the index from code is reported like a user's choice, so the last entry of the
        // spy is now the return to the default device.
        const auto back = dlg.inputSpy->last().at(0).value<AudioSetting>();
        EXPECT_TRUE(back.isDefault);
        EXPECT_TRUE(back.name.isEmpty());
        EXPECT_TRUE(back.id.isEmpty());
        EXPECT_TRUE(testsupport::waitFor([&] {
            // While the stream is being moved there may be no recording at all. An empty list also
            // lacks the old index, so it has to be excluded or the wait could end too early.
            const QStringList now = recordedSources();
            return !now.isEmpty() && !now.contains(sineIndex);
        }, 10000));
    }

    // A stored device that is gone shows no entry, and a mute stays with it.
    {
        Dialog dlg(true);
        // This id is not among the listed sources, so the list has no current entry. The mute
        // report below must still carry "unplugged_mic"; falling back to the default device would
        // silently lose the stored choice.
        dlg.init(video(0, QSize(1920, 1080), 6000, 30), storedAudio(false, 0.5f, "unplugged_mic"));
        EXPECT_EQ(dlg.w<UIComboBox>("comboInputDevice")->currentIndex(), -1);
        QTest::mouseClick(dlg.w<UIImageButton>("btnInputMute"), Qt::LeftButton);
        ASSERT_EQ(dlg.inputSpy->count(), 1);
        EXPECT_EQ(dlg.inputSpy->first().at(0).value<AudioSetting>().id, "unplugged_mic");
    }

    // The microphone is stopped and destroyed before the engine it was given is closed, and the
    // modules are unloaded last, when no capture uses their sources any more. Within each pair the
    // remapped source precedes its sink.
    mic->InactiveOutput();
    mic.reset();
    engine.Close();
    for (const QString &module : modules + other)
        pactl({"unload-module", module});
}

namespace {

// What is done to the dialog after it opens. DragToZero covers two actions, moving the slider to 0
// and then clicking the mute button.
enum class Step { Open, ClickMute, Slide, DragToZero };

// One row of the mute and volume table: the stored state, the action, and the state expected
// afterwards. slideTo is read only for Step::Slide.
struct AudioCase
{
    const char *name;
    bool storedMute;
    float storedVolume;
    Step step;
    int slideTo;
    // after the step
    int emissions;
    // The emitted values are compared with the last report, and only when emissions is above 0, so
    // rows that expect no report leave them at placeholder values.
    bool emittedMute;
    float emittedVolume;
    int sliderValue;
    bool buttonChecked;
};

// The stored level is a fraction and the slider a percentage, so rounding matters: 0.53f times 100
// is slightly below 53 and cutting it off would show 52. While muted the slider shows 0, but the
// report keeps the real level, so 0.6 survives a mute. Sliding to 0 is different: it makes the
// level itself 0, and unmuting afterwards has nothing to restore and stays at 0.
const AudioCase kAudioCases[] = {
    {"stored 0.53 shows 53", false, 0.53f, Step::Open, 0, 0, false, 0, 53, false},
    {"stored 0.59 shows 59", false, 0.59f, Step::Open, 0, 0, false, 0, 59, false},
    {"stored 0.07 shows 7", false, 0.07f, Step::Open, 0, 0, false, 0, 7, false},
    {"stored above 1 clamps", false, 1.7f, Step::Open, 0, 0, false, 0, 100, false},
    {"stored muted shows 0", true, 0.6f, Step::Open, 0, 0, false, 0, 0, true},
    {"mute at 60 keeps 0.6", false, 0.6f, Step::ClickMute, 0, 1, true, 0.6f, 0, true},
    {"unmute restores 60", true, 0.6f, Step::ClickMute, 0, 1, false, 0.6f, 60, false},
    {"slide to 35", false, 0.6f, Step::Slide, 35, 1, false, 0.35f, 35, false},
    {"slide to 0 mutes", false, 0.6f, Step::Slide, 0, 1, true, 0.0f, 0, true},
    {"slide while muted unmutes", true, 0.6f, Step::Slide, 20, 1, false, 0.2f, 20, false},
    {"drag to 0 then unmute stays 0", false, 0.6f, Step::DragToZero, 0, 2, false, 0.0f, 0, false},
};

} // namespace

// Runs every row once for the microphone and once for the speaker, each time in a fresh dialog,
// since both sides must follow the same rules.
TEST_F(LiveSettings, MuteAndVolumeSignalsOnBothSides)
{
    for (const bool input : {true, false}) {
        for (const AudioCase &c : kAudioCases) {
            SCOPED_TRACE(std::string(c.name) + (input ? " (microphone)" : " (speaker)"));
            Dialog dlg(true);
            const AudioSetting stored = storedAudio(c.storedMute, c.storedVolume);
            // Only the side under test gets the row's stored values. The opposite side is unmuted
            // at full volume, and its spy must stay at 0, which shows that the two sides do not
            // affect each other.
            dlg.init(video(0, QSize(1920, 1080), 6000, 30), input ? stored : storedAudio(false, 1.0f),
                     input ? storedAudio(false, 1.0f) : stored);
            auto *button = dlg.w<UIImageButton>(input ? "btnInputMute" : "btnOutputMute");
            auto *slider = dlg.w<UIPercentSlider>(input ? "sliderInputVolumn" : "sliderOutputVolumn");
            QSignalSpy &spy = input ? *dlg.inputSpy : *dlg.outputSpy;
            QSignalSpy &other = input ? *dlg.outputSpy : *dlg.inputSpy;
            ASSERT_EQ(spy.count(), 0); // opening reports nothing

            switch (c.step) {
            case Step::Open:
                break;
            case Step::ClickMute:
                QTest::mouseClick(button, Qt::LeftButton);
                break;
            case Step::Slide:
                slider->setValue(c.slideTo);
                break;
            case Step::DragToZero:
                slider->setValue(0);
                // Reaching 0 must already have checked the mute button. Otherwise the next click
                // would mute instead of unmute, and the row would test something else.
                ASSERT_TRUE(button->isChecked());
                QTest::mouseClick(button, Qt::LeftButton);
                break;
            }
            ASSERT_EQ(spy.count(), c.emissions);
            EXPECT_EQ(other.count(), 0);
            if (c.emissions > 0) {
                const auto s = spy.last().at(0).value<AudioSetting>();
                EXPECT_EQ(s.mute, c.emittedMute);
                EXPECT_FLOAT_EQ(s.volume, c.emittedVolume);
                EXPECT_TRUE(s.isDefault);
            }
            EXPECT_EQ(slider->value(), c.sliderValue);
            EXPECT_EQ(button->isChecked(), c.buttonChecked);
            // The picture has to agree with the button state: a muted microphone shows
            // "images:input_audio_mute#4.png", an unmuted one "images:input_audio#4.png".
            const QString image = input ? "images:input_audio" : "images:output_audio";
            EXPECT_EQ(button->imagePath(), image + (c.buttonChecked ? "_mute#4.png" : "#4.png"));
        }
    }
}

// Both clicks go to the same dialog, unlike in the table, where the muted state comes from
// storage. After the first click the slider stands at 0, so the 0.6 in the second report has to
// come from a remembered level and not from the slider.
TEST_F(LiveSettings, MuteThenUnmuteRoundTrip)
{
    Dialog dlg(true);
    dlg.init(video(0, QSize(1920, 1080), 6000, 30), storedAudio(false, 0.6f));
    auto *button = dlg.w<UIImageButton>("btnInputMute");
    auto *slider = dlg.w<UIPercentSlider>("sliderInputVolumn");
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(dlg.inputSpy->count(), 2);
    EXPECT_TRUE(dlg.inputSpy->at(0).at(0).value<AudioSetting>().mute);
    EXPECT_FALSE(dlg.inputSpy->at(1).at(0).value<AudioSetting>().mute);
    EXPECT_FLOAT_EQ(dlg.inputSpy->at(1).at(0).value<AudioSetting>().volume, 0.6f);
    EXPECT_EQ(slider->value(), 60);
}

namespace {

// One row of the video table: stored values, the radio buttons clicked, the lists expected
// afterwards, and the setting reported on closing.
struct VideoCase
{
    const char *name;
    bool portrait;
    VideoSetting stored;
    QList<int> clicks; // definition radios clicked in turn
    QStringList resolutions;
    bool listsEnabled;
    VideoSetting emitted;
};

// The sizes that the custom definition offers, in the order the list must show them, as the texts
// are compared entry by entry. A preset shows only its own size.
const QStringList kLandscape = {"1920*1080", "1280*720", "960*540"};

} // namespace

TEST_F(LiveSettings, VideoListsAndDefinitions)
{
    // Entering custom starts from the values in force: after preset 2 that is 960*540, 1000 and
    // 20, not the custom values stored before. Unlisted custom values move to a neighbour, so 50
    // fps becomes 45, 5 away, rather than 60, 10 away. Portrait swaps only the text: 720 * 16 / 9
    // is 1280, so the data stays 1280*720 while the list reads "720*1280". An unknown definition
    // such as 9 falls back to preset 0 with that preset's values.
    const VideoCase cases[] = {
        {"super to custom starts from its values", false, video(1, QSize(1280, 720), 3000, 30), {3},
         kLandscape, true, video(3, QSize(1280, 720), 3000, 30)},
        {"custom, preset, custom starts from the preset", false, video(3, QSize(1920, 1080), 8000, 60),
         {2, 3}, kLandscape, true, video(3, QSize(960, 540), 1000, 20)},
        {"custom kept", false, video(3, QSize(1920, 1080), 8000, 60), {}, kLandscape, true,
         video(3, QSize(1920, 1080), 8000, 60)},
        {"preset ignores stored values", false, video(2, QSize(1920, 1080), 9999, 1), {}, {"960*540"},
         false, video(2, QSize(960, 540), 1000, 20)},
        {"portrait texts, landscape data", true, video(3, QSize(720 * 16 / 9, 720), 3000, 25), {},
         {"1080*1920", "720*1280", "540*960"}, true, video(3, QSize(1280, 720), 3000, 25)},
        {"unknown definition shows the first preset", false, video(9, QSize(640, 360), 0, 0), {},
         {"1920*1080"}, false, video(0, QSize(1920, 1080), 6000, 30)},
        {"unlisted custom values take the nearest", false, video(3, QSize(1600, 900), 7000, 50), {},
         kLandscape, true, video(3, QSize(1280, 720), 8000, 45)},
        {"unlisted custom values, then a preset and back", false, video(3, QSize(1, 1), 1, 1), {1, 3},
         kLandscape, true, video(3, QSize(1280, 720), 3000, 30)},
    };
    // The position in this array is the definition number, so the same index serves for the clicks
    // and for finding the button that must be checked at the end.
    const char *radios[] = {"radioBluray", "radioSuper", "radioNormal", "radioCustom"};
    for (const VideoCase &c : cases) {
        SCOPED_TRACE(c.name);
        Dialog dlg(true, c.portrait);
        dlg.init(c.stored);
        for (int id : c.clicks)
            QTest::mouseClick(dlg.w<QRadioButton>(radios[id]), Qt::LeftButton);
        auto *resolution = dlg.w<UIComboBox>("comboResolution");
        EXPECT_EQ(texts(resolution), c.resolutions);
        EXPECT_EQ(resolution->isEnabled(), c.listsEnabled);
        EXPECT_EQ(dlg.w<UIComboBox>("comboBitRate")->isEnabled(), c.listsEnabled);
        EXPECT_EQ(dlg.w<UIComboBox>("comboFPS")->isEnabled(), c.listsEnabled);
        // The full lists of 8 bitrates and 5 frame rates belong to the custom definition only, so
        // the counts are not checked for presets.
        if (c.listsEnabled) {
            EXPECT_EQ(dlg.w<UIComboBox>("comboBitRate")->count(), 8);
            EXPECT_EQ(dlg.w<UIComboBox>("comboFPS")->count(), 5);
        }
        EXPECT_TRUE(dlg.w<QRadioButton>(radios[c.emitted.definition])->isChecked());
        // Clicking the definitions has changed the dialog but reported nothing so far; the single
        // report comes from the close in the next step.
        EXPECT_EQ(dlg.videoSpy->count(), 0);
        const VideoSetting out = dlg.closeAndTake();
        EXPECT_EQ(out.definition, c.emitted.definition);
        EXPECT_EQ(out.frameSize, c.emitted.frameSize);
        EXPECT_EQ(out.bitrate, c.emitted.bitrate);
        EXPECT_EQ(out.fps, c.emitted.fps);
    }
}

TEST_F(LiveSettings, CustomListChoiceIsReported)
{
    Dialog dlg(true);
    dlg.init(video(3, QSize(1920, 1080), 6000, 30));
    auto *fps = dlg.w<UIComboBox>("comboFPS");
    // The frame rate is found by its data, while the bitrate is taken by position: entry 0 must be
    // 10000, so this also fixes the highest value at the top of the list. Both changes have to
    // replace the stored 6000 and 30 in the final report.
    fps->setCurrentIndex(fps->findData(60));
    dlg.w<UIComboBox>("comboBitRate")->setCurrentIndex(0);
    const VideoSetting out = dlg.closeAndTake();
    EXPECT_EQ(out.definition, 3);
    EXPECT_EQ(out.bitrate, 10000);
    EXPECT_EQ(out.fps, 60);
}

// Opens the dialog as not editable and tries every way in turn to change the definition: click,
// double click, Tab, keys, and a direct call. Definition 2 must survive all of them and be
// reported unchanged on closing.
TEST_F(LiveSettings, VideoIsLockedWhileLiveAgainstMouseAndKeyboard)
{
    Dialog dlg(false);
    dlg.init(video(2, QSize(960, 540), 1000, 20));
    auto *normal = dlg.w<QRadioButton>("radioNormal");
    auto *custom = dlg.w<QRadioButton>("radioCustom");
    // The toast already exists as a child of the dialog before anything is refused; the click
    // below only makes it visible.
    auto *toast = dlg.d->findChild<Toast *>();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(texts(dlg.w<UIComboBox>("comboResolution")), QStringList{"960*540"});
    EXPECT_EQ(texts(dlg.w<UIComboBox>("comboBitRate")), QStringList{"1000"});
    EXPECT_EQ(texts(dlg.w<UIComboBox>("comboFPS")), QStringList{"20"});
    for (const char *name : {"comboResolution", "comboBitRate", "comboFPS"})
        EXPECT_FALSE(dlg.w<UIComboBox>(name)->isEnabled()) << name;

    QTest::mouseClick(custom, Qt::LeftButton);
    EXPECT_FALSE(custom->isChecked());
    EXPECT_TRUE(normal->isChecked());
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->label()->text(), "直播中不可修改视频参数");
    // A double click brings an event type of its own besides press and release, so refusing plain
    // presses alone would not cover it.
    QTest::mouseDClick(dlg.w<QRadioButton>("radioBluray"), Qt::LeftButton);

    // Tab never lands on a radio; a radio given the focus anyway ignores every key.
    for (int i = 0; i < 12; ++i) {
        // The focus widget is looked up again in each round because the previous Tab has moved it.
        // If nothing has the focus, the key goes to the dialog.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dlg.d.get(), Qt::Key_Tab);
        EXPECT_EQ(qobject_cast<QRadioButton *>(QApplication::focusWidget()), nullptr);
    }
    // Both kinds of button are tried: on the checked one the arrow keys would normally move the
    // selection to a neighbour, on the unchecked one Space would normally select it.
    for (QRadioButton *radio : {normal, custom}) {
        radio->setFocus();
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_Up, Qt::Key_Space,
                            Qt::Key_Return, Qt::Key_Enter, Qt::Key_Home, Qt::Key_End})
            QTest::keyClick(radio, key);
    }
    // and a click that reaches the group some other way is put back
    custom->click();
    // click() toggles the button without any mouse or key event, so there is nothing to intercept
    // beforehand and the selection has to be restored afterwards.
    EXPECT_TRUE(normal->isChecked());
    EXPECT_FALSE(custom->isChecked());
    // The lists are checked along with the buttons, since a brief change to custom could leave
    // them enabled and filled with three sizes even after the radio button is back.
    EXPECT_FALSE(dlg.w<UIComboBox>("comboResolution")->isEnabled());
    EXPECT_EQ(texts(dlg.w<UIComboBox>("comboResolution")), QStringList{"960*540"});

    const VideoSetting out = dlg.closeAndTake();
    EXPECT_EQ(out.definition, 2);
    EXPECT_EQ(out.frameSize, QSize(960, 540));
    EXPECT_EQ(out.bitrate, 1000);
    EXPECT_EQ(out.fps, 20);
}

// Gives the key checks of the locked dialog their value: if Right had no effect here either, they
// would pass without any lock.
TEST_F(LiveSettings, KeyboardChangesTheDefinitionWhenNotLive)
{
    // The same keys do act on an unlocked dialog: the lock above is what stops them.
    Dialog dlg(true);
    dlg.init(video(2, QSize(960, 540), 1000, 20));
    auto *normal = dlg.w<QRadioButton>("radioNormal");
    normal->setFocus();
    QTest::keyClick(normal, Qt::Key_Right);
    EXPECT_TRUE(dlg.w<QRadioButton>("radioCustom")->isChecked());
    // The key must have the full effect of a click, so the size list now offers all three custom
    // sizes instead of the preset's one.
    EXPECT_EQ(dlg.w<UIComboBox>("comboResolution")->count(), 3);
    EXPECT_EQ(dlg.closeAndTake().definition, 3);
}

// Preset 1 stands for 1280*720 at 3000, but 1920*1080 at 6000 is stored. The list shows the
// preset's size, while the report returns all stored values. An editable dialog does the opposite
// and replaces them with the preset's.
TEST_F(LiveSettings, LockedResultNeverChangesTheFrameSize)
{
    // A settings file whose preset and frame size disagree: while live the frame
    // size in force is reported back, not the preset's.
    Dialog dlg(false);
    dlg.init(video(1, QSize(1920, 1080), 6000, 30));
    EXPECT_EQ(texts(dlg.w<UIComboBox>("comboResolution")), QStringList{"1280*720"});
    const VideoSetting out = dlg.closeAndTake();
    EXPECT_EQ(out.definition, 1);
    EXPECT_EQ(out.frameSize, QSize(1920, 1080));
    EXPECT_EQ(out.bitrate, 6000);
    EXPECT_EQ(out.fps, 30);
}

// Without an enhancer the section is hidden and the dialog is 426 high; with one it is 586, so the
// section accounts for 160 pixels. A status update must also be harmless without an enhancer and
// leave the label empty.
TEST_F(LiveSettings, EnhancementSectionOnlyWithAnEnhancer)
{
    {
        Dialog dlg(true);
        dlg.init(video(0, QSize(1920, 1080), 6000, 30));
        EXPECT_TRUE(dlg.w<QWidget>("widgetMicEnhance")->isHidden());
        EXPECT_EQ(dlg.d->size(), QSize(434, 426));
        dlg.d->updateMicEnhanceStatus();
        EXPECT_TRUE(dlg.w<QLabel>("lblMicEnhanceStatus")->text().isEmpty());
    }
    // Declared before the dialog that receives its address, so it is destroyed after it.
    MicEnhancer enhancer{MicEnhanceDebugOptions()};
    MicEnhanceConfig config;
    // All three values differ from what the dialog is changed to later, so each change below
    // really produces a report. Noise and gain levels are used directly as list positions.
    config.noise = 2;
    config.aec = false;
    config.agcLevel = 3;
    Dialog dlg(true, false, &enhancer, config);
    dlg.init(video(0, QSize(1920, 1080), 6000, 30));
    EXPECT_FALSE(dlg.w<QWidget>("widgetMicEnhance")->isHidden());
    EXPECT_EQ(dlg.d->size(), QSize(434, 586));
    EXPECT_EQ(dlg.w<UIComboBox>("comboNoise")->currentIndex(), 2);
    EXPECT_FALSE(dlg.w<QCheckBox>("chkAec")->isChecked());
    EXPECT_EQ(dlg.w<UIComboBox>("comboAgc")->currentIndex(), 3);
    EXPECT_EQ(dlg.micSpy->count(), 0);

    // The expected text is built from the enhancer's own status, so the test holds whatever state
    // the enhancer reaches on the machine. Only the noise state is given the reason; echo and gain
    // pass 0.
    const MicEnhanceStatus status = enhancer.Status();
    const QString reference = QString::fromStdString(enhancer.ReferenceDevice());
    EXPECT_EQ(dlg.w<QLabel>("lblMicEnhanceStatus")->text(),
              QString("降噪：%1\n回声消除：%2　自动增益：%3\n回声参考：%4")
                  .arg(UILiveSettings::micEnhanceStateText(status.noiseState, status.reason),
                       UILiveSettings::micEnhanceStateText(status.aecState, 0),
                       UILiveSettings::micEnhanceStateText(status.agcState, 0),
                       reference.isEmpty() ? QString("无") : reference));

    // Each of the three changes sends one report with the complete configuration. The first is
    // sent when only the noise level has changed, so it still carries gain level 3, while the last
    // one holds all three new values.
    dlg.w<UIComboBox>("comboNoise")->setCurrentIndex(0);
    QTest::mouseClick(dlg.w<QCheckBox>("chkAec"), Qt::LeftButton);
    dlg.w<UIComboBox>("comboAgc")->setCurrentIndex(5);
    ASSERT_EQ(dlg.micSpy->count(), 3);
    const auto last = dlg.micSpy->last().at(0).value<MicEnhanceConfig>();
    EXPECT_EQ(last.noise, 0);
    EXPECT_TRUE(last.aec);
    EXPECT_EQ(last.agcLevel, 5);
    EXPECT_EQ(dlg.micSpy->first().at(0).value<MicEnhanceConfig>().agcLevel, 3);
}

// The state selects the word, and in these rows a reason is appended in brackets only for states 3
// and 5: state 2 with reason 7 stays plain. Reasons 3 and 4 share one text, and an unknown state
// such as 9 gives an empty string.
TEST_F(LiveSettings, StatusWordsAndReasons)
{
    struct Case { int state; int reason; const char *text; };
    const Case cases[] = {
        {0, 0, "未运行"}, {1, 0, "加载中"}, {2, 0, "生效"}, {3, 1, "不可用（CPU 不支持 AVX2）"},
        {4, 0, "已暂停"}, {5, 5, "异常（CPU 负载过高）"}, {3, 2, "不可用（ARM64 仿真）"},
        {3, 3, "不可用（组件加载失败）"}, {3, 4, "不可用（组件加载失败）"}, {9, 0, ""}, {2, 7, "生效"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UILiveSettings::micEnhanceStateText(c.state, c.reason), QString(c.text))
            << c.state << "/" << c.reason;
    EXPECT_EQ(UILiveSettings::frameSizeText(QSize(1920, 1080), false), "1920*1080");
    EXPECT_EQ(UILiveSettings::frameSizeText(QSize(1920, 1080), true), "1080*1920");
}

// The line is a free-standing label placed by hand, so its position has to be recomputed from the
// tab rectangle on each change.
TEST_F(LiveSettings, UnderlineFollowsTheTab)
{
    Dialog dlg(true);
    dlg.init(video(0, QSize(1920, 1080), 6000, 30));
    auto *tabs = dlg.w<QTabWidget>("tabWidget");
    QLabel *line = nullptr;
    // Only direct children are searched, which leaves out labels inside the pages. The label is
    // recognised by its "class" property.
    for (QLabel *l : tabs->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        if (l->property("class").toString() == "TabbarLine")
            line = l;
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(line->pos(), QPoint(tabs->tabBar()->tabRect(0).x() + 52, 47));
    tabs->setCurrentIndex(1);
    // Checked right after the index is set, with no event processing in between, so the move has
    // to happen within that call. The second tab has its own offsets: 56 across instead of 52, and
    // a height derived from the tab's bottom edge.
    EXPECT_EQ(line->pos(), QPoint(tabs->tabBar()->tabRect(1).x() + 56, tabs->tabBar()->tabRect(1).bottom() + 9));
}
