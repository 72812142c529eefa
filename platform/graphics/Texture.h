#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <QImage>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstddef>

namespace Graphics {

// A GL texture. Made on a thread with a renderer context current (the render thread,
// or a thread that bound a shared Device); dropped anywhere.
class Texture : public RefCounted
{
public:
    Texture() = default;
    ~Texture() override;
    Texture(const Texture &) = delete;
    Texture &operator=(const Texture &) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    int format() const { return m_format; }
    unsigned id() const { return m_id; }
    bool isCreated() const { return m_id != 0; }
    // Changes each time the pixels are replaced, so a reader can tell a new picture
    unsigned generation() const { return m_generation.load(); }
    // FilterPoint or FilterLinear (the default)
    void setMinFilter(int mode);
    void setMagFilter(int mode);
    void setFilter(int minMode, int magMode) { setMinFilter(minMode); setMagFilter(magMode); }
    // Reads the texture back as RGBA rows, top row first (render thread)
    QImage readImage() const;

protected:
    void applyFilters();

    unsigned m_id = 0;
    int m_width = 0;
    int m_height = 0;
    int m_format = ColorUnknown;
    int m_minFilter = FilterLinear;
    int m_magFilter = FilterLinear;
    bool m_opaque = false;
    std::atomic<unsigned> m_generation{0};
};

class Texture2D : public Texture
{
public:
    Texture2D() = default;

    // (Re)creates the storage: format ColorRGBA or ColorBGRA, optional initial pixels
    // of dataSize bytes with rows of rowLength pixels (0: tightly packed). dynamic marks
    // a texture refilled often; alignment is the row alignment of data.
    bool create(int width, int height, int format, const void *data = nullptr,
                size_t dataSize = 0, bool dynamic = false, int rowLength = 0,
                int alignment = 4);
    // Replaces all pixels; rows of rowLength pixels (0: tightly packed)
    bool update(const void *data, int rowLength = 0);
    // Replaces rows [y, y + rows) with tightly packed pixels of the texture's width
    bool updateRows(int y, int rows, const void *data);
    // Decodes an image file (bmp, jpg, png, gif) into the texture. False for a file
    // that is missing, unreadable, truncated, empty or larger than the GPU allows.
    bool loadFile(const QString &path);
    // The decoding half of loadFile, in RGBA8888, for any thread: null for the same
    // files loadFile refuses, given the render thread's maxSize()
    static QImage decodeFile(const QString &path, int maxSize);
    bool isDynamic() const { return m_dynamic; }
    // Pixels whose fourth byte is padding (X11 captures): sampled with alpha 1, so no
    // pass over the pixels has to set it
    void setOpaque(bool opaque);

    // A 1x1 opaque black texture of the render thread
    static Texture2D *black();
    static int maxSize();

private:
    bool m_dynamic = false;
    int m_alignment = 4;
};

} // namespace Graphics
