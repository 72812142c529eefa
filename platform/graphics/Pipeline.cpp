/*
 * Issues the GL calls that draw a mesh with a material, or clear, in whatever framebuffer is
 * bound. draw lets the material apply itself and the mesh bind its buffers, then ties the vertex
 * layout to the shader's attributes by name. The view-projection matrix is only kept here, for
 * code that reads it back.
 */
#include "platform/graphics/Pipeline.h"

#include "platform/graphics/Material.h"
#include "platform/graphics/Mesh.h"
#include "platform/graphics/Shader.h"

#include <GLES3/gl3.h>

#include <cstddef>

namespace Graphics {

namespace {
// Each thread has its own matrix, so a value set on one thread is not seen on another.
thread_local Matrix4 t_viewProjection;
}

void Pipeline::setViewProjection(const Matrix4 &m) { t_viewProjection = m; }
Matrix4 Pipeline::viewProjection() { return t_viewProjection; }

void Pipeline::draw(Mesh *mesh, Material *material)
{
    // The buffers must be bound before the attribute pointers are set, since those refer to the
    // bound array buffer.
    if (!mesh || !material || !material->apply() || !mesh->bindBuffers())
        return;
    Shader *shader = material->shader();
    struct Attr { const char *name; int size; size_t offset; };
    const Attr attrs[] = {{"_Pos", 3, offsetof(Mesh::Vertex, pos)},
                          {"_TexCoord0", 2, offsetof(Mesh::Vertex, uv)},
                          {"_VertexColor", 4, offsetof(Mesh::Vertex, color)}};
    int used[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        // A negative location means the shader does not use this attribute; it is skipped and its
        // entry in used stays -1.
        const int loc = shader->attributeLocation(attrs[i].name);
        if (loc < 0)
            continue;
        glEnableVertexAttribArray(GLuint(loc));
        glVertexAttribPointer(GLuint(loc), attrs[i].size, GL_FLOAT, GL_FALSE, sizeof(Mesh::Vertex),
                              reinterpret_cast<const void *>(attrs[i].offset));
        used[i] = loc;
    }
    glDrawElements(GL_TRIANGLES, GLsizei(mesh->indices().size()), GL_UNSIGNED_SHORT, nullptr);
    // Only the arrays enabled above are disabled, so none stays on for a later shader with other
    // locations.
    for (int loc : used) {
        if (loc >= 0)
            glDisableVertexAttribArray(GLuint(loc));
    }
}

void Pipeline::clear(int flags, const Vector4 &color, float depth, unsigned char stencil)
{
    GLbitfield bits = 0;
    if (flags & ClearColor) {
        glClearColor(color.x, color.y, color.z, color.w);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & ClearDepth) {
        glClearDepthf(depth);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & ClearStencil) {
        glClearStencil(stencil);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    if (bits)
        glClear(bits);
}

} // namespace Graphics
