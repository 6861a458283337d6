#pragma once
// Stored texels to colours under a buffer's transfer function. Every buffer
// embeds one decoder; it borrows the transfer, its inverse and its table,
// all owned by the transfer, and reads them without locking.
//
// Modes, tested in this order: raw (applyTransfer 0), table (a lut is set),
// transfer (the formula after decoding). A raw run leaves integer formats on
// their stored scale so that filters scale once at the end; a single texel is
// always normalised.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "utils/core/a_color.h"
#include "utils/image/texture_pixel_formats.h"
#include "utils/core/transfer_function.h"

namespace ZUtils {

struct PixelDecoder {
  TransferFunction* transfer = nullptr;
  TransferFunction* inverseTransfer = nullptr;
  TransferLUT* lut = nullptr;
  int32_t applyTransfer = 0;

  // Fills the record for pixels of format P. In-place formats only keep the
  // pointer (their pixels are stored already transferred); the others get
  // the inverse (for storing filtered colours back) and, for unsigned 8-bit
  // and 16-bit components, the lookup table. Null clears all four fields.
  template <class P>
  void setTransferFunction(TransferFunction* t) {
    *this = PixelDecoder{};
    transfer = t;
    if (!t || P::kTransfer == TransferKind::kInPlace || P::kTransfer == TransferKind::kNone) return;
    inverseTransfer = t->getInverse();
    if (P::kTransfer == TransferKind::kTable8) lut = t->getLUT(1);
    if (P::kTransfer == TransferKind::kTable16) lut = t->getLUT(2);
    applyTransfer = 1;
  }

  // count stored pixels, contiguous, to colours; nothing for count <= 0.
  template <class P>
  void decode(const P* src, AColor* dst, int count) const {
    if (count <= 0) return;
    if constexpr (std::is_same_v<P, HalfBmp>) {
      // Four halves widen into exactly the four floats of a colour.
      static_assert(sizeof(AColor) == 4 * sizeof(float));
      halfToFloatFlushedRun(src[0].data.c, &dst[0].color.r, 4 * count);
      if (applyTransfer && !lut) transferRun(dst, count);
      return;
    }
    if (!applyTransfer) {
      for (int i = 0; i < count; ++i) dst[i] = src[i].decodeRaw();
      return;
    }
    if (lut) {
      if constexpr (P::format::kHasTable) {
        const float* table = lut->values.get();
        for (int i = 0; i < count; ++i) dst[i] = P::format::decodeTable(src[i].data, table);
      } else {
        for (int i = 0; i < count; ++i) dst[i] = src[i].decode();
      }
      return;
    }
    for (int i = 0; i < count; ++i) dst[i] = src[i].decode();
    transferRun(dst, count);
  }

  // One stored pixel, normalised, through the table or the transfer.
  template <class P>
  void decodePixel(AColor& out, const P& src) const {
    if (applyTransfer && lut) {
      if constexpr (P::format::kHasTable) {
        out = P::format::decodeTable(src.data, lut->values.get());
        return;
      }
    }
    out = src.decode();
    if (applyTransfer && !lut) transfer->applyTo(out);
  }

  // Applies *transfer to a run of stored pixels of an in-place format (four
  // floats, one float, RGBE), in batches of 32 through a local array; mono
  // pixels store the mean of the transferred channels. Nothing when the
  // transfer is null.
  template <class P>
  static void transferRunInPlace(TransferFunction* const* transferField, P* pixels, int count) {
    static_assert(P::kTransfer == TransferKind::kInPlace, "only in-place formats store transferred pixels");
    const TransferFunction* t = *transferField;
    if (!t) return;
    constexpr int kBatch = 32;
    AColor batch[kBatch];
    for (int start = 0; start < count; start += kBatch) {
      const int n = std::min(kBatch, count - start);
      for (int i = 0; i < n; ++i) batch[i] = pixels[start + i].decode();
      for (int i = 0; i < n; ++i) t->applyTo(batch[i]);
      for (int i = 0; i < n; ++i) pixels[start + i].store(batch[i]);
    }
  }

 private:
  void transferRun(AColor* colours, int count) const {
    if (transfer->mode == 2) {
      for (int i = 0; i < count; ++i) transfer->applySRGB(colours[i]);
    } else if (transfer->mode == 1) {
      for (int i = 0; i < count; ++i) transfer->applyGamma(colours[i]);
    }
  }
};

// Both colours through the decoder's transfer (sRGB or gamma, alpha kept);
// unchanged without one.
inline void applyTransferToPair(const PixelDecoder& decoder, AColor& first, AColor& second) {
  if (!decoder.transfer) return;
  decoder.transfer->applyTo(first);
  decoder.transfer->applyTo(second);
}

}  // namespace ZUtils
