/*
 * Renders small scenes through a RenderThread and checks the NV12 bytes its frame callback
 * receives. Single pictures are compared with a computed reference for GPU and CPU packing, while
 * layered scenes are composed once by GL and once in memory and the two results compared. The
 * callback fills a buffer under a mutex while the test thread polls for it, and the callback is
 * removed before the buffer is returned. Sources count their draws, which tells whether GL
 * composed a scene or was bypassed. MemoryComposer is also driven directly, to check which
 * rectangle it reports as redrawn.
 */
#include "RendererTestSupport.h"

#include "TestSupport.h"

#include "platform/graphics/MemoryComposer.h"
#include "platform/graphics/RenderState.h"
#include "platform/graphics/Shader.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

using Graphics::RenderThread;

// The picture is held as a function, so it is built when the test body calls make() and not while
// the suite is being registered.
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
    // The blocks line up with NV12's 2x2 chroma samples, so no sample mixes two colours. Pixel (5,
    // 2) gives 2 + 1 = 3, the fourth colour; its neighbour (6, 2) gives 4 % 4 = 0, red.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            img.setPixelColor(x, y, colours[((x / 2) + (y / 2)) % 4]);
    return img;
}

QImage twoColourBlocks()
{
    // each 2x2 block holds two colours: chroma must be their mean
    QImage img(64, 32, QImage::Format_RGBA8888);
    // Columns alternate, so every block averages (250, 20, 20) and (20, 20, 250) to (135, 20,
    // 135). A packer that took one pixel's chroma for the whole block would be far off here.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            img.setPixelColor(x, y, (x % 2) ? QColor(250, 20, 20) : QColor(20, 20, 250));
    return img;
}

// The edges lie at x = 32 and y = 16, both even, so no chroma block straddles them. As the halves
// differ, a picture that comes out mirrored or upside down fails the comparison.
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
        // rgbSwapped() exchanges the red and blue bytes but leaves the image's format tag at
        // RGBA8888, so the memory now reads B, G, R, A as ColorBGRA expects.
        const QImage bgra = picture().convertToFormat(QImage::Format_RGBA8888).rgbSwapped();
        auto *texture = new FrameTexture;
        // bytesPerLine() / 4 turns the row length from bytes into pixels: 256 / 4 = 64 for a
        // picture 64 wide.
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
    // Atomic because render() counts on the render thread while packOnce() reads it from the
    // test's thread.
    std::atomic<int> draws{0};
};

// Returns the bytes of one packed frame, or an empty vector if none came before the wait gave up;
// callers check the size before they index it. For a source that is not plain, draws is set to -1,
// meaning not counted.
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
        // NV12 is a full plane of luma followed by half as many bytes of interleaved chroma: 64 *
        // 32 * 3 / 2 = 3072. Widening w first keeps the product out of int.
        frame.assign(p, p + size_t(w) * h * 3 / 2);
    });
    testsupport::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !frame.empty();
    });
    // The callback refers to mutex and frame, which are destroyed before the renderer because they
    // were declared after it. It has to be removed while they still exist.
    renderer.setFrameCallback(nullptr);
    // The source was handed to the renderer, so its counter is read while the renderer is still
    // alive.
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
            // Must stop the test on a mismatch: the loop below indexes expected by the size of
            // got.
            ASSERT_EQ(got.size(), expected.size());
            int worst = 0;
            size_t worstAt = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const int diff = std::abs(int(got[i]) - int(expected[i]));
                // The strict comparison keeps the first place of the largest difference. In a
                // 64x32 frame an index below 2048 is luma; from there on, even indices are U and
                // odd ones V, so 2050 is the U of the second block in the top row.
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

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, and they must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Pictures, Nv12Pictures, ::testing::Values(
    PictureCase{"white", [] { return flat(Qt::white); }},
    PictureCase{"black", [] { return flat(Qt::black); }},
    PictureCase{"red", [] { return flat(Qt::red); }},
    PictureCase{"grey", [] { return flat(QColor(128, 128, 128)); }},
    PictureCase{"blocks", blocks},
    PictureCase{"twoColourBlocks", twoColourBlocks},
    PictureCase{"splitLeftRight", [] { return split(true); }},
    PictureCase{"splitTopBottom", [] { return split(false); }}),
    [](const ::testing::TestParamInfo<PictureCase> &caseInfo) { return std::string(caseInfo.param.name); });

