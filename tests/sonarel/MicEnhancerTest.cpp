#include "platform/sonarel/MicEnhancer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

namespace {

double power(const std::vector<float> &x, size_t from)
{
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return sum / double(x.size() - from);
}

} // namespace

TEST(MicEnhancer, StatusFollowsConfigOptionsAndReference)
{
    struct Case { MicEnhanceConfig config; bool noAvx2; bool reference; MicEnhanceStatus want; };
    const Case cases[] = {
        {{0, false, 0}, false, false, {0, 0, 0, 0}},
        {{1, true, 5}, false, false, {2, 4, 2, 0}},  // no reference yet: echo cancelling waits
        {{3, true, 2}, false, true, {2, 2, 2, 0}},
        {{2, false, 0}, true, false, {3, 0, 0, 1}},  // noise suppression needs AVX2
    };
    for (const Case &c : cases) {
        MicEnhanceDebugOptions options;
        options.forceNoAvx2 = c.noAvx2;
        MicEnhancer enhancer(options);
        std::atomic<int> calls{0};
        enhancer.SetStatusCallback([&] { ++calls; });
        enhancer.SetConfig(c.config);
        if (c.reference)
            enhancer.SetReferenceDevice("扬声器");
        const MicEnhanceStatus s = enhancer.Status();
        EXPECT_EQ(s.noiseState, c.want.noiseState);
        EXPECT_EQ(s.aecState, c.want.aecState);
        EXPECT_EQ(s.agcState, c.want.agcState);
        EXPECT_EQ(s.reason, c.want.reason);
        EXPECT_GE(calls.load(), 1);
        EXPECT_EQ(enhancer.ReferenceDevice(), c.reference ? "扬声器" : "");
    }
}

