/*
 * Turns raw camera samples into an NV12 picture and an RGBA picture made from it, and maps errno
 * values to camera errors. resizeBuffers has to give the buffers the camera's size first, because
 * convertToNv12 refuses samples while the sizes differ. onFrame then converts each sample under
 * the write lock, which resizing, releasing and destruction take as well. updateQuality separately
 * compares the measured frame rate with the target and logs the result.
 */
#include "sources/camera/WinCamera.h"

#include "sources/camera/CameraTypes.h"

#include <libyuv.h>

#include <cerrno>
#include <cstring>

namespace {

// Each side is halved rounding up, so odd sizes keep their last column and row: 5x3 needs 3 x 2 x
// 2 = 12 bytes.
qint64 uvBytes(int width, int height) { return qint64((width + 1) / 2) * 2 * ((height + 1) / 2); }

// No camera delivers more on a side. A device (or a camera configuration) that names
// more gets no buffers, so no picture, instead of an allocation whose size does not
// even fit the buffer's length type.
constexpr int kMaxSide = 8192;

} // namespace

int CameraError::fromErrno(int err)
{
    switch (err) {
    case 0:
        return 0;
    case EBUSY:
        return InUse;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return InvalidArg;
    case EACCES:
    case EPERM:
        return AccessDenied;
    default:
        return Fail;
    }
}

// An unchanged size returns early and keeps the contents. A refused size is stored as 0x0, which
// makes later conversions fail instead of writing into empty planes. At the largest side RGBA
// takes 268435456 bytes, which still fits an int.
void CameraBuffer::resize(int width_, int height_)
{
    if (width_ == width && height_ == height)
        return;
    free();
    if (width_ > kMaxSide || height_ > kMaxSide) {
        qWarning("[Camera] frame size refused width=%d height=%d", width_, height_);
        width_ = height_ = 0;
    }
    if (width_ > 0 && height_ > 0) {
        switch (format) {
        case NV12:
            plane0.resize(int(qint64(width_) * height_));
            plane1.resize(int(uvBytes(width_, height_)));
            break;
        case RGBA:
            plane0.resize(int(qint64(width_) * height_ * 4));
            break;
        default:
            plane0.resize(int(qint64(width_) * height_ + uvBytes(width_, height_)));
            break;
        }
    }
    width = width_;
    height = height_;
}

void CameraBuffer::clear()
{
    if (format == NV12) {
        plane0.fill(0);
        plane1.fill(char(128));
    } else {
        plane0.fill(0);
    }
}

void CameraBuffer::free()
{
    plane0 = QByteArray();
    plane1 = QByteArray();
}

WinCamera::WinCamera(const QString &name, int width, int height) : m_name(name), m_width(width), m_height(height) {}

WinCamera::~WinCamera()
{
    QWriteLocker lock(&m_lock);
    m_rgba.free();
    m_nv12.free();
    delete m_scratch;
    m_scratch = nullptr;
}

void WinCamera::resizeBuffers(int width, int height)
{
    QWriteLocker lock(&m_lock);
    for (CameraBuffer *b : {&m_nv12, &m_rgba, m_scratch}) {
        if (!b)
            continue;
        b->resize(width, height);
        b->clear();
    }
}

void WinCamera::releaseBuffers()
{
    QWriteLocker lock(&m_lock);
    for (CameraBuffer *b : {&m_nv12, &m_rgba, m_scratch}) {
        if (!b)
            continue;
        b->free();
        // free() leaves the size fields alone. Without this reset, a later resize to the same size
        // would return early and leave the planes empty.
        b->width = b->height = 0;
    }
}

