#include "core/CAudioIOManager.h"

#include "core/AudioSourceInfo.h"

#include "platform/sonarel/Sonarel.h"

#include "AudioTestTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>

#include "platform/utility/PerfCounter.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <mutex>
#include <vector>

namespace {

CAudioIOManager &engine()
{
    return Singleton<CAudioIOManager>::GetInstance();
}

AudioOutputInfo engineInfo(bool meter = false)
{
    AudioOutputInfo info;
    info.speakers = SpeakerLayout::Stereo;
    info.format = AudioFormat::FloatPlanar;
    info.samples_per_sec = 44100;
    info.level_meter = meter;
    return info;
}

// Collects what one output receives.
struct Sink
{
    std::mutex mutex;
    std::vector<float> left;  // channel 0 as float, whatever the format
    std::vector<uint64_t> timestamps;
    std::vector<uint32_t> frames;
    AudioFormat format = AudioFormat::Unknown;
    size_t calls = 0;

    static void onMix(void *param, size_t, OriginAudioData *d)
    {
        auto *s = static_cast<Sink *>(param);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->calls++;
        s->format = d->format;
        s->timestamps.push_back(d->timestamp);
        s->frames.push_back(d->frames);
        for (uint32_t i = 0; i < d->frames; ++i) {
            if (d->format == AudioFormat::S16)
                s->left.push_back(reinterpret_cast<const int16_t *>(d->data[0])[i * 2] / 32768.f);
            else
                s->left.push_back(reinterpret_cast<const float *>(d->data[0])[i]);
        }
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

std::unique_ptr<Sonarel> virtualDevice(const QString &id, const QString &name)
{
    AudioBasicSetting setting;
    setting.isDefault = false;
    setting.id = id;
    auto dev = std::make_unique<Sonarel>(setting, Sonarel::Microphone, true, nullptr);
    dev->InitAudioOutputInfo(&engine(), name);
    dev->ActiveOutput();
    return dev;
}

const AudioConvertInfo kS16{SpeakerLayout::Stereo, AudioFormat::S16, 44100, 0, false};

// Hands the engine one block of a source, the same samples on both channels, captured
// at stamp.
void pushStereo(AudioSourceInfo *src, std::vector<float> &samples, uint32_t rate,
                uint64_t stamp)
{
    AudioSourceBlock d;
    d.data[0] = d.data[1] = reinterpret_cast<uint8_t *>(samples.data());
    d.frames = uint32_t(samples.size());
    d.timestampNs = stamp;
    d.speakers = SpeakerLayout::Stereo;
    d.format = engineInfo().format;
    d.samples_per_sec = rate;
    core::AudioSourceOutputData(src, &engine(), d);
}

// The times on the mix's stamps (s) at which a beep starts: sound after at least a
// fifth of a second of quiet.
std::vector<double> beepStarts(const Sink &sink)
{
    const double out = engineInfo().samples_per_sec;
    std::vector<double> starts;
    size_t quiet = 0, at = 0;
    for (size_t k = 0; k < sink.frames.size(); ++k)
        for (uint32_t i = 0; i < sink.frames[k]; ++i, ++at) {
            const float v = std::fabs(sink.left[at]);
            if (v > 0.05f && quiet > out / 5)
                starts.push_back(double(sink.timestamps[k]) / 1e3 + i / out); // stamps in ms
            quiet = v <= 0.05f ? quiet + 1 : 0;
        }
    return starts;
}

} // namespace

TEST(AudioEngine, OpenRefusesInvalidFormats)
{
    struct Case { int speakers, format; uint32_t rate; };
    const Case cases[] = {{2, 0, 44100}, {2, 8, 0}, {0, 8, 44100}, {-1, 8, 44100}};
    for (const Case &c : cases) {
        AudioOutputInfo info = engineInfo();
        info.speakers = SpeakerLayout(c.speakers);
        info.format = AudioFormat(c.format);
        info.samples_per_sec = c.rate;
        EXPECT_EQ(engine().Open(info), AUDIO_OUTPUT_INVALIDPARAM);
        EXPECT_EQ(engine().GetSampleRate(), 0u);
    }
    Sink sink;
    EXPECT_FALSE(engine().OutputConnect(0, nullptr, Sink::onMix, &sink));
    engine().OutputDisconnect(0, Sink::onMix, &sink);
    engine().Close();
}

TEST(AudioEngine, OutputsGetTheirFormatAndStopTogether)
{
    ASSERT_EQ(engine().Open(engineInfo()), AUDIO_OUTPUT_SUCCESS);
    EXPECT_EQ(engine().GetPlanes(), 2u);
    EXPECT_EQ(engine().GetBlockSize(), 4u);
    Sink s16, planar, other;
    EXPECT_FALSE(engine().OutputConnect(6, nullptr, Sink::onMix, &planar));
    ASSERT_TRUE(engine().OutputConnect(0, &kS16, Sink::onMix, &s16));
    EXPECT_FALSE(engine().OutputConnect(0, &kS16, Sink::onMix, &s16));
    ASSERT_TRUE(engine().OutputConnect(1, &kS16, Sink::onMix, &s16)); // same pair, other mix
    ASSERT_TRUE(engine().OutputConnect(0, nullptr, Sink::onMix, &planar));
    ASSERT_TRUE(testsupport::waitFor([&] { return planar.count() >= 10 && s16.count() >= 20; }));

    engine().OutputDisconnect(0, Sink::onMix, &planar);
    // The stop waited for the audio thread: nothing arrives any more, for any output.
    const size_t after = s16.count();
    QTest::qWait(100);
    EXPECT_EQ(s16.count(), after);
    EXPECT_EQ(s16.format, AudioFormat::S16);
    EXPECT_EQ(planar.format, AudioFormat::FloatPlanar);
    for (uint32_t f : planar.frames)
        EXPECT_EQ(f, 1024u);
    const uint64_t nowMs = PerfCounter::nanoSeconds() / 1000000;
    EXPECT_LE(planar.timestamps.back(), nowMs);
    EXPECT_GT(planar.timestamps.back() + 5000, nowMs); // milliseconds, not nanoseconds

    ASSERT_TRUE(engine().OutputConnect(2, nullptr, Sink::onMix, &other));
    ASSERT_TRUE(testsupport::waitFor([&] { return s16.count() > after + 4; }));
    engine().Close();
    engine().Close();
    EXPECT_EQ(engine().GetSampleRate(), 0u);
}

TEST(AudioEngine, SourcesAtTwoRatesMixIntoOneStreamWithBothTones)
{
    ASSERT_EQ(engine().Open(engineInfo(true)), AUDIO_OUTPUT_SUCCESS);
    auto a = virtualDevice("virtual:sine:440?rate=44100&block=441", "a");
    auto b = virtualDevice("virtual:sine:1000?rate=48000&block=480", "b");
    Sink sink;
    ASSERT_TRUE(engine().OutputConnect(0, &kS16, Sink::onMix, &sink));
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.count() >= 150; }));
    engine().OutputDisconnect(0, Sink::onMix, &sink);
    a.reset();
    b.reset();
    engine().Close();

    // Skip the start-up cushion, then look at 2 s of steady output.
    std::vector<float> steady(sink.left.begin() + 44100, sink.left.begin() + 3 * 44100);
    const double p440 = audiotest::tonePower(steady, 440, 44100);
    const double p1000 = audiotest::tonePower(steady, 1000, 44100);
    const double p700 = audiotest::tonePower(steady, 700, 44100);
    EXPECT_GT(p440, 0.005);
    EXPECT_GT(p1000, 0.005);
    EXPECT_LT(p700, p440 / 100);
    EXPECT_LT(audiotest::longestSilence(steady), 8u);
}

