#pragma once

#include "platform/graphics/InputSource.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Graphics {

// A rectangle of whole scene pixels
struct PixelRect
{
    int x = 0, y = 0, w = 0, h = 0;

    bool isEmpty() const { return w <= 0 || h <= 0; }
    bool contains(const PixelRect &r) const
    {
        return r.isEmpty() || (r.x >= x && r.y >= y && r.x + r.w <= x + w && r.y + r.h <= y + h);
    }
    bool operator==(const PixelRect &r) const { return x == r.x && y == r.y && w == r.w && h == r.h; }
    PixelRect intersected(const PixelRect &r) const;
    PixelRect united(const PixelRect &r) const;
};

// Composes a scene of upright sources (moved, scaled, mirrored, flipped, partly off
// the scene, blended by their alpha) from their pictures in memory into BGRA rows, as
// GL would draw them, for a renderer on a software rasteriser (render thread). It
// draws only what changed since its last picture: the places of the sources with a
// new picture, all of it when the scene's layout changed. A still picture is kept
// scaled to its place and drawn from there.
class MemoryComposer
{
public:
    // Composes into scene (width x height BGRA, rows of width * 4 bytes), which holds
    // this composer's previous picture unless invalidate() was called. changed gets the
    // part redrawn. False, with scene unchanged, when a source cannot be drawn here
    // (rotated, no picture in memory): GL draws the scene instead.
    bool compose(const std::vector<InputSource *> &sources, uint8_t *scene, int width, int height,
                 PixelRect *changed);
    // The scene's pixels were written by someone else
    void invalidate() { m_valid = false; }
    void release();

private:
    struct Layer
    {
        InputSource *source = nullptr;
        PixelRect place;   // where the whole picture goes, maybe beyond the scene
        PixelRect visible; // its part on the scene
        bool mirrored = false, flipped = false;
        bool changed = false;
        bool fetched = false;
        MemoryPicture picture;
    };
    // The picture kept scaled (and premultiplied when blended) for its visible part
    struct Cached
    {
        PixelRect place, visible;
        bool mirrored = false, flipped = false;
        bool blended = false;
        std::vector<uint8_t> pixels;
        bool valid = false;
    };

    // What decides where a source is drawn; a change of any redraws the whole scene
    struct Placed
    {
        InputSource *source = nullptr;
        PixelRect place;
        bool mirrored = false, flipped = false;
        bool operator==(const Placed &o) const
        {
            return source == o.source && place == o.place && mirrored == o.mirrored && flipped == o.flipped;
        }
    };

    bool placeLayers(const std::vector<InputSource *> &sources, int width, int height);
    std::vector<Placed> layout() const;
    PixelRect redrawRegion(int width, int height) const;
    bool fetchPictures(const PixelRect &region, int width, int height);
    size_t firstCovering(const PixelRect &region) const;
    void drawLayer(Layer &layer, const PixelRect &clip, uint8_t *scene, int stride);
    void drawDirect(const Layer &layer, const PixelRect &clip, uint8_t *scene, int stride);
    Cached &cachedFor(Layer &layer);
    static void scaleInto(const Layer &layer, const PixelRect &part, uint8_t *out, int outStride,
                          std::vector<uint8_t> &scratch);

    std::vector<Layer> m_layers;
    std::vector<Placed> m_layout; // as last composed
    bool m_valid = false;         // the scene holds the picture of m_layout
    int m_width = 0, m_height = 0;
    std::unordered_map<InputSource *, Cached> m_cache;
    std::vector<uint8_t> m_scratch;
};

} // namespace Graphics