// Takes no lock itself but writes m_nv12 and m_scratch, so the caller must hold m_lock for
// writing, as onFrame does.
bool WinCamera::convertToNv12(int format, const unsigned char *data, int length)
{
    const int w = m_width, h = m_height;
    if (!data || length <= 0 || w <= 0 || h <= 0 || m_nv12.width != w || m_nv12.height != h)
        return false;
    auto *y = reinterpret_cast<uint8_t *>(m_nv12.plane0.data());
    auto *uv = reinterpret_cast<uint8_t *>(m_nv12.plane1.data());
    const int uvStride = (w + 1) / 2 * 2;
    const qint64 pixels = qint64(w) * h;
    // rows as long as the device lays them out, at least as long as the pixels need
    auto stride = [this](int packed) { return m_sampleStride >= packed ? m_sampleStride : packed; };
    // a short sample is never read past its end: it counts as a failed conversion
    switch (format) {
    case SampleNV12: {
        const int s = stride(w);
        const int uvRows = (h + 1) / 2;
        // The last chroma row may come without its padding: 640x480 with a stride of 704 needs
        // 337920 + 168256 + 640 = 506816 bytes, 64 fewer than full rows would take.
        if (length < qint64(s) * h + qint64(s) * (uvRows - 1) + uvStride)
            return false;
        libyuv::CopyPlane(data, s, y, w, w, h);
        libyuv::CopyPlane(data + qint64(s) * h, s, uv, uvStride, uvStride, uvRows);
        return true;
    }
    case SampleMJPG:
        return libyuv::MJPGToNV12(data, size_t(length), y, w, uv, uvStride, w, h, w, h) == 0;
    case SampleYUY2:
    case SampleUYVY: {
        const int s = stride((w + 1) / 2 * 4);
        if (length < qint64(s) * (h - 1) + (w + 1) / 2 * 4)
            return false;
        if (format == SampleUYVY)
            return libyuv::UYVYToNV12(data, s, y, w, uv, uvStride, w, h) == 0;
        return libyuv::YUY2ToNV12(data, s, y, w, uv, uvStride, w, h) == 0;
    }
    case SampleRGB24: {
        const int s = stride(w * 3);
        if (length < qint64(s) * (h - 1) + w * 3)
            return false;
        // RGB24 goes through I420 first. The buffer for it is made at the first such sample and
        // then kept, so resizeBuffers and releaseBuffers must allow for null.
        if (!m_scratch)
            m_scratch = new CameraBuffer(CameraBuffer::I420);
        m_scratch->resize(w, h);
        auto *i420 = reinterpret_cast<uint8_t *>(m_scratch->plane0.data());
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        uint8_t *u = i420 + pixels, *v = u + qint64(cw) * ch;
        // libyuv takes a negative height as a bottom-up source and flips the picture while
        // converting.
        if (libyuv::RGB24ToI420(data, s, i420, w, u, cw, v, cw, w, m_rgbBottomUp ? -h : h) != 0)
            return false;
        return libyuv::I420ToNV12(i420, w, u, cw, v, cw, y, w, uv, uvStride, w, h) == 0;
    }
    case SampleRGB32: {
        const int s = stride(w * 4);
        if (length < qint64(s) * (h - 1) + w * 4)
            return false;
        return libyuv::ARGBToNV12(data, s, y, w, uv, uvStride, w, m_rgbBottomUp ? -h : h) == 0;
    }
    default:
        return false;
    }
}

// RGBA is refreshed only after a successful conversion, so a sample that is too short leaves the
// last picture in place. The counter still moves on, since it counts samples received, not
// pictures converted.
void WinCamera::onFrame(int format, const unsigned char *data, int length)
{
    QWriteLocker lock(&m_lock);
    if (convertToNv12(format, data, length) && m_rgba.width > 0 && m_rgba.height > 0) {
        libyuv::NV12ToABGR(reinterpret_cast<const uint8_t *>(m_nv12.plane0.constData()), m_nv12.width,
                           reinterpret_cast<const uint8_t *>(m_nv12.plane1.constData()), (m_nv12.width + 1) / 2 * 2,
                           reinterpret_cast<uint8_t *>(m_rgba.plane0.data()), m_rgba.width * 4,
                           m_rgba.width, m_rgba.height);
    }
    ++m_frameCounter;
}

// The first call only starts the clock. Later calls count one frame each until at least 10 seconds
// have passed: 230 frames in 10 seconds are 23 fps, below 80% of a target of 30 (24), so a warning
// is logged. Low windows are logged each time, good ones only for the first and every sixth
// window.
void WinCamera::updateQuality()
{
    if (!m_qualityTimer.isValid()) {
        m_qualityTimer.start();
        return;
    }
    ++m_framesInWindow;
    const qint64 elapsed = m_qualityTimer.elapsed();
    if (elapsed < 10000)
        return;
    const double actual = m_framesInWindow / (double(elapsed) * 0.001);
    ++m_windowCount;
    const double target = fps();
    const QByteArray name = m_name.toUtf8();
    if (target > 0 && actual < 0.8 * target) {
        qWarning("[CameraQuality] device=%s size=%dx%d actual_fps=%.2f target_fps=%.2f status=low",
                 name.constData(), m_width, m_height, actual, target);
    } else if (m_windowCount == 1 || m_windowCount % 6 == 0) {
        qInfo("[CameraQuality] device=%s size=%dx%d actual_fps=%.2f target_fps=%.2f status=ok",
              name.constData(), m_width, m_height, actual, target);
    }
    m_framesInWindow = 0;
    m_qualityTimer.restart();
}
