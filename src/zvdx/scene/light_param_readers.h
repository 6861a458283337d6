#pragma once
// Readers of the parameter groups several light kinds share. Each fills
// light properties from one light plug-in through the light's copy context,
// so that animated parameters get tracks.
namespace ZUtils {
class ZorvPlugin;
}  // namespace ZUtils

namespace zvdx {

class LightEx;
class Scene;
struct ParamCopyContext;

// Rectangle, sphere and mesh lights.
void readAreaLightParams(LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context);
// The "projector_map" chain of a 3ds Max light: gamma and output textures in
// front of one bitmap, whose file becomes "projector_tex_filepath".
void readProjectorMap(Scene& scene, LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context);
// The cones of 3ds Max spot and direct lights.
void readMaxLightCones(LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context);

}  // namespace zvdx
