/*
 * Plays V4L2 capture devices from a JSON description, so that camera code can be run against known
 * pictures and planned failures. list() and open() each parse the description again, and open()
 * returns a VirtualNode with its own copy of one entry. A node needs setFormat and then start
 * before next, which waits by the steady clock, draws a numbered picture through renderSample and
 * passes it to the sink. A process-wide set of streaming paths, guarded by a mutex, keeps two
 * nodes from streaming one device. decodeFrameNumber reads the number back from converted pixels.
 */
#include "sources/camera/VirtualCamera.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <libyuv.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// One entry of the description: info is the part that callers see, the rest are the faults to
// play. Error fields hold errno values, and 0 turns a fault off.
struct Device
{
    VideoNode::Info info;
    bool present = true;
    bool busy = false;
    int openError = 0;
    int rowPadding = 0;
    int startError = 0;
    int corruptEvery = 0;
    int stallAfter = 0;
    int firstFrameAfterMs = 0; // a camera slow to bring its first picture once started
};

// An empty name means no error, while a name not matched here becomes EIO, so a misspelt fault
// still fails.
int errnoByName(const QString &name)
{
    if (name == QLatin1String("EBUSY"))
        return EBUSY;
    if (name == QLatin1String("EACCES"))
        return EACCES;
    if (name == QLatin1String("ENODEV"))
        return ENODEV;
    return name.isEmpty() ? 0 : EIO;
}

uint32_t fourccByName(const QString &name)
{
    const QString n = name.toUpper();
    if (n == QLatin1String("NV12"))
        return VideoFourcc::make('N', 'V', '1', '2');
    if (n == QLatin1String("YUYV") || n == QLatin1String("YUY2"))
        return VideoFourcc::make('Y', 'U', 'Y', 'V');
    if (n == QLatin1String("UYVY"))
        return VideoFourcc::make('U', 'Y', 'V', 'Y');
    if (n == QLatin1String("MJPG") || n == QLatin1String("MJPEG"))
        return VideoFourcc::make('M', 'J', 'P', 'G');
    if (n == QLatin1String("RGB24") || n == QLatin1String("BGR24"))
        return VideoFourcc::make('B', 'G', 'R', '3');
    if (n == QLatin1String("BGRA") || n == QLatin1String("RGB32") || n == QLatin1String("ARGB32"))
        return VideoFourcc::make('A', 'R', '2', '4');
    if (n == QLatin1String("I420") || n == QLatin1String("YU12"))
        return VideoFourcc::make('Y', 'U', '1', '2');
    return 0;
}

