/*
 * Creates, refills, decodes and reads back 2D textures of 8-bit four-channel pixels through GLES
 * 3. Storage is made by create, and update and updateRows then overwrite it; filter and opacity
 * settings made earlier are remembered and applied by create. BGRA pixels are stored unswapped and
 * put right by a sampling swizzle, so readImage, which bypasses sampling, redoes the swap and the
 * forced alpha on the CPU. Files pass through decodeFile, which makes no GL calls, before loadFile
 * uploads them.
 */
#include "platform/graphics/Texture.h"

#include "platform/graphics/Device.h"

#include <GLES3/gl3.h>

#include <QFile>
#include <QImageReader>

namespace Graphics {

namespace {

// One count for every texture: a picture is never mistaken for another texture's
// picture, even when a new texture gets the name of a deleted one.
unsigned nextGeneration()
{
    // Counts from 1, so generation 0 means a texture whose storage has not been created.
    static std::atomic<unsigned> generations{0};
    return ++generations;
}

} // namespace

namespace {

GLint glFilter(int mode) { return mode == FilterPoint ? GL_NEAREST : GL_LINEAR; }

// A decoder that stops at a cut-off file fills the rest with grey and still reports
// success; the end markers tell a complete file from a cut-off one.
bool looksTruncated(const QString &path, const QByteArray &format)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const qint64 size = f.size();
    if (size < 8)
        return true;
    if (format == "jpeg" || format == "jpg") {
        f.seek(size - 2);
        const QByteArray tail = f.read(2);
        return tail != QByteArray("\xFF\xD9", 2);
    }
    if (format == "png") {
        f.seek(size - 8);
        const QByteArray tail = f.read(8);
        return tail != QByteArray("IEND\xAE\x42\x60\x82", 8);
    }
    if (format == "gif") {
        f.seek(size - 1);
        return f.read(1) != QByteArray(";");
    }
    // Formats without an end marker checked here, bmp among them, pass once they hold 8 bytes.
    return false;
}

} // namespace

// The last reference may be dropped on a thread without a context, so the name goes to Device
// instead of to glDeleteTextures here. It is 0 if create never succeeded.
Texture::~Texture() { Device::deleteTexture(m_id); }

void Texture::setMinFilter(int mode)
{
    m_minFilter = mode;
    applyFilters();
}

void Texture::setMagFilter(int mode)
{
    m_magFilter = mode;
    applyFilters();
}

void Texture::applyFilters()
{
    if (!m_id)
        return;
    glBindTexture(GL_TEXTURE_2D, m_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, glFilter(m_minFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, glFilter(m_magFilter));
}

QImage Texture::readImage() const
{
    if (!m_id || m_width <= 0 || m_height <= 0)
        return QImage();
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_id, 0);
    QImage image(m_width, m_height, QImage::Format_RGBA8888);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    glDeleteFramebuffers(1, &fbo);
    // A framebuffer read ignores the texture's swizzle, so the stored BGRA order shows and has to
    // be swapped here.
    if (m_format == ColorBGRA)
        image = image.rgbSwapped();
    // The trip through RGBX forces the alpha bytes to 255, as the swizzle does when sampling.
    if (m_opaque)
        image = image.convertToFormat(QImage::Format_RGBX8888).convertToFormat(QImage::Format_RGBA8888);
    return image;
}

bool Texture2D::create(int width, int height, int format, const void *data, size_t dataSize,
                       bool dynamic, int rowLength, int alignment)
{
    if (width <= 0 || height <= 0 || width > maxSize() || height > maxSize())
        return false;
    const int rowPixels = rowLength > 0 ? rowLength : width;
    // The last row needs only its visible pixels: 100x10 with rowLength 128 takes 128 * 9 * 4 +
    // 100 * 4 = 5008 bytes. With less, storage is still created, its contents undefined, and the
    // call returns true.
    if (data && dataSize < size_t(rowPixels) * size_t(height - 1) * 4 + size_t(width) * 4)
        data = nullptr; // a short buffer would be read past its end
    if (!m_id)
        glGenTextures(1, &m_id);
    m_width = width;
    m_height = height;
    m_format = format == ColorBGRA ? ColorBGRA : ColorRGBA;
    m_dynamic = dynamic;
    m_alignment = alignment == 1 || alignment == 2 || alignment == 8 ? alignment : 4;
    glBindTexture(GL_TEXTURE_2D, m_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, m_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength > 0 ? rowLength : 0);
    // BGRA rows are stored as they come and swapped when sampled
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    // Unpack state belongs to the context, so a row length left set would skew the next upload
    // that does not set its own.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const GLint r = m_format == ColorBGRA ? GL_BLUE : GL_RED;
    const GLint b = m_format == ColorBGRA ? GL_RED : GL_BLUE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, r);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, b);
    if (m_opaque)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // GL's default minifying filter needs mipmaps; with the single level made here, the texture
    // would be incomplete and not sample properly without this call.
    applyFilters();
    m_generation = nextGeneration();
    return true;
}

void Texture2D::setOpaque(bool opaque)
{
    m_opaque = opaque;
    if (!m_id)
        return;
    glBindTexture(GL_TEXTURE_2D, m_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, opaque ? GL_ONE : GL_ALPHA);
}

// No size is passed, so data must cover the whole texture, in the channel order and row alignment
// given to create.
bool Texture2D::update(const void *data, int rowLength)
{
    if (!m_id || !data)
        return false;
    glBindTexture(GL_TEXTURE_2D, m_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, m_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength > 0 ? rowLength : 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    m_generation = nextGeneration();
    return true;
}

bool Texture2D::updateRows(int y, int rows, const void *data)
{
    // A range that does not fit is refused, not clipped: at height 100, y 90 takes 10 rows but not
    // 11.
    if (!m_id || !data || y < 0 || rows <= 0 || y + rows > m_height)
        return false;
    glBindTexture(GL_TEXTURE_2D, m_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, m_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, m_width, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
    return true;
}

QImage Texture2D::decodeFile(const QString &path, int maxSize)
{
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (!reader.canRead() || looksTruncated(path, format))
        return QImage();
    const QSize size = reader.size();
    // Checked before decoding: a huge image must not be decoded at all
    if (size.isValid() && (size.width() > maxSize || size.height() > maxSize))
        return QImage();
    QImage image = reader.read();
    // Checked again because some formats report no size before decoding.
    if (image.isNull() || image.width() > maxSize || image.height() > maxSize)
        return QImage();
    return image.convertToFormat(QImage::Format_RGBA8888);
}

bool Texture2D::loadFile(const QString &path)
{
    const QImage image = decodeFile(path, maxSize());
    if (image.isNull())
        return false;
    return create(image.width(), image.height(), ColorRGBA, image.constBits(),
                  size_t(image.sizeInBytes()), false, image.bytesPerLine() / 4, 4);
}

Texture2D *Texture2D::black()
{
    // one per render thread context; the renderer keeps it for the process
    static thread_local intrusive_ptr<Texture2D> black;
    if (!black) {
        black = new Texture2D;
        // Read as bytes on a little-endian machine this is 0, 0, 0, 255: black with full alpha.
        const quint32 pixel = 0xff000000u;
        black->create(1, 1, ColorRGBA, &pixel, 4);
    }
    return black.get();
}

int Texture2D::maxSize()
{
    static thread_local GLint size = 0;
    // A query that yields nothing leaves size at 0, so the caller gets 4096 and the next call asks
    // again.
    if (!size)
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size > 0 ? size : 4096;
}

} // namespace Graphics
