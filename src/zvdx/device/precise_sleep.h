#pragma once
// Sleep for polling loops (16 ms and 20 ms slices on the GUI thread and the
// workers) that must end close to their length without spinning.

namespace zvdx {

// Sleeps in high-resolution timer slices, each shortened by the overshoot
// measured so far (mean plus one deviation), so it returns slightly early
// rather than late. Nonzero after sleeping; 0 when no timer could be made.
int preciseSleep(double seconds);

}  // namespace zvdx