// A source of a picture it holds in memory too, drawn with linear filtering as the
// studio's sources are, opaque or blended by its alpha; its picture can be replaced.
class MemorySource : public Graphics::InputSource
{
public:
    MemorySource(const QImage &picture, bool blended, bool still) : m_blended(blended), m_still(still)
    {
        // This raises the serial to 1 while m_drawn is still 0, so a new source reports a new
        // frame from the start.
        setPicture(picture);
    }
    Graphics::InputSourceType type() const override { return Graphics::InputSourceType::Image; }
    Graphics::InputSource *clone() override { return nullptr; }
    void awake() override
    {
        // The quad takes its size from the picture held now, and setPicture() does not rebuild it.
        // A replacement picture should therefore have the same size, as the 48x28 windows in these
        // tests do.
        m_mesh = Graphics::Mesh::createQuadMesh(float(m_rgba.width()), float(m_rgba.height()));
        m_material.setShader(Graphics::Shader::find(QStringLiteral("texture")));
        if (m_blended)
            m_material.setRenderState(new Graphics::BlendState);
    }
    // render thread, or before the source is added
    void setPicture(const QImage &picture)
    {
        m_rgba = picture.convertToFormat(QImage::Format_RGBA8888);
        // A new image is made instead of overwriting the old one, so pixels already handed out
        // through memoryPicture() stay unchanged for whoever still holds them.
        m_bgra = std::make_shared<const QImage>(m_rgba.rgbSwapped());
        ++m_serial;
    }
    bool hasNewFrame() override { return m_drawn != m_serial; }
    void render() override
    {
        // The upload waits until render(), so setPicture() itself touches no GL and can run before
        // the source is added.
        if (m_uploaded != m_serial) {
            auto *texture = new FrameTexture;
            texture->create(m_rgba.width(), m_rgba.height(), Graphics::ColorRGBA, m_rgba.constBits(),
                            size_t(m_rgba.sizeInBytes()), false, 0, 4);
            texture->setFilter(Graphics::FilterLinear, Graphics::FilterLinear);
            m_mainTexture = texture;
            m_uploaded = m_serial;
        }
        m_material.setTexture("_MainTex", m_mainTexture.get());
        m_drawn = m_serial;
        ++renders;
        InputSource::render();
    }
    bool memoryPicture(Graphics::MemoryPicture *picture) override
    {
        picture->bgra = m_bgra->constBits();
        picture->width = m_bgra->width();
        picture->height = m_bgra->height();
        picture->stride = int(m_bgra->bytesPerLine());
        // bgra is a bare pointer into this image. Sharing ownership keeps it valid even after
        // setPicture() has replaced m_bgra.
        picture->hold = m_bgra;
        picture->blended = m_blended;
        picture->still = m_still;
        // Counts as taken, so hasNewFrame() turns false just as after render(). renders is left
        // alone, which lets the tests tell the two paths apart.
        m_drawn = m_serial;
        return true;
    }
    std::atomic<int> renders{0};

private:
    QImage m_rgba;
    std::shared_ptr<const QImage> m_bgra;
    bool m_blended, m_still;
    // m_drawn is the serial last taken by either path, m_uploaded the one last put in a GL
    // texture. They are separate because memoryPicture() advances only m_drawn: if picture 2 was
    // taken from memory and GL then takes over, render() still sees that the texture is out of
    // date and uploads it.
    int m_serial = 0, m_drawn = 0, m_uploaded = 0;
};

constexpr int kSceneW = 160, kSceneH = 96;

