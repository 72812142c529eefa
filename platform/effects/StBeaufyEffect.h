#pragma once

#include "platform/effects/StBeaufyEffectTypes.h"

#include <QHash>
#include <QString>

#include <memory>

namespace Graphics {
class Texture;
}

// The beauty filter: skin smoothing, whitening (a curve, or a colour lookup table from a
// material package), reddening and tone adjustments, run as GLSL passes on the GL
// context current on the calling thread. Made anywhere; awake() and every later call
// run on the one thread that has the context bound. With every strength at 0 the
// output is the input, pixel for pixel.
class StBeaufyEffect
{
public:
    struct Param
    {
        float value = 0.f;
        int mode = -1;
        QString path;
    };

    StBeaufyEffect();
    ~StBeaufyEffect();
    StBeaufyEffect(const StBeaufyEffect &) = delete;
    StBeaufyEffect &operator=(const StBeaufyEffect &) = delete;

    // Compiles the passes; false when the context cannot run them
    bool awake();
    bool isAwake() const;
    // The smoothing as two one-dimensional passes (awake() picks them on a software
    // rasteriser) or as one square pass
    void setSeparableSmoothing(bool separable);

    // value 0 with mode -1 and an empty path switches the key off
    void setParams(StBeaufyEffectTypes key, float value, int mode, const QString &path);
    // The stored setting of a key; false (and out untouched) when the key is off
    bool params(StBeaufyEffectTypes key, Param *out) const;
    QHash<int, Param> allParams() const;
    // True when the current settings leave every pixel unchanged
    bool isIdentity() const;

    // NV12 of the frame that onRenderImage will filter next (planes Y and UV)
    void onDetectHuman(unsigned char **planes, int *strides, int width, int height, int frameId);
    int lastDetectedFrame() const;
    // Filters in into out (both RGBA, same size); false when nothing was drawn. A
    // picture of in filtered with the same settings already is not filtered again.
    bool onRenderImage(Graphics::Texture *in, Graphics::Texture *out);

    // Forgets per-stream state (a new camera)
    void clearCaches();
    // Uses the material packages that other has decoded (made before awake)
    void shareSources(StBeaufyEffect *other);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
