#include "RendererTestSupport.h"

#include "TestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

using Graphics::RenderThread;

struct PictureCase
{
    const char *name;
    std::function<QImage()> make;
};

QImage flat(QColor c)
{
    QImage img(64, 32, QImage::Format_RGBA8888);
    img.fill(c);
    return img;
}

QImage blocks()
{
    // 2x2 blocks of one colour each, in a repeating set of four colours
    QImage img(64, 32, QImage::Format_RGBA8888);
    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, QColor(200, 150, 30)};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            img.setPixelColor(x, y, colours[((x / 2) + (y / 2)) % 4]);
    return img;
}

QImage twoColourBlocks()
{
    // each 2x2 block holds two colours: chroma must be their mean
    QImage img(64, 32, QImage::Format_RGBA8888);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            img.setPixelColor(x, y, (x % 2) ? QColor(250, 20, 20) : QColor(20, 20, 250));
    return img;
}

QImage split(bool vertical)
{
    QImage img(64, 32, QImage::Format_RGBA8888);
    QPainter p(&img);
    if (vertical) {
        p.fillRect(0, 0, 32, 32, QColor(255, 255, 0));
        p.fillRect(32, 0, 32, 32, QColor(0, 0, 128));
    } else {
        p.fillRect(0, 0, 64, 16, QColor(255, 0, 255));
        p.fillRect(0, 16, 64, 16, QColor(0, 200, 0));
    }
    return img;
}

// A source whose picture is a BGRA texture it draws as it is: the renderer sends and
// shows that texture without composing the scene, and never asks the source to draw.
class PlainSource : public PatternSource
{
public:
    using PatternSource::PatternSource;
    void awake() override
    {
        PatternSource::awake();
        const QImage bgra = picture().convertToFormat(QImage::Format_RGBA8888).rgbSwapped();
        auto *texture = new FrameTexture;
        texture->create(bgra.width(), bgra.height(), Graphics::ColorBGRA, bgra.constBits(),
                        size_t(bgra.sizeInBytes()), false, bgra.bytesPerLine() / 4, 4);
        texture->setFilter(Graphics::FilterPoint, Graphics::FilterPoint);
        m_mainTexture = texture;
    }
    Graphics::Texture *plainPicture() override { return mainTexture(); }
    void render() override
    {
        PatternSource::render();
        ++draws;
    }
    std::atomic<int> draws{0};
};

std::vector<uint8_t> packOnce(const QImage &picture, RenderThread::FramePacking packing, bool plain = false,
                              int *draws = nullptr)
{
    RenderThread renderer(nullptr, smallScene(picture.width(), picture.height()));
    EXPECT_TRUE(renderer.isValid());
    renderer.setFramePacking(packing);
    PatternSource *source = plain ? new PlainSource(picture) : new PatternSource(picture);
    renderer.addInputSource(source);
    std::mutex mutex;
    std::vector<uint8_t> frame;
    int frames = 0;
    renderer.setFrameCallback([&](void *data, int w, int h, quint64, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        // the first frames may predate the source's first draw
        if (++frames < 4)
            return;
        const auto *p = static_cast<const uint8_t *>(data);
        frame.assign(p, p + size_t(w) * h * 3 / 2);
    });
    testsupport::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !frame.empty();
    });
    renderer.setFrameCallback(nullptr);
    if (draws)
        *draws = plain ? static_cast<PlainSource *>(source)->draws.load() : -1;
    std::lock_guard<std::mutex> lock(mutex);
    return frame;
}

class Nv12Pictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(Nv12Pictures, GpuAndCpuPackingComposedOrPlainMatchTheReferenceWithinOneStep)
{
    const QImage picture = GetParam().make();
    const std::vector<uint8_t> expected = referenceNv12(picture);
    for (auto packing : {RenderThread::FramePacking::Gpu, RenderThread::FramePacking::Cpu}) {
        for (bool plain : {false, true}) {
            int draws = 0;
            const std::vector<uint8_t> got = packOnce(picture, packing, plain, &draws);
            if (plain)
                EXPECT_EQ(draws, 0) << "a source filling the scene as it is was composed";
            ASSERT_EQ(got.size(), expected.size());
            int worst = 0;
            size_t worstAt = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const int diff = std::abs(int(got[i]) - int(expected[i]));
                if (diff > worst) {
                    worst = diff;
                    worstAt = i;
                }
            }
            EXPECT_LE(worst, 1) << GetParam().name << " packing=" << int(packing) << " plain=" << plain << " at "
                                << worstAt << " got " << int(got[worstAt]) << " want " << int(expected[worstAt]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Nv12Pictures, ::testing::Values(
    PictureCase{"white", [] { return flat(Qt::white); }},
    PictureCase{"black", [] { return flat(Qt::black); }},
    PictureCase{"red", [] { return flat(Qt::red); }},
    PictureCase{"grey", [] { return flat(QColor(128, 128, 128)); }},
    PictureCase{"blocks", blocks},
    PictureCase{"twoColourBlocks", twoColourBlocks},
    PictureCase{"splitLeftRight", [] { return split(true); }},
    PictureCase{"splitTopBottom", [] { return split(false); }}),
    [](const ::testing::TestParamInfo<PictureCase> &info) { return std::string(info.param.name); });

TEST(Nv12Packer, WhiteAndBlackGiveTheLimitedRangeValues)
{
    const std::vector<uint8_t> white = packOnce(flat(Qt::white), RenderThread::FramePacking::Gpu);
    const std::vector<uint8_t> black = packOnce(flat(Qt::black), RenderThread::FramePacking::Gpu);
    ASSERT_FALSE(white.empty());
    ASSERT_FALSE(black.empty());
    EXPECT_NEAR(white[0], 235, 1);
    EXPECT_NEAR(white[64 * 32], 128, 1);
    EXPECT_NEAR(white[64 * 32 + 1], 128, 1);
    EXPECT_NEAR(black[0], 16, 1);
    EXPECT_NEAR(black[64 * 32], 128, 1);
}

TEST(Nv12Packer, OddOrEmptySceneSizesNeverReachThePacker)
{
    RenderThread renderer(nullptr, smallScene(64, 32));
    renderer.setSceneSize(Graphics::Vector2(0, 0));
    EXPECT_EQ(renderer.sceneSize().x, 64.f);
    renderer.setSceneSize(Graphics::Vector2(67, 33));
    EXPECT_EQ(renderer.sceneSize().x, 66.f);
    EXPECT_EQ(renderer.sceneSize().y, 32.f);
    std::mutex mutex;
    int w = 0, h = 0;
    size_t frames = 0;
    renderer.setFrameCallback([&](void *, int fw, int fh, quint64, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        w = fw;
        h = fh;
        ++frames;
    });
    testsupport::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return frames > 3;
    });
    renderer.setFrameCallback(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(w, 66);
    EXPECT_EQ(h, 32);
}

} // namespace
