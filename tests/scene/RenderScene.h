#pragma once

#include "platform/graphics/RenderThread.h"

#include <QCoreApplication>

// A renderer scene of w x h at 30 fps for the editing tests, with the profile line
// rare enough to stay out of their logs.
inline Graphics::StartupParams sceneOf(int w, int h)
{
    Graphics::StartupParams p;
    p.programFolder = QCoreApplication::applicationDirPath();
    p.width = float(w);
    p.height = float(h);
    p.frameInterval = 33333333;
    p.profileInterval = 30000000000LL;
    return p;
}
