#pragma once
// The two runtime hooks that the definition parameters' shader-source
// operation calls, as far as a runtime that renders nothing needs them: a
// frame time carried by the shader data record, and a text buffer the source
// lines are printed to.
#include <string>

namespace ZUtils {

// What a shader-source request carries about the frame; the runtime renders
// nothing, so only the time is kept.
struct OCLData {
  double frameTime = 0.0;
};

// The text a shader-source request produces.
struct ShaderSource {
  std::string text;
};

}  // namespace ZUtils

// The frame time of the request; 0 for a null record.
double getFrameTimeFromOCLData(const ZUtils::OCLData* data);
// Appends the printf-formatted text to the source; null source or format is
// ignored.
void printShaderSourceString(ZUtils::ShaderSource* source, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
