/*
 * Keeps one hook table in a function-local static, which devices read by reference and
 * SetEngineHooks overwrites.
 */
#include "platform/sonarel/SonarelEngine.h"

namespace sonarel {

namespace {
SonarelEngineHooks &hooks()
{
    static SonarelEngineHooks h;
    return h;
}
} // namespace

void SetEngineHooks(const SonarelEngineHooks &h)
{
    hooks() = h;
}

const SonarelEngineHooks &EngineHooks()
{
    return hooks();
}

} // namespace sonarel
