#pragma once
// The frame of an animated mesh sequence at a time, as its playback settings
// map it.

namespace ZUtils {

// x = (time - start) * speed + offset. Type 1 plays once (start + x clamped
// to [0, length - 1]), 2 ping-pongs (period 2 * length - 2, reflected from
// length on, playing backwards there), 3 holds start + offset clamped to
// [0, length - 1]; any other type loops (start + x modulo length,
// non-negative). A length below 1, and ping-pong over one frame, give
// `start`. `speedOut`, when given, receives the signed playback speed.
double computeAnimationFrame(double time, int type, int start, int length, double offset, double speed,
                             double* speedOut = nullptr);

}  // namespace ZUtils
