#pragma once
// The rows the type catalogue is written in: per plug-in type its name, the
// interface ids its plug-ins answer and its parameter definitions. The
// catalogue plug-in library holds one array of them; the runtime turns a row
// into the type's definitions when a plug-in of it is first made.
#include <cstdint>
#include <initializer_list>

namespace zorv {

// Interface ids the catalogue hands out by kind of type.
inline constexpr uint64_t kPluginInterfaceId = 0x7776FFFFull;
inline constexpr uint64_t kLightInterfaceId = 0x77780005ull;
inline constexpr uint64_t kMaterialInterfaceId = 0x77770002ull;
inline constexpr uint64_t kBrdfInterfaceId = 0x77770020ull;
inline constexpr uint64_t kTextureInterfaceId = 0x77780002ull;
inline constexpr uint64_t kTextureFloatInterfaceId = 0x7782F8E5ull;
inline constexpr uint64_t kTextureVectorInterfaceId = 0x7782F8E6ull;
inline constexpr uint64_t kTextureMatrixInterfaceId = 0x7782F8E7ull;
inline constexpr uint64_t kTextureTransformInterfaceId = 0x7782F8E9ull;
inline constexpr uint64_t kTextureIntInterfaceId = 0x7782F8EAull;

// Ids that only classify a type, so that animated values of its plug-ins
// land in the right track category: cameras (the view, the physical camera,
// the camera settings and modifiers) and texture-like types (textures,
// UVW generators, bitmap buffers).
inline constexpr uint64_t kCameraViewInterfaceId = 0x77770004ull;
inline constexpr uint64_t kPhysicalCameraInterfaceId = 0x7857FB5Dull;
inline constexpr uint64_t kCameraSettingsInterfaceId = 0x77770010ull;
inline constexpr uint64_t kTextureCategoryInterfaceId = 0x77790001ull;
inline constexpr uint64_t kUvwGenCategoryInterfaceId = 0x77770003ull;
inline constexpr uint64_t kBitmapCategoryInterfaceId = 0x7894DC00ull;

// One parameter definition.
//   code: the parameter type code (0 int, 1 float, 2 double, 3 bool,
//         4 vector, 5 colour, 6 acolor, 7 matrix, 8 transform, 9 string,
//         10 plug-in reference, 11 colour texture, 13 float texture,
//         14 int texture, 15 vector texture, 16 matrix texture,
//         17 transform texture, 10000 untyped).
//   defaultText: null for "no default"; otherwise the default written as
//         whitespace-separated numbers in the order of the value's fields
//         (int/bool: 1, float/double: 1, vector/colour: 3, acolor: 4,
//         matrix: 9 as three columns, transform: 9 then the 3 offsets;
//         colour texture takes the acolor form, float texture the float
//         form), or for strings the text itself ("" for the empty string).
//   uiGuides: null or the UI-guides text of the parameter.
struct ParamRow {
  const char* name;
  int code;
  const char* defaultText;
  const char* uiGuides = nullptr;
};

struct TypeRow {
  const char* name;
  std::initializer_list<uint64_t> interfaces;  // besides kPluginInterfaceId
  std::initializer_list<ParamRow> params;
};

// Common defaults.
inline constexpr const char* kIdentityMatrix = "1 0 0 0 1 0 0 0 1";
inline constexpr const char* kIdentityTransform = "1 0 0 0 1 0 0 0 1 0 0 0";

}  // namespace zorv
