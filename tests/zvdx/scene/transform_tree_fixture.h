#pragma once
// Shared by the transform tree's tests: reference products in Imath's
// double-precision matrices, random placements, an application object that
// reports its deletion, material assignments and clones, and a tree over its
// own graph and material manager.
#include <gtest/gtest.h>

#include <Imath/ImathMatrix.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/transform_tree.h"

namespace zvdx {
namespace {

using IdTable = ZUtils::Table<MovableUID, 100>;
using ZUtils::Matrix;
using ZUtils::Transform;
using ZUtils::Vector;

// Row-vector form: p' = p x M, so our A x B is Imath's B * A.
Imath::M44d toImath(const Transform& t) {
  Imath::M44d m;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[c][r] = t.m[c][r];
  for (int r = 0; r < 3; ++r) m[3][r] = t.offset[r];
  return m;
}

// Largest difference over the largest entry of the expected matrix (at least 1).
double relativeError(const Imath::M44d& got, const Imath::M44d& expected) {
  double diff = 0, scale = 1;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      diff = std::max(diff, std::fabs(got[i][j] - expected[i][j]));
      scale = std::max(scale, std::fabs(expected[i][j]));
    }
  return diff / scale;
}

// world(child) against world(parent) x local(child).
double storageError(const TransformTree& tree, MovableUID child, MovableUID parent) {
  const Imath::M44d local = toImath(tree.getRecord(child)->ownTransform.toTransform());
  return relativeError(local * toImath(tree.getTransform(parent)), toImath(tree.getTransform(child)));
}

Matrix rotation(Vector axis, float angle) {
  const float n = axis.length();
  const float x = axis.x / n, y = axis.y / n, z = axis.z / n, c = std::cos(angle), s = std::sin(angle),
              k = 1 - c;
  return {{c + x * x * k, y * x * k + z * s, z * x * k - y * s},
          {x * y * k - z * s, c + y * y * k, z * y * k + x * s},
          {x * z * k + y * s, y * z * k - x * s, c + z * z * k}};
}

Matrix scale(float x, float y, float z) { return {{x, 0, 0}, {0, y, 0}, {0, 0, z}}; }

// A placement a scene would hold: rotation, scale 0.5 to 2 per axis, a slight
// shear and an offset.
Transform randomPlacement(std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(-1, 1), size(0.5f, 2.0f);
  const Matrix shear({1, 0, 0}, {0.2f * unit(rng), 1, 0}, {0.2f * unit(rng), 0.2f * unit(rng), 1});
  const Matrix m = rotation({unit(rng), unit(rng), unit(rng) + 1.5f}, 3.0f * unit(rng)) *
                   scale(size(rng), size(rng), size(rng)) * shear;
  return {m, {10 * unit(rng), 10 * unit(rng), 10 * unit(rng)}};
}

double determinant(const Matrix& m) {
  return double(m[0][0]) * (double(m[1][1]) * m[2][2] - double(m[2][1]) * m[1][2]) -
         double(m[1][0]) * (double(m[0][1]) * m[2][2] - double(m[2][1]) * m[0][2]) +
         double(m[2][0]) * (double(m[0][1]) * m[1][2] - double(m[1][1]) * m[0][2]);
}

std::vector<MovableUID> idsOf(const IdTable& t) { return {t.begin(), t.end()}; }

std::vector<MovableUID> sorted(std::vector<MovableUID> v) {
  std::sort(v.begin(), v.end());
  return v;
}

IdTable table(std::initializer_list<MovableUID> ids) {
  IdTable t;
  for (MovableUID id : ids) t.append(id);
  return t;
}

// An application object that tells its test when it is deleted and what
// material it was given.
class TestObject : public MovableObject {
 public:
  TestObject(int32_t type, bool* deleted = nullptr)
      : MovableObject(type, kInvalidMovableUID), m_deleted(deleted) {}
  ~TestObject() override {
    if (m_deleted) *m_deleted = true;
  }
  void setMaterial(int32_t index) override { assigned.push_back(index); }
  // Clones are kept by the object they were made from.
  MovableObject* clone(MovableUID newObjectId, int32_t instanceId, uint8_t flag) override {
    clones.push_back(std::make_unique<TestObject>(kind));
    TestObject* made = clones.back().get();
    made->id = newObjectId;
    made->clonedFrom = this;
    made->cloneInstance = instanceId;
    made->cloneFlag = flag;
    return made;
  }
  std::vector<int32_t> assigned;
  std::vector<std::unique_ptr<TestObject>> clones;
  const TestObject* clonedFrom = nullptr;
  int32_t cloneInstance = -1;
  int cloneFlag = -1;

 private:
  bool* m_deleted;
};

class TransformTreeTest : public ::testing::Test {
 protected:
  TransformTreeTest() : materials({}, nullptr, nullptr, nullptr), tree(nullptr, graph, &materials) {}

  MovableUID add(const char* name, MovableUID parent, const Transform& world = {}, int32_t instance = -1,
                 uint8_t kind = 1) {
    return tree.addObject(world, {}, name, name, parent, false, instance, kind);
  }
  int32_t newMaterial() {
    int32_t index = kInvalidMaterialIndex;
    materials.allocateMaterialRecord(index, 0, 0);
    return index;
  }
  int32_t useCount(int32_t index) { return materials.getMaterial(index)->useCount; }
  std::vector<MovableUID> children(MovableUID id) {
    IdTable out;
    tree.getChildren(id, out, kInvalidMovableUID);
    return idsOf(out);
  }
  // Kind of the link from the child to the parent; -1 without one.
  int linkKind(MovableUID child, MovableUID parent) {
    const GraphSlot from{Graph::kObjectNode, child, "parent"}, to{Graph::kObjectNode, parent, "children"};
    if (graph.isConnectedWithKind(from, to, 0)) return 0;
    return graph.isConnectedWithKind(from, to, 1) ? 1 : -1;
  }

  Graph graph;
  MaterialManager materials;
  TransformTree tree;
  std::mt19937 rng{102};
};

}  // namespace
}  // namespace zvdx
