// The scatter object's texture maps: read from the plug-in as shading
// graphs, baked once into host memory over the UV range the targets use, and
// looked up by the engine's worker threads through map objects.
#include <cmath>
#include <cstring>
#include <string>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/morva_scatter_run.h"
#include "zvdx/scene/scatter_texture_handler.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

namespace {

// The column (or row) that a coordinate reads: the rectangle's ends are the
// first and the last texel's centres.
int32_t texelIndex(float t, float lo, float hi, int32_t size) {
  const float x = (t - lo) / (hi - lo) * float(size - 1) + 0.5f;
  if (!(x >= 0.0f)) return 0;  // below the minimum, or no range at all
  if (x >= float(size - 1)) return size - 1;
  return int32_t(x);
}

}  // namespace

const float* scatterTexelAt(const MorvaScatterEx::TextureData& map, float u, float v) {
  if (map.texels.empty() || map.width <= 0 || map.height <= 0) return nullptr;
  const int32_t x = texelIndex(u, map.minU, map.maxU, map.width);
  const int32_t y = texelIndex(v, map.minV, map.maxV, map.height);
  const size_t at = size_t(y) * size_t(map.stride) + 4 * size_t(x);
  return at + 4 <= map.texels.size() ? map.texels.data() + at : nullptr;
}

const float* ScatterTextureEvaluator::texel(const Ostrel::IShadeContext& sc) const {
  if (!m_map) return nullptr;
  const Ostrel::Pos uvw = sc.getUvw(m_planar ? 0 : 1);
  return scatterTexelAt(*m_map, uvw.x, uvw.y);
}

Ostrel::Rgb ScatterTextureEvaluator::evaluateColor(const Ostrel::IShadeContext& sc) const {
  const float* t = texel(sc);
  return t ? Ostrel::Rgb{t[0], t[1], t[2]} : Ostrel::Rgb{0, 0, 0};
}

float ScatterTextureEvaluator::evaluateFloat(const Ostrel::IShadeContext& sc) const {
  const float* t = texel(sc);
  return t ? t[0] : 1.0f;
}

Ostrel::Float4 ScatterTextureEvaluator::evaluateFloat4(const Ostrel::IShadeContext& sc) const {
  const float* t = texel(sc);
  return t ? Ostrel::Float4(t[0], t[1], t[2], t[3]) : Ostrel::Float4(0, 0, 0, 0);
}

Ostrel::SharedPtr<ScatterTextureHandler> ScatterTextureHandler::make(MorvaScatterEx* scatter,
                                                                    const MorvaScatterEx::TextureData* map,
                                                                    bool planar) {
  Ostrel::Entity::ConstructorContext::push(kClassName);
  struct Pop {
    ~Pop() { Ostrel::Entity::ConstructorContext::pop(); }
  } pop;
  return Ostrel::makeShared<ScatterTextureHandler>(scatter, map, planar);
}

Ostrel::SharedPtr<Ostrel::IMapEvaluator> ScatterTextureHandler::createEvaluator() const {
  return Ostrel::makeShared<ScatterTextureEvaluator>(m_scatter, m_map, m_planar);
}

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
