#pragma once
// Colour transfer functions: the sRGB curve and power laws by which texture
// files encode their colours, converted to linear (decode) or back. One
// object per setting is shared by every buffer that uses it; buffers borrow
// it and read its lookup tables without locking.
#include <cstdint>
#include <memory>

#include "utils/core/a_color.h"
#include "utils/core/critical_section.h"
#include "utils/core/table.h"

namespace ZUtils {

// The setting of a transfer: mode 0 none, 1 gamma, 2 sRGB, 3 automatic (the
// bitmap manager resolves 3 to 0 or 2 before a transfer is made).
struct TransferFunctionParams {
  int32_t mode = 0;
  float gamma = 1.0f;
  bool operator==(const TransferFunctionParams&) const = default;
};

// A transfer sampled at every value of 8-bit (kind 1, 256 entries) or
// 16-bit (kind 2, 65536 entries) input.
struct TransferLUT {
  std::unique_ptr<float[]> values;
  int32_t kind = 0;
};

class TransferFunction {
 public:
  int32_t mode;
  float gamma;
  // 1 turns encoded values into linear ones, 0 encodes linear values.
  int32_t decode;
  // The power of mode 1: 1/gamma (1e18 for gamma <= 1e-6) when decoding,
  // gamma when encoding; 1 in the other modes.
  float exponent;
  Table<TransferLUT*, 0> lookupTables;
  TransferFunction* inverse = nullptr;
  // Guards lookupTables and inverse.
  CriticalSection lock;
  int32_t refCount = 1;

  // A new decode transfer, or null for modes 0 and 3 and for gamma 1
  // (within 1e-6). The caller owns the result.
  static TransferFunction* create(const TransferFunctionParams& params);

  TransferFunction(const TransferFunctionParams& params, int decode);
  ~TransferFunction();
  TransferFunction(const TransferFunction&) = delete;
  TransferFunction& operator=(const TransferFunction&) = delete;

  // The transfer of the opposite direction, made on the first call and owned
  // by this one.
  TransferFunction* getInverse();
  // Kind 0 gives null; kinds 1 and 2 the table, built on the first request.
  TransferLUT* getLUT(int kind);

  // R, G and B in place, alpha unchanged; the four channels are evaluated at once.
  void applyGamma(AColor& c) const;
  void applySRGB(AColor& c) const;

  // The formula of this transfer's mode; other modes leave c unchanged.
  void applyTo(AColor& c) const {
    if (mode == 2)
      applySRGB(c);
    else if (mode == 1)
      applyGamma(c);
  }
};

}  // namespace ZUtils
