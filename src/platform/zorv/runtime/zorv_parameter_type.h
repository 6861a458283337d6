#pragma once
// The renderer runtime's parameter type codes: the code of a
// definition says what a parameter holds; a value's element type answers the
// same codes, with 12 for an element that is itself a list.
namespace ZUtils {

enum ZorvParameterType : int {
  kZorvParamInt = 0,
  kZorvParamFloat = 1,
  kZorvParamDouble = 2,
  kZorvParamBool = 3,
  kZorvParamVector = 4,
  kZorvParamColor = 5,
  kZorvParamAColor = 6,
  kZorvParamMatrix = 7,
  kZorvParamTransform = 8,
  kZorvParamString = 9,
  kZorvParamPlugin = 10,
  kZorvParamTexture = 11,
  kZorvParamList = 12,
  kZorvParamTextureFloat = 13,
  kZorvParamTextureInt = 14,
  kZorvParamTextureVector = 15,
  kZorvParamTextureMatrix = 16,
  kZorvParamTextureTransform = 17,
  kZorvParamUntyped = 10000,
};

// Codes 11 and 13 to 17.
constexpr bool isTextureParamType(int code) { return code == 11 || (code >= 13 && code <= 17); }

}  // namespace ZUtils
