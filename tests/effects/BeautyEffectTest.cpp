/*
 * Renders the beautify effect on a real OpenGL ES device and compares the pixels read back. The
 * fixture uploads a small synthetic picture to one texture; filtered() draws it through the effect
 * into a second texture and reads that back, while input() reads the source the same way, so equal
 * pixels mean equal images. Settings stay in the effect between calls, and a draw is skipped when
 * neither picture nor settings changed, so the order of setting, updating and filtering matters.
 * The last test reads the material packages and needs no device.
 */
#include "platform/effects/MaterialPackage.h"
#include "platform/effects/StBeaufyEffect.h"
#include "platform/graphics/Device.h"
#include "platform/graphics/Texture.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// A face-like picture: skin-toned ramps with detail, so every pass has work to do
QImage picture()
{
    QImage img(96, 64, QImage::Format_RGBA8888);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            // noise is 0, 6, 12, 18 or 24. Red then peaks at 120 + 95 + 12 = 227, green at 80 + 63
            // + 24 = 167 and blue at 60 + 39 = 99, so no channel overflows its byte.
            const int noise = ((x * 7 + y * 13) % 5) * 6;
            img.setPixel(x, y, qRgba(120 + x + noise / 2, 80 + y + noise, 60 + (x + y) / 4, 255));
        }
    }
    return img;
}

class BeautyEffectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = std::make_unique<Graphics::Device>(Graphics::Backend::OpenGLES);
        ASSERT_TRUE(device->isValid());
        // Textures and the effect need a current context, so the device is bound before any of
        // them is created.
        ASSERT_TRUE(device->bind());
        const QImage src = picture();
        in = new Graphics::Texture2D;
        // RGBA8888 has four bytes per pixel and so no padding at the end of a row: 96 * 64 * 4 =
        // 24576 bytes, the layout the texture is given.
        ASSERT_TRUE(in->create(src.width(), src.height(), Graphics::ColorRGBA, src.constBits(),
                               size_t(src.sizeInBytes())));
        out = new Graphics::Texture2D;
        ASSERT_TRUE(out->create(src.width(), src.height(), Graphics::ColorRGBA));
        effect = std::make_unique<StBeaufyEffect>();
        ASSERT_TRUE(effect->awake());
    }

    // Effect and textures are released while the context is still bound, as their GL objects
    // belong to it; only then is the device unbound.
    void TearDown() override
    {
        effect.reset();
        in.reset();
        out.reset();
        if (device)
            device->unbind();
    }

    // Returns whatever out holds after the call. When the effect skips the draw, that is the
    // earlier content, which one test below relies on.
    QImage filtered()
    {
        EXPECT_TRUE(effect->onRenderImage(in.get(), out.get()));
        return out->readImage().convertToFormat(QImage::Format_RGBA8888);
    }

    QImage input() { return in->readImage().convertToFormat(QImage::Format_RGBA8888); }

    // Declared first and so destroyed last, after the textures and the effect that use it.
    std::unique_ptr<Graphics::Device> device;
    Graphics::intrusive_ptr<Graphics::Texture2D> in, out;
    std::unique_ptr<StBeaufyEffect> effect;
};

TEST_F(BeautyEffectTest, EveryStrengthAtZeroGivesTheInputExactly)
{
    EXPECT_TRUE(effect->isIdentity());
    EXPECT_EQ(filtered(), input());
    // keys set with strength 0 (a slider at its left end) are still identity
    effect->setParams(ST_BEAUTIFY_WHITEN_STRENGTH, 0.f, 2, QString());
    effect->setParams(ST_BEAUTIFY_SMOOTH_STRENGTH, 0.f, 0, QString());
    EXPECT_TRUE(effect->isIdentity());
    EXPECT_EQ(filtered(), input());
}

