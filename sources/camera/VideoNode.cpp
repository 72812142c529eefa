/*
 * Finds V4L2 capture nodes, lists the formats they offer and reads raw samples from one of them.
 * Enumeration opens each node briefly and closes it again, while opening for capture hands the
 * descriptor to an object that keeps it until destruction. That object expects a format first,
 * then a start in read or mapped mode, then repeated waits that pass samples to a callback, and
 * finally a stop. Failures travel as errno values with zero for success, and a timeout is reported
 * as ETIMEDOUT so a caller can tell it from a lost device.
 */
#include "sources/camera/VideoNode.h"

#include "sources/camera/VirtualCamera.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libv4l2.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// An 8192x8192 frame of four bytes a pixel, the largest the camera takes.
constexpr size_t kMaxSampleBytes = size_t(8192) * 8192 * 4;

} // namespace

namespace VideoFourcc {

// The first character lands in the lowest byte, so N, V, 1, 2 gives 0x3231564E. The casts through
// uint8_t keep a negative char from sign-extending over the higher bytes.
uint32_t make(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// MJPEG and JPEG share a rank, as do the three 32-bit BGR layouts. YUV420 falls to kUnusable here
// even though name() can print it.
int rank(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
        return 0;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return 1;
    case V4L2_PIX_FMT_YUYV:
        return 2;
    case V4L2_PIX_FMT_BGR24:
        return 3;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_XBGR32:
        return 4;
    case V4L2_PIX_FMT_UYVY:
        return 5;
    default:
        return kUnusable;
    }
}

// V4L2 names the BGR formats by byte order in memory, which is the layout Windows calls RGB24 and
// RGB32, hence the different labels.
QString name(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
        return QStringLiteral("NV12");
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return QStringLiteral("MJPG");
    case V4L2_PIX_FMT_YUYV:
        return QStringLiteral("YUY2");
    case V4L2_PIX_FMT_UYVY:
        return QStringLiteral("UYVY");
    case V4L2_PIX_FMT_BGR24:
        return QStringLiteral("RGB24");
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_XBGR32:
        return QStringLiteral("RGB32");
    case V4L2_PIX_FMT_YUV420:
        return QStringLiteral("I420");
    default: {
        // Unknown codes are spelled out from the lowest byte up, the reverse of make(), so the
        // code for GREY prints as {GREY}.
        QString s = QStringLiteral("{");
        for (int i = 0; i < 4; ++i)
            s += QChar(char((fourcc >> (8 * i)) & 0xff));
        return s + QStringLiteral("}");
    }
    }
}

} // namespace VideoFourcc

namespace {

// Repeats a call that a signal interrupted and turns the -1 result into the errno value, so
// callers can test and return one number.
int xioctl(int fd, unsigned long request, void *arg)
{
    int r;
    do {
        r = v4l2_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r == -1 ? errno : 0;
}

// Walks formats, then sizes, then frame intervals; each loop ends when the driver rejects the next
// index. One entry comes out per combination of the three.
QVector<VideoNode::Format> formatsOf(int fd)
{
    QVector<VideoNode::Format> out;
    v4l2_fmtdesc desc = {};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        v4l2_frmsizeenum size = {};
        size.pixel_format = desc.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                break; // stepwise sizes are not offered as a list
            const int w = int(size.discrete.width), h = int(size.discrete.height);
            v4l2_frmivalenum ival = {};
            ival.pixel_format = desc.pixelformat;
            ival.width = size.discrete.width;
            ival.height = size.discrete.height;
            bool any = false;
            for (ival.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
                if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE)
                    break;
                // V4L2 gives the time per frame, so the rate is its inverse: 1/30 s becomes 30 and
                // 1001/30000 s becomes about 29.97. A zero numerator yields 0 instead of a
                // division by zero.
                const double fps = ival.discrete.numerator ? double(ival.discrete.denominator) / ival.discrete.numerator : 0.0;
                out.push_back({desc.pixelformat, w, h, fps});
                any = true;
            }
            // A size without discrete intervals is still listed, with rate 0, which setFormat()
            // takes as leaving the driver's rate alone.
            if (!any)
                out.push_back({desc.pixelformat, w, h, 0.0});
        }
    }
    return out;
}

// A /dev/video* capture node through libv4l2 with its format conversion turned off:
// the device's own samples reach the base's conversion, once.
class V4l2Node : public VideoNode
{
public:
    explicit V4l2Node(int fd) : m_fd(fd) {}
    ~V4l2Node() override
    {
        stop();
        v4l2_close(m_fd);
    }

