/*
 * Captures from a V4L2 device through mapped buffers. start() looks the device up by name, probes
 * whether it is held elsewhere, opens it, applies a format and starts the loop whose thread feeds
 * samples to the base class. The node, the format code and the buffers are all set up before that
 * thread exists, and close() ends the thread before it takes them away.
 */
#include "sources/camera/MFCamera.h"

#include "sources/camera/CameraTypes.h"

#include <cerrno>
#include <cmath>

MFCamera::MFCamera(const QString &name, int width, int height) : WinCamera(name, width, height)
{
    setRgbBottomUp(false);
}

MFCamera::~MFCamera()
{
    close();
    m_reading = false;
}

int MFCamera::start()
{
    if (m_open)
        close();
    const QVector<VideoNode::Info> devices = VideoNode::list();
    const VideoNode::Info *info = nullptr;
    for (const VideoNode::Info &d : devices) {
        if (d.name == m_name) {
            info = &d; // the first of several with one name
            break;
        }
    }
    // Kept apart from the HRESULT-style codes: the name is simply not present.
    if (!info)
        return 1;
    // Only the in-use answer stops here; any other probe error shows up again at the real open
    // below and is reported there.
    if (probeInUse(*info) == CameraError::InUse) {
        qWarning("Camera in use");
        return CameraError::InUse;
    }
    int err = 0;
    m_node = VideoNode::open(*info, &err);
    if (!m_node) {
        qWarning("ActivateObject failed, 0x%08x", unsigned(CameraError::fromErrno(err)));
        // Missing permission is reported as in use, the same way probeInUse() treats it.
        if (err == EACCES || err == EPERM) {
            qWarning("E_ACCESSDENIED");
            return CameraError::InUse;
        }
        return CameraError::fromErrno(err);
    }
    if (int hr = applyResolution(*info)) {
        qCritical("MFCamera: failed to call %s: hr = 0x%08X", "ApplyResolution()", unsigned(hr));
        // m_open is still false here, so the node is released directly.
        m_node.reset();
        return hr;
    }
    m_open = true;
    err = m_node->start(VideoNode::Io::Mmap);
    if (err) {
        const int hr = CameraError::fromErrno(err);
        qCritical("Failed to start ReadSample: 0x%08X", unsigned(hr));
        close();
        return hr;
    }
    m_reading = true;
    // After an error other than a lost device the callback returns true and the loop tries again
    // after a short pause.
    m_loop.start(m_node.get(),
                 [this](const uint8_t *data, int length) {
                     if (m_formatCode >= 0) {
                         onFrame(m_formatCode, data, length);
                         updateQuality();
                     }
                 },
                 [this](int code) {
                     const unsigned hr = unsigned(CameraError::fromErrno(code));
                     if (code == ENODEV || code == EBADF || code == ENXIO) {
                         // the device is gone: no further request can succeed
                         qCritical("MFCamera: Failed to request next sample: hr = 0x%08X", hr);
                         return false;
                     }
                     qCritical("MFCamera Runtime Error: 0x%08X", hr);
                     return true;
                 });
    return 0;
}

void MFCamera::stop()
{
    close();
    m_reading = false;
}

int MFCamera::probeInUse(const VideoNode::Info &info)
{
    // Opening tells a device held by another program apart before any buffers exist
    int err = 0;
    // The probe closes the device again when this function returns, before start() opens it for
    // real.
    std::unique_ptr<VideoNode> probe = VideoNode::open(info, &err);
    if (!probe)
        return err == EBUSY || err == EACCES || err == EPERM ? CameraError::InUse : CameraError::fromErrno(err);
    return 0;
}

// Picks one format in a single pass over the list and applies it. Unlike a ranked retry, a refused
// format ends the attempt, and the caller falls back to another back-end.
int MFCamera::applyResolution(const VideoNode::Info &info)
{
    const VideoNode::Format *best = nullptr;
    double bestDistance = 1000.0;
    int bestRank = VideoFourcc::kUnusable;
    for (const VideoNode::Format &f : info.formats) {
        const int rank = VideoFourcc::rank(f.fourcc);
        if (f.width != m_width || f.height != m_height || rank >= VideoFourcc::kUnusable)
            continue;
        const double distance = std::fabs(f.fps - 30.0);
        // A rate clearly nearer to 30 fps wins whatever its layout: MJPG at 30 fps stays ahead of
        // NV12 at 25 fps, whose distance is 5.
        bool take = !best || distance < bestDistance - 0.1;
        // Distances within 0.1 count as equal, so 29.97 and 30 fps tie. In a tie NV12 replaces any
        // other layout, and packed 4:2:2 replaces MJPG or RGB; otherwise the one listed first
        // stays.
        if (!take && std::fabs(distance - bestDistance) < 0.1) {
            // the packed 4:2:2 layouts (YUY2, and UYVY of capture cards) rank alike
            const bool packed = rank == 2 || rank == 5;
            take = (rank == 0 && bestRank != 0) || (packed && (bestRank == 1 || bestRank == 3 || bestRank == 4));
        }
        if (take) {
            best = &f;
            bestDistance = distance;
            bestRank = rank;
            m_fps = f.fps;
        }
    }
    if (!best) {
        qCritical("No suitable media type found for resolution %dx%d", m_width, m_height);
        return CameraError::Fail;
    }
    if (int err = m_node->setFormat(*best)) {
        // Callers need to tell a busy device from the rest, so every other refusal becomes the
        // general failure.
        const int hr = CameraError::fromErrno(err) == CameraError::InUse ? CameraError::InUse : CameraError::Fail;
        qCritical("SetCurrentMediaType failed: 0x%08X", unsigned(hr));
        return hr;
    }
    // The code goes along with each sample to onFrame(), so it has to match the format just set on
    // the node.
    m_formatCode = bestRank;
    setSampleStride(m_node->bytesPerLine());
    resizeBuffers(m_width, m_height);
    qInfo("MFCamera Selected: %s (%dx%d) @ %.2f FPS", qPrintable(VideoFourcc::name(best->fourcc)), m_width,
          m_height, m_fps);
    return 0;
}

// Also called after a failed stream start and from the destructor, so each step has to work when
// there is nothing left to stop or free.
void MFCamera::close()
{
    // the capture thread is joined before the node goes, so no sample arrives later
    m_loop.stop();
    if (m_node)
        m_node->stop();
    m_node.reset();
    m_open = false;
    releaseBuffers();
}
