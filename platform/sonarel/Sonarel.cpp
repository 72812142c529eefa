/*
 * Runs one audio device between its settings and the engine. Setters change the stored state under
 * m_mutex, and those that affect whether a capture should exist end in reconcileLocked, which
 * opens or closes it. Captured blocks reach onBlock on the capture thread; it takes no lock, drops
 * what was captured before delivery began, passes the rest through the enhancer if there is one
 * and hands them to the engine hooks. No capture opens before InitAudioOutputInfo has stored a
 * source. Methods ending in Locked expect the caller to hold m_mutex.
 */
#include "platform/sonarel/Sonarel.h"

#include "platform/sonarel/AudioCapture.h"
#include "platform/sonarel/MicEnhancer.h"
#include "platform/sonarel/PulseCapture.h"
#include "platform/sonarel/SonarelEngine.h"
#include "platform/utility/PerfCounter.h"

#include <algorithm>

namespace {

const char *typeName(int type)
{
    return type == Sonarel::Speaker ? "speaker" : "microphone";
}

// Two default entries are equal whatever their ids, and a default never equals a chosen device.
// Ids decide only between two chosen devices, so a changed display name alone does not reopen the
// capture.
bool sameDevice(const SonarelInfo &a, const SonarelInfo &b)
{
    if (a.isDefault || b.isDefault)
        return a.isDefault == b.isDefault;
    return a.id == b.id;
}

} // namespace

Sonarel::Sonarel(const AudioBasicSetting &setting, int type, bool captureEnabled,
                 MicEnhancer *enhancer)
    : m_setting(setting), m_type(type), m_captureEnabled(captureEnabled), m_enhancer(enhancer)
{
    // An empty id names no device, so it is turned into the default here; sameDevice and
    // openLocked then go by isDefault.
    if (m_setting.id.isEmpty())
        m_setting.isDefault = true;
    m_setting.volume = std::clamp(m_setting.volume, 0.0f, 1.0f);
    qInfo("[Sonarel] device made type=%s default=%d capture=%d", typeName(m_type),
          int(m_setting.isDefault), int(m_captureEnabled));
}

Sonarel::~Sonarel()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    closeLocked();
    const SonarelEngineHooks &h = sonarel::EngineHooks();
    if (m_source) {
        // unload still receives the source, so it has to come before destroySource.
        if (h.unload)
            h.unload(m_source, m_engine);
        if (h.destroySource)
            h.destroySource(m_source);
        m_source = nullptr;
    }
    if (m_enhancer && m_type == Speaker)
        m_enhancer->SetReferenceDevice(std::string());
}

void Sonarel::InitAudioOutputInfo(void *engine, const QString &name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const SonarelEngineHooks &h = sonarel::EngineHooks();
    // With a source already held, a null engine or no createSource hook nothing changes, so a
    // running capture never has its source swapped underneath it.
    if (m_source || !engine || !h.createSource) {
        qWarning("[Sonarel] engine hand-over refused type=%s", typeName(m_type));
        return;
    }
    m_engine = engine;
    m_name = name;
    m_source = h.createSource(name);
    // Set before reconcileLocked can open a capture, so no block arrives ahead of the stored mute
    // and volume.
    applyGainLocked();
    h.ready(m_source, m_engine);
    reconcileLocked();
}

AudioBasicSetting Sonarel::SettingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_setting;
}

void Sonarel::UpdateDeviceSetting(const SonarelInfo &info, float volume, bool mute)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SonarelInfo next = info;
    if (next.id.isEmpty())
        next.isDefault = true;
    const bool changed = !sameDevice(m_setting, next);
    // Replaces only the device part; mute and volume belong to the derived record and are set
    // below.
    static_cast<SonarelInfo &>(m_setting) = next;
    m_setting.volume = std::clamp(volume, 0.0f, 1.0f);
    m_setting.mute = mute;
    applyGainLocked();
    if (changed) {
        qInfo("[Sonarel] device changed type=%s default=%d", typeName(m_type),
              int(m_setting.isDefault));
        // reconcileLocked compares only wanted with open and would keep the old device's capture,
        // so that one is closed first.
        closeLocked();
        reconcileLocked();
    }
}

void Sonarel::SetMute(bool mute)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_setting.mute = mute;
    applyGainLocked();
}

void Sonarel::SetVolume(float volume)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_setting.volume = std::clamp(volume, 0.0f, 1.0f);
    applyGainLocked();
}

bool Sonarel::IsMuted() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_setting.mute;
}

float Sonarel::GetVolume() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_setting.volume;
}

void Sonarel::ActiveOutput()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A repeated call while active leaves the queue and the start time alone, so delivery goes on
    // without a gap.
    if (!m_active) {
        // The stream is already open: delivery starts now, from an empty queue (the
        // engine then learns the source's fill afresh, as for a new stream).
        const SonarelEngineHooks &h = sonarel::EngineHooks();
        if (m_source && h.requestClear && h.clear) {
            h.requestClear(m_source);
            h.clear(m_source, m_engine);
        }
        m_deliverFromNs = PerfCounter::nanoSeconds();
    }
    m_active = true;
    // An open that failed earlier left m_capture empty, so this tries the device again.
    reconcileLocked();
    if (m_capture)
        m_capture->setPaused(false);
}