// A file that cannot be opened or does not parse gives an empty list, not an error. Running
// streams then take their device as gone, because stillPresent reads through here too.
QVector<Device> readDevices()
{
    QVector<Device> out;
    QFile file(QString::fromLocal8Bit(qgetenv("QUILLON_VCAM")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QJsonArray devices = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("devices")).toArray();
    for (int i = 0; i < devices.size(); ++i) {
        const QJsonObject o = devices.at(i).toObject();
        Device d;
        d.info.name = o.value(QStringLiteral("name")).toString();
        // The index counts absent devices as well, so marking one as not present leaves the paths
        // of the others unchanged.
        d.info.path = QStringLiteral("vcam:%1").arg(i);
        d.info.mmap = !o.value(QStringLiteral("failFirstBackend")).toBool(false);
        d.present = o.value(QStringLiteral("present")).toBool(true);
        d.busy = o.value(QStringLiteral("busy")).toBool(false);
        d.startError = errnoByName(o.value(QStringLiteral("startError")).toString());
        d.openError = errnoByName(o.value(QStringLiteral("openError")).toString());
        d.rowPadding = qMax(0, o.value(QStringLiteral("rowPadding")).toInt(0));
        d.corruptEvery = o.value(QStringLiteral("corruptMjpegEvery")).toInt(0);
        d.stallAfter = o.value(QStringLiteral("stallAfterFrames")).toInt(0);
        d.firstFrameAfterMs = qMax(0, o.value(QStringLiteral("firstFrameAfterMs")).toInt(0));
        const QJsonArray sizes = o.value(QStringLiteral("sizes")).toArray();
        QJsonArray rates = o.value(QStringLiteral("rates")).toArray();
        if (rates.isEmpty())
            rates.append(30);
        // Formats are the outermost loop: 2 formats, 2 sizes and 2 rates give 8 entries, the first
        // two differing only in rate.
        for (const QJsonValue &f : o.value(QStringLiteral("formats")).toArray()) {
            const uint32_t fourcc = fourccByName(f.toString());
            if (!fourcc)
                continue;
            for (const QJsonValue &s : sizes) {
                for (const QJsonValue &r : rates) {
                    d.info.formats.push_back({fourcc, s.toArray().at(0).toInt(), s.toArray().at(1).toInt(), r.toDouble()});
                }
            }
        }
        for (const QJsonValue &m : o.value(QStringLiteral("modes")).toArray()) {
            const QJsonObject mo = m.toObject();
            const uint32_t fourcc = fourccByName(mo.value(QStringLiteral("format")).toString());
            const QJsonArray size = mo.value(QStringLiteral("size")).toArray();
            if (fourcc)
                d.info.formats.push_back({fourcc, size.at(0).toInt(), size.at(1).toInt(),
                                          mo.value(QStringLiteral("fps")).toDouble()});
        }
        out.push_back(d);
    }
    return out;
}

// Devices of this process that are streaming: a second stream of one device is
// refused with EBUSY, as a V4L2 driver refuses a second buffer owner.
QMutex s_streamMutex;
QSet<QString> s_streaming;

class VirtualNode : public VideoNode
{
public:
    explicit VirtualNode(Device device) : m_device(std::move(device)) {}
    // Without this, a node dropped while streaming would leave its path in s_streaming and the
    // device would stay EBUSY.
    ~VirtualNode() override { stop(); }

    // Only fourcc and size are matched; the frame rate is taken from the caller as it is and sets
    // the pace in next(). On EINVAL the earlier format stays in force.
    int setFormat(const Format &format) override
    {
        for (const Format &f : m_device.info.formats) {
            if (f.fourcc == format.fourcc && f.width == format.width && f.height == format.height) {
                m_format = format;
                return 0;
            }
        }
        return EINVAL;
    }

    int bytesPerLine() const override
    {
        return VirtualCamera::bytesPerLine(m_format.fourcc, m_format.width, m_device.rowPadding);
    }

    // The path is claimed only after the I/O mode, the planned error and the format have been
    // checked, so a failed start leaves nothing behind in s_streaming. A second start without
    // stop() finds the node's own path there and gets EBUSY.
    int start(Io io) override
    {
        if (io == Io::Mmap && !m_device.info.mmap)
            return EINVAL;
        if (m_device.startError)
            return m_device.startError;
        if (!m_format.fourcc)
            return EINVAL;
        QMutexLocker lock(&s_streamMutex);
        if (s_streaming.contains(m_device.info.path))
            return EBUSY;
        s_streaming.insert(m_device.info.path);
        m_streaming = true;
        m_frame = 0;
        m_lastCheck = Clock::now();
        m_begin = m_lastCheck + std::chrono::milliseconds(m_device.firstFrameAfterMs);
        return 0;
    }

    // Blocks the calling thread. Presence is checked before the stall and timeout branches, so a
    // device that has stopped giving samples can still report ENODEV.
    int next(int timeoutMs, const Sink &sink) override
    {
        if (!m_streaming)
            return EINVAL;
        const auto now = Clock::now();
        if (now - m_lastCheck > std::chrono::milliseconds(100)) {
            m_lastCheck = now;
            if (!stillPresent())
                return ENODEV;
        }
        const double fps = m_format.fps > 0 ? m_format.fps : 30.0;
        // Due times come from the frame number, not from the last delivery, so delays do not add
        // up: at 30 fps frame 15 is due 500 ms after m_begin. A caller that falls behind gets the
        // overdue frames without waiting, one per call and none skipped.
        const auto due = m_begin + std::chrono::microseconds(qint64(m_frame * 1e6 / fps));
        const auto limit = now + std::chrono::milliseconds(timeoutMs);
        if (m_device.stallAfter > 0 && m_frame >= m_device.stallAfter) {
            std::this_thread::sleep_until(limit);
            return ETIMEDOUT;
        }
        if (due > limit) {
            std::this_thread::sleep_until(limit);
            return ETIMEDOUT;
        }
        std::this_thread::sleep_until(due);
        QByteArray sample =
            VirtualCamera::renderSample(m_format.fourcc, m_format.width, m_format.height, m_frame, m_device.rowPadding);
        // With corruptEvery at 3, frames 2, 5 and 8 are hit. Bytes 2 to 63 are zeroed while the
        // two bytes of the JPEG start marker stay, and the size test keeps the fill inside the
        // sample.
        if (m_device.corruptEvery > 0 && m_format.fourcc == VideoFourcc::make('M', 'J', 'P', 'G')
            && m_frame % m_device.corruptEvery == m_device.corruptEvery - 1 && sample.size() > 64)
            std::memset(sample.data() + 2, 0, 62); // the headers are gone, the size unchanged
        ++m_frame;
        sink(reinterpret_cast<const uint8_t *>(sample.constData()), sample.size());
        return 0;
    }

    // Can be called repeatedly: a node that is not streaming returns before it touches the set, so
    // it cannot release a path that another node has claimed.
    void stop() override
    {
        if (!m_streaming)
            return;
        QMutexLocker lock(&s_streamMutex);
        s_streaming.remove(m_device.info.path);
        m_streaming = false;
    }

private:
    // The index follows the five characters of "vcam:". The name is compared too, so a camera with
    // another name in the same slot counts as this one having left.
    bool stillPresent()
    {
        const int index = m_device.info.path.mid(5).toInt();
        const QVector<Device> devices = readDevices();
        return index < devices.size() && devices[index].present && devices[index].info.name == m_device.info.name;
    }

    Device m_device;
    Format m_format;
    bool m_streaming = false;
    int m_frame = 0;
    Clock::time_point m_begin;
    Clock::time_point m_lastCheck;
};

uint8_t clampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

} // namespace

