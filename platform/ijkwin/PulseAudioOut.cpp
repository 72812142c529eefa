/*
 * Hands 16-bit samples to a PulseAudio server or, while there is none, sleeps to match their
 * playing time, so the caller is held to the same pace either way. A null m_pa selects the second
 * path. open() stores the format that later reconnects reuse, and write() drives those reconnects,
 * so a lost server is looked for only while samples keep coming. The fields have no lock, so calls
 * must not overlap.
 */
#include "platform/ijkwin/PulseAudioOut.h"

#include "platform/ijkwin/IjkFfplayDecoder.h"
#include "platform/ijkwin/IjkLog.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <pulse/error.h>
#include <pulse/simple.h>

namespace {

// The steady clock does not jump when the system time is changed, so waits and deadlines stay
// valid.
long long nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

PulseAudioOut::~PulseAudioOut()
{
    if (m_pa)
        pa_simple_free(m_pa);
}

void PulseAudioOut::open(int sampleRate, int channels)
{
    m_rate = sampleRate;
    m_channels = channels;
    m_open = true;
    if (connect()) {
        ijk_log(IJK_LOG_INFO, "[ijkwin][audio] opened rate=%d channels=%d", sampleRate, channels);
    } else {
        m_lost = true;
        // m_retryAtUs is still 0 here, so this call does not connect a second time; it only sets
        // the first wait of 100 ms.
        retry(nowUs());
    }
}

bool PulseAudioOut::connect()
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = uint32_t(m_rate);
    spec.channels = uint8_t(m_channels);
    pa_buffer_attr attr{};
    // Two bytes per sample: 48000 Hz stereo gives 192 bytes per ms, so the target length below is
    // 28800 bytes. The fields set to uint32_t(-1) leave the choice to the server.
    const uint32_t bytesPerMs = uint32_t(m_rate) * uint32_t(m_channels) * 2 / 1000;
    attr.maxlength = uint32_t(-1);
    attr.tlength = bytesPerMs * 150; // a short queue: the preview follows the live edge
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    m_pa = pa_simple_new(nullptr, "Quillon", PA_STREAM_PLAYBACK, nullptr, "Preview", &spec,
                         nullptr, &attr, &error);
    if (!m_pa && !m_lost)
        ijk_log(IJK_LOG_WARN, "[ijkwin][audio] no sound server (%s), null sink", pa_strerror(error));
    return m_pa != nullptr;
}

// 100, 200, 400 ms, then twice a second: a server that returns plays within half a
// second, and one that stays away costs a failed connect twice a second.
void PulseAudioOut::retry(long long now)
{
    if (now < m_retryAtUs)
        return;
    if (m_retryAtUs && connect()) {
        ijk_log(IJK_LOG_INFO, "[ijkwin][audio] sound server back rate=%d channels=%d", m_rate,
                m_channels);
        m_lost = false;
        m_retryAtUs = 0;
        m_retryStepUs = 0;
        return;
    }
    m_retryStepUs = m_retryStepUs ? std::min(m_retryStepUs * 2, 500000LL) : 100000LL;
    m_retryAtUs = now + m_retryStepUs;
}

void PulseAudioOut::write(const int16_t *samples, size_t frames)
{
    if (!m_open || frames == 0)
        return;
    if (!m_pa)
        retry(nowUs());
    if (m_pa) {
        int error = 0;
        if (pa_simple_write(m_pa, samples, frames * size_t(m_channels) * 2, &error) == 0)
            return;
        ijk_log(IJK_LOG_WARN, "[ijkwin][audio] write failed (%s), null sink", pa_strerror(error));
        // The stream is given up, but the block goes on to the timed path below, so its playing
        // time still passes.
        pa_simple_free(m_pa);
        m_pa = nullptr;
        m_lost = true;
        retry(nowUs());
    }
    // null sink: keep at most 150 ms ahead of the wall clock
    const long long now = nowUs();
    // After a pause the deadline lies in the past; starting again from now keeps the gap from
    // being made up by a burst without sleeps.
    if (m_nullDeadlineUs < now)
        m_nullDeadlineUs = now;
    m_nullDeadlineUs += (long long)(frames) * 1000000 / m_rate;
    // With 200 ms queued in all, this sleeps 50 ms.
    const long long ahead = m_nullDeadlineUs - now - 150000;
    if (ahead > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(ahead));
}

long long PulseAudioOut::latencyUs() const
{
    if (m_pa) {
        int error = 0;
        const pa_usec_t usec = pa_simple_get_latency(m_pa, &error);
        return usec == pa_usec_t(-1) ? 0 : (long long)usec;
    }
    // Without a server, the samples not yet due count as the latency, so a clock built on it keeps
    // running.
    const long long ahead = m_nullDeadlineUs - nowUs();
    return ahead > 0 ? ahead : 0;
}
