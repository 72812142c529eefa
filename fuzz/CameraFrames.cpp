// Camera samples as the V4L2 layer hands them over: a pixel format the layer accepts,
// the size the device was set to, its row length, and a sample whose length need not
// agree with any of them. The conversion into the camera's NV12 and RGBA buffers
// must never read or write outside either side.
#include "FuzzSupport.h"

#include "sources/camera/VideoNode.h"
#include "sources/camera/WinCamera.h"

#include <linux/videodev2.h>

#include <vector>

namespace {

const uint32_t kFourccs[] = {
    V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24,
    V4L2_PIX_FMT_BGR32, V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_UYVY,
};

class FuzzCamera : public WinCamera
{
public:
    FuzzCamera(int width, int height, int stride, bool bottomUp, int bufferWidth, int bufferHeight)
        : WinCamera(QStringLiteral("fuzz"), width, height)
    {
        setRgbBottomUp(bottomUp);
        setSampleStride(stride);
        resizeBuffers(bufferWidth, bufferHeight);
    }
    int start() override { return 0; }
    void stop() override {}
    double fps() override { return 30; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::init(argc, argv, fuzz::App::Core);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint32_t fourcc = kFourccs[in.byte() % (sizeof(kFourccs) / sizeof(kFourccs[0]))];
    const int format = VideoFourcc::rank(fourcc);
    const int width = in.number(1, 640);
    const int height = in.number(1, 480);
    const uint8_t flags = in.byte();
    // a device that names a size no camera has: its buffers are refused
    const int hugeSide = (flags & 8) ? in.number(8193, 65535) : 0;
    // the driver's row length: packed, padded, or one that disagrees with the width
    const int stride = (flags & 2) ? in.number(-64, 4096) : 0;
    // buffers of another size than the device's (a size change racing the samples)
    const bool otherBuffers = flags & 4;
    const int bufferWidth = otherBuffers ? in.number(0, 640) : width;
    const int bufferHeight = otherBuffers ? in.number(0, 480) : height;
    const QByteArray rest = in.rest();
    // an allocation of exactly the sample's length, so a read past it is seen
    std::vector<unsigned char> sample(rest.begin(), rest.end());

    if (hugeSide) {
        FuzzCamera camera(hugeSide, hugeSide, stride, flags & 1, hugeSide, hugeSide);
        camera.onFrame(format, sample.empty() ? nullptr : sample.data(), int(sample.size()));
        return 0;
    }
    FuzzCamera camera(width, height, stride, flags & 1, bufferWidth, bufferHeight);
    camera.onFrame(format, sample.empty() ? nullptr : sample.data(), int(sample.size()));
    return 0;
}
