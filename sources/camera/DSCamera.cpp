/*
 * Captures from a V4L2 device with read() calls. start() finds the device by name, opens it, lets
 * applyResolution() choose a format and then starts the capture loop, whose thread passes each
 * sample to the base class for conversion. Each failure after the open goes through teardown(),
 * which also serves stop() and the destructor, so a failed start leaves no device open.
 */
#include "sources/camera/DSCamera.h"

#include "sources/camera/CameraTypes.h"

#include <QDebug>
#include <QStringList>

#include <cerrno>
#include <cmath>

namespace {

// The preferred sample formats in order (NV12, MJPG, YUY2, UYVY, RGB24, RGB32); each
// entry is the sample format code
const int kPreferredRanks[] = {0, 1, 2, 5, 3, 4};

} // namespace

DSCamera::DSCamera(const QString &name, int width, int height) : WinCamera(name, width, height)
{
    setRgbBottomUp(false);
}

// The capture callbacks use this object, so their thread has to end before any of it is destroyed.
DSCamera::~DSCamera() { teardown(); }

int DSCamera::start()
{
    if (m_graphBuilt)
        teardown();
    VideoNode::Info info;
    int hr = bindFilter(&info);
    if (hr) {
        qCritical("failed to call %s: hr = 0x%x", "BindFilter(&m_pDevFilter)", unsigned(hr));
        return hr;
    }
    int err = 0;
    m_node = VideoNode::open(info, &err);
    if (!m_node) {
        hr = CameraError::fromErrno(err);
        qCritical("failed to call %s: hr = 0x%x", "m_pGraphBuilder->AddFilter(m_pDevFilter, L\"Video Filter\")",
                  unsigned(hr));
        return hr;
    }
    hr = applyResolution(info);
    if (hr) {
        qCritical("failed to call %s: hr = 0x%x", "ApplyResolution()", unsigned(hr));
        teardown();
        return hr;
    }
    // A device without read() support is reported as an invalid argument and never started.
    err = info.read ? m_node->start(VideoNode::Io::Read) : EINVAL;
    if (err) {
        hr = CameraError::fromErrno(err);
        if (hr != CameraError::InUse)
            qCritical("RenderStream Failed!");
        teardown();
        // The -1 keeps a failure from being returned as 0, which means streaming.
        return hr == CameraError::InUse ? hr : (hr ? hr : -1);
    }
    // The buffers get their size before the loop starts, because frames then arrive on another
    // thread.
    resizeBuffers(m_width, m_height);
    m_graphBuilt = true;
    // The error function ends the loop only for errors that mean the device is gone; after others
    // the loop pauses briefly and tries again.
    m_loop.start(m_node.get(),
                 [this](const uint8_t *data, int length) {
                     if (!data)
                         return;
                     onFrame(m_formatCode, data, length);
                     updateQuality();
                 },
                 [](int code) { return !(code == ENODEV || code == EBADF || code == ENXIO); });
    return 0;
}

void DSCamera::stop() { teardown(); }

// Copies the first device with exactly this name; an empty list and an unknown name give the same
// error.
int DSCamera::bindFilter(VideoNode::Info *out)
{
    const QVector<VideoNode::Info> devices = VideoNode::list();
    if (devices.isEmpty())
        return CameraError::InvalidArg;
    for (const VideoNode::Info &d : devices) {
        if (d.name == m_name) {
            *out = d;
            return 0;
        }
    }
    return CameraError::InvalidArg;
}

// Keeps the best candidate of each sample format at exactly the requested size, then tries them in
// the preferred order until the device accepts one.
int DSCamera::applyResolution(const VideoNode::Info &info)
{
    struct Candidate
    {
        const VideoNode::Format *format = nullptr;
        double distance = 0;
    };
    // Indexed by rank, hence the check against kUnusable before each access. The entries point
    // into info.formats, which must outlive them.
    Candidate candidates[VideoFourcc::kUnusable];
    QStringList descriptions;
    for (const VideoNode::Format &f : info.formats) {
        descriptions << QStringLiteral("%1 (%2x%3) %4ms")
                            .arg(VideoFourcc::name(f.fourcc))
                            .arg(f.width)
                            .arg(f.height)
                            .arg(f.fps > 0 ? 1000.0 / f.fps : 0.0, 0, 'f', 2);
        const int rank = VideoFourcc::rank(f.fourcc);
        if (rank >= VideoFourcc::kUnusable || f.width != m_width || f.height != m_height)
            continue;
        // distance in frame intervals (100 ns units), as the device lists them
        const double interval = f.fps > 0 ? 10000000.0 / f.fps : 0.0;
        // 333333 units are one frame at 30 fps. A 25 fps format has an interval of 400000 and a
        // distance of 66667, and so beats 60 fps at 166667 and about 166666. An unknown rate
        // counts as interval 0.
        const double distance = std::fabs(interval - 333333.0);
        Candidate &c = candidates[rank];
        if (!c.format || distance < c.distance)
            c = Candidate{&f, distance};
    }
    qInfo().noquote() << "Supported types: " << ('"' + descriptions.join(QStringLiteral(", ")) + '"');
    // Returned when no format has the requested size; otherwise the result of the last attempt
    // replaces it.
    int result = CameraError::Fail;
    for (int rank : kPreferredRanks) {
        const Candidate &c = candidates[rank];
        if (!c.format)
            continue;
        const int err = m_node->setFormat(*c.format);
        result = CameraError::fromErrno(err);
        if (err == 0) {
            m_formatCode = rank;
            setSampleStride(m_node->bytesPerLine());
            m_fps = c.format->fps;
            qInfo("Selected media type %s (%dx%d) FPS: %.2f", qPrintable(VideoFourcc::name(c.format->fourcc)),
                  m_width, m_height, m_fps);
            break;
        }
    }
    return result;
}

void DSCamera::teardown()
{
    // Stopping the loop joins its thread, which uses the node through a raw pointer; only then may
    // the node be stopped and freed.
    m_loop.stop();
    if (m_node)
        m_node->stop();
    m_node.reset();
    m_graphBuilt = false;
    releaseBuffers();
}
