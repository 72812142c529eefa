#pragma once

#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

// One V4L2 capture device: a /dev/video* node, or a device of the virtual camera when
// QUILLON_VCAM names its description file. Errors are errno values.
class VideoNode
{
public:
    struct Format
    {
        uint32_t fourcc = 0;
        int width = 0;
        int height = 0;
        double fps = 0.0; // 0 when the device gives no frame interval
    };
    struct Info
    {
        QString name;     // the card name, the friendly name of the camera
        QString path;     // /dev/videoN, or "vcam:<index>"
        bool mmap = true; // streaming I/O
        bool read = true; // read() I/O
        QVector<Format> formats;
    };
    enum class Io { Mmap, Read };
    using Sink = std::function<void(const uint8_t *data, int length)>;

    // The capture devices present now, in enumeration order
    static QVector<Info> list();
    // Opens a device of the list; null with *error set when it cannot be opened
    static std::unique_ptr<VideoNode> open(const Info &info, int *error);
    // A device node the user may not open, logged with its path and name (read from
    // sysfs when not given)
    static void logPermissionDenied(const QString &path, QString name, int err);

    virtual ~VideoNode() = default;
private:
    static std::unique_ptr<VideoNode> openDevice(const Info &info, int *error);

public:
    virtual int setFormat(const Format &format) = 0;
    // Bytes from one row of a sample to the next as the device lays them out after
    // setFormat (drivers pad rows); 0 when the rows are packed or have no fixed length
    virtual int bytesPerLine() const { return 0; }
    virtual int start(Io io) = 0;
    // Waits up to timeoutMs for one sample and hands it to sink; 0, ETIMEDOUT while
    // nothing came, ENODEV once the device has left, another errno on failure
    virtual int next(int timeoutMs, const Sink &sink) = 0;
    virtual void stop() = 0;
};

// fourcc helpers shared by the back-ends
namespace VideoFourcc {
uint32_t make(char a, char b, char c, char d);
// A fourcc that no sample format code stands for
constexpr int kUnusable = 6;
// The sample format code of a fourcc (0 NV12 .. 4 RGB32, 5 UYVY), kUnusable for anything else
int rank(uint32_t fourcc);
// "NV12", "MJPG", "YUY2", "UYVY", "RGB24", "RGB32", "I420", else the four letters in braces
QString name(uint32_t fourcc);
} // namespace VideoFourcc
