#pragma once
// The scatter engine's view of a scatter object's baked texture maps: a map
// object and its evaluators, which worker threads call at once and which
// look the nearest texel of the map's UV rectangle up without locks.
#include "platform/ostrel/maps.h"
#include "zvdx/scene/morva_scatter_ex.h"

namespace zvdx {

// The texel that a UV of the map's rectangle reads, or null when the map is
// not baked. Columns run from minimum u to maximum u over width - 1 steps.
const float* scatterTexelAt(const MorvaScatterEx::TextureData& map, float u, float v);

class ScatterTextureEvaluator final : public Ostrel::IMapEvaluator, public Ostrel::Polymorphic {
 public:
  ScatterTextureEvaluator(MorvaScatterEx* scatter, const MorvaScatterEx::TextureData* map, bool planar)
      : m_scatter(scatter), m_map(map), m_planar(planar) {}
  // The texel's first three floats; black without a texel. The alpha of
  // such a colour is 1: the shading library's colours carry none.
  Ostrel::Rgb evaluateColor(const Ostrel::IShadeContext& sc) const override;
  // The texel's first float; 1 without a texel.
  float evaluateFloat(const Ostrel::IShadeContext& sc) const override;
  // The texel's four floats; zeros without a texel.
  Ostrel::Float4 evaluateFloat4(const Ostrel::IShadeContext& sc) const;

 private:
  const float* texel(const Ostrel::IShadeContext& sc) const;
  [[maybe_unused]] MorvaScatterEx* m_scatter;  // not owned
  const MorvaScatterEx::TextureData* m_map;
  bool m_planar;
};

class ScatterTextureHandler final : public Ostrel::IMap, public Ostrel::Polymorphic {
 public:
  static constexpr const char* kClassName = "zvdx::ScatterTextureHandler";
  // A library shared object inside the constructor context of its class;
  // `planar` is the object's "surfaceScattering.uvScattering.planarMapping" now.
  static Ostrel::SharedPtr<ScatterTextureHandler> make(MorvaScatterEx* scatter,
                                                       const MorvaScatterEx::TextureData* map, bool planar);
  ScatterTextureHandler(MorvaScatterEx* scatter, const MorvaScatterEx::TextureData* map, bool planar)
      : m_scatter(scatter), m_map(map), m_planar(planar) {}

  Ostrel::SharedPtr<Ostrel::IMapEvaluator> createEvaluator() const override;
  Ostrel::SharedPtr<ScatterTextureHandler> clone() const { return make(m_scatter, m_map, m_planar); }
  bool planar() const { return m_planar; }

 private:
  MorvaScatterEx* m_scatter;  // not owned
  const MorvaScatterEx::TextureData* m_map;
  bool m_planar;
};

}  // namespace zvdx
