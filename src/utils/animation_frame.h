#pragma once
// The frame of an animated mesh sequence at a time, as its playback settings
// map it.

namespace ZUtils {

// x = (time - start) * speed + offset. Mode 1 plays once (start + x clamped
// to [0, length - 1]), 2 ping-pongs (period 2 * length - 2), 3 holds the
// frame start + offset (clamped); any other mode loops (start + x modulo
// length, non-negative). A length below 1 gives `start`.
double computeAnimationFrame(double time, int mode, double start, double length, double offset, double speed);

}  // namespace ZUtils