    int setFormat(const Format &format) override
    {
        v4l2_format f = {};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = uint32_t(format.width);
        f.fmt.pix.height = uint32_t(format.height);
        f.fmt.pix.pixelformat = format.fourcc;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        if (int err = xioctl(m_fd, VIDIOC_S_FMT, &f))
            return err;
        // VIDIOC_S_FMT may succeed after changing the request to something the device supports.
        // Accepting that would let the caller decode samples with the wrong size or layout, so any
        // change counts as a failure.
        if (int(f.fmt.pix.width) != format.width || int(f.fmt.pix.height) != format.height
            || f.fmt.pix.pixelformat != format.fourcc)
            return EINVAL;
        m_sizeImage = f.fmt.pix.sizeimage;
        m_bytesPerLine = int(f.fmt.pix.bytesperline);
        if (format.fps > 0) {
            v4l2_streamparm parm = {};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The rate is sent in thousandths, rounded to nearest: 29.97 becomes 1000/29970 s.
            parm.parm.capture.timeperframe.numerator = 1000;
            parm.parm.capture.timeperframe.denominator = uint32_t(format.fps * 1000 + 0.5);
            xioctl(m_fd, VIDIOC_S_PARM, &parm); // a driver without rate control keeps its own
        }
        return 0;
    }

    int bytesPerLine() const override { return m_bytesPerLine; }

    // Read mode sizes its buffer from the format, so setFormat() has to come first. Mapped mode
    // queues every buffer before streaming starts, giving the driver somewhere to write the first
    // frames.
    int start(Io io) override
    {
        m_io = io;
        if (io == Io::Read) {
            // the driver's sample size, within what any frame of a camera takes
            m_readBuffer.resize(std::min<size_t>(m_sizeImage ? m_sizeImage : 1 << 22, kMaxSampleBytes));
            return 0;
        }
        v4l2_requestbuffers req = {};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (int err = xioctl(m_fd, VIDIOC_REQBUFS, &req))
            return err;
        // The driver writes the number of buffers it granted back into req.count, which may differ
        // from the four requested.
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b = {};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (int err = xioctl(m_fd, VIDIOC_QUERYBUF, &b)) {
                stop();
                return err;
            }
            void *p = v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, b.m.offset);
            if (p == MAP_FAILED) {
                const int err = errno;
                stop();
                return err;
            }
            m_buffers.push_back({p, b.length});
            if (int err = xioctl(m_fd, VIDIOC_QBUF, &b)) {
                stop();
                return err;
            }
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (int err = xioctl(m_fd, VIDIOC_STREAMON, &type)) {
            stop();
            return err;
        }
        m_streaming = true;
        return 0;
    }

    // Waits for one sample and hands it to the sink before returning. The pointer is good only
    // during that call, because the same memory is then reused for later frames. Zero can also
    // mean that a damaged frame was skipped without calling the sink.
    int next(int timeoutMs, const Sink &sink) override
    {
        pollfd p = {m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r == 0)
            return ETIMEDOUT;
        if (r < 0)
            return errno == EINTR ? ETIMEDOUT : errno;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return ENODEV;
        if (m_io == Io::Read) {
            const ssize_t n = v4l2_read(m_fd, m_readBuffer.data(), m_readBuffer.size());
            // The descriptor is non-blocking, so EAGAIN means no data yet and is reported like a
            // timeout.
            if (n < 0)
                return errno == EAGAIN ? ETIMEDOUT : errno;
            sink(m_readBuffer.data(), int(n));
            return 0;
        }
        v4l2_buffer b = {};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (int err = xioctl(m_fd, VIDIOC_DQBUF, &b))
            return err == EAGAIN ? ETIMEDOUT : err;
        if (b.index < m_buffers.size() && !(b.flags & V4L2_BUF_FLAG_ERROR))
            sink(static_cast<const uint8_t *>(m_buffers[b.index].first), int(qMin<size_t>(b.bytesused, m_buffers[b.index].second)));
        // The buffer goes back to the driver even when its frame was skipped; otherwise the queue
        // would run dry after a few bad frames.
        return xioctl(m_fd, VIDIOC_QBUF, &b);
    }

    // Order matters: streaming ends before the memory is unmapped, and the mappings go before the
    // driver is asked to free its buffers. A second call finds nothing left to do, so the
    // destructor can call it after an explicit stop.
    void stop() override
    {
        if (m_streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(m_fd, VIDIOC_STREAMOFF, &type);
            m_streaming = false;
        }
        for (const auto &b : m_buffers)
            v4l2_munmap(b.first, b.second);
        if (!m_buffers.empty()) {
            // A request with count left at zero frees the driver's buffers, which would otherwise
            // block a later format change.
            v4l2_requestbuffers req = {};
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            xioctl(m_fd, VIDIOC_REQBUFS, &req);
        }
        m_buffers.clear();
    }

