// Camera frame hand-off: WinCamera::onFrame (conversion to NV12 and RGBA inside the
// write lock) per sample format, against the bare libyuv conversion of the same frame
// into plain buffers. Prints the ratio; never run as a test.
#include "sources/camera/VideoNode.h"
#include "sources/camera/VirtualCamera.h"
#include "sources/camera/WinCamera.h"

#include <libyuv.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Feeds samples straight into the base, as a back-end's capture thread does
class FeedCamera : public WinCamera
{
public:
    FeedCamera(int w, int h) : WinCamera(QStringLiteral("bench"), w, h)
    {
        // The bare conversion does not flip the picture, so the camera is told not to either and
        // the two do comparable work.
        setRgbBottomUp(false);
        resizeBuffers(w, h);
    }
    // Nothing has to run here: main() calls onFrame() itself, on its own thread.
    int start() override { return 0; }
    void stop() override {}
    double fps() override { return 30.0; }
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The reference work: brings the sample to NV12 in y and uv, then to RGBA. The buffers must
// already have their full size, since nothing here grows them.
void bare(int code, const uint8_t *s, int len, int w, int h, std::vector<uint8_t> &y, std::vector<uint8_t> &uv,
          std::vector<uint8_t> &i420, std::vector<uint8_t> &rgba)
{
    switch (code) {
    case 0:
        // NV12 needs no conversion, only two copies: at 1280x720, 921600 bytes of luma and then
        // 460800 of interleaved chroma.
        std::copy(s, s + w * h, y.begin());
        std::copy(s + w * h, s + w * h * 3 / 2, uv.begin());
        break;
    case 1:
        // The only case that uses len, because a compressed frame's size does not follow from its
        // dimensions.
        libyuv::MJPGToNV12(s, size_t(len), y.data(), w, uv.data(), w, w, h, w, h);
        break;
    case 2:
        libyuv::YUY2ToNV12(s, w * 2, y.data(), w, uv.data(), w, w, h);
        break;
    case 3: {
        // RGB24 goes through planar I420 in one buffer: at 1280x720, U starts at byte 921600 and V
        // at 1152000.
        uint8_t *u = i420.data() + w * h, *v = u + w * h / 4;
        libyuv::RGB24ToI420(s, w * 3, i420.data(), w, u, w / 2, v, w / 2, w, h);
        libyuv::I420ToNV12(i420.data(), w, u, w / 2, v, w / 2, y.data(), w, uv.data(), w, w, h);
        break;
    }
    default:
        libyuv::ARGBToNV12(s, w * 4, y.data(), w, uv.data(), w, w, h);
        break;
    }
    // libyuv names the channels from the high byte of a little-endian word, so ABGR lies in memory
    // as R, G, B, A.
    libyuv::NV12ToABGR(y.data(), w, uv.data(), w, rgba.data(), w * 4, w, h);
}

} // namespace

int main()
{
    struct Format
    {
        const char *name;
        uint32_t fourcc;
        int code;
    };
    // The last column selects the branch in bare() and is also passed to onFrame(), so both must
    // understand it the same way.
    const Format formats[] = {
        {"NV12", VideoFourcc::make('N', 'V', '1', '2'), 0}, {"MJPG", VideoFourcc::make('M', 'J', 'P', 'G'), 1},
        {"YUY2", VideoFourcc::make('Y', 'U', 'Y', 'V'), 2}, {"RGB24", VideoFourcc::make('B', 'G', 'R', '3'), 3},
        {"RGB32", VideoFourcc::make('A', 'R', '2', '4'), 4},
    };
    const int sizes[][2] = {{1280, 720}, {1920, 1080}};
    for (const auto &size : sizes) {
        const int w = size[0], h = size[1];
        for (const Format &f : formats) {
            // Rendered once per format and size, outside the timed loops; both loops read this
            // same sample.
            const QByteArray sample = VirtualCamera::renderSample(f.fourcc, w, h, 1234);
            const auto *s = reinterpret_cast<const uint8_t *>(sample.constData());
            // MJPG gets fewer rounds, which does not skew the comparison, as both loops use the
            // same count and the times are divided by it.
            const int iterations = f.code == 1 ? 60 : 200;
            std::vector<uint8_t> y(size_t(w) * h), uv(size_t(w) * h / 2), i420(size_t(w) * h * 3 / 2), rgba(size_t(w) * h * 4);
            bare(f.code, s, sample.size(), w, h, y, uv, i420, rgba); // warm-up
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < iterations; ++i)
                bare(f.code, s, sample.size(), w, h, y, uv, i420, rgba);
            const double reference = seconds(t0);
            FeedCamera camera(w, h);
            // An untimed first frame, matching the warm-up of the bare conversion, keeps first-use
            // costs out of the measurement.
            camera.onFrame(f.code, s, sample.size());
            t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < iterations; ++i)
                camera.onFrame(f.code, s, sample.size());
            const double handoff = seconds(t0);
            // A loop of 0.3 s over 200 rounds prints as 1.500 ms. If the bare loop took 0.25 s,
            // the ratio is 1.200: the hand-off costs a fifth more than conversion alone.
            printf("[CameraHandoff] format=%s size=%dx%d handoff_ms=%.3f bare_ms=%.3f ratio=%.3f\n", f.name, w, h,
                   handoff * 1000 / iterations, reference * 1000 / iterations, handoff / reference);
        }
    }
    return 0;
}
