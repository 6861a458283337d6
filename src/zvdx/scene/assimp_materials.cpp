// Assimp materials as direct BRDF records, their textures, and the cameras
// of an imported model.
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "utils/core/file_system.h"
#include "utils/core/paths.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/hlsl_texture_param.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/assimp_helper.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/physical_lens.h"

namespace zvdx {
namespace {

// Turns radians into degrees by multiplication and back by division, as convertCameras and setLens
// do.
constexpr float kDegPerRad = 57.29578f;

// Writes only the first three entries of value; texture index, flags and the other fields of the
// slot keep what they held.
void setValue(HLSLTextureParam& slot, float r, float g, float b) {
  slot.value[0] = r;
  slot.value[1] = g;
  slot.value[2] = b;
}

// Leaves out untouched when the material lacks the key, so callers fill in their default first.
// The alpha of the colour is dropped.
bool readColor(const aiMaterial* material, const char* key, float out[3]) {
  aiColor4D color;
  if (aiGetMaterialColor(material, key, 0, 0, &color) != aiReturn_SUCCESS) return false;
  out[0] = color.r, out[1] = color.g, out[2] = color.b;
  return true;
}

bool readFloat(const aiMaterial* material, const char* key, float& out) {
  // Assimp takes this as the room in the array and writes back how many floats it stored, so it
  // has to be a variable.
  unsigned one = 1;
  return aiGetMaterialFloatArray(material, key, 0, 0, &out, &one) == aiReturn_SUCCESS;
}

ZUtils::Vector normalizedAxis(const ZUtils::Vector& v) {
  const float length = std::sqrt(dot(v, v));
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  // Written as "not greater" so that a zero vector (0 > 0 is false) and a NaN length both come
  // back unchanged instead of being divided.
  if (!(length * 1e18f > largest)) return v;
  return v * (1.0f / length);
}

}  // namespace

void AssImpHelper::convertMaterials(int32_t materialIndex) {
  // The same index is used for imported->mMaterials below, so the two tables must run in parallel.
  MaterialRecord& record = materials[size_t(materialIndex)];
  // 0x7FFFFFFF marks a record not converted yet. Meshes that share a material can therefore ask
  // for it repeatedly and only the first call does the work.
  if (record.id != 0x7FFFFFFF) return;
  const std::string name = record.name.ptr() ? record.name.ptr() : "";
  // Materials of the same name share the first one's material.
  if (auto it = materialNames.find(name); it != materialNames.end()) {
    // Only the id is taken over; the colours and textures of this later material are not read.
    record.id = it->second;
    return;
  }
  MaterialManager* manager = scene->materialManager;
  // The record keeps its unconverted mark here, so a later call tries again.
  if (!manager) return;
  HLSLBRDFData* brdf = nullptr;
  const int32_t assetIndex = load->asset ? load->asset->assetId : -1;
  MaterialContext context;
  context.sceneId = scene->sceneId;
  context.assetIndex = assetIndex;
  record.id = manager->createImportedMaterial(name.c_str(), context, brdf);
  // Registered before the check on brdf, so the name keeps its id even when there is no record to
  // fill.
  materialNames.emplace(name, record.id);
  if (!brdf) return;
  const aiMaterial* material = imported->mMaterials[materialIndex];

  // Any start value other than aiShadingMode_PBR_BRDF would do: a material that states no shading
  // model then takes the 1.52 default for the refractive index further down.
  int32_t shadingModel = 3;
  aiGetMaterialInteger(material, AI_MATKEY_SHADING_MODEL, &shadingModel);
  // A material that names no diffuse colour (B3D, SMD, MD5 and others
  // leave it to the texture) gets the importer's default grey, not black.
  float diffuse[3] = {0.6f, 0.6f, 0.6f}, emissive[3] = {0, 0, 0}, specular[3] = {0, 0, 0};
  // The results are ignored on purpose: a missing key keeps the default set above.
  readColor(material, "$clr.diffuse", diffuse);
  readColor(material, "$clr.emissive", emissive);
  readColor(material, "$clr.specular", specular);
  // glTF files describe reflection by metalness and roughness alone.
  if (formatMode == 0) specular[0] = specular[1] = specular[2] = 1.0f;
  setValue(brdf->blocks[0], diffuse[0], diffuse[1], diffuse[2]);
  setValue(brdf->blocks[2], emissive[0], emissive[1], emissive[2]);
  setValue(brdf->blocks[4], specular[0], specular[1], specular[2]);
  brdf->blocks[7].value[0] = 1.5f;
  float opacity = 1.0f, transmission = 0.0f;
  readFloat(material, "$mat.opacity", opacity);
  readFloat(material, "$mat.transmission.factor", transmission);
  // Runs before refraction is derived. With the switch on, an opacity of 0 becomes 1 and adds no
  // refraction; left at 0 it would give a refraction of 1.
  if (invisibleMeansOpaque && opacity <= 0.0f) {
    logInfo(&logHandler, "Material '%s' reads as fully transparent; it is rendered opaque.", name.c_str());
    opacity = 1.0f;
  }
  // The stronger of the two descriptions wins: opacity 0.25 without transmission gives 0.75, and
  // opacity 1 with transmission 0.9 gives 0.9.
  const float refraction = std::max(1.0f - opacity, transmission);
  setValue(brdf->blocks[13], refraction, refraction, refraction);
  float ior = shadingModel == aiShadingMode_PBR_BRDF ? 1.0f : 1.52f;
  // A value in the file replaces the default chosen by shading model; without one the default
  // stays.
  readFloat(material, "$mat.refracti", ior);
  brdf->blocks[15].value[0] = ior;

  // Collects the handle of each texture the calls below assign, for finishImportedMaterial at the
  // end.
  ZUtils::Table<TextureHandle> handles;
  // The base colour image is tried only when no diffuse image could be assigned, since both go to
  // the same block.
  if (!convertTextures(brdf->blocks[0], handles, material, aiTextureType_DIFFUSE, 0, false))
    convertTextures(brdf->blocks[0], handles, material, aiTextureType_BASE_COLOR, 0, false);
  convertTextures(brdf->blocks[2], handles, material, aiTextureType_EMISSIVE, 0, false);
  convertTextures(brdf->blocks[4], handles, material, aiTextureType_SPECULAR, 0, false);
  // Assimp's glTF importer files the combined metallic-roughness image under UNKNOWN. The 0x200
  // flag also keeps it in colour space 0, because it holds data and not colours.
  convertTextures(brdf->blocks[6], handles, material, aiTextureType_UNKNOWN, 0x200, false);
  // A separate metalness image has priority. Without one this block falls back to the same UNKNOWN
  // image as block 6, again with 0x200.
  if (!convertTextures(brdf->blocks[8], handles, material, aiTextureType_METALNESS, 0, false))
    convertTextures(brdf->blocks[8], handles, material, aiTextureType_UNKNOWN, 0x200, false);
  convertTextures(brdf->blocks[HLSLBRDFData::kNormalMapBlock], handles, material, aiTextureType_NORMALS, 0,
                  true);

  // The three channels are equal, so the mean is the refraction itself up to rounding. Anything
  // above 1e-6 selects the first flag set, an opaque material the second.
  const float mean = (refraction + refraction + refraction) * 0.33333334f;
  brdf->brdfFlags = mean > 1e-6f ? 0x82F8Du : 0x82F09u;
  brdf->brdfType = 4;
  brdf->gtrGamma = 2.0f;
  // Comes last, once the record is filled and the handle list is complete.
  manager->finishImportedMaterial(record.id, handles);
}

// Assigns the first texture of one type to a slot. False means no texture was assigned, which the
// caller uses to try another type for the same block.
bool AssImpHelper::convertTextures(HLSLTextureParam& slot, ZUtils::Table<TextureHandle>& list,
                                   const aiMaterial* material, int32_t textureType, uint32_t flags,
                                   bool isNormalMap) {
  const aiTextureType type = aiTextureType(textureType);
  if (aiGetMaterialTextureCount(material, type) == 0) return false;
  aiString path;
  // Both directions start as Wrap, which stays in force when the material states no mode.
  aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
  if (aiGetMaterialTexture(material, type, 0, &path, nullptr, nullptr, nullptr, nullptr, modes, nullptr) !=
      aiReturn_SUCCESS)
    return false;
  // Normal maps, 0x200 images and whatever comes with formatMode 1 get colour space 0, the rest 2.
  // The value goes both into the slot and into the load options, so the two agree.
  const uint32_t colorSpace = (flags & 0x200) || formatMode == 1 || isNormalMap ? 0u : 2u;
  // Only the two low bits are replaced; the other flags already in the slot survive.
  slot.flags = (slot.flags & ~3u) | colorSpace;
  TextureLoadOptions options;
  options.colorSpace = int32_t(colorSpace);

  TextureHandle handle;
  const std::string file = textureFileOf(path.C_Str());
  const char* stored = file.c_str();
  // Embedded textures go by "*index", or by their own file name.
  const int embedded = stored[0] == '*' ? std::atoi(stored + 1) : imported->GetEmbeddedTextureAndIndex(stored).second;
  if (embedded >= 0) {
    handle = convertEmbeddedTexture(embedded, options);
    // Index -1 stands for no texture, so the slot is left without an image and the caller may try
    // another type.
    if (handle.index == -1) return false;
  } else if (!scene->textureManager) {
    return false;
  } else if (formatMode == 1 && pk3Root.ptr() && pk3Root.ptr()[0]) {
    // With formatMode 1 the name is looked up under the pk3 root with an extension added:
    // "textures/wall" is tried as wall.jpg, wall.png and wall.tga, and the first that exists is
    // used.
    const ZUtils::CharString base = ZUtils::makeFullPath(pk3Root.ptr(), stored);
    std::string found;
    for (const char* ext : {".jpg", ".png", ".tga"}) {
      const std::string candidate = std::string(base.ptr() ? base.ptr() : "") + ext;
      if (ZUtils::fileExists(candidate.c_str())) {
        found = candidate;
        break;
      }
    }
    if (found.empty()) {
      logError(&logHandler, "ERROR: Cannot find pk3 external texture : '%s'.", stored);
      return false;
    }
    handle = scene->textureManager->getTextureFromFile(found.c_str(), resolver(), options);
  } else {
    handle = scene->textureManager->getTextureFromFile(stored, resolver(), options);
  }
  list.append(handle);
  slot.textureIndex = handle.index;
  slot.multiplier = 1.0f;
  aiUVTransform uv;
  // Without a UV transform the slot keeps its own repeat and offset.
  if (aiGetMaterialUVTransform(material, AI_MATKEY_UVTRANSFORM(type, 0), &uv) == aiReturn_SUCCESS) {
    slot.repeatU = uv.mScaling.x, slot.repeatV = uv.mScaling.y;
    slot.offsetU = uv.mTranslation.x, slot.offsetV = uv.mTranslation.y;
  }
  // Only the mode of the first direction decides this.
  if (modes[0] == aiTextureMapMode_Decal) slot.flags |= 0x180;
  int textureFlags = 0;
  if (aiGetMaterialInteger(material, AI_MATKEY_TEXFLAGS(type, 0), &textureFlags) == aiReturn_SUCCESS) {
    if (textureFlags & aiTextureFlags_Invert) slot.flags |= 8;
    if (textureFlags & aiTextureFlags_UseAlpha) slot.flags |= 0x40;
  }
  // Added last, on top of the bits gathered above; a 0x200 passed in here has already chosen the
  // colour space.
  slot.flags |= flags;
  return true;
}

// Maps the name stored in the model to the one to load. The embedded lookup in convertTextures
// gets the result too, so names that fit neither special case, "*0" among them, pass through
// unchanged.
std::string AssImpHelper::textureFileOf(const char* stored) const {
  const std::string name = stored ? stored : "";
  const std::string folder = modelFolder.ptr() ? modelFolder.ptr() : "";
  // Without a model folder nothing counts as found, and both searches below end in their fallback.
  const auto beside = [&](const std::string& file) {
    return !folder.empty() && ZUtils::fileExists(ZUtils::makeFullPath(folder.c_str(), file.c_str()).ptr());
  };
  // A model whose file names no skin (the importer names it
  // "$texture_dummy.bmp", as for Quake models) wears the image of its own
  // name beside it.
  if (name == "$texture_dummy.bmp") {
    // The extensions are tried in the order listed, so a .bmp beside the model is preferred to a
    // .png of the same name.
    const ZUtils::CharString bare = ZUtils::replaceFileExtension(sceneName, ZUtils::CharString(""));
    const std::string stem = bare.ptr() ? bare.ptr() : "";
    for (const char* ext : {".bmp", ".png", ".jpg", ".tga", ".pcx"})
      if (beside(stem + ext)) return stem + ext;
    return name;
  }
  // An X3D or VRML url list arrives as its names run together with their
  // quotes ("a.png""a.gif"): the first one there is the texture.
  if (name.find("\"\"") != std::string::npos) {
    std::vector<std::string> names;
    for (size_t at = 0; at <= name.size();) {
      // The find gives npos after the last separator; min turns that into the end of the string,
      // so the last name is cut like the others.
      const size_t end = std::min(name.find("\"\"", at), name.size());
      std::string one = name.substr(at, end - at);
      // Drops the outer quotes left by the split. The example above is cut into "a.png with a
      // leading quote and a.gif" with a trailing one, which become a.png and a.gif.
      one.erase(std::remove(one.begin(), one.end(), '"'), one.end());
      if (!one.empty()) names.push_back(one);
      at = end + 2;
    }
    for (const std::string& one : names)
      if (beside(one)) return one;
    // When none of the files is there, the first name is still returned so that the load goes
    // ahead with it; a string of quotes alone comes back as stored.
    return names.empty() ? name : names.front();
  }
  return name;
}

TextureHandle AssImpHelper::convertEmbeddedTexture(int32_t index, const TextureLoadOptions& options) {
  // The cache is sized on first use, one entry per embedded texture. A model without any leaves it
  // empty, and the next line then rejects every index.
  if (embeddedTextures.empty()) embeddedTextures.resize(imported->mNumTextures);
  if (index < 0 || size_t(index) >= embeddedTextures.size()) return TextureHandle();
  EmbeddedTexture& entry = embeddedTextures[size_t(index)];
  if (!entry.converted) {
    // Set before the attempt, so a texture that fails is not tried again; later calls return the
    // stored handle as it is.
    entry.converted = true;
    const aiTexture* texture = imported->mTextures[index];
    // Assimp uses height 0 for an image still in its file format, whose mWidth is then a byte
    // count and not a width.
    if (texture->mHeight != 0) {
      // Texels as they stand (Half-Life models carry theirs so): handed over
      // as a 32-bit BMP of them, top row first.
      if (scene->textureManager && texture->pcData) {
        const uint32_t w = texture->mWidth, h = texture->mHeight;
        // 54 is the 14-byte file header plus the 40-byte info header. Four bytes per texel need no
        // row padding: 2 x 2 texels give 16 bytes of pixels and a file of 70.
        const uint32_t pixels = w * h * 4, size = 54 + pixels;
        std::vector<uint8_t> bmp(size, 0);
        // BMP fields are little endian whatever the host is: 70 is stored as 46 00 00 00 in hex.
        const auto put32 = [&](size_t at, uint32_t v) {
          for (int k = 0; k < 4; ++k) bmp[at + size_t(k)] = uint8_t(v >> (8 * k));
        };
        bmp[0] = 'B', bmp[1] = 'M';
        put32(2, size);
        put32(10, 54);
        put32(14, 40);
        put32(18, w);
        put32(22, uint32_t(-int32_t(h)));  // top-down
        // One plane and 32 bits per pixel. The high bytes of both fields, and the compression
        // field that means uncompressed, stay zero from the fill.
        bmp[26] = 1;
        bmp[28] = 32;
        put32(34, pixels);
        uint8_t* out = bmp.data() + 54;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i, out += 4) {
          const aiTexel& t = texture->pcData[i];
          // BMP keeps its pixels in the order blue, green, red, alpha.
          out[0] = t.b, out[1] = t.g, out[2] = t.r, out[3] = t.a;
        }
        entry.handle = scene->textureManager->getTextureFromMemory(bmp.data(), int64_t(bmp.size()), "bmp", options);
      }
    } else if (scene->textureManager) {
      entry.handle = scene->textureManager->getTextureFromMemory(texture->pcData, int64_t(texture->mWidth),
                                                                 texture->achFormatHint, options);
    }
  }
  return entry.handle;
}

