#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <vector>

namespace Graphics {

// Vertices with position, texture coordinate and colour, drawn as triangles.
// A quad is centred on its origin with y pointing up.
class Mesh : public RefCounted
{
public:
    struct Vertex
    {
        float pos[3];
        float uv[2];
        float color[4];
    };

    Mesh() = default;
    ~Mesh() override;

    static Mesh *createQuadMesh(float width, float height, float depth = 0.f);
    // A quad covering clip space, for full-target passes
    static Mesh *createFullScreenQuad();

    float width() const { return m_width; }
    float height() const { return m_height; }
    float depth() const { return m_depth; }
    void setVertices(std::vector<Vertex> vertices, std::vector<unsigned short> indices);
    const std::vector<Vertex> &vertices() const { return m_vertices; }
    const std::vector<unsigned short> &indices() const { return m_indices; }
    // Uploads on first use (render thread); false when there is nothing to draw
    bool bindBuffers();

private:
    std::vector<Vertex> m_vertices;
    std::vector<unsigned short> m_indices;
    float m_width = 0.f;
    float m_height = 0.f;
    float m_depth = 0.f;
    unsigned m_vbo = 0;
    unsigned m_ibo = 0;
    bool m_dirty = true;
};

} // namespace Graphics