// Two devices that hand their sound over in blocks of 10 and of 100 ms queue it for
// different times before it is mixed; each beeps once a second, one on the whole
// second of the capture clock and the other half a second later. On the times the
// mix is stamped with, every beep starts where it was captured: the one stamp of the
// mix fits the sound of both.
TEST(AudioEngine, EachSourceSoundsAtItsOwnCaptureTimeInTheMix)
{
    ASSERT_EQ(engine().Open(engineInfo()), AUDIO_OUTPUT_SUCCESS);
    constexpr uint32_t rate = 48000;
    auto beepAt = [](double at) {
        std::vector<float> second(rate, 0.0f);
        for (uint32_t i = 0; i < rate / 20; ++i)
            second[uint32_t(at * rate) + i] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * i / rate));
        return second;
    };
    const QString dir = testsupport::scratchDir();
    const QString whole = audiotest::writeWav(dir + "/whole.wav", rate, beepAt(0.0));
    const QString half = audiotest::writeWav(dir + "/half.wav", rate, beepAt(0.5));
    auto small = virtualDevice("virtual:wav:" + whole + "?block=480&align=1", "small");
    auto large = virtualDevice("virtual:wav:" + half + "?block=4800&align=1", "large");
    Sink sink;
    ASSERT_TRUE(engine().OutputConnect(0, &kS16, Sink::onMix, &sink));
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.count() >= 400; }, 30000));
    engine().OutputDisconnect(0, Sink::onMix, &sink);
    small.reset();
    large.reset();
    engine().Close();

    // where each beep starts, on the mix's stamps, against the nearest half second
    std::vector<double> offsetsMs;
    for (double t : beepStarts(sink))
        offsetsMs.push_back((t - std::round(t * 2) / 2) * 1000.0);
    ASSERT_GE(offsetsMs.size(), 10u);
    // the first second is the sources settling; the stamps are whole milliseconds
    for (size_t i = 2; i < offsetsMs.size(); ++i)
        EXPECT_LE(std::fabs(offsetsMs[i]), 2.0) << "beep " << i << " starts " << offsetsMs[i]
                                                << " ms off its capture time";
}

