#pragma once
// The material context of what a scene load translates.
#include "zvdx/scene/scene.h"
#include "zvdx/shading/material_context.h"

namespace zvdx {

// Materials and textures of a load are cached per scene and asset; a load
// without an asset has the default context.
MaterialContext materialContextOf(const Scene::LoadTempData& load);

}  // namespace zvdx
