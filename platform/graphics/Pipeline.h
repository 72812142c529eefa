#pragma once

#include "platform/graphics/GraphicsTypes.h"

namespace Graphics {

class Material;
class Mesh;

// Draw calls into the target the renderer has bound (render thread).
class Pipeline
{
public:
    enum ClearFlag : int { ClearColor = 1, ClearDepth = 2, ClearStencil = 4 };

    static void draw(Mesh *mesh, Material *material);
    static void clear(int flags, const Vector4 &color, float depth = 1.f, unsigned char stencil = 0);
    // Scene pixels to clip space of the bound target; set by the renderer per pass
    static void setViewProjection(const Matrix4 &m);
    static Matrix4 viewProjection();
};

} // namespace Graphics
