#include "core/CAudioIOManager.h"

#include "platform/sonarel/MicEnhancer.h"
#include "platform/sonarel/Sonarel.h"

#include "AudioTestTools.h"
#include "SonarelTestTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace sonareltest;

namespace {

// 16-bit stereo tone, seconds long.
QString writeToneWav(double freq, double seconds, const QString &name = "tone.wav")
{
    const uint32_t rate = 44100;
    std::vector<float> tone(size_t(rate * seconds));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(12000.0 / 32767.0 * std::sin(2 * M_PI * freq * double(i) / rate));
    return audiotest::writeWav(testsupport::scratchDir() + "/" + name, rate, tone);
}

struct Player
{
    QProcess process;
    void play(const QString &wav, const QString &sink)
    {
        process.start("paplay", {"--device=" + sink, wav});
        process.waitForStarted(5000);
    }
    ~Player()
    {
        process.kill();
        process.waitForFinished(3000);
    }
};

// A microphone of the test's own: a source remapped from the monitor of a sink that a
// tone plays into, as on every server (not each has module-sine-source).
class ToneMicrophone
{
public:
    ToneMicrophone(const QString &name, double freq) : m_name(name)
    {
        m_feed = pactl({"load-module", "module-null-sink", "sink_name=" + name + "_feed",
                        "rate=48000"});
        m_player.play(writeToneWav(freq, 60, name + ".wav"), name + "_feed");
        plugIn();
    }
    ~ToneMicrophone()
    {
        unplug();
        if (!m_feed.isEmpty())
            pactl({"unload-module", m_feed});
    }
    bool ok() const { return !m_feed.isEmpty() && !m_remap.isEmpty(); }
    bool plugIn()
    {
        m_remap = pactl({"load-module", "module-remap-source", "source_name=" + m_name,
                         "master=" + m_name + "_feed.monitor"});
        return !m_remap.isEmpty();
    }
    void unplug()
    {
        if (!m_remap.isEmpty())
            pactl({"unload-module", m_remap});
        m_remap.clear();
    }
    // The server it was made on went away: nothing of it is left to unload.
    void forget()
    {
        m_feed.clear();
        m_remap.clear();
    }

private:
    QString m_name;
    QString m_feed;
    QString m_remap;
    Player m_player;
};

class SonarelPulse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(testsupport::env("PULSE_SERVER").isEmpty());
        ASSERT_TRUE(openMix(&sink));
    }
    void TearDown() override
    {
        engine().OutputDisconnect(0, Sink::onMix, &sink);
        device.reset();
        engine().Close();
    }
    void attach(const QString &id, int type)
    {
        device = std::make_unique<Sonarel>(deviceSetting(id), type, true, nullptr);
        device->InitAudioOutputInfo(&engine(), type == Sonarel::Speaker ? "扬声器" : "麦克风");
        device->ActiveOutput();
    }
    bool waitFrames(size_t more)
    {
        const size_t target = sink.frames() + more;
        return testsupport::waitFor([&] { return sink.frames() >= target; }, 20000);
    }

    Sink sink;
    std::unique_ptr<Sonarel> device;
};

} // namespace