// Two devices handed over on one clock in blocks of a millisecond, the first held
// 40 ms before it is passed on, the second 10 ms and, after a gap of 300 ms in its
// sound (a stall), 40 ms like the first (its hold rose with the stall). The second
// beeps at every whole second of its capture time. Brought back to the mix's delay
// after the gap, it must stay at its capture time: not be steered back to the fill
// it had while it was held less.
TEST(AudioEngine, ASourceWhoseHoldRoseOverAGapStaysAtItsCaptureTime)
{
    ASSERT_EQ(engine().Open(engineInfo()), AUDIO_OUTPUT_SUCCESS);
    constexpr uint32_t rate = 48000;
    constexpr uint32_t block = rate / 1000;
    constexpr uint64_t ms = 1000000ULL;
    AudioSourceInfo steady, beeping;
    steady.name = QStringLiteral("steady");
    beeping.name = QStringLiteral("beeping");
    for (AudioSourceInfo *src : {&steady, &beeping}) {
        src->resync = true;
        engine().AddSourceInfo(src);
    }
    Sink sink;
    ASSERT_TRUE(engine().OutputConnect(0, &kS16, Sink::onMix, &sink));

    // capture times start on a whole second; block k is captured at t0 + k ms
    const uint64_t t0 = (PerfCounter::nanoSeconds() / 1000000000ULL + 1) * 1000000000ULL;
    const uint64_t gapFrom = t0 + 10000 * ms, gapTo = gapFrom + 300 * ms;
    constexpr int seconds = 45;
    std::atomic_bool stop{false};
    std::thread feeder([&] {
        std::vector<float> silence(block, 0.0f), sound(block);
        for (uint64_t k = 0; !stop && k < uint64_t(seconds) * 1000; ++k) {
            const uint64_t captured = t0 + k * ms;
            // both handed over at the end of the block plus their hold, on one clock
            PerfCounter::sleepToNanoSeconds(captured + ms + 40 * ms);
            auto push = [&](AudioSourceInfo *src, std::vector<float> &samples, uint64_t stamp) {
                pushStereo(src, samples, rate, stamp);
            };
            push(&steady, silence, captured);
            // the second is held 10 ms before the gap: what it captured 30 ms later
            const uint64_t own = captured < gapFrom ? captured + 30 * ms : captured;
            if (own >= gapFrom && own < gapTo)
                continue;
            for (uint32_t i = 0; i < block; ++i) {
                const uint64_t at = (own - t0) / ms * ms + uint64_t(i) * 1000000000ULL / rate;
                sound[i] = at % 1000000000ULL < 50 * ms
                    ? 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(at) / 1e9))
                    : 0.0f;
            }
            push(&beeping, sound, own);
        }
    });
    feeder.join();
    stop = true;
    engine().OutputDisconnect(0, Sink::onMix, &sink);
    for (AudioSourceInfo *src : {&steady, &beeping})
        engine().RemoveSourceInfo(src);
    engine().Close();

    // where each beep starts on the mix's stamps, against its whole second
    struct Onset
    {
        double at, offsetMs;
    };
    std::vector<Onset> onsets;
    for (double t : beepStarts(sink)) {
        t -= double(t0) / 1e9;
        onsets.push_back({t, (t - std::round(t)) * 1000.0});
    }
    size_t after = 0;
    double worst = 0;
    for (const Onset &o : onsets) {
        if (o.at < 2.5 || (o.at > 9.5 && o.at < 11.5))
            continue; // settling after the start and the gap
        after += o.at > 11.5;
        if (o.at > 11.5 && std::fabs(o.offsetMs) > std::fabs(worst))
            worst = o.offsetMs;
        EXPECT_LE(std::fabs(o.offsetMs), 3.0)
            << "the beep at " << o.at << " s starts " << o.offsetMs << " ms off its capture time";
    }
    printf("[engine] after the gap: %zu beeps, the worst %.1f ms off\n", after, worst);
    EXPECT_GE(after, size_t(seconds - 15));
}

