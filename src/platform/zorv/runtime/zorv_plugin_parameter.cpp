/*
 * Lets a parameter serve as a constant texture: each eval fetches the owner through ownerParameter
 * and reads element 0, falling back to a zero or default value when there is no owner. The pair
 * forms evaluate once and copy the result. getShaderSource turns the same element into a line of
 * shader text, but reads it at the frame time instead of time 0.
 */
#include "platform/zorv/runtime/zorv_plugin_parameter.h"

#include <cstring>

#include "platform/zorv/runtime/zorv_parameter_type.h"
#include "platform/zorv/runtime/zorv_shader_hooks.h"

namespace ZUtils {

void TextureInterface::eval(AColor& out) {
  out = AColor(0, 0, 0, 0);
  if (ZorvPluginParameter* p = ownerParameter(this)) p->getAColor(out, 0, 0.0);
}

// Calls the virtual eval, so a class that overrides only eval still gets a matching pair.
void TextureInterface::evalPair(AColor& out1, AColor& out2) {
  eval(out1);
  out2 = out1;
}

void TextureInterface::writeZeroRecord(void* out16) {
  if (out16) std::memset(out16, 0, 16);
}

float TextureFloatInterface::eval() {
  ZorvPluginParameter* p = ownerParameter(this);
  return p ? p->getFloat(0, 0.0) : 0.0f;
}

void TextureFloatInterface::evalPair(float& out1, float& out2) { out1 = out2 = eval(); }

void TextureFloatInterface::writeZeroRecord(void* out16) {
  if (out16) std::memset(out16, 0, 16);
}

int TextureIntInterface::eval() {
  ZorvPluginParameter* p = ownerParameter(this);
  return p ? p->getInt(0, 0.0) : 0;
}

Transform TextureTransformInterface::eval() {
  Transform t;
  // TransformD keeps its offset in doubles, so the three components are narrowed to float one by
  // one; the matrix is copied as it is.
  if (ZorvPluginParameter* p = ownerParameter(this)) {
    TransformD d;
    p->getTransform(d, 0, 0.0);
    t.m = d.m;
    t.offset = Vector(float(d.offset[0]), float(d.offset[1]), float(d.offset[2]));
  }
  return t;
}

void TextureVectorInterface::eval(float out[4]) {
  Vector v;
  if (ZorvPluginParameter* p = ownerParameter(this)) p->getVector(v, 0, 0.0);
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
  out[3] = v.z;
}

void TextureVectorInterface::evalPair(float out1[4], float out2[4]) {
  eval(out1);
  std::memcpy(out2, out1, 4 * sizeof(float));
}

void TextureVectorInterface::writeZeroRecord(void* out16) {
  if (out16) std::memset(out16, 0, 16);
}

Matrix TextureMatrixInterface::eval() {
  Matrix m;
  if (ZorvPluginParameter* p = ownerParameter(this)) p->getMatrix(m, 0, 0.0);
  return m;
}

int RTTexInterface::getShaderSource(void*, void*, const char* what, ShaderSource* source, OCLData* oclData) {
  if (!what || std::strcmp(what, "MaterialDescriptor") != 0) return 0;
  ZorvPluginParameter* p = ownerParameter(this);
  const double time = getFrameTimeFromOCLData(oclData);
  float c[4] = {0, 0, 0, 0};
  // A missing owner is treated as untyped. Types without a case, such as bool, vector or string,
  // leave c at zero, and the line is still printed and 1 returned.
  switch (p ? p->getType(0, time) : kZorvParamUntyped) {
    case kZorvParamInt:
      // A scalar fills all four channels, alpha included: an int of 2 gives 2.0 in c[0] to c[3].
      c[0] = c[1] = c[2] = c[3] = float(p->getInt(0, time));
      break;
    case kZorvParamFloat:
      c[0] = c[1] = c[2] = c[3] = p->getFloat(0, time);
      break;
    case kZorvParamDouble:
      c[0] = c[1] = c[2] = c[3] = float(p->getDouble(0, time));
      break;
    case kZorvParamColor: {
      Color v;
      p->getColor(v, 0, time);
      // This type has no alpha of its own, so the fourth channel is set to 1.
      c[0] = v.r, c[1] = v.g, c[2] = v.b, c[3] = 1.0f;
      break;
    }
    case kZorvParamAColor: {
      AColor v;
      p->getAColor(v, 0, time);
      c[0] = v.color.r, c[1] = v.color.g, c[2] = v.color.b, c[3] = v.alpha;
      break;
    }
    default:
      break;
  }
  printShaderSourceString(source, "color %f %f %f %f\n", double(c[0]), double(c[1]), double(c[2]), double(c[3]));
  return 1;
}

}  // namespace ZUtils
