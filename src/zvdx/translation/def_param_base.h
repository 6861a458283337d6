#pragma once
// Definition parameters: the program's own parameter-value objects, each a
// named constant, that it hands to the plug-ins it creates (setParameter).
// The runtime reads them through the same virtual getters as its own
// parameters, may change them through the settable interface and copy them
// through the cloneable one; every one also answers the texture interfaces,
// so that a constant stands wherever a texture is expected. Whoever creates
// one owns it.
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/char_string.h"

namespace ZUtils {

class ZorvPlugin;

// A name (a private copy with copyName, else the caller's pointer) and the
// conversions between kinds that the typed classes lean on: getFloat of a
// double or a colour (its mean), getColor and getAColor of a number or the
// other colour kind, getBool as getInt.
class DefParamBase : public ZorvPluginParameter,
                     public RTTexInterface,
                     public TextureInterface,
                     public TextureFloatInterface,
                     public TextureIntInterface,
                     public TextureTransformInterface,
                     public TextureVectorInterface {
 public:
  DefParamBase(const char* name, bool copyName);
  ~DefParamBase() override;
  DefParamBase(const DefParamBase&) = delete;
  DefParamBase& operator=(const DefParamBase&) = delete;

  PluginInterface* newInterface(uint64_t id) override;
  // Every interface leads back to the parameter.
  PluginBase* getOwner() override { return static_cast<ZorvPluginParameter*>(this); }

  const char* getName() override { return name; }
  float getFloat(int element, double time) override;
  int getBool(int element, double time) override;
  void getColor(Color& out, int element, double time) override;
  void getAColor(AColor& out, int element, double time) override;
  // The parameter itself, as a constant texture; the output name is left as
  // it is.
  PluginBase* getObject(int element, double time, const char** outputName) override;

  bool ownsName;
  char* name;
};

// The settable and cloneable interfaces of a typed class, leading back to
// the parameter.
class DefTypedParam : public DefParamBase,
                      public ZorvSettableParamInterface,
                      public ZorvCloneableParamInterface {
 public:
  using DefParamBase::DefParamBase;
  PluginInterface* newInterface(uint64_t id) override;
  PluginBase* getOwner() override { return static_cast<ZorvPluginParameter*>(this); }
};

class DefIntParam : public DefTypedParam {
 public:
  DefIntParam(const char* name, int value, bool copyName = true);
  int getType(int, double) override { return 0; }
  int getInt(int, double) override { return value; }
  int getBool(int, double) override { return value != 0; }
  float getFloat(int, double) override { return float(value); }
  double getDouble(int, double) override { return double(value); }
  void setInt(int v, int, double) override { value = v; }
  void setBool(int v, int, double) override { value = v; }
  void setFloat(float v, int, double) override { value = int(v); }
  void setDouble(double v, int, double) override { value = int(v); }
  ZorvPluginParameter* clone() override;

  int value;
};

class DefFloatParam : public DefTypedParam {
 public:
  DefFloatParam(const char* name, float value, bool copyName = true);
  int getType(int, double) override { return 1; }
  float getFloat(int, double) override { return value; }
  int getInt(int, double) override { return int(value); }
  double getDouble(int, double) override { return double(value); }
  int getBool(int, double) override;
  void setFloat(float v, int, double) override { value = v; }
  void setInt(int v, int, double) override { value = float(v); }
  void setBool(int v, int, double) override { value = float(v); }
  void setDouble(double v, int, double) override { value = float(v); }
  int getConstant(float& out) override;
  ZorvPluginParameter* clone() override;

  float value;
};

class DefColorParam : public DefTypedParam {
 public:
  DefColorParam(const char* name, const Color& value, bool copyName = true);
  int getType(int, double) override { return 5; }
  void getColor(Color& out, int, double) override { out = value; }
  void getAColor(AColor& out, int, double) override { out = AColor(value, 1.0f); }
  void setColor(const Color& v, int, double) override { value = v; }
  void setAColor(const AColor& v, int, double) override { value = v.color; }
  int getConstant(AColor& out) override;
  ZorvPluginParameter* clone() override;

  Color value;
};

class DefAColorParam : public DefTypedParam {
 public:
  DefAColorParam(const char* name, const AColor& value, bool copyName = true);
  int getType(int, double) override { return 6; }
  void getColor(Color& out, int, double) override { out = value.color; }
  void getAColor(AColor& out, int, double) override { out = value; }
  void setColor(const Color& v, int, double) override { value = AColor(v, 1.0f); }
  void setAColor(const AColor& v, int, double) override { value = v; }
  int getConstant(AColor& out) override;
  ZorvPluginParameter* clone() override;

  AColor value;
};

class DefVectorParam : public DefTypedParam {
 public:
  DefVectorParam(const char* name, const Vector& value, bool copyName = true);
  int getType(int, double) override { return 4; }
  void getVector(Vector& out, int, double) override { out = value; }
  void setVector(const Vector& v, int, double) override { value = v; }
  ZorvPluginParameter* clone() override;

  Vector value;
};

class DefMatrixParam : public DefParamBase,
                       public ZorvSettableParamInterface,
                       public TextureMatrixInterface,
                       public ZorvCloneableParamInterface {
 public:
  DefMatrixParam(const char* name, const Matrix& value, bool copyName = true);
  PluginInterface* newInterface(uint64_t id) override;
  PluginBase* getOwner() override { return static_cast<ZorvPluginParameter*>(this); }
  int getType(int, double) override { return 7; }
  void getMatrix(Matrix& out, int, double) override { out = value; }
  void getTransform(TransformD& out, int, double) override;
  void setMatrix(const Matrix& v, int, double) override { value = v; }
  // Only the matrix part is kept.
  void setTransform(const TransformD& v, int, double) override { value = v.m; }
  ZorvPluginParameter* clone() override;

  Matrix value;
};

class DefTransformParam : public DefTypedParam {
 public:
  DefTransformParam(const char* name, const Transform& value, bool copyName = true);
  int getType(int, double) override { return 8; }
  void getMatrix(Matrix& out, int, double) override { out = value.m; }
  void getTransform(TransformD& out, int, double) override { out = value; }
  // The offset becomes zero.
  void setMatrix(const Matrix& v, int, double) override;
  void setTransform(const TransformD& v, int, double) override { value = v; }
  ZorvPluginParameter* clone() override;

  TransformD value;
};

class DefStringParam : public DefTypedParam {
 public:
  // The name is always copied; so is the value (null stays null).
  DefStringParam(const char* name, const char* value);
  ~DefStringParam() override;
  int getType(int, double) override { return 9; }
  const char* getString(int, double) override { return value; }
  void setString(const char* v, int, double) override;
  ZorvPluginParameter* clone() override;

  char* value = nullptr;
};

class DefPluginParam : public DefTypedParam {
 public:
  DefPluginParam(const char* name, ZorvPlugin* plugin, const char* outputName, bool copyName = true);
  int getType(int, double) override { return 10; }
  // The plug-in whatever the element; the output name's text (null when it
  // has none) through `outputName`.
  PluginBase* getObject(int element, double time, const char** outputName) override;
  void setObject(PluginBase* plugin, const char* outputName, int element, double time) override;
  ZorvPluginParameter* clone() override;

  PluginBase* plugin;
  CharString outputName;
};

// A copy of `text` made with new[], or null.
char* copyDefText(const char* text);

}  // namespace ZUtils