TEST_F(BeautyEffectTest, EachEffectChangesThePictureAndSwitchesOff)
{
    struct Case
    {
        StBeaufyEffectTypes key;
        int mode;
        const char *path;
    };
    const Case cases[] = {
        {ST_BEAUTIFY_WHITEN_STRENGTH, 2, ""},
        {ST_BEAUTIFY_WHITEN_STRENGTH, 0, ":/stmaterials/beautifys/whiten4.zip"},
        {ST_BEAUTIFY_WHITEN_STRENGTH, 1, ":/stmaterials/beautifys/whiten_gif.zip"},
        {ST_BEAUTIFY_REDDEN_STRENGTH, -1, ""},
        {ST_BEAUTIFY_SMOOTH_STRENGTH, 0, ""},
        {ST_BEAUTIFY_SMOOTH_STRENGTH, 3, ""},
        {ST_BEAUTIFY_CONTRAST_STRENGTH, -1, ""},
        {ST_BEAUTIFY_SATURATION_STRENGTH, -1, ""},
        {ST_BEAUTIFY_SHARPEN_STRENGTH, -1, ""},
        {ST_BEAUTIFY_CLEAR_STRENGTH, -1, ""},
        {ST_BEAUTIFY_TONE_STRENGTH, -1, ""},
        {ST_BEAUTIFY_TEMPERATURE_STRENGTH, -1, ""},
    };
    const QImage original = input();
    // In the order of cases: the comparisons at the end take the first three entries to be the
    // whitenings, so a new case belongs after them.
    QList<QImage> results;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.key));
        effect->setParams(c.key, 1.f, c.mode, QString::fromLatin1(c.path));
        const QImage result = filtered();
        EXPECT_NE(result, original);
        results.append(result);
        // Strength 0 drops the key: params() no longer finds it and the picture equals the input
        // again. Each case therefore starts from an effect without settings.
        effect->setParams(c.key, 0.f, -1, QString());
        StBeaufyEffect::Param p;
        EXPECT_FALSE(effect->params(c.key, &p));
        EXPECT_EQ(filtered(), original);
    }
    // the two materials and the curve are three different whitenings
    EXPECT_NE(results[0], results[1]);
    EXPECT_NE(results[1], results[2]);
}

TEST_F(BeautyEffectTest, EachPictureIsFilteredOnceUntilItOrTheSettingsChange)
{
    effect->setParams(ST_BEAUTIFY_SMOOTH_STRENGTH, 0.7f, 0, QString());
    const QImage once = filtered();
    // a mark in out stays while neither the picture nor the settings change
    QImage red(in->width(), in->height(), QImage::Format_RGBA8888);
    red.fill(Qt::red);
    // Plain red cannot come from filtering this picture. Reading it back shows that nothing was
    // drawn, and any draw would replace it.
    ASSERT_TRUE(out->update(red.constBits()));
    EXPECT_EQ(filtered(), red.convertToFormat(QImage::Format_RGBA8888));
    // a new picture of the same texture is filtered
    const QImage src = picture();
    // The same pixels as before, yet the upload counts as a new picture. The result must equal the
    // first one, not the red mark.
    ASSERT_TRUE(in->update(src.constBits()));
    EXPECT_EQ(filtered(), once);
    // Marked again, so that a skipped draw would show up as red in the next check.
    ASSERT_TRUE(out->update(red.constBits()));
    // so is the same picture with new settings
    effect->setParams(ST_BEAUTIFY_SMOOTH_STRENGTH, 0.7f, 3, QString());
    // Only the mode went from 0 to 3 while the strength stayed at 0.7, so the mode alone has to
    // cause a new draw and a different result.
    const QImage retuned = filtered();
    EXPECT_NE(retuned, red.convertToFormat(QImage::Format_RGBA8888));
    EXPECT_NE(retuned, once);
}

