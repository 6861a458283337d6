#pragma once
// Expects the engine to stop with a given source and line.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ostrel/ostrel_lib.h"

namespace Ostrel::Scatter::TestSupport {

// Runs `f` and expects it to stop with the source and line given.
inline void expectStop(const std::function<void()>& f, const char* source, int line) {
  try {
    f();
    ADD_FAILURE() << "no stop";
  } catch (const StopException& e) {
    EXPECT_EQ(e.source(), source);
    EXPECT_EQ(e.line(), line);
  }
}

}  // namespace Ostrel::Scatter::TestSupport
