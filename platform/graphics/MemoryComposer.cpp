/*
 * Composes a scene on the CPU into BGRA memory and redraws only the rectangle that changed since
 * the last pass. compose() turns the sources into layers, works out that rectangle, fetches the
 * pictures under it and draws from the topmost opaque layer covering it upwards. The scene buffer
 * must therefore still hold the previous result when compose() is called again. It returns false
 * when a layer cannot be drawn this way.
 */
#include "platform/graphics/MemoryComposer.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

namespace Graphics {

PixelRect PixelRect::intersected(const PixelRect &r) const
{
    const int left = std::max(x, r.x), top = std::max(y, r.y);
    const int right = std::min(x + w, r.x + r.w), bottom = std::min(y + h, r.y + r.h);
    // Rectangles that only touch share no pixel and give a default PixelRect, never one with a
    // negative size.
    if (right <= left || bottom <= top)
        return PixelRect();
    return PixelRect{left, top, right - left, bottom - top};
}

PixelRect PixelRect::united(const PixelRect &r) const
{
    // An empty operand is left out, as its position would stretch the box. The result is a
    // bounding box and may include pixels of neither: {0, 0, 10, 10} and {100, 0, 10, 10} give {0,
    // 0, 110, 10}.
    if (isEmpty())
        return r;
    if (r.isEmpty())
        return *this;
    const int left = std::min(x, r.x), top = std::min(y, r.y);
    const int right = std::max(x + w, r.x + r.w), bottom = std::max(y + h, r.y + r.h);
    return PixelRect{left, top, right - left, bottom - top};
}

namespace {

constexpr uint32_t kOpaqueBlack = 0xff000000u; // BGRA bytes 0, 0, 0, 255

// The pixels GL covers for an edge pair: those whose centres lie between them
PixelRect coveredPixels(float left, float top, float width, float height)
{
    // The edges are rounded, not the size, so pictures that share an edge leave no gap. Left 10.4
    // and width 5.2 give the edges 10 and 16, a width of 6.
    const int x0 = int(std::lround(left)), y0 = int(std::lround(top));
    return PixelRect{x0, y0, int(std::lround(left + width)) - x0, int(std::lround(top + height)) - y0};
}

// A pointer that stands where row 0, column 0 of a picture would be when the part at
// (x, y) of it is at out. Only the part is written through it.
uint8_t *originFor(uint8_t *out, int outStride, int x, int y)
{
    // The result may lie outside the buffer, so it is computed on integers. With x 2, y 1 and a
    // stride of 400 it is 408 bytes before out.
    return reinterpret_cast<uint8_t *>(reinterpret_cast<intptr_t>(out) - intptr_t(y) * outStride - intptr_t(x) * 4);
}

} // namespace

bool MemoryComposer::placeLayers(const std::vector<InputSource *> &sources, int width, int height)
{
    m_layers.clear();
    const PixelRect sceneRect{0, 0, width, height};
    for (InputSource *s : sources) {
        if (!s->isVisible() || !(s->flags() & Drawable) || s->isDestroyed())
            continue;
        // render() may give a source its first mesh, from its first picture
        const Transform &t = *s->transform();
        // Layers are scaled as upright rectangles, so one drawable source turned by anything but
        // whole circles rules out the whole scene.
        if (!s->mesh() || std::fmod(t.rotation(), 360.f) != 0.f)
            return false;
        const float w = std::fabs(t.scale().x) * s->mesh()->width();
        const float h = std::fabs(t.scale().y) * s->mesh()->height();
        Layer layer;
        layer.source = s;
        // The position is the centre of the picture: a 640 x 480 source at (960, 540) gets the
        // place {640, 300, 640, 480}.
        layer.place = coveredPixels(t.position().x - w / 2, t.position().y - h / 2, w, h);
        layer.visible = layer.place.intersected(sceneRect);
        layer.mirrored = t.scale().x < 0;
        layer.flipped = t.scale().y < 0;
        if (layer.visible.isEmpty())
            continue;
        layer.changed = s->hasNewFrame();
        m_layers.push_back(std::move(layer));
    }
    return true;
}

std::vector<MemoryComposer::Placed> MemoryComposer::layout() const
{
    std::vector<Placed> placed;
    for (const Layer &l : m_layers)
        placed.push_back(Placed{l.source, l.place, l.mirrored, l.flipped});
    return placed;
}

PixelRect MemoryComposer::redrawRegion(int width, int height) const
{
    const PixelRect all{0, 0, width, height};
    // A moved, removed or reordered layer can uncover what was beneath it, so a different layout
    // redraws the whole scene.
    if (!m_valid || layout() != m_layout || width != m_width || height != m_height)
        return all;
    // With an unchanged layout only the changed layers count. If there are none, the region stays
    // empty and compose() succeeds without drawing.
    PixelRect region;
    for (const Layer &l : m_layers) {
        if (l.changed)
            region = region.united(l.visible);
    }
    return region;
}

// Asks the sources under region for their pictures
bool MemoryComposer::fetchPictures(const PixelRect &region, int width, int height)
{
    const PixelRect sceneRect{0, 0, width, height};
    for (Layer &l : m_layers) {
        // Sources outside the region are not asked for a picture. A changed layer lies inside the
        // region, so its new picture is always requested.
        if (l.visible.intersected(region).isEmpty())
            continue;
        if (!l.source->memoryPicture(&l.picture) || !l.picture.bgra || l.picture.width <= 0 || l.picture.height <= 0)
            return false;
        l.fetched = true;
        // what is drawn over a picture is drawn upright, its place on the scene
        if (l.picture.overlay && (l.mirrored || l.flipped || !sceneRect.contains(l.place)))
            return false;
    }
    return true;
}

// The topmost opaque layer that covers all of region: nothing under it shows
size_t MemoryComposer::firstCovering(const PixelRect &region) const
{
    // The index is unsigned, so it is tested before it is decreased and the loop still reaches
    // layer 0. The number of layers as result means that none covers the region.
    for (size_t i = m_layers.size(); i-- > 0;) {
        const Layer &l = m_layers[i];
        if (l.fetched && !l.picture.blended && l.visible.contains(region))
            return i;
    }
    return m_layers.size();
}

// Scales the picture to the size of its place but computes only part, given in scene coordinates.
// Scaling against the full place keeps a partial redraw aligned with the pixels around it.
void MemoryComposer::scaleInto(const Layer &layer, const PixelRect &part, uint8_t *out, int outStride,
                               std::vector<uint8_t> &scratch)
{
    const MemoryPicture &p = layer.picture;
    // a flipped picture is read bottom row first
    const uint8_t *src = layer.flipped ? p.bgra + size_t(p.height - 1) * size_t(p.stride) : p.bgra;
    // The negative stride walks upwards from the last row, which src points to.
    const int srcStride = layer.flipped ? -p.stride : p.stride;
    int x = part.x - layer.place.x;
    const int y = part.y - layer.place.y;
    uint8_t *to = out;
    int toStride = outStride;
    // In a place 100 wide, a part at column 10 with width 30 needs the unmirrored columns from 100
    // - 10 - 30 = 60 on. They go to scratch, and ARGBMirror then reverses them into out.
    if (layer.mirrored) {
        // the mirrored part's columns, scaled unmirrored first
        x = layer.place.w - x - part.w;
        scratch.resize(size_t(part.w) * size_t(part.h) * 4);
        to = scratch.data();
        toStride = part.w * 4;
    }
    libyuv::ARGBScaleClip(src, srcStride, p.width, p.height, originFor(to, toStride, x, y), toStride,
                          layer.place.w, layer.place.h, x, y, part.w, part.h, libyuv::kFilterBilinear);
    if (layer.mirrored)
        libyuv::ARGBMirror(to, toStride, out, outStride, part.w, part.h);
}

MemoryComposer::Cached &MemoryComposer::cachedFor(Layer &layer)
{
    Cached &c = m_cache[layer.source];
    const bool same = c.valid && !layer.changed && c.place == layer.place && c.visible == layer.visible
                      && c.mirrored == layer.mirrored && c.flipped == layer.flipped;
    if (same)
        return c;
    // The whole visible part is kept, not just the current clip, so a later pass with another
    // region can copy from it.
    const PixelRect &v = layer.visible;
    c.pixels.resize(size_t(v.w) * size_t(v.h) * 4);
    scaleInto(layer, v, c.pixels.data(), v.w * 4, m_scratch);
    c.blended = layer.picture.blended;
    // kept premultiplied, as the blend wants it
    if (c.blended)
        libyuv::ARGBAttenuate(c.pixels.data(), v.w * 4, c.pixels.data(), v.w * 4, v.w, v.h);
    c.place = layer.place;
    c.visible = v;
    c.mirrored = layer.mirrored;
    c.flipped = layer.flipped;
    c.valid = true;
    return c;
}

void MemoryComposer::drawLayer(Layer &layer, const PixelRect &clip, uint8_t *scene, int stride)
{
    uint8_t *to = scene + size_t(clip.y) * size_t(stride) + size_t(clip.x) * 4;
    // Opaque moving pictures are scaled straight into the scene. A blended one needs a buffer of
    // its own, because it is mixed with the pixels already there.
    if (!layer.picture.still && !layer.picture.blended) {
        scaleInto(layer, clip, to, stride, m_scratch);
    } else {
        const Cached &c = cachedFor(layer);
        const int cStride = c.visible.w * 4;
        // The cache starts at the corner of the visible part. A clip at (110, 60) in a visible
        // part at (100, 50), 200 wide, starts at byte 10 * 800 + 10 * 4 = 8040.
        const uint8_t *from = c.pixels.data() + size_t(clip.y - c.visible.y) * size_t(cStride)
                              + size_t(clip.x - c.visible.x) * 4;
        if (c.blended)
            libyuv::ARGBBlend(from, cStride, to, stride, to, stride, clip.w, clip.h);
        else
            libyuv::ARGBCopy(from, cStride, to, stride, clip.w, clip.h);
    }
    if (layer.picture.overlay) {
        const PixelRect &p = layer.place;
        // The overlay gets the corner of the whole place and the clip relative to it.
        // fetchPictures() has checked that the place lies inside the scene, so these offsets are
        // not negative.
        layer.picture.overlay(scene + size_t(p.y) * size_t(stride) + size_t(p.x) * 4, p.w, p.h, stride, clip.x - p.x,
                              clip.y - p.y, clip.w, clip.h);
    }
}

bool MemoryComposer::compose(const std::vector<InputSource *> &sources, uint8_t *scene, int width, int height,
                             PixelRect *changed)
{
    *changed = PixelRect();
    if (!placeLayers(sources, width, height)) {
        invalidate();
        return false;
    }
    const PixelRect region = redrawRegion(width, height);
    if (!fetchPictures(region, width, height)) {
        invalidate();
        m_layers.clear();
        return false;
    }
    const int stride = width * 4;
    size_t first = firstCovering(region);
    // Without a covering layer the old pixels could show through or beside the layers, so the
    // region is painted black first.
    if (first == m_layers.size()) {
        if (!region.isEmpty())
            libyuv::ARGBRect(scene, stride, region.x, region.y, region.w, region.h, kOpaqueBlack);
        first = 0;
    }
    for (size_t i = first; i < m_layers.size(); ++i) {
        const PixelRect clip = m_layers[i].visible.intersected(region);
        // An empty clip also means that fetchPictures() passed this layer over, so it has no
        // picture to draw.
        if (!clip.isEmpty())
            drawLayer(m_layers[i], clip, scene, stride);
    }
    // what is no longer in the scene keeps nothing
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        // A source that is hidden or outside the scene has no layer either, so its scaled pixels
        // are dropped and made again when it returns.
        const bool present = std::any_of(m_layers.begin(), m_layers.end(),
                                         [&](const Layer &l) { return l.source == it->first; });
        it = present ? std::next(it) : m_cache.erase(it);
    }
    // layout() reads m_layers, so it must run before they are cleared.
    m_layout = layout();
    m_valid = true;
    m_width = width;
    m_height = height;
    m_layers.clear(); // the pictures' holds end with the pass
    *changed = region;
    return true;
}

void MemoryComposer::release()
{
    m_layers.clear();
    m_layout.clear();
    m_valid = false;
    m_cache.clear();
    // Assigning a new vector gives the memory back, where clear() would keep the capacity.
    m_scratch = std::vector<uint8_t>();
}

} // namespace Graphics
