// The load counters' one-line text: counters above 0 with their labels,
// then the mesh-cache times. A piece that does not fit is overwritten by
// the next, so the text always ends inside the buffer.
#include <cstdio>
#include <cstring>

#include "utils/core/format_large_number.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

void Scene::LoadStatistics::reset() {
  sceneName = ZUtils::CharString();
  hostApplication = 0;
  textLength = 0;
  voxels = 0;
  uniqueVertices.store(0);
  uniqueFaces.store(0);
  nodes = animatedNodes = 0;
  lights = 0;
  getVoxelNanoseconds = addGeomDescNanoseconds = releaseVoxelNanoseconds = 0;
  parseSeconds = nodesSeconds = instancersSeconds = geometryWaitSeconds = 0;
  animatedParamSeconds = geometryCopySeconds = subdivisionSeconds = displacementSeconds = 0;
  blasBuildSeconds = tlasBuildSeconds = bitmapWaitSeconds = textureLoadSeconds = 0;
  text[0] = 0;
}

void Scene::LoadStatistics::appendPiece(const char* format, const char* a, const char* b) {
  const int room = int(sizeof text) - textLength;
  if (room <= 0) return;
  const int written = std::snprintf(text + textLength, size_t(room), format, a, b);
  if (written >= 0 && written < room) textLength += written;
  text[sizeof text - 1] = 0;
}

void Scene::LoadStatistics::appendCount(const char* label, int64_t value) {
  if (value <= 0) return;
  char number[128];
  ZUtils::formatLargeNumber(number, sizeof number, value, 1);
  appendPiece("%s%s | ", number, label);
}

void Scene::LoadStatistics::appendTime(const char* label, int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  char ms[32];
  std::snprintf(ms, sizeof ms, "%lld", static_cast<long long>(nanoseconds / 1000000));
  appendPiece("%s%s ms | ", label, ms);
}

const char* Scene::LoadStatistics::print() {
  textLength = 0;
  text[0] = 0;
  appendCount(" Lights", lights);
  appendCount(" Nodes", nodes);
  appendCount(" Animated Nodes", animatedNodes);
  appendCount(" Unique vertices", uniqueVertices.load());
  appendCount(" Unique faces", uniqueFaces.load());
  appendCount(" Voxels", voxels);
  // The last counter keeps its blank, the separator goes.
  if (textLength > 2 && text[textLength - 2] == '|') {
    text[textLength - 2] = 0;
    textLength -= 2;
  }
  appendTime("getVoxel: ", getVoxelNanoseconds);
  appendTime("voxel addGeomDesc: ", addGeomDescNanoseconds);
  appendTime("releaseVoxel: ", releaseVoxelNanoseconds);
  return text;
}

}  // namespace zvdx
