/*
 * Holds a mesh's vertices and indices in memory and moves them into GL buffers only when a draw
 * needs them. setVertices replaces the arrays and marks them dirty without touching GL.
 * bindBuffers creates the two buffers once, binds them, and uploads again only after such a
 * change.
 */
#include "platform/graphics/Mesh.h"

#include "platform/graphics/Device.h"

#include <GLES3/gl3.h>

namespace Graphics {

Mesh::~Mesh()
{
    Device::deleteBuffer(m_vbo);
    Device::deleteBuffer(m_ibo);
}

Mesh *Mesh::createQuadMesh(float width, float height, float depth)
{
    Mesh *mesh = new Mesh;
    const float w = width / 2.f, h = height / 2.f;
    // A 2 x 2 quad gives corners at -1 and 1, which is why createFullScreenQuad fills clip space.
    // The triangles 0, 1, 2 and 0, 2, 3 share the diagonal from corner 0 to corner 2.
    mesh->setVertices({{{-w, -h, 0}, {0, 0}, {1, 1, 1, 1}},
                       {{w, -h, 0}, {1, 0}, {1, 1, 1, 1}},
                       {{w, h, 0}, {1, 1}, {1, 1, 1, 1}},
                       {{-w, h, 0}, {0, 1}, {1, 1, 1, 1}}},
                      {0, 1, 2, 0, 2, 3});
    mesh->m_width = width;
    mesh->m_height = height;
    mesh->m_depth = depth;
    return mesh;
}

Mesh *Mesh::createFullScreenQuad() { return createQuadMesh(2.f, 2.f); }

void Mesh::setVertices(std::vector<Vertex> vertices, std::vector<unsigned short> indices)
{
    m_vertices = std::move(vertices);
    m_indices = std::move(indices);
    m_dirty = true;
}

bool Mesh::bindBuffers()
{
    if (m_indices.empty())
        return false;
    if (!m_vbo)
        glGenBuffers(1, &m_vbo);
    if (!m_ibo)
        glGenBuffers(1, &m_ibo);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ibo);
    // glBufferData writes to the buffers bound just above, so the binding has to come first.
    if (m_dirty) {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_vertices.size() * sizeof(Vertex)),
                     m_vertices.data(), GL_STATIC_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m_indices.size() * sizeof(unsigned short)),
                     m_indices.data(), GL_STATIC_DRAW);
        m_dirty = false;
    }
    return true;
}

} // namespace Graphics
