#pragma once
// The material context of what a scene load translates.
#include "zvdx/scene/scene.h"
#include "zvdx/shading/material_context.h"

namespace zvdx {

// Materials and textures of a load are cached per scene and asset; a load
// without an asset has the default context.
MaterialContext materialContextOf(const Scene::LoadTempData& load);
// Animated parameters of what the load converts bind to tracks of the
// scene's set, sampled first at the load's time.
AnimBindContext animBindContextOf(Scene& scene, Scene::LoadTempData& load);

}  // namespace zvdx
