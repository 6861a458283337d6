// Texel decoding against plain references, all in one run: 16-texel decode
// runs (the 4 x 4 block of a bicubic lookup) in table, transfer and raw mode,
// the four-lane sRGB curve against std::pow per channel, and the half
// widening against Imath's conversion of the same bits.
#include <Imath/half.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "utils/image/pixel_decoder.h"

namespace {

using namespace ZUtils;

// Texels per call of a benchmark body. The output arrays hold exactly this many, so no body may
// write more.
constexpr int kRun = 16;
// Must be a power of two, because the loops wrap with a mask of kTexels - 1, and a multiple of
// kRun, so that the last run, at offset 4080, ends on texel 4095 and not past the array.
constexpr int kTexels = 4096;

// The seed is fixed, so a decoder and its reference, which ask for the same texel type, read
// identical texels. The order in which the four draws are evaluated is left to the compiler, so
// channels may be swapped between builds.
template <class P>
std::vector<P> randomTexels() {
  std::vector<P> texels(kTexels);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (P& p : texels) p.store(AColor(unit(rng), unit(rng), unit(rng), unit(rng)));
  return texels;
}

// The curve as usually written, in double precision, and its float form.
double srgbPow(float x) { return x < 0.04045f ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
// The divisions become products with the rounded reciprocals of 12.92 and 1.055, and the float
// arguments select the float overload of std::pow. An input of 0.5 gives about 0.214.
float srgbPowf(float x) {
  return x < 0.04045f ? x * 0.07739938f : std::pow((x + 0.055f) * 0.94786733f, 2.4f);
}

// Calls the body with the first texel of each run. The body must pass its result to DoNotOptimize
// itself, or the compiler could drop the work.
template <class Body>
void runTexels(benchmark::State& state, Body body) {
  int offset = 0;
  for (auto _ : state) {
    body(offset);
    // Steps 0, 16, ... 4080; then 4096 & 4095 is 0, so the texels repeat after 256 iterations.
    offset = (offset + kRun) & (kTexels - 1);
  }
  // Counts texels, not runs, so rates are per texel.
  state.SetItemsProcessed(state.iterations() * kRun);
}

void BM_DecodeRGB32Table(benchmark::State& state) {
  const auto texels = randomTexels<RGB32Bmp>();
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  PixelDecoder d;
  // Set before the timed loop, so its cost stays out of the result.
  d.setTransferFunction<RGB32Bmp>(srgb.get());
  AColor out[kRun];
  runTexels(state, [&](int i) {
    d.decode(&texels[size_t(i)], out, kRun);
    benchmark::DoNotOptimize(out);
  });
}

void BM_DecodeRGB32PowReference(benchmark::State& state) {
  const auto texels = randomTexels<RGB32Bmp>();
  AColor out[kRun];
  runTexels(state, [&](int i) {
    for (int k = 0; k < kRun; ++k) {
      const uint8_t* b = texels[size_t(i + k)].data.c;
      // The bytes lie blue, green, red, alpha, hence the reversed indices. Alpha is scaled but
      // skips the curve. Byte 10 (0.039) takes the linear part, byte 11 (0.043) the power; byte
      // 128 gives about 0.216.
      out[k] = AColor(float(srgbPow(b[2] * (1.0f / 255))), float(srgbPow(b[1] * (1.0f / 255))),
                      float(srgbPow(b[0] * (1.0f / 255))), b[3] * (1.0f / 255));
    }
    benchmark::DoNotOptimize(out);
  });
}

void BM_DecodeHalfTransfer(benchmark::State& state) {
  const auto texels = randomTexels<HalfBmp>();
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  PixelDecoder d;
  d.setTransferFunction<HalfBmp>(srgb.get());
  AColor out[kRun];
  runTexels(state, [&](int i) {
    d.decode(&texels[size_t(i)], out, kRun);
    benchmark::DoNotOptimize(out);
  });
}

void BM_DecodeHalfPowReference(benchmark::State& state) {
  const auto texels = randomTexels<HalfBmp>();
  AColor out[kRun];
  runTexels(state, [&](int i) {
    for (int k = 0; k < kRun; ++k) {
      const uint16_t* h = texels[size_t(i + k)].data.c;
      // Halves are stored red first, so nothing is swapped here, and alpha is widened without the
      // curve.
      out[k] = AColor(float(srgbPow(halfToFloatFlushed(h[0]))), float(srgbPow(halfToFloatFlushed(h[1]))),
                      float(srgbPow(halfToFloatFlushed(h[2]))), halfToFloatFlushed(h[3]));
    }
    benchmark::DoNotOptimize(out);
  });
}

void BM_DecodeRGB24Raw(benchmark::State& state) {
  const auto texels = randomTexels<RGB24Bmp>();
  // No transfer function is set, unlike in the table and transfer cases.
  const PixelDecoder d;
  AColor out[kRun];
  runTexels(state, [&](int i) {
    d.decode(&texels[size_t(i)], out, kRun);
    benchmark::DoNotOptimize(out);
  });
}

void BM_DecodeRGB24PlainReference(benchmark::State& state) {
  const auto texels = randomTexels<RGB24Bmp>();
  AColor out[kRun];
  runTexels(state, [&](int i) {
    for (int k = 0; k < kRun; ++k) {
      const uint8_t* b = texels[size_t(i + k)].data.c;
      // Channels keep their 0 to 255 scale, and the missing alpha is filled in as 255.
      out[k] = AColor(float(b[2]), float(b[1]), float(b[0]), 255.0f);
    }
    benchmark::DoNotOptimize(out);
  });
}

// One colour per item: four lanes at once against three calls of std::pow.
void BM_ApplySRGB(benchmark::State& state) {
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  std::vector<AColor> colours(kTexels);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (AColor& c : colours) c = AColor(unit(rng), unit(rng), unit(rng), 1.0f);
  int i = 0;
  for (auto _ : state) {
    // Works on a copy, since applySRGB changes its argument; otherwise the curve would pile up on
    // the stored colours each time the index wraps.
    AColor c = colours[size_t(i)];
    srgb->applySRGB(c);
    benchmark::DoNotOptimize(c);
    i = (i + 1) & (kTexels - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ApplySRGBPowReference(benchmark::State& state) {
  std::vector<AColor> colours(kTexels);
  // Same seed and draws as in BM_ApplySRGB, so the curves are timed on the same colours.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (AColor& c : colours) c = AColor(unit(rng), unit(rng), unit(rng), 1.0f);
  int i = 0;
  for (auto _ : state) {
    AColor c = colours[size_t(i)];
    // Stops before index 3, leaving alpha as it is.
    for (int k = 0; k < 3; ++k) c[k] = float(srgbPow(c[k]));
    benchmark::DoNotOptimize(c);
    i = (i + 1) & (kTexels - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ApplySRGBPowfReference(benchmark::State& state) {
  std::vector<AColor> colours(kTexels);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (AColor& c : colours) c = AColor(unit(rng), unit(rng), unit(rng), 1.0f);
  int i = 0;
  for (auto _ : state) {
    AColor c = colours[size_t(i)];
    // Differs from the previous reference in precision alone, which separates the cost of double
    // arithmetic from that of going channel by channel.
    for (int k = 0; k < 3; ++k) c[k] = srgbPowf(c[k]);
    benchmark::DoNotOptimize(c);
    i = (i + 1) & (kTexels - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HalfWidenRun(benchmark::State& state) {
  const auto texels = randomTexels<HalfBmp>();
  const PixelDecoder d;
  AColor out[kRun];
  runTexels(state, [&](int i) {
    d.decode(&texels[size_t(i)], out, kRun);
    benchmark::DoNotOptimize(out);
  });
}

void BM_HalfWidenImathReference(benchmark::State& state) {
  const auto texels = randomTexels<HalfBmp>();
  AColor out[kRun];
  runTexels(state, [&](int i) {
    for (int k = 0; k < kRun; ++k) {
      const uint16_t* h = texels[size_t(i + k)].data.c;
      half v[4];
      // setBits takes the pattern as it is. Assigning the integer would convert its value: 0x3C00
      // would become 15360 instead of 1.0.
      for (int c = 0; c < 4; ++c) v[c].setBits(h[c]);
      out[k] = AColor(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
    }
    benchmark::DoNotOptimize(out);
  });
}

}  // namespace

// Registered so that each reference is reported right after the case it is compared with.
BENCHMARK(BM_DecodeRGB32Table);
BENCHMARK(BM_DecodeRGB32PowReference);
BENCHMARK(BM_DecodeHalfTransfer);
BENCHMARK(BM_DecodeHalfPowReference);
BENCHMARK(BM_DecodeRGB24Raw);
BENCHMARK(BM_DecodeRGB24PlainReference);
BENCHMARK(BM_ApplySRGB);
BENCHMARK(BM_ApplySRGBPowReference);
BENCHMARK(BM_ApplySRGBPowfReference);
BENCHMARK(BM_HalfWidenRun);
BENCHMARK(BM_HalfWidenImathReference);

// Defines main, so this file has to be linked as a program of its own.
BENCHMARK_MAIN();
