#pragma once
// Small readers and writers of node value slots by row name, the constant
// tests of the bypass rules and the shared random step. Only the callback
// sources include it.
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_node_instance.h"

namespace zvdx::nodecb {

inline ShadingNodeParamValue* slot(ShadingNodeInstance* n, const char* name) { return n->param(name); }

inline float getF(ShadingNodeInstance* n, const char* name) {
  const ShadingNodeParamValue* v = n->param(name);
  if (!v) return 0.0f;
  if (v->kind == kParamFloat) return v->value.f;
  if (v->kind == kParamInt) return float(v->value.i);
  if (v->kind == kParamBool) return v->value.b ? 1.0f : 0.0f;
  return 0.0f;
}
inline int32_t getI(ShadingNodeInstance* n, const char* name) {
  const ShadingNodeParamValue* v = n->param(name);
  if (!v) return 0;
  if (v->kind == kParamInt) return v->value.i;
  if (v->kind == kParamBool) return v->value.b ? 1 : 0;
  if (v->kind == kParamFloat) return int32_t(v->value.f);
  return 0;
}
inline bool getB(ShadingNodeInstance* n, const char* name) { return getI(n, name) != 0; }
inline const float* getV(ShadingNodeInstance* n, const char* name) {
  static const float zero[4] = {0, 0, 0, 0};
  const ShadingNodeParamValue* v = n->param(name);
  if (!v) return zero;
  if (v->kind == kParamMatrix || v->kind == kParamTransform) return v->value.matrix;
  return v->value.v;
}

inline void setF(ShadingNodeInstance* n, const char* name, float x) {
  if (ShadingNodeParamValue* v = n->param(name)) v->value.f = x;
}
inline void setI(ShadingNodeInstance* n, const char* name, int32_t x) {
  if (ShadingNodeParamValue* v = n->param(name)) v->value.i = x;
}
inline void setB(ShadingNodeInstance* n, const char* name, bool x) {
  if (ShadingNodeParamValue* v = n->param(name)) v->value.b = x ? 1 : 0;
}
inline void setV(ShadingNodeInstance* n, const char* name, float x, float y, float z) {
  if (ShadingNodeParamValue* v = n->param(name)) v->value.v[0] = x, v->value.v[1] = y, v->value.v[2] = z;
}
// Nine floats (three columns) into a matrix row, twelve into a transform.
inline void setMatrix(ShadingNodeInstance* n, const char* name, const float* m) {
  ShadingNodeParamValue* v = n->param(name);
  if (!v || (v->kind != kParamMatrix && v->kind != kParamTransform)) return;
  for (int k = 0; k < (v->kind == kParamMatrix ? 9 : 12); ++k) v->value.matrix[k] = m[k];
}

// The four floats of the graph constant a texture input reads, or null.
inline const float* texConstant(const ShadingGraph* g, const ShadingNodeParamValue* v) {
  if (!v || v->kind < int32_t(kParamTexFloat) || v->kind > int32_t(kParamTexAColor)) return nullptr;
  const int32_t ref = v->value.tex.input;
  if (ref >= 0 || ref == kShadingInputNotConnected) return nullptr;
  const int32_t k = -1 - ref;
  return k < g->constants.count ? g->constants[k] : nullptr;
}

// The first `n` components of a constant slot (graph constant or own value);
// false when the slot is missing, animated, fed by a node or has no value.
inline bool constantValue(const ShadingGraph* g, const ShadingNodeParamValue* v, float* out, int n) {
  if (!v || !v->isConstant()) return false;
  if (v->kind >= int32_t(kParamTexFloat) && v->kind <= int32_t(kParamTexAColor)) {
    const float* c = texConstant(g, v);
    if (!c) return false;
    for (int k = 0; k < n; ++k) out[k] = c[k];
    return true;
  }
  switch (v->kind) {
    case kParamInt:
      out[0] = float(v->value.i);
      return n == 1;
    case kParamBool:
      out[0] = v->value.b ? 1.0f : 0.0f;
      return n == 1;
    case kParamFloat:
      out[0] = v->value.f;
      return n == 1;
    case kParamColor:
    case kParamVector:
    case kParamAColor:
      for (int k = 0; k < n && k < 4; ++k) out[k] = v->value.v[k];
      return n <= (v->kind == kParamAColor ? 4 : 3);
    default:
      return false;
  }
}

// Constant and exactly equal to the components.
inline bool constantIs(const ShadingGraph* g, ShadingNodeInstance* n, const char* name,
                       std::initializer_list<float> c) {
  float v[4];
  const int count = int(c.size());
  if (!constantValue(g, n->param(name), v, count)) return false;
  int k = 0;
  for (float x : c)
    if (v[k++] != x) return false;
  return true;
}
// Constant and within 1e-6 of x.
inline bool constantNear(const ShadingGraph* g, ShadingNodeInstance* n, const char* name, float x) {
  float v[1];
  return constantValue(g, n->param(name), v, 1) && std::fabs(v[0] - x) < 1e-6f;
}

inline int32_t rowIndex(ShadingNodeInstance* n, const char* name) { return n->paramIndex(name); }

// The random step of the callbacks that build random tables, and its value
// in [0, 1).
inline int64_t randomNext(int64_t x) {
  const int64_t b = int64_t(uint64_t(x) * 0x5DEECE66Dull + 11ull);
  const uint64_t bits = std::bit_cast<uint64_t>(std::sin(double(b >> 16)));
  return int64_t((uint64_t(b) + (bits >> 32)) & 0xFFFFFFFFFFFFull);
}
inline float randomValue(int64_t x) { return float(double(x >> 18) * 0x1p-30); }

// List elements as vectors.
inline std::vector<float> floatList(const ShadingNodeParamValue* v) {
  if (!v || v->count <= 0) return {};
  const int32_t words = v->count * (v->kind == kParamArrColor || v->kind == kParamArrVector ? 3 : 1);
  return std::vector<float>(v->value.floats, v->value.floats + words);
}
inline std::vector<int32_t> intList(const ShadingNodeParamValue* v) {
  if (!v || v->count <= 0 || v->kind != kParamArrInt) return {};
  return std::vector<int32_t>(v->value.ints, v->value.ints + v->count);
}
inline std::vector<ShadingTextureListElement> elementList(const ShadingNodeParamValue* v) {
  if (!v || v->count <= 0 || (v->kind != kParamArrTexFloat && v->kind != kParamArrTexAColor)) return {};
  return std::vector<ShadingTextureListElement>(v->value.elements, v->value.elements + v->count);
}
inline void setElements(ShadingNodeParamValue* v, const std::vector<ShadingTextureListElement>& e) {
  if (!v || (v->kind != kParamArrTexFloat && v->kind != kParamArrTexAColor)) return;
  v->setListCount(int32_t(e.size()));
  for (size_t i = 0; i < e.size(); ++i) v->value.elements[i] = e[i];
}
inline void setFloats(ShadingNodeParamValue* v, const std::vector<float>& f) {
  if (v) v->setWords(f.data(), int32_t(f.size()));
}
inline void setInts(ShadingNodeParamValue* v, const std::vector<int32_t>& f) {
  if (v) v->setWords(f.data(), int32_t(f.size()));
}

}  // namespace zvdx::nodecb
