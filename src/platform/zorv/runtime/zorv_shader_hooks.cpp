/*
 * Reads the frame time from a request record and appends formatted text to a source buffer.
 */
#include "platform/zorv/runtime/zorv_shader_hooks.h"

#include <cstdarg>
#include <cstdio>

double getFrameTimeFromOCLData(const ZUtils::OCLData* data) { return data ? data->frameTime : 0.0; }

void printShaderSourceString(ZUtils::ShaderSource* source, const char* format, ...) {
  if (!source || !format) return;
  va_list args;
  va_start(args, format);
  // Measuring uses up an argument list, so it runs on a copy and the original serves the second
  // pass.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    const size_t old = source->text.size();
    source->text.resize(old + size_t(n) + 1);
    std::vsnprintf(source->text.data() + old, size_t(n) + 1, format, args);
    source->text.resize(old + size_t(n));
  }
  va_end(args);
}
