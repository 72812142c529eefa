/*
 * Produces test audio without a device. start parses the id into a tone or a loaded WAV file and
 * launches a thread; run fills a block, sleeps until the block is due and passes it to the
 * callback. The parsed fields and m_wav are written before the thread starts and only read while
 * it runs, so they need no lock. stop ends the thread through m_exiting and joins it, and start
 * calls it first so that two runs never overlap.
 */
#include "platform/sonarel/VirtualCapture.h"

#include "platform/utility/PerfCounter.h"

#include <QFile>
#include <QUrlQuery>

#include <cmath>
#include <cstring>

VirtualCapture::VirtualCapture(const QString &id)
    : m_id(id)
{
}

VirtualCapture::~VirtualCapture()
{
    // Destroying a std::thread that is still joinable would terminate the program.
    stop();
}

bool VirtualCapture::parse()
{
    QString spec = m_id.mid(int(strlen("virtual:")));
    // Taking the last question mark leaves earlier ones in a file path alone when options follow.
    const int q = spec.lastIndexOf(QLatin1Char('?'));
    if (q >= 0) {
        const QUrlQuery query(spec.mid(q + 1));
        spec = spec.left(q);
        bool ok = true;
        if (query.hasQueryItem("rate"))
            m_rate = query.queryItemValue("rate").toUInt(&ok);
        // ok carries over: after one number fails to parse, the remaining options are skipped and
        // the id is refused.
        if (ok && query.hasQueryItem("block"))
            m_block = query.queryItemValue("block").toUInt(&ok);
        if (ok && query.hasQueryItem("ppm"))
            m_ppm = query.queryItemValue("ppm").toDouble(&ok);
        if (ok && query.hasQueryItem("channels"))
            m_channels = query.queryItemValue("channels").toUInt(&ok);
        if (ok && query.hasQueryItem("amp"))
            m_amp = query.queryItemValue("amp").toFloat(&ok);
        if (ok && query.hasQueryItem("align"))
            m_align = query.queryItemValue("align").toInt(&ok) == 1;
        if (!ok)
            return false;
    }
    // A ppm at either bound gives run a divisor of 1.1 or 0.9.
    if (m_rate < 8000 || m_rate > 192000 || m_block == 0 || m_block > m_rate
        || m_channels == 0 || m_channels > 8 || std::fabs(m_ppm) > 100000)
        return false;

    const int colon = spec.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    m_kind = spec.left(colon);
    const QString arg = spec.mid(colon + 1);
    if (m_kind == "sine") {
        bool ok = false;
        m_frequency = arg.toDouble(&ok);
        // A tone at or above half the sample rate cannot be represented: at 48000 the frequency
        // must stay below 24000.
        return ok && m_frequency > 0 && m_frequency < m_rate / 2.0;
    }
    if (m_kind == "wav")
        return loadWav(arg);
    return false;
}

// 16-bit or float PCM; the file's rate and channels replace the defaults.
bool VirtualCapture::loadWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return false;
    // Chunks follow the 12-byte RIFF header, each with a 4-byte id, a 4-byte size and its body.
    int pos = 12;
    int format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const char *d = bytes.constData();
    // memcpy, because a field may lie at an address not aligned for its type.
    auto u16 = [&](int at) { uint16_t v; memcpy(&v, d + at, 2); return v; };
    auto u32 = [&](int at) { uint32_t v; memcpy(&v, d + at, 4); return v; };
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const uint32_t size = u32(pos + 4);
        const int body = pos + 8;
        // Added in 64 bits, so a huge size cannot wrap past the test; a truncated chunk refuses
        // the file.
        if (uint64_t(body) + size > uint64_t(bytes.size()))
            return false;
        if (id == "fmt " && size >= 16) {
            format = u16(body);
            channels = u16(body + 2);
            rate = u32(body + 4);
            bits = u16(body + 14);
        } else if (id == "data") {
            // channels is still 0 when no format chunk came first, so such a file is refused here.
            if (channels < 1 || channels > 8 || rate < 8000 || rate > 192000)
                return false;
            m_channels = uint32_t(channels);
            m_rate = rate;
            if (format == 1 && bits == 16) {
                m_wav.resize(size / 2);
                for (size_t i = 0; i < m_wav.size(); ++i) {
                    int16_t s;
                    memcpy(&s, d + body + i * 2, 2);
                    // -32768 becomes -1.0 and 16384 becomes 0.5.
                    m_wav[i] = s / 32768.0f;
                }
            } else if (format == 3 && bits == 32) {
                m_wav.resize(size / 4);
                memcpy(m_wav.data(), d + body, m_wav.size() * 4);
            } else {
                return false;
            }
            // Cuts an incomplete last frame, so run can step by whole frames and wrap exactly: 7
            // samples in 2 channels become 6.
            m_wav.resize(m_wav.size() - m_wav.size() % m_channels);
            return !m_wav.empty();
        }
        // RIFF pads chunks to an even length, so a body of 5 bytes is stepped over as 6.
        pos = body + int(size) + int(size & 1);
    }
    return false;
}

bool VirtualCapture::start(BlockFn onBlock)
{
    stop();
    if (!parse()) {
        qWarning("[Sonarel] virtual device refused id=%s", qUtf8Printable(m_id));
        return false;
    }
    m_onBlock = std::move(onBlock);
    m_exiting = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void VirtualCapture::stop()
{
    m_exiting = true;
    // Waits until run wakes from its current sleep. It must not be called from the callback, which
    // runs on the thread being joined.
    if (m_thread.joinable())
        m_thread.join();
}

void VirtualCapture::run()
{
    std::vector<float> block(size_t(m_block) * m_channels);
    // Nanoseconds per block: 480 frames at 48000 give 10000000 with ppm 0 and about 9990010 with
    // ppm 1000.
    const double period = double(m_block) * 1e9 / m_rate / (1.0 + m_ppm * 1e-6);
    uint64_t start = PerfCounter::nanoSeconds();
    // Moves the start to the next whole second: 2.3 s becomes 3 s, and exactly 2 s also becomes 3
    // s.
    if (m_align)
        start = (start / 1000000000ULL + 1) * 1000000000ULL;
    uint64_t produced = 0;
    uint64_t blocks = 0;
    size_t wavPos = 0;
    while (!m_exiting) {
        for (uint32_t i = 0; i < m_block; ++i) {
            if (m_kind == "sine") {
                // Counting from all frames produced keeps the wave continuous across blocks. The
                // nominal rate is used, so ppm changes the pacing and not the samples.
                const double t = double(produced + i) / m_rate;
                const float v = m_amp * float(std::sin(2.0 * M_PI * m_frequency * t));
                for (uint32_t c = 0; c < m_channels; ++c)
                    block[i * m_channels + c] = v;
            } else {
                for (uint32_t c = 0; c < m_channels; ++c)
                    block[i * m_channels + c] = m_wav[wavPos + c];
                wavPos = (wavPos + m_channels) % m_wav.size();
            }
        }
        produced += m_block;
        ++blocks;
        // Computed from the start and the block count, not from the previous due time, so rounding
        // and late wake-ups do not add up.
        const uint64_t due = start + uint64_t(period * double(blocks));
        PerfCounter::sleepToNanoSeconds(due);
        if (m_exiting)
            break;
        // stamped when its first frame was "captured", on the device's own clock
        m_onBlock(block.data(), m_block, m_channels, m_rate,
                  start + uint64_t(period * double(blocks - 1)));
    }
}