private:
    int m_fd;
    Io m_io = Io::Mmap;
    bool m_streaming = false;
    uint32_t m_sizeImage = 0;
    int m_bytesPerLine = 0;
    // Address and length of each mapping, stored in driver index order so that a dequeued index
    // finds its memory directly.
    std::vector<std::pair<void *, size_t>> m_buffers;
    std::vector<uint8_t> m_readBuffer;
};

} // namespace

void VideoNode::logPermissionDenied(const QString &path, QString name, int err)
{
    // the settings show the device as in use; the log says what support needs to know
    QFile sysfs(QStringLiteral("/sys/class/video4linux/%1/name").arg(QFileInfo(path).fileName()));
    // A node that could not be opened cannot be asked for its name, so sysfs supplies it:
    // /dev/video0 is looked up under video0. Trimming drops the trailing newline.
    if (name.isEmpty() && sysfs.open(QIODevice::ReadOnly))
        name = QString::fromUtf8(sysfs.readAll()).trimmed();
    qWarning("[Camera] device=%s path=%s error=permission denied (%s)", qUtf8Printable(name), qUtf8Printable(path),
             strerror(err));
}

QVector<VideoNode::Info> VideoNode::list()
{
    if (VirtualCamera::enabled())
        return VirtualCamera::list();
    QVector<Info> out;
    QDir dev(QStringLiteral("/dev"));
    // Device nodes are neither files nor directories to QDir, so the System filter is needed to
    // see them.
    QStringList nodes = dev.entryList({QStringLiteral("video*")}, QDir::System);
    std::sort(nodes.begin(), nodes.end(), [](const QString &a, const QString &b) {
        // Compares the number after "video", placing video2 before video10, which a plain text
        // sort would reverse.
        return a.mid(5).toInt() < b.mid(5).toInt();
    });
    for (const QString &node : nodes) {
        const QByteArray path = dev.filePath(node).toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM)
                logPermissionDenied(dev.filePath(node), QString(), errno);
            continue;
        }
        v4l2_capability cap = {};
        if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // The capabilities field covers the whole physical device, while device_caps describes
            // this node alone. Preferring the latter keeps out a webcam's metadata node, which
            // cannot capture video.
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if (caps & V4L2_CAP_VIDEO_CAPTURE) {
                Info info;
                info.name = QString::fromUtf8(reinterpret_cast<const char *>(cap.card));
                info.path = QString::fromLocal8Bit(path);
                info.mmap = caps & V4L2_CAP_STREAMING;
                info.read = caps & V4L2_CAP_READWRITE;
                const int lfd = v4l2_fd_open(fd, V4L2_DISABLE_CONVERSION);
                info.formats = formatsOf(lfd >= 0 ? lfd : fd);
                if (lfd >= 0) {
                    // v4l2_close() also closes the underlying descriptor, so the loop continues
                    // past the plain close below. Closing twice could hit a descriptor another
                    // thread has just been given.
                    v4l2_close(lfd);
                    out.push_back(info);
                    continue;
                }
                out.push_back(info);
            }
        }
        ::close(fd);
    }
    return out;
}

// The path prefix picks the backend, whatever VirtualCamera::enabled() says at this moment. The
// error pointer must not be null, as it is written and read without a check.
std::unique_ptr<VideoNode> VideoNode::open(const Info &info, int *error)
{
    std::unique_ptr<VideoNode> node = info.path.startsWith(QLatin1String("vcam:")) ? VirtualCamera::open(info, error)
                                                                                   : openDevice(info, error);
    if (!node && (*error == EACCES || *error == EPERM))
        logPermissionDenied(info.path, info.name, *error);
    return node;
}

std::unique_ptr<VideoNode> VideoNode::openDevice(const Info &info, int *error)
{
    const int fd = ::open(info.path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    const int lfd = v4l2_fd_open(fd, V4L2_DISABLE_CONVERSION);
    if (lfd < 0) {
        *error = errno ? errno : EIO;
        ::close(fd);
        return nullptr;
    }
    *error = 0;
    // From here the node owns the descriptor and closes it in its destructor.
    return std::make_unique<V4l2Node>(lfd);
}
