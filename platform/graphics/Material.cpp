/*
 * Collects uniform values and textures by name and render states by type, and sends them to GL in
 * apply(). Copies share textures and states by reference count, while the shader is a plain
 * pointer the material does not own.
 */
#include "platform/graphics/Material.h"

#include "platform/graphics/Shader.h"

#include <GLES3/gl3.h>

namespace Graphics {

Texture *Material::texture(const QByteArray &name) const
{
    auto it = m_textures.find(name);
    return it == m_textures.end() ? nullptr : it->second.get();
}

Matrix4 Material::matrix(const QByteArray &name) const
{
    auto it = m_matrices.find(name);
    return it == m_matrices.end() ? Matrix4() : it->second;
}

void Material::setRenderState(RenderState *state)
{
    if (state)
        m_states[state->type()] = state;
}

RenderState *Material::renderState(int type) const
{
    auto it = m_states.find(type);
    return it == m_states.end() ? nullptr : it->second.get();
}

void Material::copyFrom(const Material &other)
{
    m_shader = other.m_shader;
    m_textures = other.m_textures;
    m_matrices = other.m_matrices;
    m_vectors = other.m_vectors;
    m_states = other.m_states;
}

bool Material::apply() const
{
    if (!m_shader || !m_shader->program())
        return false;
    glUseProgram(m_shader->program());
    for (const auto &m : m_matrices) {
        // A name the shader does not use has a negative location and is skipped, so a material may
        // carry more values than its shader needs.
        const int loc = m_shader->uniformLocation(m.first);
        if (loc >= 0)
            glUniformMatrix4fv(loc, 1, GL_FALSE, m.second.m);
    }
    for (const auto &v : m_vectors) {
        const int loc = m_shader->uniformLocation(v.first);
        if (loc >= 0)
            glUniform4f(loc, v.second.x, v.second.y, v.second.z, v.second.w);
    }
    // Units go only to textures the shader uses, so they stay consecutive from 0.
    int unit = 0;
    for (const auto &t : m_textures) {
        const int loc = m_shader->uniformLocation(t.first);
        if (loc < 0)
            continue;
        Texture *tex = t.second.get();
        glActiveTexture(GL_TEXTURE0 + unit);
        // Black stands in for a missing texture; otherwise the sampler would read whatever an
        // earlier draw left on this unit.
        glBindTexture(GL_TEXTURE_2D, tex && tex->isCreated() ? tex->id()
                                                             : Texture2D::black()->id());
        glUniform1i(loc, unit);
        ++unit;
    }
    // Blending left on by an earlier draw must not carry over, so it is switched off before the
    // states run.
    glDisable(GL_BLEND);
    for (const auto &s : m_states)
        s.second->apply();
    return true;
}

} // namespace Graphics