void AssImpHelper::convertCameras() {
  const int32_t fileCameras = int32_t(imported->mNumCameras);
  int32_t count = fileCameras;
  // A full import (partsMask -1) of a file without cameras still gets one, generated below.
  if (load->partsMask == -1 && count == 0) count = 1;
  // New cameras start as copies of an existing one, so an empty list gives nothing to start from.
  if (scene->cameras.empty()) return;
  const CameraParams& active = *scene->currentCameraParams();
  const float unitScale = active.metersPerUnit;
  const int32_t upAxis = active.upAxis;
  int32_t generated = 0;
  for (int32_t k = 0; k < count; ++k) {
    const aiCamera* source = k < fileCameras ? imported->mCameras[k] : nullptr;
    auto created = std::make_shared<CameraParams>();
    if (!scene->cameras.empty()) {
      *created = *scene->cameras.back();
      // After the first round the copied camera is the one made just before.
      created->derived = 1;
    }
    scene->cameras.push_back(created);
    CameraParams& c = *created;
    // Makes computeCameraConstants refresh the cached eye and axes, which were copied from another
    // camera.
    c.changed = 1;
    c.metersPerUnit = unitScale;
    c.upAxis = upAxis;
    if (source && source->mName.length > 0) {
      c.name = source->mName.C_Str();
    } else {
      // Counts only cameras without a name: "Main" followed by two unnamed ones gives Main,
      // camera1 and camera2.
      const std::string name = "camera" + std::to_string(++generated);
      c.name = name.c_str();
    }
    // The copied camera may carry zoom, shift or focus of its own, so these return to their
    // defaults. This must come before setLens, which reads the focus distance.
    const CameraParams defaults;
    c.filmWidth = defaults.filmWidth;
    c.imageDistance = defaults.imageDistance;
    c.focalLength = defaults.focalLength;
    c.zoomFactor = defaults.zoomFactor;
    c.lensShift = defaults.lensShift;
    c.horizontalShift = defaults.horizontalShift;
    c.focusDistance = defaults.focusDistance;

    float fovDeg = 75.0f;
    if (source) {
      const aiVector3D& l = source->mLookAt;
      const aiVector3D& u = source->mUp;
      const ZUtils::Vector look = normalizedAxis({l.x, l.y, l.z});
      const ZUtils::Vector up = normalizedAxis({u.x, u.y, u.z});
      // Columns are right, up and backwards, since CameraParams looks along its negated third
      // column. Look (0,0,-1) with up (0,1,0) gives right (1,0,0).
      const ZUtils::Transform frame(ZUtils::Matrix(normalizedAxis(cross(look, up)), up, look * -1.0f),
                                    {source->mPosition.x, source->mPosition.y, source->mPosition.z});
      // Needs one placement per file camera, in the order of mCameras.
      const ZUtils::Transform& w = cameraPlacements[size_t(k)];
      ZUtils::Transform t(w.m * frame.m, w.m * frame.offset + w.offset);
      // Takes the scale of the placement out of the axes: under a scale of 2 they have length 2
      // and return to 1, while the position keeps the scaling.
      for (int axis = 0; axis < 3; ++axis) t.m[axis] = normalizedAxis(t.m[axis]);
      c.transform = t;
      // Radians to degrees: 0.7854 becomes 45. A file that gives no usable angle keeps the 75
      // above.
      if (source->mHorizontalFOV > 1e-6f) fovDeg = source->mHorizontalFOV * kDegPerRad;
    } else {
      // The model import frames this camera on the bounds once they are known.
      c.transform = ZUtils::Transform(ZUtils::Matrix(), {0, 5, -5});
      // lookAt starts from transform.offset, so the position has to be set first.
      c.lookAt({0, 0, 0});
      load->generatedCamera = int32_t(scene->cameras.size()) - 1;
    }
    setLens(c, fovDeg);
  }
  // The view of a new scene renders with the lens of a generated camera:
  // the field of view it is framed with is the one it shows.
  if (load->partsMask == -1) setLens(*scene->cameras.front(), 75.0f);
}

// Makes the field of view the value that rules the lens and derives focal length and image
// distance from it.
void AssImpHelper::setLens(CameraParams& c, float fovDeg) {
  c.changed = 1;
  c.fov = fovDeg;
  // With this set, CameraParams::updateFov later recomputes the focal length from fov and not the
  // other way round.
  c.fovDefinesLens = 1;
  c.exposureMode = 0;
  // Taken after the fields above are set, so the lens parameters describe the camera in its new
  // state.
  CameraLensParams lens = cameraLensParams(c);
  c.focalLength = focalLengthForFov(fovDeg / kDegPerRad, lens);
  const float f = c.focalLength, d = c.focusDistance;
  // The thin lens equation 1/f = 1/d + 1/i solved for i: f = 50 and d = 2050 give 51.25. It relies
  // on a focus distance beyond the focal length.
  c.imageDistance = f * d / (d - f);
}

}  // namespace zvdx