// No source plays in the mix's first second, so the mix goes out before its delay is
// known; a source that then joins, 200 ms behind, must not take the stamps back.
TEST(AudioEngine, TheMixStampsNeverStepBackWhenTheFirstSourceJoinsLate)
{
    ASSERT_EQ(engine().Open(engineInfo()), AUDIO_OUTPUT_SUCCESS);
    constexpr uint32_t rate = 48000;
    constexpr uint32_t block = rate / 1000;
    constexpr uint64_t ms = 1000000ULL;
    AudioSourceInfo late;
    late.name = QStringLiteral("late");
    late.resync = true;
    engine().AddSourceInfo(&late);
    Sink sink;
    ASSERT_TRUE(engine().OutputConnect(0, &kS16, Sink::onMix, &sink));

    const uint64_t t0 = PerfCounter::nanoSeconds() + 1500 * ms;
    std::vector<float> tone(block);
    for (uint32_t i = 0; i < block; ++i)
        tone[i] = 0.3f * float(std::sin(2 * M_PI * 1000.0 * i / rate));
    for (uint64_t k = 0; k < 2500; ++k) {
        const uint64_t captured = t0 + k * ms;
        PerfCounter::sleepToNanoSeconds(captured + ms + 200 * ms);
        pushStereo(&late, tone, rate, captured);
    }
    engine().OutputDisconnect(0, Sink::onMix, &sink);
    engine().RemoveSourceInfo(&late);
    engine().Close();

    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_GT(sink.timestamps.size(), size_t(100));
    EXPECT_GT(audiotest::tonePower(sink.left, 1000.0, engineInfo().samples_per_sec), 0.001)
        << "the late source was mixed";
    for (size_t k = 1; k < sink.timestamps.size(); ++k)
        ASSERT_GE(sink.timestamps[k], sink.timestamps[k - 1])
            << "the stamps stepped back at mix " << k << " of " << sink.timestamps.size();
}

TEST(AudioEngine, SkewedSourceStaysBoundedAndIsCompensated)
{
    const QString log = audiotest::startLiveLog();
    ASSERT_EQ(engine().Open(engineInfo()), AUDIO_OUTPUT_SUCCESS);
    auto fast = virtualDevice("virtual:sine:500?rate=44100&block=441&ppm=1000", "fast");
    Sink sink;
    ASSERT_TRUE(engine().OutputConnect(0, &kS16, Sink::onMix, &sink));
    // Report windows of 10 s each, until one shows a correction: the first drift window
    // learns the fill the source settled at, later ones steer back to it. A busy machine
    // that makes the source run dry restarts the measurement, so there is no fixed count.
    const QRegularExpression corrected("source='fast', .*comp_frames=-[1-9]");
    ASSERT_TRUE(testsupport::waitFor([&] {
        const QString text = audiotest::readLog(log);
        return text.contains(corrected)
            || text.count("[AudioMonitor][Source] source='fast'") >= 8;
    }, 100000));
    engine().OutputDisconnect(0, Sink::onMix, &sink);
    fast.reset();
    engine().Close();

    const QString text = audiotest::readLog(log);
    QRegularExpression re("source='fast', fifo_min_frames=(\\d+), fifo_max_frames=(\\d+), "
                          "underruns=(\\d+), overflow_drops=(\\d+), comp_frames=(-?\\d+)");
    auto it = re.globalMatch(text);
    int reports = 0;
    long long compTotal = 0;
    while (it.hasNext()) {
        const auto m = it.next();
        ++reports;
        // A report in which the source ran dry (a busy machine held it back) holds the
        // refill after it, not the steady fill.
        if (m.captured(3).toInt() == 0)
            EXPECT_LT(m.captured(2).toULongLong(), 4u * 1024) << m.captured(0).toStdString();
        EXPECT_EQ(m.captured(4).toInt(), 0);
        compTotal += m.captured(5).toLongLong();
    }
    EXPECT_GE(reports, 2);
    EXPECT_LT(compTotal, 0) << "a fast source is slowed down:\n" << text.toStdString();
    EXPECT_TRUE(text.contains("[AudioMonitor][Mix] rounds="));
    EXPECT_TRUE(text.contains("OutputDisconnected"));
    LogWrapper::Uninit();
}
