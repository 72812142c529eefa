#include "platform/sonarel/MicEnhancer.h"

#include "platform/utility/PerfCounter.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>

namespace {

bool supportedRate(uint32_t rate)
{
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

void deinterleave(const float *in, uint32_t frames, uint32_t channels,
                  std::vector<std::vector<float>> *planes)
{
    planes->resize(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        (*planes)[c].resize(frames);
        for (uint32_t i = 0; i < frames; ++i)
            (*planes)[c][i] = in[i * channels + c];
    }
}

// How far the microphone's chunk lags the newest reference chunk the canceller has
// seen: where, behind that reference, its echo is first looked for. Both sides carry
// capture times, so the delay follows the two devices as they drift; without times
// the usual 20 ms holds. A speaker plays somewhat later than its device says, so it is
// looked for a little later still; one that plays much later (USB, Bluetooth: up to
// 200 ms) is found by the canceller's own measure (followEchoLocked).
constexpr int64_t kSpeakerLateMs = 60;

int streamDelayMs(uint64_t refEndNs, uint64_t captureNs, uint32_t rate)
{
    if (!refEndNs || !captureNs)
        return 20 + kSpeakerLateMs;
    const int64_t chunkNs = int64_t(rate / 100) * 1000000000LL / rate;
    return int(std::clamp<int64_t>((int64_t(refEndNs) - chunkNs - int64_t(captureNs)) / 1000000
                                       + kSpeakerLateMs, 0, 500));
}

// The canceller measures where the echo lies against where it looks (its measure
// reaches about 60 ms the earlier way, 190 ms the later way) and says how much of it
// lies beyond its extended filter, which covers an echo up to 128 ms later than that.
// When most of it does, the reference is handed to it later, so that the echo lands
// well inside the filter (not at its very start, where a small move of the devices
// puts it out again). A microphone that hears no echo has a measure too, which at
// times puts most of it out of reach, but then only a few ms away (up to 16 ms later
// or 60 ms earlier): moving on that would only disturb a canceller that has nothing to
// cancel (a steady tone is cut for seconds after each move), so a move takes an echo
// beyond three quarters of the filter (where the canceller would move itself, slowly),
// or one found earlier again after a move here.
// The measure is aggregated over some seconds at a time (5 while the speaker plays) and
// read every second: a move is made only on a measure just renewed, never on one read
// again, so the next one is gathered after the move (but for the second it took to
// read) and does not hold where the echo lay before it.
constexpr uint64_t kDelayCheckChunks = 100;
constexpr float kPoorDelays = 0.5f;
constexpr int kOwnReachMs = 96;      // beyond this the canceller moves only slowly
constexpr int kEchoMarginMs = 32;    // where, inside the filter, a moved echo lands
constexpr int kEarlyAgainMs = 20;    // found this much earlier after a move here
constexpr int kStaleChecks = 11;     // a measure unchanged that long is a new one
constexpr int kMaxEchoShiftMs = 400;

// The canceller takes the speaker and the microphone in turn. One started afresh that
// analysed the speaker on its own, with no microphone coming (a device on its way back,
// whose first sound pulseaudio hands over up to 2 s after the stream opened), takes a
// steady microphone that hears no echo for echo a few seconds after it came back, and
// cuts it by 2 to 9 dB for 5 to 14 s. So a fresh canceller takes the microphone's first
// chunk before any reference; until then only the newest reference chunk waits. Once
// running, a microphone late by a burst (a loaded machine) costs no reference: dropping
// some would move the echo the canceller has found.

// A speaker plays its sound some time after it took it (USB and Bluetooth ones 80 to
// 200 ms), which its device does not tell: the echo canceller looks for the echo
// itself, over the longer filter that reaches that far, and takes the delay the
// capture times give only as where to start.
webrtc::AudioProcessing *createProcessor()
{
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    return webrtc::AudioProcessing::Create(config);
}

} // namespace

MicEnhancer::MicEnhancer(const MicEnhanceDebugOptions &options)
    : m_options(options)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    updateStatusLocked();
}

MicEnhancer::~MicEnhancer() = default;

void MicEnhancer::SetConfig(const MicEnhanceConfig &config)
{
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_config.noise = std::clamp(config.noise, 0, 3);
        m_config.aec = config.aec;
        m_config.agcLevel = std::clamp(config.agcLevel, 0, 5);
        qInfo("[MicEnhance] config noise=%d aec=%d agc=%d", m_config.noise, int(m_config.aec),
              m_config.agcLevel);
        applyConfigLocked();
        updateStatusLocked();
        cb = m_callback;
    }
    if (cb)
        cb();
}

