/*
 * Gives renderer tests a picture with known pixels and a CPU-made NV12 copy to hold results
 * against. A PatternSource turns its image into texture, quad and material in awake(), and
 * render() depends on those before handing the drawing to InputSource. onCommand() records async
 * replies for a test to read back. referenceNv12() works on the image alone and touches no
 * graphics object.
 */
#include "RendererTestSupport.h"

#include "platform/graphics/Shader.h"

void PatternSource::awake()
{
    const QImage rgba = m_image.convertToFormat(QImage::Format_RGBA8888);
    auto *texture = new FrameTexture;
    texture->create(rgba.width(), rgba.height(), Graphics::ColorRGBA, rgba.constBits(),
                    size_t(rgba.sizeInBytes()), false, rgba.bytesPerLine() / 4, 4);
    // Point filtering takes each texel unblended, so a picture drawn at its own size keeps its
    // exact pixel values.
    texture->setFilter(Graphics::FilterPoint, Graphics::FilterPoint);
    m_mainTexture = texture;
    m_mesh = Graphics::Mesh::createQuadMesh(float(rgba.width()), float(rgba.height()));
    m_material.setShader(Graphics::Shader::find(QStringLiteral("texture")));
    m_material.setTexture("_MainTex", texture);
    // A source still at x 0, y 0 moves to half the picture's size: 320x180 goes to (160, 90). Any
    // other position is kept.
    if (transform()->position().x == 0.f && transform()->position().y == 0.f)
        transform()->setPosition(Graphics::Vector3(rgba.width() / 2.f, rgba.height() / 2.f, 0));
}

void PatternSource::render()
{
    m_material.setTexture("_MainTex", m_mainTexture.get());
    InputSource::render();
}

void PatternSource::onCommand(const Command &command)
{
    InputSource::onCommand(command);
    // Only a two-argument reply whose first argument equals pendingCall is counted.
    if (command.code == AsyncResult && command.args.size() == 2
        && command.args.at(0).toInt() == pendingCall) {
        ++asyncResults;
        lastAsyncResult = command.args.at(1);
    }
}

Graphics::StartupParams smallScene(int w, int h)
{
    Graphics::StartupParams p;
    p.width = float(w);
    p.height = float(h);
    p.frameInterval = 33333333;
    p.profileInterval = 1000000000LL;
    return p;
}

static int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

std::vector<uint8_t> referenceNv12(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int w = rgba.width(), h = rgba.height();
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 3 / 2);
    for (int y = 0; y < h; ++y) {
        const uint8_t *row = rgba.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const int r = row[4 * x], g = row[4 * x + 1], b = row[4 * x + 2];
            // Adding 128 before the shift rounds to nearest: white gives (56100 + 128) >> 8 = 219,
            // plus 16 is 235.
            out[size_t(y) * w + x] = uint8_t(clampByte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16));
        }
    }
    uint8_t *uv = out.data() + size_t(w) * h;
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy) {
                const uint8_t *row = rgba.constScanLine(2 * y + dy);
                for (int dx = 0; dx < 2; ++dx) {
                    r += row[4 * (2 * x + dx)];
                    g += row[4 * (2 * x + dx) + 1];
                    b += row[4 * (2 * x + dx) + 2];
                }
            }
            r /= 4; g /= 4; b /= 4;
            // The extra 0.5 makes the truncating cast round: pure blue gives 111.56 + 128.5,
            // stored as 240.
            uv[size_t(y) * w + 2 * x] = uint8_t(clampByte(int((-38 * r - 74 * g + 112 * b) / 256 + 128.5)));
            uv[size_t(y) * w + 2 * x + 1] = uint8_t(clampByte(int((112 * r - 94 * g - 18 * b) / 256 + 128.5)));
        }
    }
    return out;
}