TEST_F(SonarelPulse, MicrophoneRecordsTheSineSourceWithoutGaps)
{
    ToneMicrophone tone("quillon_sine", 880);
    ASSERT_TRUE(tone.ok());

    bool listed = false;
    for (const SonarelInfo &d : Sonarel::GetAvailableDevices(Sonarel::Microphone))
        listed = listed || d.id == "quillon_sine";
    EXPECT_TRUE(listed);
    for (const SonarelInfo &d : Sonarel::GetAvailableDevices(Sonarel::Microphone))
        EXPECT_FALSE(d.id.endsWith(".monitor")) << d.id.toStdString();

    attach("quillon_sine", Sonarel::Microphone);
    // pulseaudio's null sink (the tone's feed) renders its first block of up to 2 s
    // before it follows the latency its monitor's readers ask for
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return audiotest::tonePower(sink.tail(4410), 880, 44100) > 0.001; }, 10000));
    ASSERT_TRUE(waitFrames(44100 * 3));
    const std::vector<float> steady = sink.tail(44100 * 2);
    const double p880 = audiotest::tonePower(steady, 880, 44100);
    EXPECT_GT(p880, 0.001);
    EXPECT_LT(audiotest::tonePower(steady, 600, 44100), p880 / 100);
    // on PipeWire's bridge too, whose stream latency drifts while the stream runs
    EXPECT_LT(audiotest::longestSilence(steady), 8u);

    // Mute is gain in the engine: the stream goes silent, the source's volume stays.
    const QString before = pactl({"get-source-volume", "quillon_sine"});
    device->SetMute(true);
    EXPECT_TRUE(device->IsMuted());
    ASSERT_TRUE(waitFrames(44100));
    const std::vector<float> muted = sink.tail(22050);
    EXPECT_LT(audiotest::tonePower(muted, 880, 44100), 1e-9);
    EXPECT_EQ(pactl({"get-source-volume", "quillon_sine"}), before);
    device->SetMute(false);
    device->SetVolume(0.5f);
    EXPECT_FLOAT_EQ(device->GetVolume(), 0.5f);
    EXPECT_FLOAT_EQ(device->SettingInfo().volume, 0.5f);

    // Only a change of device reopens the capture.
    std::vector<QString> lines;
    static std::vector<QString> *sinkLines;
    sinkLines = &lines;
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                              const QString &m) { sinkLines->push_back(m); });
    SonarelInfo same = deviceSetting("quillon_sine");
    device->UpdateDeviceSetting(same, 0.8f, false);
    const size_t afterSame = lines.size();
    device->UpdateDeviceSetting(deviceSetting(""), 0.8f, false);
    qInstallMessageHandler(previous);
    for (size_t i = 0; i < afterSame; ++i)
        EXPECT_FALSE(lines[i].contains("[Sonarel] open")) << lines[i].toStdString();
    bool reopened = false;
    for (size_t i = afterSame; i < lines.size(); ++i)
        reopened = reopened || lines[i].contains("[Sonarel] open");
    EXPECT_TRUE(reopened);
    EXPECT_TRUE(device->SettingInfo().isDefault);
    EXPECT_FLOAT_EQ(device->GetVolume(), 0.8f);
}

TEST_F(SonarelPulse, SpeakerCapturesWhatPlaysIntoTheDefaultSink)
{
    attach(QString(), Sonarel::Speaker);
    const QString wav = writeToneWav(1200, 6);
    QProcess player;
    player.start("paplay", {wav});
    ASSERT_TRUE(player.waitForStarted(5000));
    QTest::qWait(1500);
    ASSERT_TRUE(waitFrames(44100 * 2));
    const std::vector<float> heard = sink.tail(44100);
    player.kill();
    player.waitForFinished(3000);
    const double p1200 = audiotest::tonePower(heard, 1200, 44100);
    EXPECT_GT(p1200, 0.001);
    EXPECT_LT(audiotest::tonePower(heard, 500, 44100), p1200 / 100);

    // Not live any more: nothing is captured, the mix carries silence.
    device->InactiveOutput();
    QTest::qWait(300);
    ASSERT_TRUE(waitFrames(22050));
    EXPECT_LT(audiotest::tonePower(sink.tail(11025), 1200, 44100), 1e-9);
}

namespace {

// Frames of the mix, from frame `from` on, until the first one louder than -40 dBFS.
size_t framesUntilSound(const std::vector<float> &x, size_t from)
{
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.01f)
            return i - from;
    return SIZE_MAX;
}


} // namespace

