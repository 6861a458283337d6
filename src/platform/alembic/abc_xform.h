#pragma once
// Transform operations and samples. Matrices are Imath's: row vectors
// (p' = p M), row-major, the translation in elements 12 to 14. Angles are
// degrees, positive by the right-hand rule.
#include <Imath/ImathMatrix.h>
#include <Imath/ImathVec.h>

#include <cstdint>
#include <vector>

namespace Alembic::AbcGeom {

using Imath::M44d;

enum XformOperationType {
  kScaleOperation = 0,
  kTranslateOperation = 1,
  kRotateOperation = 2,
  kMatrixOperation = 3,
  kRotateXOperation = 4,
  kRotateYOperation = 5,
  kRotateZOperation = 6
};

class XformOp {
 public:
  XformOp() = default;
  // A hint of 1 to 4 marks a translation as part of a pivot.
  XformOp(XformOperationType type, uint8_t hint = 0);
  // The stored byte: the type in the upper four bits, the hint in the lower.
  static bool fromEncoded(uint8_t encoded, XformOp& out);

  XformOperationType getType() const { return type_; }
  uint8_t getHint() const { return hint_; }
  // 3 for scale and translate, 4 for an axis rotation (axis, then angle),
  // 1 for a rotation about x, y or z, 16 for a matrix.
  size_t getNumChannels() const { return channels_.size(); }
  double getChannelValue(size_t index) const { return index < channels_.size() ? channels_[index] : 0.0; }
  void setChannelValue(size_t index, double value) {
    if (index < channels_.size()) channels_[index] = value;
  }
  bool isChannelAnimated(size_t index) const { return index < animated_.size() && animated_[index]; }
  void setChannelAnimated(size_t index, bool animated) {
    if (index < animated_.size()) animated_[index] = animated;
  }

  M44d getMatrix() const;

 private:
  XformOperationType type_ = kTranslateOperation;
  uint8_t hint_ = 0;
  std::vector<double> channels_ = std::vector<double>(3, 0.0);
  std::vector<bool> animated_ = std::vector<bool>(3, false);
};

class XformSample {
 public:
  void addOp(const XformOp& op) { ops_.push_back(op); }
  size_t getNumOps() const { return ops_.size(); }
  const XformOp& getOp(size_t index) const { return ops_[index]; }
  const XformOp& operator[](size_t index) const { return ops_[index]; }
  XformOp& operator[](size_t index) { return ops_[index]; }
  bool getInheritsXforms() const { return inherits_; }
  void setInheritsXforms(bool inherits) { inherits_ = inherits; }
  void reset() { *this = XformSample(); }

  // The operations' product, the last operation acting on a point first.
  M44d getMatrix() const;

 private:
  std::vector<XformOp> ops_;
  bool inherits_ = true;
};

}  // namespace Alembic::AbcGeom
