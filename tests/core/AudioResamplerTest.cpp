/*
 * Drives the audio resampler through its C interface: creation with bad formats, a mono to stereo
 * copy at an unchanged rate, and forced resampling over one second of sound. Each resampler made
 * here is fed blocks by pointer arrays, hands back its own output planes and a frame count, and is
 * destroyed by the test that made it.
 */
#include "core/audio_resampler.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(AudioResampler, RefusesInvalidFormats)
{
    const AudioDataContext stereo{SpeakerLayout::Stereo, AudioFormat::FloatPlanar, 44100};
    const AudioDataContext seven{SpeakerLayout(7), AudioFormat::FloatPlanar, 44100};
    const AudioDataContext noRate{SpeakerLayout::Stereo, AudioFormat::FloatPlanar, 0};
    // Each call pairs one bad argument with a good one, so a null result can only come from the
    // bad one. The odd layout is tried on both sides.
    EXPECT_EQ(audio_resampler_create(nullptr, &stereo, false), nullptr);
    EXPECT_EQ(audio_resampler_create(&stereo, &seven, false), nullptr);
    EXPECT_EQ(audio_resampler_create(&seven, &stereo, false), nullptr);
    EXPECT_EQ(audio_resampler_create(&stereo, &noRate, false), nullptr);
    audio_resampler_destroy(nullptr);
}

TEST(AudioResampler, MonoUpmixCopiesToBothChannels)
{
    const AudioDataContext dst{SpeakerLayout::Stereo, AudioFormat::FloatPlanar, 44100};
    const AudioDataContext src{SpeakerLayout::Mono, AudioFormat::FloatPlanar, 44100};
    audio_resampler *rs = audio_resampler_create(&dst, &src, false);
    ASSERT_NE(rs, nullptr);
    std::vector<float> mono(1024);
    // A changing signal makes a shifted sample show up, which a constant one would hide.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = float(std::sin(i * 0.05)) * 0.5f;
    const uint8_t *in[8] = {reinterpret_cast<const uint8_t *>(mono.data())};
    uint8_t *out[8] = {};
    uint32_t frames = 0;
    uint64_t delay = 1;
    ASSERT_TRUE(audio_resampler_resample(rs, out, &frames, &delay, in, 1024));
    ASSERT_EQ(frames, 1024u);
    const auto *l = reinterpret_cast<const float *>(out[0]);
    const auto *r = reinterpret_cast<const float *>(out[1]);
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_FLOAT_EQ(l[i], mono[i]);
        ASSERT_FLOAT_EQ(r[i], mono[i]);
    }
    // A null plane array and an array whose first plane is null are both refused with false, even
    // though the frame count is not zero.
    EXPECT_FALSE(audio_resampler_resample(rs, out, &frames, &delay, nullptr, 1024));
    const uint8_t *missing[8] = {};
    EXPECT_FALSE(audio_resampler_resample(rs, out, &frames, &delay, missing, 1024));
    audio_resampler_destroy(rs);
}

TEST(AudioResampler, ForcedResamplingHonoursCompensationAndReportsDelay)
{
    const AudioDataContext fmt{SpeakerLayout::Stereo, AudioFormat::FloatPlanar, 44100};
    const AudioDataContext src48{SpeakerLayout::Stereo, AudioFormat::Float, 48000};
    audio_resampler *plain = audio_resampler_create(&fmt, &fmt, true);
    audio_resampler *comp = audio_resampler_create(&fmt, &fmt, true);
    audio_resampler *rate = audio_resampler_create(&fmt, &src48, true);
    ASSERT_TRUE(plain && comp && rate);
    // Takes 200 frames away over 44100 output frames. The loop feeds 10 blocks of 4410, so nearly
    // the whole correction falls inside the test: about 43900 frames against 44100.
    ASSERT_EQ(swr_set_compensation(audio_resampler_context(comp), -200, 44100), 0);

    // Each block lasts 100 ms: 4410 frames at 44100 Hz, or 4800 at 48000 Hz. The packed buffer
    // needs two floats per frame.
    std::vector<float> l(4410, 0.1f), r(4410, 0.1f), inter(4800 * 2, 0.1f);
    const uint8_t *planar[8] = {reinterpret_cast<const uint8_t *>(l.data()),
                                reinterpret_cast<const uint8_t *>(r.data())};
    const uint8_t *packed[8] = {reinterpret_cast<const uint8_t *>(inter.data())};
    uint64_t plainFrames = 0, compFrames = 0, rateFrames = 0, rateDelay = 0;
    for (int i = 0; i < 10; ++i) {
        uint8_t *out[8];
        uint32_t n = 0;
        uint64_t delay = 0;
        ASSERT_TRUE(audio_resampler_resample(plain, out, &n, &delay, planar, 4410));
        plainFrames += n;
        ASSERT_TRUE(audio_resampler_resample(comp, out, &n, &delay, planar, 4410));
        compFrames += n;
        ASSERT_TRUE(audio_resampler_resample(rate, out, &n, &delay, packed, 4800));
        rateFrames += n;
        rateDelay = std::max(rateDelay, delay);
    }
    // Compared with the uncompensated twin rather than with 44100, so that frames held back by
    // both filters cancel out.
    EXPECT_NEAR(double(compFrames), double(plainFrames) - 200, 30);
    EXPECT_NEAR(double(rateFrames), 44100, 64); // the filter holds a few frames back
    EXPECT_GT(rateDelay, 0u);
    audio_resampler_destroy(plain);
    audio_resampler_destroy(comp);
    audio_resampler_destroy(rate);
}