// The speaker follows the system default: headphones plugged in while live (a new
// default sink) take the system sound with them.
TEST_F(SonarelPulse, SpeakerFollowsTheDefaultSinkWhileLive)
{
    const QString module = pactl({"load-module", "module-null-sink", "sink_name=quillon_phones",
                                  "rate=48000"});
    ASSERT_FALSE(module.isEmpty());
    attach(QString(), Sonarel::Speaker);
    Player player;
    player.play(writeToneWav(1000, 30), "quillon_phones");
    // On the old default nothing plays.
    ASSERT_TRUE(waitFrames(44100));
    EXPECT_LT(audiotest::tonePower(sink.tail(22050), 1000, 44100), 1e-6);

    pactl({"set-default-sink", "quillon_phones"});
    const size_t switched = sink.frames();
    ASSERT_TRUE(waitFrames(44100 * 4));
    // a new stream on a null sink's monitor: pulseaudio's takes up to its first 2 s block
    EXPECT_LT(framesUntilSound(sink.all(), switched), size_t(44100 * 3));
    EXPECT_GT(audiotest::tonePower(sink.tail(22050), 1000, 44100), 0.001);

    pactl({"set-default-sink", testsupport::env("QUILLON_PULSE_SINK")});
    pactl({"unload-module", module});
}

// A chosen microphone that goes away is not replaced by another device (the server
// would move the stream onto a monitor); when it returns it is taken again.
TEST_F(SonarelPulse, ChosenMicrophoneIsWaitedForAndNeverMovedToAnotherDevice)
{
    ToneMicrophone tone("quillon_mic", 660);
    ASSERT_TRUE(tone.ok());
    attach("quillon_mic", Sonarel::Microphone);
    ASSERT_TRUE(waitFrames(44100 * 3));
    EXPECT_GT(audiotest::tonePower(sink.tail(22050), 660, 44100), 0.001);

    // What plays into the default sink must not reach the microphone once it is gone.
    Player player;
    player.play(writeToneWav(1300, 30), testsupport::env("QUILLON_PULSE_SINK"));
    tone.unplug();
    ASSERT_TRUE(waitFrames(44100 * 2));
    const std::vector<float> gone = sink.tail(44100);
    EXPECT_LT(audiotest::tonePower(gone, 1300, 44100), 1e-6);
    EXPECT_LT(audiotest::tonePower(gone, 660, 44100), 1e-6);
    EXPECT_TRUE(pactl({"list", "short", "source-outputs"}).isEmpty());

    ASSERT_TRUE(tone.plugIn());
    ASSERT_TRUE(waitFrames(44100 * 4));
    EXPECT_GT(audiotest::tonePower(sink.tail(22050), 660, 44100), 0.001);
}

