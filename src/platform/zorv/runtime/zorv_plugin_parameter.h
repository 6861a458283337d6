#pragma once
// The renderer runtime's parameter-value object and the interfaces a
// parameter answers. `ZUtils::ZorvPluginParameter` is declared once, its
// virtual operations in one slot order shared with the definition parameters, so that the
// runtime's parsed values and the program's definition parameters are read
// and written through the same table. Two cursor operations follow the
// table's last slot (entering an element that is itself a list).
#include <cstddef>
#include <cstdint>

#include "utils/core/a_color.h"
#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/matrix.h"
#include "utils/core/plugin_base.h"
#include "utils/core/plugin_interface.h"
#include "utils/core/plugin_interface_ids.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "utils/core/transform_d.h"
#include "utils/core/vector.h"

namespace ZUtils {

struct OCLData;
struct ShaderSource;

// A transform record as the whole-list getters hand it out: nine floats (three
// columns), then the offset in doubles at byte 40, the layout the animation tracks read.
static_assert(sizeof(TransformD) == 64);
static_assert(offsetof(TransformD, offset) == 40);

inline constexpr uint64_t ZORV_KEY_TIMES_INTERFACE_ID = LARGE_CONST(0xBABADED00001);
inline constexpr uint64_t ZORV_VALUE_CACHE_INTERFACE_ID = LARGE_CONST(2011040700);
inline constexpr uint64_t ZORV_SETTABLE_PARAM_INTERFACE_ID = LARGE_CONST(0xBABADED3);
inline constexpr uint64_t ZORV_CLONEABLE_PARAM_INTERFACE_ID = EXT_CLONEABLE_PARAM;

class ZorvPluginParameter : public PluginBase {
 public:
  ~ZorvPluginParameter() override = default;
  // Slots 1 to 4 are PluginBase's newInterface, deleteInterface,
  // addInterface, removeInterface.
  virtual const char* getName() = 0;
  // -1 for a single value, else the number of list elements.
  virtual int getCount(double time) { return -1; }
  virtual int unnamedSlot7() { return pushScalarView(); }
  virtual int pushScalarView() { return 0; }
  virtual void popScalarView() {}
  virtual int getInt(int element, double time) { return 0; }
  virtual float getFloat(int element, double time) { return 0.0f; }
  virtual double getDouble(int element, double time) { return 0.0; }
  virtual int getBool(int element, double time) { return 0; }
  virtual void getVector(Vector& out, int element, double time) { out = Vector(0, 0, 0); }
  virtual void getColor(Color& out, int element, double time) { out = Color(0, 0, 0); }
  virtual void getAColor(AColor& out, int element, double time) { out = AColor(0, 0, 0, 0); }
  virtual void getMatrix(Matrix& out, int element, double time) { out = Matrix(Vector(), Vector(), Vector()); }
  virtual void getTransform(TransformD& out, int element, double time) {
    out.m = Matrix(Vector(), Vector(), Vector());
    out.offset[0] = out.offset[1] = out.offset[2] = 0.0;
  }
  virtual const char* getString(int element, double time) { return nullptr; }
  // The connected object (a plug-in, or a parameter standing for a
  // constant texture); `outputName`, when not null, receives the output
  // name or null.
  virtual PluginBase* getObject(int element, double time, const char** outputName) { return nullptr; }
  // The seven list views: the whole list sharing the parameter's storage, or
  // an empty view.
  virtual void getIntList(PtrArray<int>& out, double time) { out = PtrArray<int>(); }
  virtual void getFloatList(PtrArray<float>& out, double time) { out = PtrArray<float>(); }
  virtual void getVectorList(PtrArray<Vector>& out, double time) { out = PtrArray<Vector>(); }
  virtual void getColorList(PtrArray<Color>& out, double time) { out = PtrArray<Color>(); }
  virtual void getTransformList(PtrArray<TransformD>& out, double time) { out = PtrArray<TransformD>(); }
  virtual void getUnnamedList6(PtrArray<uint8_t>& out, double time) { out = PtrArray<uint8_t>(); }
  virtual void getStringList(PtrArray<CharString>& out, double time) { out = PtrArray<CharString>(); }
  // The type code of one element (12 = a list), 10000 when it has none.
  virtual int getType(int element, double time) { return 10000; }
  virtual void unnamedSlot29() {}
  virtual int getIntegerAttribute() { return 0; }