void MicEnhancer::SetStatusCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

MicEnhanceStatus MicEnhancer::Status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

std::string MicEnhancer::ReferenceDevice() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reference;
}

void MicEnhancer::SetReferenceDevice(const std::string &name)
{
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_reference == name)
            return;
        m_reference = name;
        updateStatusLocked();
        cb = m_callback;
    }
    if (cb)
        cb();
}

void MicEnhancer::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An echo canceller that goes on from the old stream has filters and a delay that
    // fit neither: it takes the new stream's sound for echo and cuts it in bursts.
    if (m_apm)
        m_apm->Initialize();
    m_pending.clear();
    m_refPending.clear();
    m_refEndNs = 0;
    m_pendingNs = 0;
    m_referenceFed = false;
    m_awaitingMicrophone = true; // the microphone's first chunk first
    forgetEchoLocked();
    qInfo("[MicEnhance] reset");
}

void MicEnhancer::forgetEchoLocked()
{
    m_echoShiftMs = 0;
    m_refHoldFrames = 0;
    m_delayChecks = 0;
    m_windowFromCheck = 0;
}

void MicEnhancer::followEchoLocked()
{
    int median = 0, deviation = 0;
    float poor = 0;
    if (m_apm->echo_cancellation()->GetDelayMetrics(&median, &deviation, &poor)
            != webrtc::AudioProcessing::kNoError)
        return;
    ++m_delayChecks;
    const bool renewed = m_delayChecks == 1 || median != m_lastMedian || deviation != m_lastDeviation
        || poor != m_lastPoor || m_delayChecks - m_windowFromCheck >= kStaleChecks;
    if (!renewed)
        return;
    m_windowFromCheck = m_delayChecks;
    m_lastMedian = median;
    m_lastDeviation = deviation;
    m_lastPoor = poor;
    if (!m_refChannels || poor <= kPoorDelays)
        return;
    // An echo earlier than looked for is the canceller's own to find, unless it was
    // handed the reference later here before.
    const bool far = median > kOwnReachMs;
    const bool early = median < -kEarlyAgainMs && m_refHoldFrames > 0;
    if (!far && !early)
        return;
    const int shift = std::clamp(m_echoShiftMs + median - kEchoMarginMs, 0, kMaxEchoShiftMs);
    if (shift == m_echoShiftMs)
        return;
    const int64_t frames = int64_t(shift - m_echoShiftMs) * m_rate / 1000;
    if (frames > 0) {
        // silence ahead of what waits: the reference goes on that much later
        m_refPending.insert(m_refPending.begin(), size_t(frames) * m_refChannels, 0.0f);
        m_refHoldFrames += uint32_t(frames);
    } else {
        const uint32_t drop = std::min<uint32_t>(uint32_t(-frames), m_refHoldFrames);
        m_refPending.erase(m_refPending.begin(), m_refPending.begin() + size_t(drop) * m_refChannels);
        m_refHoldFrames -= drop;
    }
    m_echoShiftMs = shift;
    qInfo("[MicEnhance] echo later than the devices say ms=%d", m_echoShiftMs);
}

bool MicEnhancer::ensureProcessorLocked(uint32_t rate, uint32_t channels)
{
    if (m_apm && m_rate == rate && m_channels == channels)
        return true;
    if (m_loadFailed)
        return false;
    m_apm.reset(createProcessor());
    if (!m_apm) {
        m_loadFailed = true;
        qWarning("[MicEnhance] processor load failed");
        return false;
    }
    m_rate = rate;
    m_channels = channels;
    m_pending.clear();
    m_refPending.clear();
    forgetEchoLocked();
    m_referenceFed = false;
    m_awaitingMicrophone = true;
    applyConfigLocked();
    return true;
}

void MicEnhancer::applyConfigLocked()
{
    if (!m_apm)
        return;
    configureLocked(m_apm.get());
    m_delayFrames[0] = measureDelayLocked(false);
    m_delayFrames[1] = measureDelayLocked(true);
    qInfo("[MicEnhance] processing delay frames=%u with reference=%u", m_delayFrames[0],
          m_delayFrames[1]);
}

