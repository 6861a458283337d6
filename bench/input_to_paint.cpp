// Input to paint on an X server: sends one kind of input through XTest and
// takes the time until the screen's pixels in a watched rectangle change,
// polled with XGetImage (the end of the paint that shows the input, as the
// server has it). Built and run by bench/input_to_paint.sh.
//
//   input_to_paint KIND N X Y RX RY RW RH
//
// KIND: key (Up and Down in turn into the focused field at X,Y), hover (the
// pointer onto X,Y and off it again, 40 pixels left), wheel (down and up in
// turn at X,Y), menu (a click on the menu title at X,Y, then Escape; the
// rectangle is where the menu opens), dialog (a click on the menu title at
// X,Y, then the entry's mnemonic S once the menu shows; the rectangle lies
// inside the dialog, which Escape closes again). Prints each wait in milliseconds, then
// the median, p95 and largest; a wait over 15 s counts as 15 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGiveUpMs = 15000.0;

struct Watched {
  int x, y, w, h;
};

std::vector<char> grab(Display* d, const Watched& r) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), r.x, r.y, unsigned(r.w), unsigned(r.h), AllPlanes, ZPixmap);
  std::vector<char> out;
  if (!image) return out;
  out.assign(image->data, image->data + size_t(image->bytes_per_line) * size_t(image->height));
  XDestroyImage(image);
  return out;
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Waits until the region has not changed for `quietMs` (at most 15 s).
std::vector<char> settle(Display* d, const Watched& r, double quietMs) {
  std::vector<char> last = grab(d, r);
  Clock::time_point stable = Clock::now(), start = stable;
  while (msSince(stable) < quietMs && msSince(start) < kGiveUpMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<char> now = grab(d, r);
    if (now != last) {
      last = std::move(now);
      stable = Clock::now();
    }
  }
  return last;
}

// From the input sent (and flushed) to the first change of the region.
double waitForChange(Display* d, const Watched& r, const std::vector<char>& before, Clock::time_point sent) {
  for (;;) {
    if (grab(d, r) != before) return msSince(sent);
    if (msSince(sent) > kGiveUpMs) return kGiveUpMs;
  }
}

void key(Display* d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
}

void click(Display* d, unsigned button) {
  XTestFakeButtonEvent(d, button, True, 0);
  XTestFakeButtonEvent(d, button, False, 0);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s key|hover|wheel|menu|dialog N X Y RX RY RW RH\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const int n = std::atoi(argv[2]), x = std::atoi(argv[3]), y = std::atoi(argv[4]);
  const Watched region{std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8])};
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  int event, error, major, minor;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "no XTEST\n");
    return 1;
  }

  const int screen = DefaultScreen(d);
  // A hover starts off its target, so that the first input moves onto it: a
  // pointer already there would send no move, and the wait would take the
  // tool tip that comes later.
  XTestFakeMotionEvent(d, screen, kind == "hover" ? x - 40 : x, y, 0);
  if (kind == "key") click(d, 1);  // the field takes the keys
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<double> waits;
  for (int i = 0; i < n; ++i) {
    const std::vector<char> before = settle(d, region, 40.0);
    if (kind == "key") {
      key(d, i % 2 ? XK_Down : XK_Up);
    } else if (kind == "hover") {
      XTestFakeMotionEvent(d, screen, i % 2 ? x - 40 : x, y, 0);
    } else if (kind == "wheel") {
      click(d, i % 2 ? 4 : 5);
    } else if (kind == "menu") {
      XTestFakeMotionEvent(d, screen, x, y, 0);
      click(d, 1);
    } else if (kind == "dialog") {
      XTestFakeMotionEvent(d, screen, x, y, 0);
      click(d, 1);
      XSync(d, False);
      // The menu opens below its title; the wait starts with the entry's key.
      const Watched menu{x, y + 10, 120, 120};
      const std::vector<char> closed = grab(d, menu);
      const Clock::time_point opening = Clock::now();
      while (grab(d, menu) == closed && msSince(opening) < kGiveUpMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      settle(d, menu, 100.0);
      key(d, XK_s);
    } else {
      std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
      return 2;
    }
    XSync(d, False);
    const Clock::time_point sent = Clock::now();
    const double ms = waitForChange(d, region, before, sent);
    waits.push_back(ms);
    std::printf("%.2f\n", ms);
    std::fflush(stdout);
    if (kind == "menu" || kind == "dialog") {
      // Closed again before the next click, and the region back as it was.
      key(d, XK_Escape);
      XSync(d, False);
      const Clock::time_point closing = Clock::now();
      while (grab(d, region) != before && msSince(closing) < kGiveUpMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::printf("# %s n=%d median=%.1f p95=%.1f max=%.1f ms\n", kind.c_str(), n, percentile(waits, 0.5),
              percentile(waits, 0.95), percentile(waits, 1.0));
  XCloseDisplay(d);
  return 0;
}