// A screen-like picture: soft gradients with a few sharp-edged blocks
QImage screenLike(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGBA8888);
    // The seed shifts each channel modulo 256, so pictures with different seeds are easy to tell
    // apart: blue is 128 for seed 0, 198 for seed 1 and 268 % 256 = 12 for seed 2.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor((x * 255 / w + seed * 40) % 256, (y * 255 / h + seed * 90) % 256,
                                           (128 + seed * 70) % 256));
    QPainter p(&img);
    p.fillRect(w / 8, h / 6, w / 4, h / 5, QColor(240, 240, 240));
    // 200 - seed * 30 must not go below 0, so seeds up to 6 are valid here.
    p.fillRect(w / 2, h / 2, w / 5, h / 4, QColor(20, 30, 200 - seed * 30));
    return img;
}

// A logo: opaque in its middle, fading out to its edges
QImage fadingLogo(int w, int h)
{
    QImage img(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // edge is the distance to the nearest side, scaled to 255 at the centre, and is
            // doubled for the alpha. In a 40x24 logo at y = 12, x = 0 gives alpha 0, x = 5 gives
            // 63 * 2 = 126 and x = 10 gives 127 * 2 = 254.
            const int edge = std::min(std::min(x, w - 1 - x) * 255 / (w / 2), std::min(y, h - 1 - y) * 255 / (h / 2));
            img.setPixelColor(x, y, QColor(250, 200 - x * 150 / w, 40 + y * 150 / h, std::min(255, edge * 2)));
        }
    return img;
}

struct Layer
{
    QImage picture;
    float left, top;   // where its top left corner goes
    float sx, sy;      // its scale, negative to mirror or flip
    bool blended;
    bool still;
};

// 320x192 at half scale covers the 160x96 scene exactly, so scenes with this layer at the bottom
// have no bare ground.
Layer monitorLayer() { return Layer{screenLike(320, 192, 0), 0, 0, 0.5f, 0.5f, false, false}; }
Layer cornerPicture(float left = 120, float top = 8) { return Layer{screenLike(32, 18, 1), left, top, 1, 1, false, true}; }
Layer windowLayer(float left = 30, float top = 40) { return Layer{screenLike(48, 28, 2), left, top, 1, 1, false, false}; }

struct SceneCase
{
    const char *name;
    std::vector<Layer> layers;
};

MemorySource *placed(const Layer &l)
{
    auto *s = new MemorySource(l.picture, l.blended, l.still);
    // A transform's position is the centre of the source, while a layer gives its top left corner.
    // The size must ignore the sign of a mirroring scale: a 48x28 window at (30, 40) is centred on
    // (54, 54), mirrored or not.
    const float w = std::fabs(l.sx) * l.picture.width(), h = std::fabs(l.sy) * l.picture.height();
    s->transform()->setScale(Graphics::Vector3(l.sx, l.sy, 1));
    s->transform()->setPosition(Graphics::Vector3(l.left + w / 2, l.top + h / 2, 0));
    return s;
}

