// STAND-INS until the overlays, the frame loop and the DXR pipeline exist (see tovira_core_standins.h).
#include "zvdx/core/tovira_core_standins.h"

#include "platform/nvidia/nvapi.h"
#include "zvdx/core/tovira_core.h"

namespace zvdx {

uint32_t nvidiaDriverVersion() { return nvapi::driverVersion(); }

void ToviraCore::releaseOutputsForCopy(bool) {}
void ToviraCore::acquireOutputsAfterCopy(bool) {}

}  // namespace zvdx
