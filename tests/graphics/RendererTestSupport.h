#pragma once

#include "platform/graphics/InputSource.h"
#include "platform/graphics/RenderThread.h"

#include <QImage>

#include <cstdint>
#include <vector>

// A source drawing a picture from memory at the whole scene: a real InputSource that
// lets a test choose every pixel the renderer composes.
class PatternSource : public Graphics::InputSource
{
    Q_OBJECT
public:
    explicit PatternSource(QImage image) : m_image(std::move(image)) {}
    Graphics::InputSourceType type() const override { return Graphics::InputSourceType::Image; }
    Graphics::InputSource *clone() override
    {
        auto *c = new PatternSource(m_image);
        c->initCloneFrom(this);
        return c;
    }
    void awake() override;
    void render() override;
    int asyncResults = 0;
    QVariant lastAsyncResult;
    int pendingCall = 0;
    const QImage &picture() const { return m_image; }

protected:
    void onCommand(const Command &command) override;

private:
    QImage m_image;
};

Graphics::StartupParams smallScene(int w, int h);

// NV12 of an RGBA picture, BT.601 limited range, each chroma sample from its 2x2 block
std::vector<uint8_t> referenceNv12(const QImage &rgba);