// Runs the scene until a frame comes that follows change (run on the render thread
// once the scene was sent); returns that frame
std::vector<uint8_t> composedScene(const std::vector<Layer> &layers, RenderThread::FramePacking packing,
                                   int *renders, std::function<void(std::vector<MemorySource *> &)> change = {})
{
    RenderThread renderer(nullptr, smallScene(kSceneW, kSceneH));
    EXPECT_TRUE(renderer.isValid());
    renderer.setFramePacking(packing);
    std::vector<MemorySource *> sources;
    for (const Layer &l : layers) {
        sources.push_back(placed(l));
        renderer.addInputSource(sources.back());
    }
    std::mutex mutex;
    std::vector<uint8_t> frame;
    std::atomic<int> frames{0};
    // INT_MAX holds back every frame until the change has run; without a change, 0 leaves only the
    // limit of the first frames in force.
    std::atomic<int> changedAt{change ? INT_MAX : 0};
    renderer.setFrameCallback([&](void *data, int w, int h, quint64, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        const int n = ++frames;
        // Frames just after the change may still show the old scene. If the task ran after frame
        // 10, changedAt is 11 and frames 11 to 13 are dropped; frame 14 is the first one kept.
        if (n < 4 || n - 3 < changedAt.load())
            return;
        const auto *p = static_cast<const uint8_t *>(data);
        frame.assign(p, p + size_t(w) * h * 3 / 2);
    });
    if (change) {
        testsupport::waitFor([&] { return frames.load() >= 4; });
        std::atomic_bool done{false};
        // The change goes through the render thread because that thread also reads the sources. It
        // writes to done, which lives in this block, so the wait for it has to come before the
        // block ends.
        renderer.postTask([&] {
            change(sources);
            changedAt = frames.load() + 1;
            done = true;
        });
        testsupport::waitFor([&] { return done.load(); });
    }
    testsupport::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !frame.empty();
    });
    renderer.setFrameCallback(nullptr);
    *renders = 0;
    // Sums the draws of the whole run, including those before the change.
    for (MemorySource *s : sources)
        *renders += s->renders.load();
    std::lock_guard<std::mutex> lock(mutex);
    return frame;
}

struct Difference
{
    double mean = 0;
    int worst = 0;
    double farShare = 0; // of samples more than 24 apart
};

// Compares as far as the shorter buffer reaches but divides by the size of a, so callers should
// check that the sizes match first. The lower limit of 1 avoids dividing by zero when a is empty.
Difference differenceOf(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    Difference d;
    size_t far = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int diff = std::abs(int(a[i]) - int(b[i]));
        d.mean += diff;
        d.worst = std::max(d.worst, diff);
        far += diff > 24 ? 1 : 0;
    }
    d.mean /= double(std::max<size_t>(a.size(), 1));
    d.farShare = double(far) / double(std::max<size_t>(a.size(), 1));
    return d;
}

// The limits are wider than the single step allowed for packing, since the two sides scale and
// blend separately. Of 160 * 96 * 3 / 2 = 23040 samples, at most 115 may be more than 24 apart,
// which leaves room for edges but not for a misplaced layer.
void expectSamePicture(const std::vector<uint8_t> &gl, const std::vector<uint8_t> &memory, const char *name)
{
    ASSERT_EQ(gl.size(), size_t(kSceneW) * kSceneH * 3 / 2) << name;
    ASSERT_EQ(memory.size(), gl.size()) << name;
    const Difference d = differenceOf(gl, memory);
    EXPECT_LT(d.mean, 1.0) << name << " worst=" << d.worst;
    EXPECT_LT(d.farShare, 0.005) << name << " worst=" << d.worst;
}

class MemoryScenes : public ::testing::TestWithParam<SceneCase> {};

TEST_P(MemoryScenes, ComposedInMemoryAsGlComposesIt)
{
    int glRenders = 0, memoryRenders = 0;
    const std::vector<uint8_t> gl = composedScene(GetParam().layers, RenderThread::FramePacking::Cpu, &glRenders);
    const std::vector<uint8_t> memory = composedScene(GetParam().layers, RenderThread::FramePacking::Memory, &memoryRenders);
    // Both counts matter: had the memory run fallen back to GL, the comparison would only set GL
    // against itself and pass.
    EXPECT_GT(glRenders, 0);
    EXPECT_EQ(memoryRenders, 0) << "a scene of upright sources was drawn by GL";
    expectSamePicture(gl, memory, GetParam().name);
}