void Sonarel::InactiveOutput()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_active = false;
    // Cleared before the pause, so onBlock drops whatever a capture still delivers.
    m_deliverFromNs = 0;
    if (m_capture)
        m_capture->setPaused(true);
    reconcileLocked();
}

void Sonarel::SetCaptureEnabled(bool enabled)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_captureEnabled = enabled;
    reconcileLocked();
}

QList<SonarelInfo> Sonarel::GetAvailableDevices(int type)
{
    return PulseCapture::listDevices(type == Speaker);
}

// Mute is sent as gain 0 while the stored volume stays: at volume 0.6, muting sends 0 and unmuting
// sends 0.6 again.
void Sonarel::applyGainLocked()
{
    const SonarelEngineHooks &h = sonarel::EngineHooks();
    if (m_source && h.setVolume)
        h.setVolume(m_source, m_setting.mute ? 0.0f : m_setting.volume);
}

void Sonarel::reconcileLocked()
{
    const bool want = m_source && m_captureEnabled;
    if (want && !m_capture)
        openLocked();
    else if (!want && m_capture)
        closeLocked();
}

void Sonarel::openLocked()
{
    const SonarelEngineHooks &h = sonarel::EngineHooks();
    // A new stream starts from an empty queue, not from the tail of the last one.
    if (h.requestClear && h.clear) {
        h.requestClear(m_source);
        h.clear(m_source, m_engine);
    }
    m_capture = AudioCapture::create(m_setting.isDefault ? QString() : m_setting.id,
                                     m_type == Speaker);
    // Open but paused until the show: nothing is taken from the device before it.
    m_capture->setPaused(!m_active);
    // A new stream of either side is new to the enhancer's echo canceller.
    if (m_enhancer)
        m_capture->setRestartFn([enhancer = m_enhancer] { enhancer->Reset(); });
    // The callback holds a bare this, so the capture must be stopped before the object goes; the
    // destructor does so through closeLocked.
    const bool ok = m_capture->start([this](const float *s, uint32_t f, uint32_t c, uint32_t r,
                                            uint64_t ts) { onBlock(s, f, c, r, ts); });
    qInfo("[Sonarel] open type=%s default=%d ok=%d", typeName(m_type), int(m_setting.isDefault),
          int(ok));
    // A non-null m_capture means open to reconcileLocked. Dropping the failed one lets a later
    // call try again.
    if (!ok) {
        m_capture.reset();
        return;
    }
    if (m_enhancer && m_type == Speaker)
        m_enhancer->SetReferenceDevice(
            (m_setting.isDefault || m_setting.name.isEmpty() ? m_name : m_setting.name)
                .toStdString());
}

void Sonarel::closeLocked()
{
    if (!m_capture)
        return;
    m_capture->stop();
    m_capture.reset();
    if (m_enhancer && m_type == Speaker)
        m_enhancer->SetReferenceDevice(std::string());
    qInfo("[Sonarel] closed type=%s", typeName(m_type));
}

// Capture thread. m_source and m_engine stay valid while a capture runs: both are
// released only after the capture has stopped.
void Sonarel::onBlock(const float *samples, uint32_t frames, uint32_t channels, uint32_t rate,
                      uint64_t timestampNs)
{
    const SonarelEngineHooks &h = sonarel::EngineHooks();
    // Read once, so both tests below see the same value even if another thread changes it
    // meanwhile.
    const uint64_t from = m_deliverFromNs;
    if (!h.output || from == 0 || timestampNs < from)
        return; // from before the show (a capture that cannot pause reads on)
    const float *data = samples;
    uint32_t count = frames;
    if (m_enhancer && m_type == Speaker) {
        m_enhancer->AnalyzeReference(samples, frames, channels, rate, timestampNs);
    } else if (m_enhancer) {
        // The enhancer may hand back frames it held from the last block: they were
        // captured that much earlier.
        const uint32_t lead =
            m_enhancer->ProcessCapture(samples, frames, channels, rate, &m_processed, timestampNs);
        // Turns held frames into time: 480 frames at 48000 per second are 10000000 ns, or 10 ms.
        // The min keeps the unsigned timestamp from wrapping below 0.
        timestampNs -= std::min<uint64_t>(timestampNs, uint64_t(lead) * 1000000000ULL / rate);
        data = m_processed.data();
        // The samples are interleaved, so 960 of them in 2 channels make 480 frames. With 0 frames
        // there is nothing to send for this block.
        count = uint32_t(m_processed.size() / channels);
        if (count == 0)
            return;
    }
    SonarelBlock block;
    // Interleaved audio needs only the first plane. The pointer leads into the capture's buffer or
    // m_processed, which a later block may overwrite.
    block.data[0] = reinterpret_cast<const uint8_t *>(data);
    block.frames = count;
    block.timestamp = timestampNs;
    block.speakers = audio_layout_of(channels);
    block.format = AudioFormat::Float;
    block.samples_per_sec = rate;
    h.output(m_source, m_engine, block);
}