// "yes" or "no": whether the server holds the one capture stream corked.
QString corked()
{
    const QString list = pactl({"list", "source-outputs"});
    const QRegularExpressionMatch m = QRegularExpression("Corked: (\\w+)").match(list);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The stream is open from the device's set-up, corked until the show: going live has
// sound at once, and nothing from before. So it is again for the next show.
TEST_F(SonarelPulse, GoingLiveHasSoundFromTheFirstTickAndNothingFromBefore)
{
    auto player = std::make_unique<Player>();
    player->play(writeToneWav(900, 30), testsupport::env("QUILLON_PULSE_SINK"));
    device = std::make_unique<Sonarel>(deviceSetting(QString()), Sonarel::Speaker, true, nullptr);
    device->InitAudioOutputInfo(&engine(), "扬声器");
    ASSERT_TRUE(testsupport::waitFor([] { return corked() == "yes"; }));
    ASSERT_TRUE(waitFrames(44100 * 2));
    // Not live yet: nothing of the tone is taken.
    EXPECT_LT(audiotest::tonePower(sink.tail(44100), 900, 44100), 1e-9);

    size_t live = sink.frames();
    device->ActiveOutput();
    ASSERT_TRUE(waitFrames(44100));
    EXPECT_EQ(corked(), "no");
    // at once, where a new stream takes about a second: within 200 ms of going live
    // (PipeWire's bridge takes about 120 ms to resume a stream, pulseaudio less)
    EXPECT_LT(framesUntilSound(sink.all(), live), size_t(8820));

    // Back to the preview while the tone plays; the tone ends during the pause. What
    // the stream held when it paused must not open the next show.
    device->InactiveOutput();
    ASSERT_TRUE(testsupport::waitFor([] { return corked() == "yes"; }));
    player.reset();
    QTest::qWait(500);
    live = sink.frames();
    device->ActiveOutput();
    ASSERT_TRUE(waitFrames(44100));
    EXPECT_EQ(corked(), "no");
    EXPECT_EQ(framesUntilSound(sink.all(), live), SIZE_MAX);

    // The next show has sound at once too.
    device->InactiveOutput();
    player = std::make_unique<Player>();
    player->play(writeToneWav(900, 30), testsupport::env("QUILLON_PULSE_SINK"));
    QTest::qWait(1000);
    live = sink.frames();
    device->ActiveOutput();
    ASSERT_TRUE(waitFrames(44100));
    EXPECT_LT(framesUntilSound(sink.all(), live), size_t(8820));
}

namespace {

// Frames from `from` on until a window of 100 ms holds the tone (or, heard false,
// holds none of it).
size_t framesUntilTone(const std::vector<float> &x, size_t from, double freq, bool heard = true)
{
    const size_t window = 4410;
    for (size_t i = from; i + window <= x.size(); i += window / 2) {
        const double power = audiotest::tonePower(
            std::vector<float>(x.begin() + long(i), x.begin() + long(i + window)), freq, 44100);
        if (heard ? power > 0.001 : power < 1e-6)
            return i - from;
    }
    return SIZE_MAX;
}

} // namespace

// The sound server crashes and is started again, twice, while live: the microphone
// (a chosen device that the new server has again) and the system sound (the default
// sink's monitor) are both back within 3 s of each return, the loss and the return
// are logged once each time, and the next show has sound too.
TEST_F(SonarelPulse, EveryCaptureComesBackWhenTheSoundServerRestarts)
{
    auto tone = std::make_unique<ToneMicrophone>("quillon_mic", 660);
    ASSERT_TRUE(tone->ok());
    testsupport::captureLogs();
    testsupport::clearCapturedLogs();
    attach(QString(), Sonarel::Speaker);
    auto mic = std::make_unique<Sonarel>(deviceSetting("quillon_mic"), Sonarel::Microphone, true,
                                         nullptr);
    mic->InitAudioOutputInfo(&engine(), "麦克风");
    mic->ActiveOutput();
    const QString wav = writeToneWav(1200, 60);
    auto player = std::make_unique<Player>();
    player->play(wav, testsupport::env("QUILLON_PULSE_SINK"));
    ASSERT_TRUE(waitFrames(44100 * 3));
    EXPECT_GT(audiotest::tonePower(sink.tail(22050), 660, 44100), 0.001);
    EXPECT_GT(audiotest::tonePower(sink.tail(22050), 1200, 44100), 0.001);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const size_t killed = sink.frames();
        ASSERT_TRUE(testsupport::killSoundServer());
        player.reset();
        tone->forget();
        tone.reset();
        ASSERT_TRUE(waitFrames(44100 * 2));
        const std::vector<float> away = sink.tail(44100);
        EXPECT_LT(audiotest::tonePower(away, 660, 44100), 1e-6);
        EXPECT_LT(audiotest::tonePower(away, 1200, 44100), 1e-6);
        // how long each path ran behind the other, as the sound stopped
        const std::vector<float> all = sink.all();
        printf("[restart] round %d: silent after the kill: microphone %.0f ms, system sound %.0f ms\n",
               round, framesUntilTone(all, killed, 660, false) * 1000.0 / 44100,
               framesUntilTone(all, killed, 1200, false) * 1000.0 / 44100);

        ASSERT_TRUE(testsupport::restartSoundServer());
        QElapsedTimer back;
        back.start();
        tone = std::make_unique<ToneMicrophone>("quillon_mic", 660);
        ASSERT_TRUE(tone->ok());
        player = std::make_unique<Player>();
        player->play(wav, testsupport::env("QUILLON_PULSE_SINK"));
        // real time from the server's return until the mix has each tone
        qint64 micMs = -1, speakerMs = -1;
        testsupport::waitFor([&] {
            const std::vector<float> last = sink.tail(4410);
            if (micMs < 0 && audiotest::tonePower(last, 660, 44100) > 0.001)
                micMs = back.elapsed();
            if (speakerMs < 0 && audiotest::tonePower(last, 1200, 44100) > 0.001)
                speakerMs = back.elapsed();
            return micMs >= 0 && speakerMs >= 0;
        }, 10000);
        printf("[restart] round %d: microphone back after %lld ms, system sound after %lld ms\n",
               round, micMs, speakerMs);
        EXPECT_GE(micMs, 0);
        EXPECT_GE(speakerMs, 0);
        EXPECT_LT(micMs, 3000);
        EXPECT_LT(speakerMs, 3000);
        EXPECT_EQ(testsupport::logCount("[Sonarel] sound server lost device=microphone"), round);
        EXPECT_EQ(testsupport::logCount("[Sonarel] sound server back device=microphone"), round);
        EXPECT_EQ(testsupport::logCount("[Sonarel] sound server lost device=speaker"), round);
        EXPECT_EQ(testsupport::logCount("[Sonarel] sound server back device=speaker"), round);
    }

    // The next show has its sound as well.
    device->InactiveOutput();
    mic->InactiveOutput();
    QTest::qWait(500);
    const size_t live = sink.frames();
    device->ActiveOutput();
    mic->ActiveOutput();
    ASSERT_TRUE(waitFrames(44100 * 2));
    EXPECT_LT(framesUntilTone(sink.all(), live, 660), size_t(4410 * 2));
    EXPECT_LT(framesUntilTone(sink.all(), live, 1200), size_t(4410 * 2));
    mic.reset();
}

