#pragma once

#include "platform/graphics/GraphicsTypes.h"

namespace Graphics {

// Where a source sits in the scene: its centre in scene pixels (origin top left,
// y down), its scale (a negative x mirrors it) and a rotation in degrees.
class Transform
{
public:
    Transform() = default;

    const Vector3 &position() const { return m_position; }
    void setPosition(const Vector3 &p) { m_position = p; m_handleDirty = true; }
    const Vector3 &scale() const { return m_scale; }
    void setScale(const Vector3 &s) { m_scale = s; m_handleDirty = true; }
    float rotation() const { return m_rotation; }
    void setRotation(float degrees) { m_rotation = degrees; m_handleDirty = true; }
    void copyFrom(const Transform *other);
    // The editor redraws a source's handles when set
    bool isHandleDirty() const { return m_handleDirty; }
    void setHandleDirty(bool dirty) { m_handleDirty = dirty; }
    // Local (y up) to scene pixels (y down)
    Matrix4 localToScene() const;

private:
    Vector3 m_position;
    Vector3 m_scale{1.f, 1.f, 1.f};
    float m_rotation = 0.f;
    bool m_handleDirty = true;
};

} // namespace Graphics
