#pragma once
// A fuzz target's promise: when it does not hold, the target aborts with the
// promise's words, which libFuzzer reports with the input that broke it.
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

inline void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace fuzzsupport