  // Cursors: while an element that is itself a list (type 12) is entered, the
  // getters above address that list; entries nest and belong to the calling
  // thread. enterList answers 1 when it entered, 0 otherwise (and then
  // leaveList must not be called).
  virtual int enterList(int element, double time) { return 0; }
  virtual void leaveList() {}
};

// 0xBABADED00001: the key times of an animated value (strictly increasing).
class ZorvKeyTimesInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(0xBABADED00001))
  virtual int getKeyCount() = 0;
  virtual double getKeyTime(int index) = 0;
};

// 2011040700: the value last interpolated between keys. Bit 0 of the flags is
// set while a value is cached; clearCache drops the bit and the value.
class ZorvValueCacheInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(2011040700))
  virtual uint32_t getCacheFlags() = 0;
  virtual void clearCache() = 0;
  // The time of the cached value; false when nothing is cached.
  virtual bool getCachedTime(double& time) = 0;
};

// 0xBABADED3: twenty-five setters, each taking the value, an element index
// and a time; the unnamed ones and those a class does not implement do
// nothing.
class ZorvSettableParamInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(0xBABADED3))
  virtual void setInt(int value, int element, double time) {}
  virtual void setFloat(float value, int element, double time) {}
  virtual void setDouble(double value, int element, double time) {}
  virtual void setBool(int value, int element, double time) {}
  virtual void setColor(const Color& value, int element, double time) {}
  virtual void setAColor(const AColor& value, int element, double time) {}
  virtual void setString(const char* value, int element, double time) {}
  virtual void unnamedSetter8() {}
  virtual void setObject(PluginBase* plugin, const char* outputName, int element, double time) {}
  virtual void setPlugin(PluginBase* plugin, int element, double time) { setObject(plugin, nullptr, element, time); }
  virtual void setVector(const Vector& value, int element, double time) {}
  virtual void setMatrix(const Matrix& value, int element, double time) {}
  virtual void setTransform(const TransformD& value, int element, double time) {}
  virtual void setIntList(const PtrArray<int>& list, int element, double time) {}
  virtual void unnamedSetter15() {}
  virtual void unnamedSetter16() {}
  virtual void unnamedSetter17() {}
  virtual void unnamedSetter18() {}
  virtual void setCount(int count, int element, double time) {}
  virtual void reserveAndClear(int count, int element, double time) {}
  virtual void unnamedSetter21() {}
  virtual void setStringList(const PtrArray<CharString>& list, int element, double time) {}
  virtual void unnamedSetter23() {}
  virtual void unnamedSetter24() {}
  virtual void unnamedSetter25() {}
};

// 2011041500: a new parameter of the same class, owned by the caller.
class ZorvCloneableParamInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_CLONEABLE_PARAM)
  virtual ZorvPluginParameter* clone() = 0;
};

// The texture interfaces that make a parameter usable as a constant texture.
// Their default behaviour reads element 0 at time 0 of the owning parameter
// (getOwner() must be that parameter).
class TextureInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TEXTURE)
  virtual void eval(AColor& out);
  virtual void evalPair(AColor& out1, AColor& out2);
  virtual void writeZeroRecord(void* out16);
  // 1 with the constant in `out` when the texture is constant.
  virtual int getConstant(AColor& out) { return 0; }
  virtual int unnamedOperation() { return 0; }
};

class TextureFloatInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TEXTURE_FLOAT)
  virtual float eval();
  virtual void evalPair(float& out1, float& out2);
  virtual void writeZeroRecord(void* out16);
  virtual int getConstant(float& out) { return 0; }
};

class TextureIntInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TEXTURE_INT)
  virtual int eval();
};

class TextureTransformInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TEXTURE_TRANSFORM)
  virtual Transform eval();
};

class TextureVectorInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TEXTURE_VECTOR)
  // x, y, z, z.
  virtual void eval(float out[4]);
  virtual void evalPair(float out1[4], float out2[4]);
  virtual void writeZeroRecord(void* out16);
};

class TextureMatrixInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TEXTURE_MATRIX)
  virtual Matrix eval();
};

class RTTexInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_RTTEX)
  // Only for what == "MaterialDescriptor": prints "color %f %f %f %f\n" of
  // element 0 at the frame time into `source` and answers 1; else 0.
  virtual int getShaderSource(void* unused1, void* unused2, const char* what, ShaderSource* source,
                              OCLData* oclData);
};

// The owning parameter of an interface whose owner is one; null otherwise.
inline ZorvPluginParameter* ownerParameter(PluginInterface* iface) {
  return iface ? static_cast<ZorvPluginParameter*>(iface->getOwner()) : nullptr;
}

}  // namespace ZUtils
