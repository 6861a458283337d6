#pragma once
// Hides the elements of an instance that hang over the edge of its target:
// the solver asks a point predicate about each element's world position
// and keeps the answers in the instance's trimmedTriangles bytes.
#include "scatter/bvh.h"
#include "scatter/distribution_object.h"
#include "scatter/instance_filter.h"

namespace Ostrel::Scatter {

class OSTREL_SCATTER_API EdgeTrimmingSolver {
 public:
  // Builds a tree over the element points of every model with edge-trimming
  // data; `models` must outlive the solver.
  EdgeTrimmingSolver(const Stack<ModelData>& models, Function<AffineTm(const InstanceData&)> transformOf);

  // Byte k of the instance's array becomes 0 where element k fails
  // `isInside`, combined by AND with what the array held; an array whose
  // bytes are all non-zero is freed. Models without data or with fewer
  // than two elements leave the instance unchanged.
  void modifyElementVisibilities(const Function<bool(Pos)>& isInside, InstanceData& instance) const;

  const Bvh<Pos>& elementTree(int32_t model) const { return m_elementTrees[size_t(model)]; }

 private:
  ArrayView<const ModelData> m_models;
  Stack<Bvh<Pos>> m_elementTrees;
  Function<AffineTm(const InstanceData&)> m_transformOf;
};

// Whether the line through `point` along `direction` meets `triangle`
// strictly inside (a point over an edge does not count).
OSTREL_SCATTER_API bool lineMeetsTriangle(const TriangleGeometry& triangle, const Pos& point,
                                          const Dir& direction);

// The final pass's filter: an element stays where the line through it along
// the instance's base normal meets the target surface. Keeps every
// instance.
class OSTREL_SCATTER_API TargetEdgeTrimmingFilter final : public IInstanceFilter {
 public:
  TargetEdgeTrimmingFilter(SharedPtr<EdgeTrimmingSolver> solver,
                           ArrayView<const DistributionTriangle> triangles);
  bool filterOrModify(InstanceData& instance) const override;

  // Whether the line through `point` along `direction` meets the target.
  bool meetsTarget(const Pos& point, const Dir& direction) const;

 private:
  SharedPtr<EdgeTrimmingSolver> m_solver;
  ArrayView<const DistributionTriangle> m_triangles;
  Bvh<Pos> m_targetTree;
};

}  // namespace Ostrel::Scatter
