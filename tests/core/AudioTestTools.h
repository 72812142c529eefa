#pragma once

#include "platform/utility/LogWrapper.h"

#include "TestSupport.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace audiotest {

// Relative power of one frequency in a mono signal (Goertzel), normalised so a
// full-scale sine gives about 0.25.
inline double tonePower(const std::vector<float> &x, double freq, double rate)
{
    if (x.empty())
        return 0.0;
    const double w = 2.0 * M_PI * freq / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return power / (double(x.size()) * double(x.size()));
}

// Largest run of exact zeros, in samples.
inline size_t longestSilence(const std::vector<float> &x)
{
    size_t best = 0, run = 0;
    for (float v : x) {
        run = std::fabs(v) < 1e-7f ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// A 16-bit stereo WAV file of the given samples (the same in both channels).
inline QString writeWav(const QString &path, uint32_t rate, const std::vector<float> &samples)
{
    const uint32_t frames = uint32_t(samples.size());
    QByteArray b;
    auto u32 = [&](uint32_t v) { b.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { b.append(reinterpret_cast<const char *>(&v), 2); };
    b.append("RIFF"); u32(36 + frames * 4); b.append("WAVEfmt "); u32(16); u16(1); u16(2);
    u32(rate); u32(rate * 4); u16(4); u16(16); b.append("data"); u32(frames * 4);
    for (float x : samples) {
        const int16_t v = int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        u16(uint16_t(v)); u16(uint16_t(v));
    }
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
    return path;
}

// Sends the "LiveLog" channel to a file of the test's own folder; returns its path.
inline QString startLiveLog()
{
    const QString path = testsupport::scratchDir() + "/live.log";
    LogWrapper::Init({{"LiveLog", path.toStdWString()}});
    LogWrapper::SetLogLevel("LiveLog", LogWrapper::Debug);
    return path;
}

inline QString readLog(const QString &path)
{
    LogWrapper::FlushLog("LiveLog");
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

} // namespace audiotest
