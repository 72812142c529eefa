// The echo canceller on a real echo path through the sound server: what the speaker
// plays (the studio's captured sink) comes back to the microphone later by a delay
// counted in samples (quillon_echo_path), and the enhanced microphone in the mix has
// it reduced, whatever the delay a USB or Bluetooth speaker brings.
#include "core/CAudioIOManager.h"

#include "platform/sonarel/AudioCapture.h"
#include "platform/sonarel/MicEnhancer.h"
#include "platform/sonarel/Sonarel.h"

#include "AudioTestTools.h"
#include "SonarelTestTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace sonareltest;

namespace {

// A device captured as it is, its first channel laid out on the capture times.
class Recording
{
public:
    static constexpr uint32_t kRate = 48000;
    Recording(const QString &id, bool speaker) : m_capture(AudioCapture::create(id, speaker)) {}
    ~Recording() { m_capture->stop(); }
    bool start()
    {
        return m_capture->start([this](const float *s, uint32_t frames, uint32_t channels,
                                       uint32_t rate, uint64_t ts) {
            if (rate != kRate || !ts)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (uint32_t i = 0; i < frames; ++i)
                m_samples.push_back({ts + uint64_t(i) * 1000000000ULL / rate, s[i * channels]});
        });
    }
    // The first channel from `fromNs` on, one sample per 1/48000 s, by capture time.
    std::vector<float> from(uint64_t fromNs, size_t count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<float> out(count, 0.0f);
        for (const auto &s : m_samples) {
            if (s.first < fromNs)
                continue;
            const uint64_t at = (s.first - fromNs) * kRate / 1000000000ULL;
            if (at < count)
                out[at] = s.second;
        }
        return out;
    }
    uint64_t lastNs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples.empty() ? 0 : m_samples.back().first;
    }

private:
    std::unique_ptr<AudioCapture> m_capture;
    std::mutex m_mutex;
    std::vector<std::pair<uint64_t, float>> m_samples;
};

double power(const std::vector<float> &x)
{
    double sum = 0;
    for (float v : x)
        sum += double(v) * v;
    return x.empty() ? 0 : sum / double(x.size());
}

// Where, by the capture times, the microphone hears the speaker: the lag (ms) that
// best matches the last second of the microphone with the speaker before it.
double echoDelayMs(Recording &speaker, Recording &mic)
{
    constexpr uint32_t rate = Recording::kRate;
    constexpr int maxLag = rate * 400 / 1000, minLag = -int(rate) * 50 / 1000;
    const uint64_t end = std::min(speaker.lastNs(), mic.lastNs()) - 200000000ULL;
    const uint64_t micFrom = end - 1000000000ULL;
    const uint64_t refFrom = micFrom - uint64_t(maxLag) * 1000000000ULL / rate;
    const std::vector<float> m = mic.from(micFrom, rate);
    const std::vector<float> r = speaker.from(refFrom, size_t(rate + maxLag - minLag));
    int best = 0;
    double bestScore = -1;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        double score = 0;
        const float *ref = r.data() + (maxLag - lag);
        for (uint32_t i = 0; i < rate; ++i)
            score += double(m[i]) * ref[i];
        if (score > bestScore)
            bestScore = score, best = lag;
    }
    return best * 1000.0 / rate;
}

class EchoPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(testsupport::env("PULSE_SERVER").isEmpty());
        ASSERT_TRUE(openMix(&mix));
        // the microphone: the monitor of a null sink the echo plays into
        modules << pactl({"load-module", "module-null-sink", "sink_name=quillon_echo",
                            "rate=48000"});
        modules << pactl({"load-module", "module-remap-source", "source_name=quillon_room",
                            "master=quillon_echo.monitor"});
        for (const QString &m : modules)
            ASSERT_FALSE(m.isEmpty());
        path.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        path.start(QCoreApplication::applicationDirPath() + "/quillon_echo_path",
                   {testsupport::env("QUILLON_PULSE_SINK") + ".monitor", "quillon_echo", "0.5"});
        ASSERT_TRUE(path.waitForReadyRead(10000));
        ASSERT_EQ(path.readLine().trimmed(), QByteArray("ready"));
    }
    void TearDown() override
    {
        path.closeWriteChannel();
        if (!path.waitForFinished(3000))
            path.kill();
        path.waitForFinished(3000);
        engine().OutputDisconnect(0, Sink::onMix, &mix);
        engine().Close();
        for (auto it = modules.rbegin(); it != modules.rend(); ++it)
            pactl({"unload-module", *it});
    }
    void setDelay(int ms)
    {
        path.write(QByteArray::number(ms) + "\n");
        path.waitForBytesWritten(1000);
    }
    bool waitFrames(size_t more)
    {
        const size_t target = mix.frames() + more;
        return testsupport::waitFor([&] { return mix.frames() >= target; }, 30000);
    }

    struct Row
    {
        double delayMs;   // where the echo came back, by the capture times
        double levelDb;   // the microphone in the mix against the microphone itself
    };
    // The speaker and the microphone through an enhancer, the echo canceller on or
    // off, for `seconds`; the level is that of the last 5 s. Only the enhanced
    // microphone plays in the mix (the speaker is muted there).
    Row run(bool cancel, int seconds)
    {
        QProcess player;
        player.start("paplay", {"--device=" + testsupport::env("QUILLON_PULSE_SINK"),
                                writeSpeechWav(seconds + 5, uint32_t(seconds * 7 + cancel))});
        player.waitForStarted(5000);
        Recording speakerSound(QString(), true), micSound("quillon_room", false);
        EXPECT_TRUE(speakerSound.start());
        EXPECT_TRUE(micSound.start());
        MicEnhancer enhancer(MicEnhanceDebugOptions{});
        enhancer.SetConfig({0, cancel, 0});
        Sonarel speaker(deviceSetting(QString()), Sonarel::Speaker, true, &enhancer);
        Sonarel mic(deviceSetting("quillon_room"), Sonarel::Microphone, true, &enhancer);
        speaker.InitAudioOutputInfo(&engine(), "扬声器");
        mic.InitAudioOutputInfo(&engine(), "麦克风");
        speaker.SetMute(true);
        speaker.ActiveOutput();
        mic.ActiveOutput();
        Row row{0, 0};
        if (!waitFrames(size_t(44100) * seconds))
            return row;
        const std::vector<float> out = mix.tail(44100 * 5);
        const uint64_t micEnd = micSound.lastNs();
        const double in = power(micSound.from(micEnd - 5000000000ULL, Recording::kRate * 5));
        row.delayMs = echoDelayMs(speakerSound, micSound);
        row.levelDb = 10 * std::log10(std::max(power(out), 1e-12) / std::max(in, 1e-12));
        player.kill();
        player.waitForFinished(3000);
        return row;
    }

    Sink mix;
    QProcess path;
    QStringList modules;
};

} // namespace

// The room brings the speaker back at every delay from 20 to 200 ms (the echo path
// adds what the server holds to the delay asked, measured per row): the canceller
// reduces it by 15 dB at least, against the same path with it off.
TEST_F(EchoPath, EchoIsReducedWhereverItComesBackFrom20To200Ms)
{
    // what the path adds of its own, and the microphone's level in the mix without
    // the canceller
    setDelay(0);
    const Row plain = run(false, 6);
    printf("echo path: %.1f ms of its own, microphone in the mix %.1f dB\n", plain.delayMs,
           plain.levelDb);
    fflush(stdout);
    ASSERT_GE(plain.delayMs, 0.0);
    // pulseaudio's path adds some 10 ms; PipeWire's bridge a quantum or two more
    ASSERT_LE(plain.delayMs, 60.0);
    ASSERT_GT(plain.levelDb, -3.0);

    std::vector<double> measured;
    for (const int wantMs : {20, 40, 60, 80, 100, 120, 150, 200}) {
        setDelay(std::max(0, wantMs - int(std::lround(plain.delayMs))));
        const Row row = run(true, 25);
        const double reduction = plain.levelDb - row.levelDb;
        printf("echo asked %3d ms, came back %6.1f ms later: reduced by %.1f dB\n", wantMs,
               row.delayMs, reduction);
        fflush(stdout);
        measured.push_back(row.delayMs);
        EXPECT_GE(reduction, 15.0) << "echo " << row.delayMs << " ms after the speaker played";
    }
    // the rows reach from 20 ms (or where the path starts) to 200 ms; the path's own
    // delay moves by a quantum or two between runs on PipeWire (34 to 43 ms seen), at
    // either end of the range
    constexpr double kPathWanderMs = 12;
    EXPECT_LE(*std::min_element(measured.begin(), measured.end()),
              std::max(25.0, plain.delayMs + kPathWanderMs));
    EXPECT_GE(*std::max_element(measured.begin(), measured.end()), 200.0 - kPathWanderMs);
}
