#pragma once

#include "platform/graphics/RenderThread.h"
#include "sources/capture/CaptureSource.h"

#include <QJsonArray>
#include <QJsonObject>

// A capture source made as a saved scene makes it: from its captureConfig alone.
inline Spectrel *restoreCapture(Graphics::RenderThread &renderer, const QJsonObject &config)
{
    renderer.loadInputSources(QJsonArray{QJsonObject{{QStringLiteral("prototype"), QStringLiteral("Spectrel")},
                                                     {QStringLiteral("type"), 2},
                                                     {QStringLiteral("captureConfig"), config}}});
    const auto infos = renderer.inputSourceInfos();
    return infos.isEmpty() ? nullptr : static_cast<Spectrel *>(renderer.findInputSource(infos.first().id));
}
