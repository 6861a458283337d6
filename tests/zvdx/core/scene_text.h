#pragma once
// Pieces of the scene files the frame tests write.
#include <cstdio>
#include <string>
#include <vector>

namespace zvdx::testing {

// A list value of the scene file: `kind [ v0 v1 ... ]`, each to nine digits.
inline std::string sceneNumbers(const char* kind, const std::vector<float>& values) {
  std::string s = std::string(kind) + " [";
  char b[32];
  for (float v : values) {
    std::snprintf(b, sizeof b, " %.9g", v);
    s += b;
  }
  return s + " ]";
}

}  // namespace zvdx::testing
