#pragma once
#include <cstdint>

namespace ZUtils {

// Spectral distribution over wavelength in nanometres.
class Spectrum {
 public:
  virtual ~Spectrum() = default;
  virtual float evaluate(float wavelength) const = 0;
};

// `count` samples spread evenly over [start, end]; 0 outside [start, end).
// The values are not owned.
class RegularSpectrum : public Spectrum {
 public:
  RegularSpectrum() = default;
  RegularSpectrum(float s, float e, int32_t n, const float* v) : start(s), end(e), count(n), values(v) {}
  float evaluate(float wavelength) const override;

  float start = 0.0f;
  float end = 0.0f;
  int32_t count = 0;
  const float* values = nullptr;
};

// Samples at ascending wavelengths, linearly interpolated; 0 outside
// [first, last). Neither array is owned.
class IrregularSpectrum : public Spectrum {
 public:
  IrregularSpectrum() = default;
  IrregularSpectrum(const float* v, const float* w, int32_t n) : values(v), wavelengths(w), count(n) {}
  float evaluate(float wavelength) const override;

  const float* values = nullptr;
  const float* wavelengths = nullptr;
  int32_t count = 0;
};

}  // namespace ZUtils
