/*
 * Builds and multiplies the matrices that place quads and map the scene to clip space. Element
 * (row, column) is m[column * 4 + row], so a translation sits in m[12] to m[14].
 */
#include "platform/graphics/GraphicsTypes.h"

namespace Graphics {

Matrix4 Matrix4::translate(const Vector3 &t)
{
    Matrix4 r;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

Matrix4 Matrix4::scale(const Vector3 &s)
{
    Matrix4 r;
    r.m[0] = s.x;
    r.m[5] = s.y;
    r.m[10] = s.z;
    return r;
}

Matrix4 Matrix4::ortho(float left, float right, float bottom, float top)
{
    Matrix4 r;
    // With left 0 and right 1920, m[0] is 2/1920 and m[12] is -1: x 0 lands on -1 and x 1920 on 1.
    r.m[0] = 2.f / (right - left);
    r.m[5] = 2.f / (top - bottom);
    r.m[10] = -1.f / 16384.f; // flat quads only: any depth stays inside the clip volume
    r.m[12] = -(right + left) / (right - left);
    r.m[13] = -(top + bottom) / (top - bottom);
    return r;
}

// The right operand acts on a vector first.
Matrix4 Matrix4::operator*(const Matrix4 &o) const
{
    Matrix4 r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.f;
            for (int k = 0; k < 4; ++k)
                sum += m[k * 4 + row] * o.m[c * 4 + k];
            r.m[c * 4 + row] = sum;
        }
    }
    return r;
}

Vector4 Matrix4::operator*(const Vector4 &v) const
{
    return Vector4(m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
                   m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
                   m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
                   m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w);
}

} // namespace Graphics
