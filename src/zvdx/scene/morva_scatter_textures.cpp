// The scatter object's texture maps: read from the plug-in as shading
// graphs and baked once into host memory over the UV range the targets use.
#include <cstring>
#include <string>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/morva_scatter_run.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

void MorvaScatterEx::readTextureMap(TextureData& map, Plugin* plugin, const char* parameter,
                                    ShadingGraphBuildContext* buildContext) {
  ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(plugin);
  if (!textureContext || !z) return;
  map.graph = textureContext->createGraph();
  // As the fur's graphs: the manager gives the flag its meaning.
  map.graph->noMipMaps = true;
  map.texture = addTextureTimesMultiplier(*map.graph, z, parameter, nullptr, buildContext, 0, 0, 1.0f);
  const std::string name = std::string(z->getName() ? z->getName() : "") + " - " + parameter;
  map.graph->finalize(name.c_str(), false);
  if (map.graph->hasCycle || map.graph->unsupportedTypes.count > 0 || map.graph->slotsExhausted ||
      map.graph->nodes.count == 0 || !map.texture) {
    textureContext->deleteGraph(map.graph);
    map.graph = nullptr;
    map.texture = nullptr;
  }
}

void MorvaScatterEx::releaseTextureMaps() {
  for (TextureData& map : textureMaps) {
    if (!textureContext) continue;
    if (map.graph) textureContext->deleteGraph(map.graph);
    map = TextureData();
  }
}

void MorvaScatterEx::bakeTextureMap(ScatterUvBounds& request, TextureData& map, uint8_t flag) {
  if (!map.texels.empty() || !scene || !map.graph || !map.texture) return;
  request.width = request.height = bakeResolution;
  request.flag = flag;
  // The bake evaluates texel x at the centre (x + 0.5) / w of its region, the
  // lookup reads it at min + x (max - min) / (w - 1): the region is the
  // rectangle widened by half a lookup step on each side.
  const float du = request.width > 1 ? (request.maxU - request.minU) / float(request.width - 1) : 0.0f;
  const float dv = request.height > 1 ? (request.maxV - request.minV) / float(request.height - 1) : 0.0f;
  Scene::TextureBakeRequest bake;
  bake.width = request.width;
  bake.height = request.height;
  bake.region[0] = request.minU - 0.5f * du;
  bake.region[1] = request.minV - 0.5f * dv;
  bake.region[2] = request.maxU + 0.5f * du;
  bake.region[3] = request.maxV + 0.5f * dv;
  bake.smallTiles = flag != 0;
  ZUtils::PtrArray<int32_t> pixels;
  int32_t pitch = 0;
  TextureHandle handle;
  scene->bakeTexture(handle, map.graph, map.texture, bake, &pixels, &pitch);
  if (handle.index != -1) handle.release();
  const size_t needed = size_t(pitch) * size_t(request.height - 1) + 4 * size_t(request.width);
  if (pixels.count() <= 0 || pitch < 4 * request.width || size_t(pixels.count()) < needed) return;
  map.texels.resize(size_t(pixels.count()));
  std::memcpy(map.texels.data(), pixels.data(), sizeof(float) * map.texels.size());
  map.stride = pitch;
  map.width = request.width;
  map.height = request.height;
  map.minU = request.minU;
  map.maxU = request.maxU;
  map.minV = request.minV;
  map.maxV = request.maxV;
  map.baked = flag;
}

}  // namespace zvdx