namespace {

// Level (dB) of one tone in each second of x from frame `from` on, from its power in
// each tenth of that second: a measure that narrow is ~10 Hz wide, so a tone the
// mix's drift correction pitches up to 0.1% (0.66 Hz at 660 Hz, for 5 s) keeps its
// level, where one over the whole second (1 Hz wide) would lose 7 dB of it.
std::vector<double> toneLevels(const std::vector<float> &x, size_t from, double freq)
{
    constexpr size_t second = 44100, piece = second / 10;
    std::vector<double> out;
    for (size_t at = from; at + second <= x.size(); at += second) {
        double sum = 0;
        for (size_t p = at; p < at + second; p += piece)
            sum += audiotest::tonePower(
                std::vector<float>(x.begin() + long(p), x.begin() + long(p + piece)), freq, 44100);
        out.push_back(10 * std::log10(std::max(1e-12, sum / 10)));
    }
    return out;
}

} // namespace

namespace {

// A steady 660 Hz microphone that can be unplugged and plugged in again: the server's own
// sine source (pulseaudio has one), or a tone played through a remapped source (either).
class SteadyMicrophone
{
public:
    explicit SteadyMicrophone(bool sineSource) : m_sineSource(sineSource)
    {
        if (!sineSource)
            m_tone = std::make_unique<ToneMicrophone>("quillon_mic", 660);
        else
            plugIn();
    }
    ~SteadyMicrophone()
    {
        if (m_sineSource)
            unplug();
    }
    bool ok() const { return m_sineSource ? !m_module.isEmpty() : m_tone->ok(); }
    bool plugIn()
    {
        if (!m_sineSource)
            return m_tone->plugIn();
        m_module = pactl({"load-module", "module-sine-source", "source_name=quillon_mic",
                          "frequency=660", "rate=48000"});
        return !m_module.isEmpty();
    }
    void unplug()
    {
        if (!m_sineSource)
            return m_tone->unplug();
        if (!m_module.isEmpty())
            pactl({"unload-module", m_module});
        m_module.clear();
    }

private:
    bool m_sineSource;
    QString m_module;
    std::unique_ptr<ToneMicrophone> m_tone;
};

} // namespace

