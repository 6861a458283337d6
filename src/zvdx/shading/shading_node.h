#pragma once
// A texture node of a shading graph as the GPU evaluates it: a kind and four
// parameters, placed at an output index of its graph when it is added.
#include <cstdint>

namespace zvdx {

struct ShadingNode {
  enum Kind : uint32_t {
    kNone = 0,           // evaluates to (0, 0, 0, 0)
    kConstantColor = 1,  // the four parameters
    kUVGradient = 2,     // (u, v, 0, 1) of the evaluation point
  };

  Kind kind = kNone;
  float parameters[4] = {0, 0, 0, 0};
  int32_t outputIndex = -1;  // inside its graph; -1 until added to one
};

}  // namespace zvdx
