#include "zvdx/post/interactive_denoiser.h"

namespace zvdx {

void InteractiveDenoiser::init(RasterPassContext* rasterContext, const char* instanceName, int checkerFlag,
                               int w, int h) {
  context = rasterContext;
  name = instanceName ? instanceName : "";
  checker = checkerFlag;
  width = w;
  height = h;
  temporalEnabled = true;
  spatialEnabled = true;
  strength = 0.5f;
}

bool InteractiveDenoiser::createResources(int w, int h, bool, unsigned*) {
  width = w;
  height = h;
  return true;
}

}  // namespace zvdx
