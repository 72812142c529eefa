#pragma once

#include "platform/sonarel/SonarelTypes.h"

// The one set of engine hooks the devices call (see SonarelEngineHooks).
namespace sonarel {

void SetEngineHooks(const SonarelEngineHooks &hooks);
const SonarelEngineHooks &EngineHooks();

} // namespace sonarel
