/*
 * Loads a model file into triangles ready for scattering and wraps triangle lists as distribution
 * inputs. readModel copies each three-cornered Assimp face into a Triangle, grows the model's box
 * by its corners and computes its tangents; target then joins such a list with a transform and a
 * weight.
 */
#pragma once
// Targets for the scatter tests: Debian's assimp test models read through
// Assimp, flat triangles, and an engine kept started.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>

#include "flat_triangle.h"
#include "scatter/mesh_scatter.h"
#include "scatter/scatter_startup.h"

namespace Ostrel::Scatter::TestSupport {

constexpr const char* kSpider = "/usr/share/assimp/models/OBJ/spider.obj";
constexpr const char* kCube = "/usr/share/assimp/models/PLY/cube.ply";

// A model's triangles as Assimp reads them, in object space.
struct Model {
  Stack<Triangle> triangles;
  BoundingBox<Pos> box;
};

inline Pos toPos(const aiVector3D& v) { return {v.x, v.y, v.z}; }
inline Dir toDir(const aiVector3D& v) { return {v.x, v.y, v.z}; }

inline Model readModel(const char* path) {
  Model model;
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_GenNormals);
  if (!scene) {
    // ADD_FAILURE marks the test as failed but lets it run on, so the caller gets an empty model
    // and must not count on triangles.
    ADD_FAILURE() << path << ": " << importer.GetErrorString();
    return model;
  }
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh& mesh = *scene->mMeshes[m];
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      // Triangulate splits polygons but leaves points and lines alone, so faces with one or two
      // indices can still arrive.
      if (face.mNumIndices != 3) continue;
      Triangle& t = model.triangles.emplace_back();
      Pos* p[3] = {&t.p0, &t.p1, &t.p2};
      Dir* n[3] = {&t.normal0, &t.normal1, &t.normal2};
      UvwChannel uv{};
      for (int k = 0; k < 3; ++k) {
        const unsigned i = face.mIndices[k];
        *p[k] = toPos(mesh.mVertices[i]);
        *n[k] = toDir(mesh.mNormals[i]);
        if (mesh.HasTextureCoords(0)) uv[size_t(k)] = toPos(mesh.mTextureCoords[0][i]);
        model.box.add(*p[k]);
      }
      // Both channels carry the file's first UV set, because computeTangents below reads channel
      // 1. Without texture coordinates both hold zeros.
      t.uvw.push_back(uv);
      t.uvw.push_back(uv);
      t.computeTangents(1);
    }
  }
  return model;
}

inline DistributionObjectInput target(const Stack<Triangle>& triangles, const AffineTm& tm, float weight = 1) {
  DistributionObjectInput in;
  in.triangles = triangles;
  in.transform = tm;
  in.weight = weight;
  return in;
}

// Keeps the engine started while a test's engines live.
struct Started {
  Started() { startup(); }
  ~Started() { shutdown(); }
};

}  // namespace Ostrel::Scatter::TestSupport
