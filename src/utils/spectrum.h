#pragma once

namespace ZUtils {

// Spectral distribution over wavelength in nanometres; the lights' code supplies the concrete kinds.
class Spectrum {
 public:
  virtual ~Spectrum() = default;
  virtual float evaluate(float wavelength) const = 0;
};

}  // namespace ZUtils
