#pragma once

#include "platform/graphics/GraphicsTypes.h"

namespace Graphics {

// A piece of fixed-function state a material carries into its draws.
class RenderState : public RefCounted
{
public:
    enum Type : int { Rasterizer = 1, DepthStencil = 2, Blend = 3 };
    // Blend factors
    enum Param : int {
        Zero = 14,
        One = 15,
        SrcColor = 16,
        OneMinusSrcColor = 17,
        SrcAlpha = 18,
        OneMinusSrcAlpha = 19,
        DstAlpha = 20,
        OneMinusDstAlpha = 21,
        OneMinusDstColor = 22,
        DstColor = 23,
    };

    virtual int type() const = 0;
    virtual void apply() const = 0;
};

// Colour and alpha blended with one pair of factors.
class BlendState : public RenderState
{
public:
    BlendState(int src = SrcAlpha, int dst = OneMinusSrcAlpha) : m_src(src), m_dst(dst) {}
    int type() const override { return Blend; }
    void apply() const override;
    void setParams(int src, int dst) { m_src = src; m_dst = dst; }

private:
    int m_src;
    int m_dst;
};

// Colour and alpha blended with their own factors.
class BlendSeparateState : public RenderState
{
public:
    BlendSeparateState(int srcColor = SrcAlpha, int dstColor = OneMinusSrcAlpha,
                       int srcAlpha = One, int dstAlpha = OneMinusSrcAlpha)
        : m_srcColor(srcColor), m_dstColor(dstColor), m_srcAlpha(srcAlpha), m_dstAlpha(dstAlpha) {}
    int type() const override { return Blend; }
    void apply() const override;
    void setParams(int srcColor, int dstColor, int srcAlpha, int dstAlpha)
    {
        m_srcColor = srcColor;
        m_dstColor = dstColor;
        m_srcAlpha = srcAlpha;
        m_dstAlpha = dstAlpha;
    }

private:
    int m_srcColor;
    int m_dstColor;
    int m_srcAlpha;
    int m_dstAlpha;
};

} // namespace Graphics