void MicEnhancer::configureLocked(webrtc::AudioProcessing *apm) const
{
    using webrtc::NoiseSuppression;
    const bool noise = m_config.noise > 0 && !m_options.forceNoAvx2;
    apm->noise_suppression()->Enable(noise);
    if (noise) {
        static const NoiseSuppression::Level levels[] = {
            NoiseSuppression::kLow, NoiseSuppression::kLow, NoiseSuppression::kModerate,
            NoiseSuppression::kHigh};
        apm->noise_suppression()->set_level(levels[m_config.noise]);
    }
    apm->echo_cancellation()->Enable(m_config.aec);
    apm->echo_cancellation()->enable_delay_logging(m_config.aec);
    apm->gain_control()->Enable(m_config.agcLevel > 0);
    if (m_config.agcLevel > 0) {
        apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        apm->gain_control()->set_target_level_dbfs(3);
        apm->gain_control()->set_compression_gain_db(m_config.agcLevel * 3);
    }
}

// The processor's filters (the band split, the noise suppressor's window, the echo
// canceller once it has a reference) pass the sound on later than it came in, by an
// amount that depends on what is switched on. Measured once per setting, on a
// processor of its own, from where a tone starts on the way in and on the way out:
// the capture times stay true whatever the library does inside.
uint32_t MicEnhancer::measureDelayLocked(bool reference) const
{
    std::unique_ptr<webrtc::AudioProcessing> probe(createProcessor());
    if (!probe || !supportedRate(m_rate))
        return 0;
    configureLocked(probe.get());
    const uint32_t chunk = m_rate / 100;
    const uint32_t quietChunks = 20, chunks = 30;
    std::vector<float> in(size_t(chunk) * chunks, 0.0f), out(in.size());
    for (size_t i = size_t(chunk) * quietChunks; i < in.size(); ++i)
        in[i] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(i) / m_rate));
    std::vector<float> plane(chunk), silence(chunk, 0.0f);
    for (uint32_t k = 0; k < chunks; ++k) {
        const float *far = silence.data();
        if (reference)
            probe->AnalyzeReverseStream(&far, chunk, int(m_rate), webrtc::AudioProcessing::kMono);
        std::copy_n(in.begin() + size_t(k) * chunk, chunk, plane.begin());
        float *ptr = plane.data();
        probe->set_stream_delay_ms(0);
        if (probe->ProcessStream(&ptr, chunk, int(m_rate), webrtc::AudioProcessing::kMono,
                                 int(m_rate), webrtc::AudioProcessing::kMono, &ptr)
            != webrtc::AudioProcessing::kNoError)
            return 0;
        std::copy_n(plane.begin(), chunk, out.begin() + size_t(k) * chunk);
    }
    // where each first reaches half of its loudest
    auto onset = [](const std::vector<float> &x) -> int64_t {
        float peak = 0;
        for (float v : x)
            peak = std::max(peak, std::fabs(v));
        for (size_t i = 0; i < x.size(); ++i)
            if (peak > 0 && std::fabs(x[i]) >= peak / 2)
                return int64_t(i);
        return -1;
    };
    const int64_t from = onset(in), to = onset(out);
    return from >= 0 && to > from ? uint32_t(to - from) : 0;
}

void MicEnhancer::updateStatusLocked()
{
    MicEnhanceStatus s;
    if (m_loadFailed) {
        s = {3, 3, 3, 3};
    } else {
        const int running = m_faulted ? 5 : (m_overloaded ? 4 : 2);
        if (m_config.noise == 0)
            s.noiseState = 0;
        else if (m_options.forceNoAvx2)
            s.noiseState = 3, s.reason = 1;
        else
            s.noiseState = running;
        s.aecState = !m_config.aec ? 0 : (m_reference.empty() ? 4 : running);
        s.agcState = m_config.agcLevel == 0 ? 0 : running;
        if (m_overloaded && s.reason == 0)
            s.reason = 5;
    }
    if (s.noiseState != m_status.noiseState || s.aecState != m_status.aecState
        || s.agcState != m_status.agcState || s.reason != m_status.reason)
        qInfo("[MicEnhance] status noise=%d aec=%d agc=%d reason=%d", s.noiseState, s.aecState,
              s.agcState, s.reason);
    m_status = s;
}