namespace VirtualCamera {

bool enabled() { return !qEnvironmentVariableIsEmpty("QUILLON_VCAM"); }

QVector<VideoNode::Info> list()
{
    QVector<VideoNode::Info> out;
    for (const Device &d : readDevices()) {
        if (d.present)
            out.push_back(d.info);
    }
    return out;
}

// Matches by path alone and writes *error on every way out, so error must not be null. Absence
// outranks busy, and busy outranks openError.
std::unique_ptr<VideoNode> open(const VideoNode::Info &info, int *error)
{
    const QVector<Device> devices = readDevices();
    for (const Device &d : devices) {
        if (d.info.path != info.path)
            continue;
        if (!d.present) {
            *error = ENODEV;
            return nullptr;
        }
        if (d.busy || d.openError) {
            *error = d.busy ? EBUSY : d.openError;
            return nullptr;
        }
        *error = 0;
        return std::make_unique<VirtualNode>(d);
    }
    *error = ENODEV;
    return nullptr;
}

// One sample with its rows packed back to back
QByteArray packedSample(uint32_t fourcc, int width, int height, int frameNumber);

// Packed 4:2:2 keeps two pixels in four bytes, so an odd width is rounded up: 5 pixels take 3
// pairs, 12 bytes. I420 and MJPG give 0, and renderSample then adds no padding.
int bytesPerLine(uint32_t fourcc, int width, int rowPadding)
{
    const int cw = (width + 1) / 2;
    if (fourcc == VideoFourcc::make('N', 'V', '1', '2'))
        return width + rowPadding;
    if (fourcc == VideoFourcc::make('Y', 'U', 'Y', 'V') || fourcc == VideoFourcc::make('U', 'Y', 'V', 'Y'))
        return cw * 4 + rowPadding;
    if (fourcc == VideoFourcc::make('B', 'G', 'R', '3'))
        return width * 3 + rowPadding;
    if (fourcc == VideoFourcc::make('A', 'R', '2', '4'))
        return width * 4 + rowPadding;
    return 0;
}

QByteArray renderSample(uint32_t fourcc, int width, int height, int frameNumber, int rowPadding)
{
    const QByteArray packed = packedSample(fourcc, width, height, frameNumber);
    const int stride = bytesPerLine(fourcc, width, rowPadding);
    if (rowPadding <= 0 || stride <= 0 || packed.isEmpty())
        return packed;
    // every row (the chroma rows of NV12 too) gets the padding, filled with a value
    // that shows up as a stripe when a reader takes it for pixels
    const int row = stride - rowPadding;
    // For NV12 this counts both planes: 640x480 has 460800 packed bytes, so 720 rows, and 64 bytes
    // of padding make them 720 x 704 = 506880 bytes.
    const int rows = packed.size() / row;
    QByteArray out(rows * stride, char(0xa5));
    for (int r = 0; r < rows; ++r)
        memcpy(out.data() + qint64(r) * stride, packed.constData() + qint64(r) * row, size_t(row));
    return out;
}

// Draws in I420 and converts at the end, so the formats share one picture. An unknown fourcc, a
// size that is not positive or a failed JPEG write gives an empty array.
QByteArray packedSample(uint32_t fourcc, int width, int height, int frameNumber)
{
    const int w = width, h = height;
    if (w <= 0 || h <= 0)
        return {};
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * ch), v(size_t(cw) * ch);
    const int band = qMax(1, h / 8);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            int value;
            if (r < band) {
                // At width 640 a cell is 40 pixels wide, and frame 5 (binary 101) lights cells 13
                // and 15. Only the low 16 bits are drawn, so frame 65536 looks like frame 0.
                const int cell = c * 16 / w;
                value = (frameNumber >> (15 - cell)) & 1 ? 235 : 16;
            } else {
                value = 40 + 170 * c / w + 20 * r / h;
            }
            y[size_t(r) * w + c] = clampByte(value);
        }
    }
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            // One chroma row serves two luma rows, hence the doubling. Neutral 128 keeps colour
            // out of the cells, so they stay black or white after conversion to RGB.
            const bool inBand = r * 2 < band;
            u[size_t(r) * cw + c] = inBand ? 128 : clampByte(70 + 116 * r / ch);
            v[size_t(r) * cw + c] = inBand ? 128 : clampByte(186 - 116 * c / cw);
        }
    }
    QByteArray out;
    if (fourcc == VideoFourcc::make('N', 'V', '1', '2')) {
        out.resize(int(size_t(w) * h + size_t(cw) * 2 * ch));
        auto *dst = reinterpret_cast<uint8_t *>(out.data());
        libyuv::I420ToNV12(y.data(), w, u.data(), cw, v.data(), cw, dst, w, dst + size_t(w) * h, cw * 2, w, h);
    } else if (fourcc == VideoFourcc::make('Y', 'U', 'Y', 'V')) {
        out.resize(cw * 4 * h);
        libyuv::I420ToYUY2(y.data(), w, u.data(), cw, v.data(), cw, reinterpret_cast<uint8_t *>(out.data()), cw * 4, w, h);
    } else if (fourcc == VideoFourcc::make('U', 'Y', 'V', 'Y')) {
        out.resize(cw * 4 * h);
        libyuv::I420ToUYVY(y.data(), w, u.data(), cw, v.data(), cw, reinterpret_cast<uint8_t *>(out.data()), cw * 4, w, h);
    } else if (fourcc == VideoFourcc::make('B', 'G', 'R', '3')) {
        out.resize(w * 3 * h);
        libyuv::I420ToRGB24(y.data(), w, u.data(), cw, v.data(), cw, reinterpret_cast<uint8_t *>(out.data()), w * 3, w, h);
    } else if (fourcc == VideoFourcc::make('A', 'R', '2', '4')) {
        out.resize(w * 4 * h);
        libyuv::I420ToARGB(y.data(), w, u.data(), cw, v.data(), cw, reinterpret_cast<uint8_t *>(out.data()), w * 4, w, h);
    } else if (fourcc == VideoFourcc::make('Y', 'U', '1', '2')) {
        out.append(reinterpret_cast<const char *>(y.data()), int(y.size()));
        out.append(reinterpret_cast<const char *>(u.data()), int(u.size()));
        out.append(reinterpret_cast<const char *>(v.data()), int(v.size()));
    } else if (fourcc == VideoFourcc::make('M', 'J', 'P', 'G')) {
        // Qt's own JPEG writer (4:2:0, as cameras send it): the virtual device needs
        // no JPEG library of its own in the shipped program.
        QImage rgb(w, h, QImage::Format_RGB32);
        libyuv::I420ToARGB(y.data(), w, u.data(), cw, v.data(), cw, rgb.bits(), int(rgb.bytesPerLine()), w, h);
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(95);
        if (!writer.write(rgb))
            out.clear();
    }
    return out;
}

// Reads the centre of each cell, halfway down the band and away from edges that JPEG may blur: at
// 640x480 that is row 30 and x = 20, 60 and so on up to 620. The mean of the three colour channels
// does not depend on their order.
int decodeFrameNumber(const uint8_t *rgba, int width, int height, int stride)
{
    if (!rgba || width < 16 || height < 16)
        return -1;
    const int row = qMax(1, height / 8) / 2;
    int n = 0;
    for (int cell = 0; cell < 16; ++cell) {
        const int x = (2 * cell + 1) * width / 32;
        const uint8_t *p = rgba + size_t(row) * stride + size_t(x) * 4;
        const int luma = (p[0] + p[1] + p[2]) / 3;
        n = n << 1 | (luma > 128 ? 1 : 0);
    }
    return n;
}

} // namespace VirtualCamera
