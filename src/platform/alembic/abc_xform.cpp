/*
 * Builds transform operations and turns them into matrices. An operation's type fixes how many
 * channels it has when it is constructed, and the matrix is computed from those channels on each
 * call, with nothing cached. A sample's matrix is the product of its operations' matrices.
 */
#include "platform/alembic/abc_xform.h"

#include <numbers>

namespace Alembic::AbcGeom {

namespace {

size_t channelCount(XformOperationType type) {
  switch (type) {
    case kRotateOperation:
      return 4;
    case kMatrixOperation:
      return 16;
    case kRotateXOperation:
    case kRotateYOperation:
    case kRotateZOperation:
      return 1;
    default:
      return 3;
  }
}

double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }

}  // namespace

XformOp::XformOp(XformOperationType type, uint8_t hint)
    : type_(type), hint_(hint), channels_(channelCount(type), 0.0), animated_(channelCount(type), false) {
  // Scale starts at 1 on each axis, so an operation whose channels were never set leaves points
  // where they are.
  if (type_ == kScaleOperation) channels_.assign(3, 1.0);
}

bool XformOp::fromEncoded(uint8_t encoded, XformOp& out) {
  // Byte 0x12 gives type 1, a translation, with hint 2; 0x70 gives type 7, is refused and leaves
  // `out` untouched.
  const unsigned type = encoded >> 4;
  if (type > kRotateZOperation) return false;
  out = XformOp(XformOperationType(type), uint8_t(encoded & 0xF));
  return true;
}

M44d XformOp::getMatrix() const {
  M44d m;
  const auto c = [this](size_t i) { return channels_[i]; };
  switch (type_) {
    case kScaleOperation:
      m.setScale(Imath::V3d(c(0), c(1), c(2)));
      break;
    case kTranslateOperation:
      m.setTranslation(Imath::V3d(c(0), c(1), c(2)));
      break;
    case kRotateOperation:
      m.setAxisAngle(Imath::V3d(c(0), c(1), c(2)), radians(c(3)));
      break;
    case kMatrixOperation:
      for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) m[r][k] = c(size_t(r * 4 + k));
      break;
    case kRotateXOperation:
      m.setAxisAngle(Imath::V3d(1, 0, 0), radians(c(0)));
      break;
    case kRotateYOperation:
      m.setAxisAngle(Imath::V3d(0, 1, 0), radians(c(0)));
      break;
    case kRotateZOperation:
      m.setAxisAngle(Imath::V3d(0, 0, 1), radians(c(0)));
      break;
  }
  return m;
}

M44d XformSample::getMatrix() const {
  M44d m;
  // Goes from last to first because points are row vectors: for operations T, S the product is S *
  // T, so p S T scales before it translates.
  for (size_t i = ops_.size(); i-- > 0;) m = m * ops_[i].getMatrix();
  return m;
}

}  // namespace Alembic::AbcGeom