void MicEnhancer::AnalyzeReference(const float *in, uint32_t frames, uint32_t channels,
                                   uint32_t rate, uint64_t timestampNs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_config.aec || !m_apm || rate != m_rate || !supportedRate(rate))
        return;
    const uint32_t chunk = rate / 100;
    if (channels != m_refChannels) {
        m_refPending.clear();
        forgetEchoLocked();
        m_refChannels = channels;
    }
    m_refPending.insert(m_refPending.end(), in, in + size_t(frames) * channels);
    std::vector<std::vector<float>> planes;
    while (!m_awaitingMicrophone && m_refPending.size() >= size_t(chunk + m_refHoldFrames) * channels) {
        deinterleave(m_refPending.data(), chunk, channels, &planes);
        std::vector<const float *> ptrs;
        for (auto &p : planes)
            ptrs.push_back(p.data());
        m_apm->AnalyzeReverseStream(ptrs.data(), chunk, int(rate),
                                    channels == 1 ? webrtc::AudioProcessing::kMono
                                                  : webrtc::AudioProcessing::kStereo);
        m_refPending.erase(m_refPending.begin(), m_refPending.begin() + chunk * channels);
        m_referenceFed = true;
    }
    if (m_awaitingMicrophone) {
        // only what the next chunk needs waits for the microphone
        const size_t keep = size_t(chunk + m_refHoldFrames) * channels;
        if (m_refPending.size() > keep)
            m_refPending.erase(m_refPending.begin(), m_refPending.end() - long(keep));
    }
    if (timestampNs) {
        const uint64_t held = uint64_t(m_refPending.size() / channels) * 1000000000ULL / rate;
        m_refEndNs = timestampNs + uint64_t(frames) * 1000000000ULL / rate - held;
    }
}

uint32_t MicEnhancer::ProcessCapture(const float *in, uint32_t frames, uint32_t channels,
                                     uint32_t rate, std::vector<float> *out, uint64_t timestampNs)
{
    out->clear();
    uint32_t lead = 0, delay = 0;
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool anyOn = m_config.noise > 0 || m_config.aec || m_config.agcLevel > 0;
        if (!anyOn || !supportedRate(rate) || channels > 2
            || !ensureProcessorLocked(rate, channels)) {
            out->assign(in, in + size_t(frames) * channels);
            return 0;
        }
        const MicEnhanceStatus before = m_status;
        const uint32_t chunk = rate / 100;
        lead = uint32_t(m_pending.size() / channels);
        delay = m_delayFrames[m_referenceFed ? 1 : 0];
        if (timestampNs)
            m_pendingNs = timestampNs - std::min<uint64_t>(timestampNs, uint64_t(lead) * 1000000000ULL / rate);
        m_pending.insert(m_pending.end(), in, in + size_t(frames) * channels);
        std::vector<std::vector<float>> planes;
        while (m_pending.size() >= size_t(chunk) * channels) {
            const uint64_t t0 = PerfCounter::nanoSeconds();
            if (m_options.stallMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_options.stallMs));
            ++m_chunks;
            const bool fault = m_options.faultIntervalSec > 0
                && (m_chunks / 100) % uint64_t(m_options.faultIntervalSec * 2)
                    >= uint64_t(m_options.faultIntervalSec);
            m_faulted = fault;
            deinterleave(m_pending.data(), chunk, channels, &planes);
            std::vector<float *> ptrs;
            for (auto &p : planes)
                ptrs.push_back(p.data());
            const auto layout = channels == 1 ? webrtc::AudioProcessing::kMono
                                              : webrtc::AudioProcessing::kStereo;
            bool ok = !fault;
            if (ok) {
                if (m_config.aec && m_referenceFed && m_chunks % kDelayCheckChunks == 0)
                    followEchoLocked();
                m_apm->set_stream_delay_ms(streamDelayMs(m_refEndNs, m_pendingNs, rate));
                ok = m_apm->ProcessStream(ptrs.data(), chunk, int(rate), layout, int(rate),
                                          layout, ptrs.data())
                    == webrtc::AudioProcessing::kNoError;
                m_awaitingMicrophone = false;
            }
            const size_t base = out->size();
            out->resize(base + size_t(chunk) * channels);
            if (m_dropped < m_options.dropFrames) {
                ++m_dropped; // a dropped chunk leaves silence in its place
            } else {
                const float *src = ok ? nullptr : m_pending.data();
                for (uint32_t i = 0; i < chunk; ++i)
                    for (uint32_t c = 0; c < channels; ++c)
                        (*out)[base + i * channels + c] =
                            src ? src[i * channels + c] : planes[c][i];
            }
            m_pending.erase(m_pending.begin(), m_pending.begin() + chunk * channels);
            if (m_pendingNs)
                m_pendingNs += uint64_t(chunk) * 1000000000ULL / rate;
            m_overloaded = PerfCounter::nanoSeconds() - t0 > uint64_t(chunk) * 1000000000ULL / rate;
        }
        updateStatusLocked();
        if (before.noiseState != m_status.noiseState || before.aecState != m_status.aecState
            || before.agcState != m_status.agcState || before.reason != m_status.reason)
            cb = m_callback;
    }
    if (cb)
        cb();
    return lead + delay;
}