TEST_F(BeautyEffectTest, SeparableSmoothingIsCloseToTheSquareOne)
{
    // a noisy skin picture at camera size, where the smoothing has work to do
    QImage src(320, 180, QImage::Format_RGBA8888);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            // n runs from -8 to 8. The brightest red is 190 + 8 + 19 = 217 and the darkest blue
            // 112, so nothing is clipped and the noise stays even around the ramp.
            const int n = ((x * 37 + y * 91) % 17) - 8;
            src.setPixel(x, y, qRgba(190 + n + x / 16, 140 + n + y / 12, 120 + n, 255));
        }
    in = new Graphics::Texture2D;
    ASSERT_TRUE(in->create(src.width(), src.height(), Graphics::ColorRGBA, src.constBits(), size_t(src.sizeInBytes())));
    out = new Graphics::Texture2D;
    ASSERT_TRUE(out->create(src.width(), src.height(), Graphics::ColorRGBA));
    for (int mode : {0, 1, 3}) {
        SCOPED_TRACE(mode);
        effect->setParams(ST_BEAUTIFY_SMOOTH_STRENGTH, 1.f, mode, QString());
        effect->setSeparableSmoothing(false);
        const QImage square = filtered();
        effect->setSeparableSmoothing(true);
        // Picture and parameters are the same as in the previous draw, so the caches are cleared
        // to make the second method really compute its own result.
        effect->clearCaches();
        const QImage separable = filtered();
        double difference = 0, smoothing = 0;
        // Eight pixels at each edge are left out, so differences in how the two methods treat the
        // border do not count.
        for (int y = 8; y < src.height() - 8; ++y)
            for (int x = 8; x < src.width() - 8; ++x) {
                const QRgb a = square.pixel(x, y), b = separable.pixel(x, y), o = src.pixel(x, y);
                // Both sums run over the same pixels and channels, which makes them comparable
                // without dividing by a count. If smoothing adds up to 1000, difference has to
                // stay below 250.
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b));
                smoothing += std::abs(qRed(a) - qRed(o)) + std::abs(qGreen(a) - qGreen(o));
            }
        // both even the noise out; they differ by far less than what they remove
        EXPECT_GT(smoothing, 0.0);
        EXPECT_LT(difference, smoothing * 0.25);
    }
}

TEST_F(BeautyEffectTest, FaceShapeKeysAreKeptButDrawNothing)
{
    effect->setParams(ST_BEAUTIFY_ENLARGE_EYE_RATIO, 0.4f, -1, QString());
    effect->setParams(ST_BEAUTIFY_SHRINK_FACE_RATIO, 0.3f, -1, QString());
    StBeaufyEffect::Param p;
    ASSERT_TRUE(effect->params(ST_BEAUTIFY_ENLARGE_EYE_RATIO, &p));
    EXPECT_FLOAT_EQ(p.value, 0.4f);
    // Both keys are stored although the effect still reports identity, so isIdentity() says that
    // nothing is drawn, not that no parameter is set.
    EXPECT_EQ(effect->allParams().size(), 2);
    EXPECT_TRUE(effect->isIdentity());
    EXPECT_EQ(filtered(), input());
}

TEST(MaterialPackageTest, PackagesHoldALookupTableAndBadOnesAreRefused)
{
    for (const char *path : {":/stmaterials/beautifys/whiten4.zip", ":/stmaterials/beautifys/whiten_gif.zip"}) {
        const QImage lut = MaterialPackage::loadLut(QString::fromLatin1(path));
        ASSERT_FALSE(lut.isNull()) << path;
        EXPECT_EQ(lut.size(), QSize(512, 512));
    }
    QFile f(QStringLiteral(":/stmaterials/beautifys/whiten4.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray zip = f.readAll();
    EXPECT_FALSE(MaterialPackage::readMember(zip, QStringLiteral("lut.png")).isEmpty());
    EXPECT_TRUE(MaterialPackage::readMember(zip, QStringLiteral("other.png")).isEmpty());
    // A ZIP archive keeps its directory at the end, so the first half alone has no valid list of
    // members.
    EXPECT_TRUE(MaterialPackage::readMember(zip.left(zip.size() / 2), QStringLiteral("lut.png")).isEmpty());
    // XOR with a nonzero value always changes the byte. The size stays the same, so the damage can
    // only be noticed from the content.
    zip[zip.size() / 3] = char(zip[zip.size() / 3] ^ 0x5a);
    EXPECT_TRUE(MaterialPackage::readMember(zip, QStringLiteral("lut.png")).isEmpty());
    EXPECT_TRUE(MaterialPackage::loadLut(QStringLiteral("/nonexistent.zip")).isNull());
}

} // namespace