TEST(MicEnhancer, SuppressesNoiseInWholeChunksAndPassesOtherRates)
{
    MicEnhancer enhancer(MicEnhanceDebugOptions{});
    enhancer.SetConfig({3, false, 0});
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> in(48000 * 2 * 3); // 3 s stereo
    for (float &v : in)
        v = noise(rng);

    std::vector<float> out, chunk;
    for (size_t pos = 0; pos < in.size(); pos += 333 * 2) {
        const uint32_t frames = uint32_t(std::min<size_t>(333, (in.size() - pos) / 2));
        enhancer.ProcessCapture(in.data() + pos, frames, 2, 48000, &chunk);
        EXPECT_EQ(chunk.size() % (480 * 2), 0u);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    ASSERT_GE(out.size(), in.size() - 480 * 2);
    EXPECT_LT(power(out, out.size() / 2), power(in, in.size() / 2) / 4);

    std::vector<float> odd(441 * 2, 0.25f);
    enhancer.ProcessCapture(odd.data(), 441, 2, 44100, &chunk);
    EXPECT_EQ(chunk, odd);
}

namespace {

// Reduction (dB) of a plain echo of the reference over the last 5 of 10 s, with the
// reference handed over `leadMs` ahead of the microphone (two devices whose delays
// differ), stamped with capture times or not; the microphone hears the speaker
// `echoMs` after it played (the room, and a speaker that plays later than it says).
double echoReduction(int leadMs, bool stamped, int echoMs = 0)
{
    MicEnhancer enhancer(MicEnhanceDebugOptions{});
    enhancer.SetConfig({0, true, 0});
    enhancer.SetReferenceDevice("扬声器");
    constexpr uint32_t rate = 48000, chunk = 480;
    const uint32_t total = rate * 20;
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> ref(total);
    for (uint32_t i = 0; i < total; ++i) // noise that swells and fades like speech
        ref[i] = noise(rng) * float(0.5 + 0.5 * std::sin(2 * M_PI * 4 * i / rate));
    const uint64_t t0 = 1000000000ULL;
    auto stamp = [&](uint32_t frame) { return stamped ? t0 + uint64_t(frame) * 1000000000ULL / rate : 0; };
    const uint32_t lead = uint32_t(leadMs) * rate / 1000;
    const uint32_t echo = uint32_t(echoMs) * rate / 1000;
    uint32_t fed = 0;
    double in = 0, out = 0;
    std::vector<float> mic(chunk), processed;
    for (uint32_t k = 0; k + chunk <= total - lead; k += chunk) {
        while (fed < k + lead + chunk) {
            enhancer.AnalyzeReference(ref.data() + fed, chunk, 1, rate, stamp(fed));
            fed += chunk;
        }
        // the microphone hears the speaker, half as loud
        for (uint32_t i = 0; i < chunk; ++i)
            mic[i] = k + i >= echo ? 0.5f * ref[k + i - echo] : 0.0f;
        enhancer.ProcessCapture(mic.data(), chunk, 1, rate, &processed, stamp(k));
        if (k > total - rate * 5) {
            for (float v : mic)
                in += double(v) * v;
            for (float v : processed)
                out += double(v) * v;
        }
    }
    return 10 * std::log10(in / std::max(out, 1e-12));
}

} // namespace

TEST(MicEnhancer, EchoIsCancelledAtTheDelayTheCaptureTimesGive)
{
    const double stamped = echoReduction(100, true);
    const double unstamped = echoReduction(100, false);
    printf("echo reduction with times %.1f dB, without %.1f dB\n", stamped, unstamped);
    EXPECT_GE(stamped, 15.0);
}

// USB and Bluetooth speakers play 80 to 200 ms after they take the sound: the
// canceller finds the echo wherever it lies in that range, the device times being only
// where it starts looking.
TEST(MicEnhancer, EchoIsCancelledWhereverItComesBackUpTo200Ms)
{
    for (const int echoMs : {20, 40, 60, 80, 100, 120, 150, 200}) {
        const double reduction = echoReduction(30, true, echoMs);
        printf("echo %3d ms later: reduced by %.1f dB\n", echoMs, reduction);
        EXPECT_GE(reduction, 15.0) << "echo " << echoMs << " ms after the speaker played";
    }
}

// A tone that starts once a second, through the enhancer in blocks of 5 ms: where it
// starts on the way out, on the times the enhancer's result gives the output, is where
// it started on the way in, whatever is switched on (the noise suppressor's window
// passes the sound on 6 ms later, the band split 1 ms, the echo canceller 7 ms once it
// has a reference), with a reference or without.
TEST(MicEnhancer, ProcessedSoundKeepsItsCaptureTime)
{
    const MicEnhanceConfig configs[] = {{1, true, 5}, {3, false, 0}, {0, true, 0}, {0, false, 5}};
    constexpr uint32_t rate = 48000, block = 240;
    constexpr uint64_t t0 = 1000000000ULL;
    for (const MicEnhanceConfig &config : configs)
        for (const bool reference : {false, true}) {
            MicEnhancer enhancer(MicEnhanceDebugOptions{});
            enhancer.SetConfig(config);
            if (reference)
                enhancer.SetReferenceDevice("扬声器");
            std::vector<float> in(size_t(rate) * 4 * 2);
            std::mt19937 rng(7);
            std::normal_distribution<float> noise(0.0f, 0.001f);
            for (float &v : in)
                v = noise(rng);
            for (uint32_t s = 1; s < 4; ++s)
                for (uint32_t i = 0; i < rate / 10; ++i)
                    in[(s * rate + i) * 2] = in[(s * rate + i) * 2 + 1] =
                        0.5f * float(std::sin(2 * M_PI * 3000.0 * i / rate));
            // each output sample with the capture time the enhancer gives it
            std::vector<std::pair<uint64_t, float>> out;
            std::vector<float> chunk;
            const std::vector<float> silence(size_t(block) * 2, 0.0f);
            for (uint32_t pos = 0; pos + block <= in.size() / 2; pos += block) {
                const uint64_t stamp = t0 + uint64_t(pos) * 1000000000ULL / rate;
                if (reference)
                    enhancer.AnalyzeReference(silence.data(), block, 2, rate, stamp);
                const uint32_t lead = enhancer.ProcessCapture(in.data() + size_t(pos) * 2, block,
                                                              2, rate, &chunk, stamp);
                const uint64_t first = stamp - uint64_t(lead) * 1000000000ULL / rate;
                for (size_t i = 0; i < chunk.size() / 2; ++i)
                    out.push_back({first + i * 1000000000ULL / rate, chunk[i * 2]});
            }
            for (uint32_t s = 1; s < 4; ++s) {
                const uint64_t from = t0 + uint64_t(s) * 1000000000ULL - 100000000ULL;
                const uint64_t to = from + 200000000ULL;
                float peak = 0;
                for (const auto &o : out)
                    if (o.first >= from && o.first < to)
                        peak = std::max(peak, std::fabs(o.second));
                ASSERT_GT(peak, 0.1f);
                uint64_t at = 0;
                for (const auto &o : out)
                    if (o.first >= from && o.first < to && std::fabs(o.second) >= peak / 2) {
                        at = o.first;
                        break;
                    }
                const double offsetMs =
                    (double(at) - double(t0 + uint64_t(s) * 1000000000ULL)) / 1e6;
                EXPECT_LE(std::fabs(offsetMs), 0.5)
                    << "noise=" << config.noise << " aec=" << config.aec << " agc="
                    << config.agcLevel << " reference=" << reference << " tone " << s
                    << " starts " << offsetMs << " ms off its capture time";
            }
        }
}

namespace {

// Per-second level (dB) of a steady 660 Hz microphone that hears no echo of the
// speech-like system sound, through the canceller, 30 s long. At 10 s the microphone
// goes away and its stream opens again (the enhancer is reset) after `firstChunks`
// chunks of it; its sound then stops for `gapMs` while the speaker's goes on, as a
// device's first sound does that the server hands over late.
std::vector<double> returningToneLevels(int firstChunks, int gapMs)
{
    MicEnhancer enhancer(MicEnhanceDebugOptions{});
    enhancer.SetConfig({0, true, 0});
    enhancer.SetReferenceDevice("扬声器");
    constexpr uint32_t rate = 48000, chunk = 480;
    const uint32_t total = rate * 30;
    std::vector<float> ref(total * 2), mic(total * 2); // stereo, as the devices give
    uint32_t seed = 5;
    for (uint32_t i = 0; i < total; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float white = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        ref[2 * i] = ref[2 * i + 1] =
            0.3f * white * float(0.5 + 0.5 * std::sin(2 * M_PI * 3 * i / rate));
        mic[2 * i] = mic[2 * i + 1] = 0.14f * float(std::sin(2 * M_PI * 660.0 * i / rate));
    }
    const uint64_t t0 = 1000000000ULL;
    auto stamp = [&](uint32_t frame) { return t0 + uint64_t(frame) * 1000000000ULL / rate; };
    const uint32_t resetAt = rate * 10, gapFrom = resetAt + uint32_t(firstChunks) * chunk;
    const uint32_t gapTo = gapFrom + uint32_t(gapMs) * rate / 1000;
    std::vector<float> out, processed;
    for (uint32_t k = 0; k + chunk <= total; k += chunk) {
        if (k == resetAt)
            enhancer.Reset();
        enhancer.AnalyzeReference(ref.data() + size_t(k) * 2, chunk, 2, rate, stamp(k));
        if (k >= gapFrom && k < gapTo)
            continue;
        enhancer.ProcessCapture(mic.data() + size_t(k) * 2, chunk, 2, rate, &processed, stamp(k));
        for (size_t i = 0; i < processed.size(); i += 2)
            out.push_back(processed[i]);
    }
    std::vector<double> levels;
    for (size_t at = 0; at + rate <= out.size(); at += rate) {
        double sum = 0;
        for (size_t i = at; i < at + rate; ++i)
            sum += double(out[i]) * out[i];
        levels.push_back(10 * std::log10(std::max(1e-12, sum / rate)));
    }
    return levels;
}

} // namespace

// A microphone whose stream opens again while the system sound plays on: the
// canceller starts afresh, and a steady tone that holds no echo comes back as loud as
// it was, even when its first sound comes late (pulseaudio hands a new stream's first
// sound over up to 2 s after it opened).
TEST(MicEnhancer, ReturningMicrophoneKeepsItsLevelWhenItsSoundComesLate)
{
    struct Case { int firstChunks; int gapMs; };
    for (const Case c : {Case{0, 0}, Case{0, 200}, Case{0, 2000}, Case{5, 2000}}) {
        const std::vector<double> levels = returningToneLevels(c.firstChunks, c.gapMs);
        const double level = levels[5];
        std::string text;
        for (double v : levels)
            text += " " + std::to_string(v).substr(0, 5);
        printf("%d chunks, then %4d ms without: %s dB\n", c.firstChunks, c.gapMs, text.c_str());
        for (size_t s = 0; s < levels.size(); ++s)
            EXPECT_LT(std::fabs(levels[s] - level), 3.0)
                << "second " << s << ", " << c.firstChunks << " chunks then " << c.gapMs
                << " ms without";
    }
}
