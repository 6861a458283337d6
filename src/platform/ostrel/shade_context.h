/*
 * Declares an abstract set of shading queries, the small value types they return, and an
 * implementation that holds no data of its own. The queries are const and return by value, except
 * getPrimitiveIndex, which writes to the caller's variable. The default member values of the
 * structs are part of the behaviour, because NullShadeContext answers many queries with `return
 * {}`. It is not final, so a class that needs just a few real answers can derive from it and
 * override those.
 */
#pragma once
// The shading library's shade-context interface: what a map asks of the
// point it is evaluated at, in its fixed order of operations, and the
// context that gives every operation its neutral answer.
#include <cstdint>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/entity.h"
#include "platform/ostrel/math_types.h"

namespace Ostrel {

// Equality is exact per component, so a colour with a NaN is unequal even to itself.
struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Serves as the image size too, with x and y as the two extents.
struct Pixel {
  int x = 0, y = 0;
  bool operator==(const Pixel&) const = default;
};

// Double keeps steps that float loses: 16777216 and 16777217 are the same float but different
// doubles.
struct DPos {
  double x = 0, y = 0, z = 0;
  bool operator==(const DPos&) const = default;
};

// Has no operator== of its own, unlike the structs above; compare the members.
struct ShadingPoint {
  DPos position;
  Dir normal;
};

// Both halves default to all bits set, so a default pair differs from (0, 0) and zero stays usable
// as a handle value.
struct HandlePair {
  uint64_t first = ~uint64_t(0), second = ~uint64_t(0);
  bool operator==(const HandlePair&) const = default;
};

// The optional keeps "no instance" apart from instance 0.
struct InstanceRecord {
  Optional<int32_t> instance;
};

// 64 zero bytes followed by a NaN in the neutral answer.
struct DerivativesRecord {
  uint8_t bytes[64] = {};
  // Defaults to 0, not NaN; NullShadeContext::getDerivatives puts the NaN in itself, so a plain
  // `return {}` would not do there.
  float value = 0;
};

// The values are separate bits, so that they can be combined: Gamma with Exposure is 3, and a
// further flag would be 4.
enum class ColorMappingExclude : uint32_t { None = 0, Gamma = 1, Exposure = 2 };

// The quiet NaN of the neutral float answers (bit pattern 0x7fc00001).
float neutralNaN();

// Operation k of the table is the k-th virtual function (the destructor is 0).
class IShadeContext : public Object {
 public:
  // Declared first to keep number 0. Append new functions at the end: one inserted or moved in
  // between shifts the number of those after it, and callers built against the old order would
  // reach the wrong function.
  ~IShadeContext() override;
  virtual ShadingPoint getShadingPoint() const = 0;                                       // 1
  virtual int getContextVersion() const = 0;                                              // 2
  virtual int32_t getObjectId() const = 0;                                                // 3
  virtual HandlePair getRenderHandle() const = 0;                                         // 4
  virtual bool isShadowRay() const = 0;                                                   // 5
  virtual bool isBackFacing() const = 0;                                                  // 6
  virtual int getShadingKind() const = 0;                                                 // 7
  virtual bool isInsideVolume() const = 0;                                                // 8
  virtual DPos getPositionInSpace(int space) const = 0;                                   // 9
  virtual Pos getPositionInObjectBox() const = 0;                                         // 10
  virtual Dir getNormal() const = 0;                                                      // 11
  virtual HandlePair getNodeHandle() const = 0;                                           // 12
  // An empty result means there is no value, which a caller must keep apart from a value of 0.
  virtual Optional<int32_t> getTriangleAttribute(int kind) const = 0;                     // 13
  virtual Optional<int32_t> getMaterialId() const = 0;                                    // 14
  virtual InstanceRecord getInstanceRecord() const = 0;                                   // 15
  virtual AffineTm getCameraTransform() const = 0;                                        // 16
  virtual Pos getUvw(int channel) const = 0;                                              // 17
  virtual Dir getViewDirection() const = 0;                                               // 18
  virtual float getRayDistance() const = 0;                                               // 19
  // No status is returned, so an override that skips the assignment leaves whatever the caller had
  // in `index`.
  virtual void getPrimitiveIndex(int32_t& index) const = 0;                               // 20
  virtual HandlePair getLightHandle() const = 0;                                          // 21
  virtual uint8_t getFlag() const = 0;                                                    // 22
  virtual uint64_t getUserHandle() const = 0;                                             // 23
  virtual float getFilterScale() const = 0;                                               // 24
  virtual String getMaterialName() const = 0;                                             // 25
  virtual DerivativesRecord getDerivatives() const = 0;                                   // 26
  virtual AffineTm getWorldToObject() const = 0;                                          // 27
  virtual AffineTm getObjectToCamera() const = 0;                                         // 28
  virtual BoundingBox<Pos> getObjectBox(int space) const = 0;                             // 29
  virtual Dir getVelocity() const = 0;                                                    // 30
  virtual int getRayDepth() const = 0;                                                    // 31
  virtual int getSampleIndex() const = 0;                                                 // 32
  virtual float getTime() const = 0;                                                      // 33
  virtual AffineTm getShadingToWorld() const = 0;                                         // 34
  virtual AffineTm getWorldToShading() const = 0;                                         // 35
  virtual float getPixelFootprint() const = 0;                                            // 36
  virtual DPos getShadingOffset() const = 0;                                              // 37
  virtual float getIor() const = 0;                                                       // 38
  virtual Vector2 generateRandom2() const = 0;                                            // 39
  virtual Pixel getImageSize() const = 0;                                                 // 40
  virtual BoundingBox<Pos> getSceneBbox() const = 0;                                      // 41
  virtual Rgb colorUnMap(const Rgb& color, Flags<ColorMappingExclude> exclude) const = 0;  // 42
  virtual int getRenderElementQuery() const = 0;                                          // 43
};

// The neutral answers: the constants of the interface's table, zero
// vectors, identity transforms, empty boxes and optionals; an empty material
// name, (0.5, 0.5) from generateRandom2 and an empty scene box.
class NullShadeContext : public IShadeContext {
 public:
  ShadingPoint getShadingPoint() const override { return {}; }
  int getContextVersion() const override { return 3; }
  // The smallest int32_t marks the missing id, so 0 and -1 do not read as the neutral answer.
  int32_t getObjectId() const override { return INT32_MIN; }
  HandlePair getRenderHandle() const override { return {}; }
  bool isShadowRay() const override { return false; }
  bool isBackFacing() const override { return false; }
  int getShadingKind() const override { return 38; }
  bool isInsideVolume() const override { return false; }
  DPos getPositionInSpace(int) const override { return {}; }
  Pos getPositionInObjectBox() const override { return {}; }
  // The zero vector has no direction; a caller that divides by its length must check for zero
  // first.
  Dir getNormal() const override { return {}; }
  HandlePair getNodeHandle() const override { return {}; }
  Optional<int32_t> getTriangleAttribute(int) const override { return {}; }
  Optional<int32_t> getMaterialId() const override { return {}; }
  InstanceRecord getInstanceRecord() const override { return {}; }
  AffineTm getCameraTransform() const override { return {}; }
  Pos getUvw(int) const override { return {}; }
  Dir getViewDirection() const override { return {}; }
  // NaN fails every ordered comparison, so `distance < limit` and `distance >= limit` are both
  // false; test with std::isnan, not ==.
  float getRayDistance() const override { return neutralNaN(); }
  // Overwrites the caller's value with the same marker as getObjectId.
  void getPrimitiveIndex(int32_t& index) const override { index = INT32_MIN; }
  HandlePair getLightHandle() const override { return {}; }
  uint8_t getFlag() const override { return 0; }
  uint64_t getUserHandle() const override { return 0; }
  // One, not zero, so multiplying by it leaves a value unchanged.
  float getFilterScale() const override { return 1.f; }
  String getMaterialName() const override { return {}; }
  DerivativesRecord getDerivatives() const override {
    DerivativesRecord r;
    r.value = neutralNaN();
    return r;
  }
  // Like the other transforms here it is the identity, so chaining them in any order moves
  // nothing.
  AffineTm getWorldToObject() const override { return {}; }
  AffineTm getObjectToCamera() const override { return {}; }
  // An empty box has no meaningful centre or size; check isEmpty before using either.
  BoundingBox<Pos> getObjectBox(int) const override { return {}; }
  Dir getVelocity() const override { return {}; }
  int getRayDepth() const override { return 0; }
  int getSampleIndex() const override { return 0; }
  float getTime() const override { return 0.f; }
  AffineTm getShadingToWorld() const override { return {}; }
  AffineTm getWorldToShading() const override { return {}; }
  float getPixelFootprint() const override { return neutralNaN(); }
  DPos getShadingOffset() const override { return {}; }
  float getIor() const override { return neutralNaN(); }
  // The same pair on each call: averaging more samples changes nothing, and a loop that redraws
  // until the value differs would not end.
  Vector2 generateRandom2() const override { return {0.5f, 0.5f}; }
  // Non-zero in both extents, unlike a default Pixel, so that an integer division by the size
  // stays defined.
  Pixel getImageSize() const override { return {640, 480}; }
  BoundingBox<Pos> getSceneBbox() const override { return {}; }
  // Returns the colour as it came, whatever the exclude flags say.
  Rgb colorUnMap(const Rgb& color, Flags<ColorMappingExclude>) const override { return color; }
  int getRenderElementQuery() const override { return 0; }
};

}  // namespace Ostrel