// The corner picture at (140, -6) loses 12 columns on the right and 6 rows at the top, and the
// window at (-20, 80) is cut at the left and bottom. In the overlap cases the picture lies wholly
// inside the window's area, so the order decides whether it shows. noBackground also compares the
// ground that no layer covers.
INSTANTIATE_TEST_SUITE_P(Scenes, MemoryScenes, ::testing::Values(
    SceneCase{"monitorAlone", {monitorLayer()}},
    SceneCase{"monitorAndCornerPicture", {monitorLayer(), cornerPicture()}},
    SceneCase{"monitorPictureAndWindow", {monitorLayer(), cornerPicture(), windowLayer()}},
    SceneCase{"blendedLogo", {monitorLayer(), Layer{fadingLogo(40, 24), 100, 50, 1, 1, true, true}}},
    SceneCase{"blendedLiveLogo", {monitorLayer(), Layer{fadingLogo(40, 24), 10, 60, 1, 1, true, false}}},
    SceneCase{"pictureScaledDown", {monitorLayer(), Layer{screenLike(64, 36, 1), 90, 50, 0.5f, 0.5f, false, true}}},
    SceneCase{"pictureScaledUp", {monitorLayer(), Layer{screenLike(16, 10, 1), 20, 20, 3, 3, false, true}}},
    SceneCase{"partlyOffTheScene", {monitorLayer(), cornerPicture(140, -6), windowLayer(-20, 80)}},
    SceneCase{"overlappingWindowOverPicture", {monitorLayer(), cornerPicture(40, 45), windowLayer()}},
    SceneCase{"overlappingPictureOverWindow", {monitorLayer(), windowLayer(), cornerPicture(40, 45)}},
    SceneCase{"mirroredAndFlipped", {monitorLayer(), Layer{screenLike(32, 18, 1), 100, 10, -1, 1, false, true},
                                     Layer{screenLike(48, 28, 2), 10, 50, 1, -1, false, false}}},
    SceneCase{"noBackground", {cornerPicture(20, 20), Layer{fadingLogo(40, 24), 30, 30, 1, 1, true, true}}}),
    [](const ::testing::TestParamInfo<SceneCase> &caseInfo) { return std::string(caseInfo.param.name); });

// Only the part of the scene that changed is drawn again: what stays must still be right
TEST(MemoryComposer, AWindowThatChangesOverAStillSceneGivesGlsPicture)
{
    // The window at index 3 overlaps the corner picture below it and the blended logo above it.
    // Redrawing its place therefore has to bring back the right pixels on both sides of the stack.
    const std::vector<Layer> before{monitorLayer(), Layer{screenLike(320, 192, 0), 0, 0, 0.5f, 0.5f, false, true},
                                    cornerPicture(20, 30), windowLayer(30, 40),
                                    Layer{fadingLogo(40, 24), 50, 50, 1, 1, true, true}};
    std::vector<Layer> after = before;
    // Same size and place as before, so only the pixels change and not the layout.
    after[3].picture = screenLike(48, 28, 3);
    int renders = 0;
    const std::vector<uint8_t> gl = composedScene(after, RenderThread::FramePacking::Cpu, &renders);
    const QImage newWindow = after[3].picture;
    // The GL frame shows the final scene from its start, while this run reaches it by a change. It
    // also overwrites renders, so the check below counts the memory run alone.
    const std::vector<uint8_t> memory = composedScene(
        before, RenderThread::FramePacking::Memory, &renders,
        [newWindow](std::vector<MemorySource *> &sources) { sources[3]->setPicture(newWindow); });
    EXPECT_EQ(renders, 0);
    expectSamePicture(gl, memory, "windowChanged");
}

