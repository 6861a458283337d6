/*
 * Allocates a separate PMemStream per call, which lives until passed to the deleting method;
 * deleting null does nothing.
 */
#include "platform/zorv/server/zorv_distributed_renderer.h"

#include "utils/core/p_mem_stream.h"

namespace ZUtils {

PStream* ZorvDistributedRenderer::newMemoryStream() { return new PMemStream(kEndpointStreamBytes); }

void ZorvDistributedRenderer::deleteMemoryStream(PStream* stream) { delete stream; }

}  // namespace ZUtils
