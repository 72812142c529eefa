/*
 * Translates the blend factors of a material into GL enums and sets them, with blending switched
 * on.
 */
#include "platform/graphics/RenderState.h"

#include <GLES3/gl3.h>

namespace Graphics {

namespace {

// A value outside the listed factors counts as GL_ONE.
GLenum factor(int p)
{
    switch (p) {
    case RenderState::Zero: return GL_ZERO;
    case RenderState::One: return GL_ONE;
    case RenderState::SrcColor: return GL_SRC_COLOR;
    case RenderState::OneMinusSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case RenderState::SrcAlpha: return GL_SRC_ALPHA;
    case RenderState::OneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case RenderState::DstAlpha: return GL_DST_ALPHA;
    case RenderState::OneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case RenderState::OneMinusDstColor: return GL_ONE_MINUS_DST_COLOR;
    case RenderState::DstColor: return GL_DST_COLOR;
    default: return GL_ONE;
    }
}

} // namespace

void BlendState::apply() const
{
    glEnable(GL_BLEND);
    glBlendFunc(factor(m_src), factor(m_dst));
}

void BlendSeparateState::apply() const
{
    // With the default factors, source alpha 0.5 over target alpha 1 gives 0.5 * 1 + 1 * 0.5 = 1,
    // so an opaque target stays opaque; BlendState's single pair would give 0.75.
    glEnable(GL_BLEND);
    glBlendFuncSeparate(factor(m_srcColor), factor(m_dstColor), factor(m_srcAlpha),
                        factor(m_dstAlpha));
}

} // namespace Graphics
