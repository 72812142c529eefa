/*
 * Places a source in the scene by building one matrix from its position, scale and rotation.
 */
#include "platform/graphics/Transform.h"

#include <cmath>

namespace Graphics {

void Transform::copyFrom(const Transform *other)
{
    if (!other)
        return;
    m_position = other->m_position;
    m_scale = other->m_scale;
    m_rotation = other->m_rotation;
    m_handleDirty = true;
}

Matrix4 Transform::localToScene() const
{
    Matrix4 rotate;
    if (m_rotation != 0.f) {
        const float r = m_rotation * float(M_PI) / 180.f;
        rotate.m[0] = std::cos(r);
        rotate.m[1] = std::sin(r);
        rotate.m[4] = -std::sin(r);
        rotate.m[5] = std::cos(r);
    }
    // The flip sits between translation and rotation, so a local (0, 1) lands above the position,
    // at a smaller y.
    return Matrix4::translate(m_position) * Matrix4::scale(Vector3(1.f, -1.f, 1.f)) * rotate
        * Matrix4::scale(m_scale);
}

} // namespace Graphics