// What is redrawn: all of the scene at first and after a change of its layout, the
// place of a source with a new picture, nothing for a still scene
void composeAndChange()
{
    std::vector<std::unique_ptr<MemorySource>> owned;
    std::vector<Graphics::InputSource *> scene;
    for (const Layer &l : {monitorLayer(), cornerPicture(120, 8), windowLayer(30, 40)}) {
        owned.emplace_back(placed(l));
        // No renderer owns these sources, so awake() and, at the end, onDestroy() are called by
        // hand.
        owned.back()->awake();
        scene.push_back(owned.back().get());
    }
    Graphics::MemoryComposer composer;
    std::vector<uint8_t> pixels(size_t(kSceneW) * kSceneH * 4);
    auto redrawn = [&] {
        Graphics::PixelRect changed;
        EXPECT_TRUE(composer.compose(scene, pixels.data(), kSceneW, kSceneH, &changed));
        return changed;
    };
    // The steps depend on each other: the composer remembers what it drew last, so each expected
    // rectangle is the change since the previous call. The empty results show that a finished
    // redraw is not repeated.
    EXPECT_EQ(redrawn(), (Graphics::PixelRect{0, 0, kSceneW, kSceneH}));
    EXPECT_TRUE(redrawn().isEmpty());
    owned[2]->setPicture(screenLike(48, 28, 3));
    EXPECT_EQ(redrawn(), (Graphics::PixelRect{30, 40, 48, 28}));
    owned[1]->transform()->setPosition(Graphics::Vector3(100, 30, 0));
    EXPECT_EQ(redrawn(), (Graphics::PixelRect{0, 0, kSceneW, kSceneH}));
    EXPECT_TRUE(redrawn().isEmpty());
    composer.invalidate();
    EXPECT_EQ(redrawn(), (Graphics::PixelRect{0, 0, kSceneW, kSceneH}));
    // Done here, on the render thread, before owned deletes the sources.
    for (auto &s : owned)
        s->onDestroy();
}

TEST(MemoryComposer, RedrawsOnlyThePlacesOfNewPictures)
{
    // on the render thread, where the sources' GL state may be made; not in its scene
    RenderThread renderer(nullptr, smallScene(kSceneW, kSceneH));
    std::atomic_bool done{false};
    renderer.postTask([&] {
        composeAndChange();
        done = true;
    });
    // The wait itself is checked, because a task that never ran would otherwise leave the test
    // passing with nothing compared.
    EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }));
}

TEST(MemoryComposer, ARotatedSourceIsDrawnByGl)
{
    int renders = 0;
    std::vector<uint8_t> frame = composedScene({monitorLayer(), cornerPicture()}, RenderThread::FramePacking::Memory,
                                               &renders, [](std::vector<MemorySource *> &sources) {
                                                   // Turned in mid-run, after frames were already
                                                   // composed in memory. Upright, this scene needs no
                                                   // GL draws, so a count above 0 shows that the
                                                   // rotation caused the switch.
                                                   sources[1]->transform()->setRotation(30);
                                               });
    EXPECT_FALSE(frame.empty());
    EXPECT_GT(renders, 0);
}

TEST(Nv12Packer, WhiteAndBlackGiveTheLimitedRangeValues)
{
    const std::vector<uint8_t> white = packOnce(flat(Qt::white), RenderThread::FramePacking::Gpu);
    const std::vector<uint8_t> black = packOnce(flat(Qt::black), RenderThread::FramePacking::Gpu);
    ASSERT_FALSE(white.empty());
    ASSERT_FALSE(black.empty());
    EXPECT_NEAR(white[0], 235, 1);
    // 64 * 32 = 2048 is the first byte after the luma plane, the U of the first block, and the
    // next byte is its V. White and black have no colour, so their chroma sits at the midpoint of
    // 128.
    EXPECT_NEAR(white[64 * 32], 128, 1);
    EXPECT_NEAR(white[64 * 32 + 1], 128, 1);
    EXPECT_NEAR(black[0], 16, 1);
    EXPECT_NEAR(black[64 * 32], 128, 1);
}

TEST(Nv12Packer, OddOrEmptySceneSizesNeverReachThePacker)
{
    RenderThread renderer(nullptr, smallScene(64, 32));
    // An empty size is refused and the old one stays; odd sizes are rounded down to even ones,
    // 67x33 to 66x32, because each chroma sample covers two pixels both ways.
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
    // These are the sizes of the latest frame, so the check covers what the callback was given and
    // not just what sceneSize() reports.
    EXPECT_EQ(w, 66);
    EXPECT_EQ(h, 32);
}

} // namespace
