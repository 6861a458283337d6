/*
 * Implements constants that stand in for plug-in parameters, each holding one value that ignores
 * element and time. A reader gets an interface through newInterface or calls a getter; a getter
 * that the typed class does not override falls back to the base, which asks getType for the kind
 * and converts from that kind's own getter. The setters change the value in place, and clone makes
 * an independent parameter with the same value. Names may be borrowed, so the ownsName flag
 * decides who frees them and is handed on to most clones.
 */
#include "zvdx/translation/def_param_base.h"

#include <cmath>
#include <cstring>

#include "platform/zorv/runtime/zorv_parameter_type.h"
#include "platform/zorv/runtime/zorv_plugin.h"

namespace ZUtils {

char* copyDefText(const char* text) {
  if (!text) return nullptr;
  // The count includes the terminating zero. The result must be released with delete[], as the
  // destructors here do.
  const size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

// Without copyName the caller's pointer is stored as it is and must outlive the parameter. The
// const_cast only lets both cases share one field; a borrowed name is neither written nor freed
// here.
DefParamBase::DefParamBase(const char* name, bool copyName)
    : ownsName(copyName), name(copyName ? copyDefText(name) : const_cast<char*>(name)) {}

DefParamBase::~DefParamBase() {
  if (ownsName) delete[] name;
}

PluginInterface* DefParamBase::newInterface(uint64_t id) {
  // Each interface is a separate base with its own address inside the object, so the cast must
  // match the id: the caller will use the returned pointer as exactly that type.
  switch (id) {
    case EXT_RTTEX:
      return static_cast<RTTexInterface*>(this);
    case EXT_TEXTURE:
      return static_cast<TextureInterface*>(this);
    case EXT_TEXTURE_FLOAT:
      return static_cast<TextureFloatInterface*>(this);
    case EXT_TEXTURE_INT:
      return static_cast<TextureIntInterface*>(this);
    case EXT_TEXTURE_TRANSFORM:
      return static_cast<TextureTransformInterface*>(this);
    case EXT_TEXTURE_VECTOR:
      return static_cast<TextureVectorInterface*>(this);
    default:
      return ZorvPluginParameter::newInterface(id);
  }
}

float DefParamBase::getFloat(int element, double time) {
  // This and getColor call each other, so a typed class must override the getter of its own kind,
  // or the calls would never end for a colour. The mean leaves alpha out: (0.2, 0.4, 0.6) gives
  // about 0.4, whatever the alpha.
  switch (getType(element, time)) {
    case kZorvParamDouble:
      return float(getDouble(element, time));
    case kZorvParamColor: {
      Color c;
      getColor(c, element, time);
      return (c.g + c.r + c.b) * 0.33333334f;
    }
    case kZorvParamAColor: {
      AColor c;
      getAColor(c, element, time);
      return (c.color.g + c.color.r + c.color.b) * 0.33333334f;
    }
    default:
      return 0.0f;
  }
}

int DefParamBase::getBool(int element, double time) { return getInt(element, time); }

void DefParamBase::getColor(Color& out, int element, double time) {
  switch (getType(element, time)) {
    case kZorvParamFloat: {
      const float f = getFloat(element, time);
      out = Color(f, f, f);
      return;
    }
    case kZorvParamDouble: {
      const float d = float(getDouble(element, time));
      out = Color(d, d, d);
      return;
    }
    case kZorvParamAColor: {
      AColor c;
      getAColor(c, element, time);
      out = c.color;
      return;
    }
    default:
      out = Color(0, 0, 0);
  }
}

void DefParamBase::getAColor(AColor& out, int element, double time) {
  // A number or a plain colour becomes opaque, so 0.5 gives (0.5, 0.5, 0.5, 1). A kind without a
  // case gives zero in all four channels, alpha included.
  switch (getType(element, time)) {
    case kZorvParamFloat: {
      const float f = getFloat(element, time);
      out = AColor(f, f, f, 1.0f);
      return;
    }
    case kZorvParamDouble: {
      const float d = float(getDouble(element, time));
      out = AColor(d, d, d, 1.0f);
      return;
    }
    case kZorvParamColor: {
      Color c;
      getColor(c, element, time);
      out = AColor(c, 1.0f);
      return;
    }
    default:
      out = AColor(0, 0, 0, 0);
  }
}

PluginBase* DefParamBase::getObject(int, double, const char**) {
  return static_cast<ZorvPluginParameter*>(this);
}

PluginInterface* DefTypedParam::newInterface(uint64_t id) {
  if (id == ZORV_SETTABLE_PARAM_INTERFACE_ID) return static_cast<ZorvSettableParamInterface*>(this);
  if (id == ZORV_CLONEABLE_PARAM_INTERFACE_ID) return static_cast<ZorvCloneableParamInterface*>(this);
  return DefParamBase::newInterface(id);
}

DefIntParam::DefIntParam(const char* name, int value, bool copyName)
    : DefTypedParam(name, copyName), value(value) {}

ZorvPluginParameter* DefIntParam::clone() { return new DefIntParam(name, value, ownsName); }

DefFloatParam::DefFloatParam(const char* name, float value, bool copyName)
    : DefTypedParam(name, copyName), value(value) {}

// Values closer to zero than 1e-12 count as false, so 1e-13 is false and -0.5 is true. A NaN fails
// the comparison and is false as well.
int DefFloatParam::getBool(int, double) { return std::fabs(value) >= 1e-12f; }

int DefFloatParam::getConstant(float& out) {
  out = value;
  return 1;
}

ZorvPluginParameter* DefFloatParam::clone() { return new DefFloatParam(name, value, ownsName); }

DefColorParam::DefColorParam(const char* name, const Color& value, bool copyName)
    : DefTypedParam(name, copyName), value(value) {}

// The added alpha of 1 matches what getAColor gives for the same parameter.
int DefColorParam::getConstant(AColor& out) {
  out = AColor(value, 1.0f);
  return 1;
}

ZorvPluginParameter* DefColorParam::clone() { return new DefColorParam(name, value, ownsName); }

DefAColorParam::DefAColorParam(const char* name, const AColor& value, bool copyName)
    : DefTypedParam(name, copyName), value(value) {}

int DefAColorParam::getConstant(AColor& out) {
  out = value;
  return 1;
}

ZorvPluginParameter* DefAColorParam::clone() { return new DefAColorParam(name, value, ownsName); }

DefVectorParam::DefVectorParam(const char* name, const Vector& value, bool copyName)
    : DefTypedParam(name, copyName), value(value) {}

ZorvPluginParameter* DefVectorParam::clone() { return new DefVectorParam(name, value, ownsName); }

DefMatrixParam::DefMatrixParam(const char* name, const Matrix& value, bool copyName)
    : DefParamBase(name, copyName), value(value) {}

PluginInterface* DefMatrixParam::newInterface(uint64_t id) {
  // This class does not derive from DefTypedParam, so it has to answer the settable and cloneable
  // ids itself, next to the matrix texture that it adds.
  if (id == ZORV_SETTABLE_PARAM_INTERFACE_ID) return static_cast<ZorvSettableParamInterface*>(this);
  if (id == EXT_TEXTURE_MATRIX) return static_cast<TextureMatrixInterface*>(this);
  if (id == ZORV_CLONEABLE_PARAM_INTERFACE_ID) return static_cast<ZorvCloneableParamInterface*>(this);
  return DefParamBase::newInterface(id);
}

void DefMatrixParam::getTransform(TransformD& out, int, double) {
  // A matrix has no offset to give, so a transform stored with setTransform and read back here
  // returns with offset zero.
  out.m = value;
  out.offset[0] = out.offset[1] = out.offset[2] = 0.0;
}

ZorvPluginParameter* DefMatrixParam::clone() { return new DefMatrixParam(name, value, ownsName); }

DefTransformParam::DefTransformParam(const char* name, const Transform& value, bool copyName)
    : DefTypedParam(name, copyName) {
  // The parameter hides the field of the same name, hence this->. The parts are copied one by one
  // because the field keeps its offset as an array.
  this->value.m = value.m;
  this->value.offset[0] = value.offset.x;
  this->value.offset[1] = value.offset.y;
  this->value.offset[2] = value.offset.z;
}

void DefTransformParam::setMatrix(const Matrix& v, int, double) {
  value.m = v;
  value.offset[0] = value.offset[1] = value.offset[2] = 0.0;
}

ZorvPluginParameter* DefTransformParam::clone() {
  // The constructor takes a Transform, not the TransformD held here, so the clone starts from a
  // default one and then receives the stored value without conversion.
  auto* copy = new DefTransformParam(name, Transform(), ownsName);
  copy->value = value;
  return copy;
}

DefStringParam::DefStringParam(const char* name, const char* value)
    : DefTypedParam(name, true), value(copyDefText(value)) {}

DefStringParam::~DefStringParam() { delete[] value; }

void DefStringParam::setString(const char* v, int, double) {
  // The new text is copied before the old one is freed, so v may be the pointer that getString
  // returned.
  char* copy = copyDefText(v);
  delete[] value;
  value = copy;
}

ZorvPluginParameter* DefStringParam::clone() { return new DefStringParam(name, value); }

DefPluginParam::DefPluginParam(const char* name, ZorvPlugin* plugin, const char* outputName, bool copyName)
    : DefTypedParam(name, copyName),
      plugin(plugin ? static_cast<Plugin*>(plugin) : nullptr),
      outputName(outputName) {}

PluginBase* DefPluginParam::getObject(int, double, const char** out) {
  // The text still belongs to this parameter, and a later setObject replaces it.
  if (out) *out = outputName.ptr();
  return plugin;
}

void DefPluginParam::setObject(PluginBase* p, const char* output, int, double) {
  plugin = p;
  outputName = output;
}

ZorvPluginParameter* DefPluginParam::clone() {
  // The constructor accepts only a ZorvPlugin, while setObject may have stored any PluginBase, so
  // the pointer is assigned afterwards. Both parameters then refer to the same plug-in, which
  // neither of them owns.
  auto* copy = new DefPluginParam(name, nullptr, nullptr, ownsName);
  copy->plugin = plugin;
  copy->outputName = outputName;
  return copy;
}

}  // namespace ZUtils
