#pragma once

// What the sound-server tests of the devices share: the engine's mix as the test
// hears it, pactl, devices by id, and sound to play.

#include "core/CAudioIOManager.h"

#include "platform/sonarel/SonarelTypes.h"

#include "AudioTestTools.h"
#include "TestSupport.h"

#include <QProcess>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace sonareltest {

inline CAudioIOManager &engine()
{
    return Singleton<CAudioIOManager>::GetInstance();
}

// The mix's left channel.
struct Sink
{
    std::mutex mutex;
    std::vector<float> left;
    static void onMix(void *param, size_t, OriginAudioData *d)
    {
        auto *s = static_cast<Sink *>(param);
        std::lock_guard<std::mutex> lock(s->mutex);
        const auto *p = reinterpret_cast<const float *>(d->data[0]);
        s->left.insert(s->left.end(), p, p + d->frames);
    }
    size_t frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return left.size();
    }
    std::vector<float> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return left;
    }
    std::vector<float> tail(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        n = std::min(n, left.size());
        return std::vector<float>(left.end() - long(n), left.end());
    }
};

// The engine mixing stereo at 44.1 kHz, its mix handed to sink.
inline bool openMix(Sink *sink)
{
    AudioOutputInfo info;
    info.speakers = SpeakerLayout::Stereo;
    info.format = AudioFormat::FloatPlanar;
    info.samples_per_sec = 44100;
    return engine().Open(info) == AUDIO_OUTPUT_SUCCESS
        && engine().OutputConnect(0, nullptr, Sink::onMix, sink);
}

inline QString pactl(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C"); // the words of its listings read below
    p.setProcessEnvironment(environment);
    p.start("pactl", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline AudioBasicSetting deviceSetting(const QString &id)
{
    AudioBasicSetting s;
    s.isDefault = id.isEmpty();
    s.id = id;
    s.name = id;
    return s;
}

// Noise that swells and fades like speech, seconds long (another seed, other noise).
inline QString writeSpeechWav(int seconds, uint32_t seed = 5)
{
    std::vector<float> speech(size_t(44100) * seconds);
    for (size_t i = 0; i < speech.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float white = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        speech[i] = 0.3f * white * float(0.5 + 0.5 * std::sin(2 * M_PI * 3 * double(i) / 44100));
    }
    return audiotest::writeWav(testsupport::scratchDir() + "/speech.wav", 44100, speech);
}

} // namespace sonareltest
