#pragma once
// The generated encoder writes every float whose bits are not all zero,
// -0.0 included; the wire format writes none that compares equal to zero.
// These clear the signs of the shared sub-messages of both message
// families, which have the same field names in their own packages.

namespace Morva::Proto {

template <class V>
void clearVectorZeroSigns(V& v) {
  if (v.x() == 0.0f) v.set_x(0.0f);
  if (v.y() == 0.0f) v.set_y(0.0f);
  if (v.z() == 0.0f) v.set_z(0.0f);
}

template <class M>
void clearMatrixZeroSigns(M& m) {
  if (m.has_column_0()) clearVectorZeroSigns(*m.mutable_column_0());
  if (m.has_column_1()) clearVectorZeroSigns(*m.mutable_column_1());
  if (m.has_column_2()) clearVectorZeroSigns(*m.mutable_column_2());
}

template <class T>
void clearTransformZeroSigns(T& t) {
  if (t.has_matrix()) clearMatrixZeroSigns(*t.mutable_matrix());
  if (t.has_offset()) clearVectorZeroSigns(*t.mutable_offset());
}

}  // namespace Morva::Proto