// A chosen microphone unplugged and plugged in again while the echo canceller runs on
// the system sound: the canceller learns the new stream afresh, and a steady tone
// comes back as steady as it was, from its first second back on: a tone through a
// remapped source on every server, the server's own sine source where it has one.
TEST_F(SonarelPulse, ReturningMicrophoneKeepsItsLevelWhileTheEchoCancellerRuns)
{
    const bool pipewire = testsupport::env("QUILLON_SOUND_SERVER") == QLatin1String("pipewire");
    for (const bool sineSource : {false, true}) {
        if (sineSource && pipewire)
            continue; // PipeWire's bridge has no module-sine-source
        SCOPED_TRACE(sineSource ? "sine source" : "tone through a remapped source");
        Player system;
        system.play(writeSpeechWav(60), testsupport::env("QUILLON_PULSE_SINK"));
        SteadyMicrophone tone(sineSource);
        ASSERT_TRUE(tone.ok());

        MicEnhancer enhancer(MicEnhanceDebugOptions{});
        enhancer.SetConfig({0, true, 0});
        auto speaker = std::make_unique<Sonarel>(deviceSetting(QString()), Sonarel::Speaker, true, &enhancer);
        auto mic = std::make_unique<Sonarel>(deviceSetting("quillon_mic"), Sonarel::Microphone, true, &enhancer);
        speaker->InitAudioOutputInfo(&engine(), "扬声器");
        mic->InitAudioOutputInfo(&engine(), "麦克风");
        speaker->SetMute(true); // the mix carries the microphone alone
        speaker->ActiveOutput();
        mic->ActiveOutput();
        // the canceller settles on the two streams
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return audiotest::tonePower(sink.tail(4410), 660, 44100) > 0.001; }, 10000));
        ASSERT_TRUE(waitFrames(44100 * 4));
        const size_t settled = sink.frames();
        ASSERT_TRUE(waitFrames(44100 * 6));
        const std::vector<double> before = toneLevels(sink.all(), settled, 660);
        const double level = *std::min_element(before.begin(), before.end());
        ASSERT_GT(level, -30.0);

        tone.unplug();
        ASSERT_TRUE(waitFrames(44100 * 2));
        ASSERT_TRUE(tone.plugIn());
        // from the first 100 ms that has the tone again, each second as loud as before
        const size_t plugged = sink.frames();
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return framesUntilTone(sink.all(), plugged, 660) != SIZE_MAX; }, 10000));
        const size_t back = plugged + framesUntilTone(sink.all(), plugged, 660);
        ASSERT_TRUE(waitFrames(44100 * 8));
        ASSERT_TRUE(waitFrames(44100 * 8));
        const std::vector<double> after = toneLevels(sink.all(), back, 660);
        QStringList text[2];
        for (double v : before)
            text[0] << QString::number(v, 'f', 1);
        for (double v : after)
            text[1] << QString::number(v, 'f', 1);
        printf("%s: tone before the unplug %s dB, after its return (%.1f s after the plug) %s dB\n",
               sineSource ? "sine source" : "remapped tone", qPrintable(text[0].join(' ')),
               double(back - plugged) / 44100, qPrintable(text[1].join(' ')));
        for (double v : before)
            EXPECT_LT(std::fabs(v - level), 3.0) << "not steady before the unplug";
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_LT(std::fabs(after[i] - level), 3.0) << "cut " << i << " s after the return";
        mic.reset();
        speaker.reset();
    }
}
