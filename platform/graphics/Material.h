#pragma once

#include "platform/graphics/GraphicsTypes.h"
#include "platform/graphics/RenderState.h"
#include "platform/graphics/Texture.h"

#include <QByteArray>

#include <map>

namespace Graphics {

class Shader;

// A shader with its uniform values, textures and render states.
class Material
{
public:
    Material() = default;

    void setShader(Shader *shader) { m_shader = shader; }
    Shader *shader() const { return m_shader; }
    void setTexture(const QByteArray &name, Texture *texture) { m_textures[name] = texture; }
    Texture *texture(const QByteArray &name) const;
    void setMatrix(const QByteArray &name, const Matrix4 &m) { m_matrices[name] = m; }
    Matrix4 matrix(const QByteArray &name) const;
    void setVector(const QByteArray &name, const Vector4 &v) { m_vectors[name] = v; }
    // One state per type; a new one replaces the old
    void setRenderState(RenderState *state);
    void removeRenderState(int type) { m_states.erase(type); }
    RenderState *renderState(int type) const;
    void copyFrom(const Material &other);
    // Binds the program, uniforms, textures and states (render thread)
    bool apply() const;

private:
    Shader *m_shader = nullptr;
    std::map<QByteArray, intrusive_ptr<Texture>> m_textures;
    std::map<QByteArray, Matrix4> m_matrices;
    std::map<QByteArray, Vector4> m_vectors;
    std::map<int, intrusive_ptr<RenderState>> m_states;
};

} // namespace Graphics
