// Compose + NV12 pack + read-back per 1080p frame: the GPU packer against the CPU path
// (RGBA read-back + libyuv), both measured in this run. Prints ms per frame and the ratio.
#include "platform/graphics/InputSource.h"
#include "platform/graphics/RenderThread.h"
#include "platform/graphics/Shader.h"
#include "platform/utility/PerfCounter.h"

#include <QGuiApplication>
#include <QImage>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

class GradientSource : public Graphics::InputSource
{
public:
    Graphics::InputSourceType type() const override { return Graphics::InputSourceType::Image; }
    Graphics::InputSource *clone() override { return nullptr; }
    // The texture, mesh and material are made here and not in the constructor, which runs in
    // msPerFrame before the renderer has the source.
    void awake() override
    {
        QImage img(1920, 1080, QImage::Format_RGBA8888);
        // Each channel wraps at 256: pixel (300, 10) becomes red 44, green 10, blue 54. The
        // picture is built once, so filling it is not a per-frame cost.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgb(x & 255, y & 255, (x + y) & 255));
        auto *t = new FrameTexture;
        t->create(1920, 1080, Graphics::ColorRGBA, img.constBits(), size_t(img.sizeInBytes()));
        m_mainTexture = t;
        m_mesh = Graphics::Mesh::createQuadMesh(1920, 1080);
        m_material.setShader(Graphics::Shader::find(QStringLiteral("texture")));
        m_material.setTexture("_MainTex", t);
        transform()->setPosition(Graphics::Vector3(960, 540, 0));
    }
};

double msPerFrame(Graphics::RenderThread::FramePacking packing, int frames)
{
    Graphics::StartupParams p;
    p.width = 1920;
    p.height = 1080;
    // The interval is in nanoseconds, so 1000 asks for a frame every microsecond and the work
    // itself sets the pace.
    p.frameInterval = 1000; // as fast as it goes
    p.profileInterval = 3600000000000LL;
    Graphics::RenderThread renderer(nullptr, p);
    renderer.setFramePacking(packing);
    renderer.addInputSource(new GradientSource);
    std::atomic<int> count{0};
    std::atomic<uint64_t> start{0}, end{0};
    renderer.setFrameCallback([&](void *, int, int, quint64, bool) {
        const int n = ++count;
        // The first four frames are warm-up. With frames = 60 the clock runs from frame 5 to frame
        // 65, which is exactly 60 frame intervals.
        if (n == 5)
            start = PerfCounter::nanoSeconds();
        if (n == 5 + frames)
            end = PerfCounter::nanoSeconds();
    });
    while (end.load() == 0)
        QThread::msleep(5);
    // The callback refers to count, start and end, which are destroyed before renderer because
    // they were declared after it, so it must be detached first.
    renderer.setFrameCallback(nullptr);
    return double(end - start) / 1e6 / frames;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? atoi(argv[1]) : 60;
    // Each call builds its own renderer, so the two paths share no renderer state. A ratio below 1
    // means the GPU packer is faster.
    const double cpu = msPerFrame(Graphics::RenderThread::FramePacking::Cpu, frames);
    const double gpu = msPerFrame(Graphics::RenderThread::FramePacking::Gpu, frames);
    printf("bench_renderpack frames=%d cpu_ms=%.2f gpu_ms=%.2f gpu_vs_cpu_ratio=%.2f\n", frames, cpu,
           gpu, gpu / cpu);
    return 0;
}
