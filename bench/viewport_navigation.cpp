// Camera drags over the program's viewport on an X server, as a user makes
// them: XTest presses the middle button (with Alt for an orbit), moves the
// pointer STEP pixels to the side every INTERVAL ms, MOVES times, and lets
// go; the next drag goes back the other way. Before each drag the program
// renders on for a while (1.5 to 4 s, the same sequence every run), so a
// drag finds the renderer busy. The watched rectangle (the viewport) is
// polled with XGetImage throughout. Built and run by bench/viewport_navigation.sh.
//
//   viewport_navigation pan|orbit N X Y RX RY RW RH [MOVES=60] [STEP=2] [INTERVAL=16]
//     per drag, then the median, p95 and largest over all drags of:
//     latency  from the first move to the first change of the rectangle;
//     moved    from the first move to the first image of a camera after a
//              move (by the estimate below);
//     age      for every change during the drag, the time since the move
//              whose camera it shows. Which move that is comes from the
//              image: the sideways shift of the rectangle's column
//              profile against the image before the drag, over the shift
//              the settled image after the drag shows for all MOVES moves.
//              The profiles are smoothed over about a coarse preview block,
//              whose fill from its top-left pixel is allowed for; the image
//              before the press is the reference (the press may restart
//              the view at a coarse preview). VN_VERBOSE=1 prints each image.
//              An image cannot show a move not sent yet: the estimate is
//              capped at the moves sent before it.
//   With VN_RECORD naming the program's present record (the file its
//   SOLVANE_PRESENT_RECORD wrote), the same drags from what the program
//   recorded, which guesses nothing: for every image painted during a drag
//   (the one on screen at the drag's first camera move, then each painted
//   until the release) its age when it was replaced (the next image's paint,
//   or the release), minus the time of the input event whose camera it
//   traced. The event time is the steady clock read as the program's
//   handler of that mouse event began (not the X server's timestamp); an
//   image of a camera from before the drag counts from the drag's first
//   camera move. Beside it the same age from when this driver sent that
//   move (which adds the X server's and the event queue's delay), and that
//   delay itself (handler minus send) over every move that moved the camera,
//   and where the age goes: from the camera's event to the start of the
//   frame that traced it (the frame before it still on the devices), that
//   frame until its present reached the window, the paint, and how long
//   the image was shown.
//   A record without images (a build that writes none) is said so.
//   viewport_navigation settle X Y RX RY RW RH QUIET_MS PID
//     one pan drag, then the time from the release to the last change of
//     the rectangle, once it has not changed for QUIET_MS and the program
//     PID has used under a tenth of a core over the last 2 s, or has not
//     changed for 60 s while the program works on: the image the sample
//     limit stops at (give the program a limit).
// A wait over 15 s counts as 15 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGiveUpMs = 15000.0;

struct Rect {
  int x, y, w, h;
};

struct Grab {
  std::vector<char> pixels;
  std::vector<float> profile;  // mean luminance of each column over the middle half of the rows
  // The mean run of equal pixels along those rows: about 1 for a whole
  // sample, about the block side for a preview that fills each block with
  // the path of its top-left pixel.
  double run = 1.0;
};

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

Grab grab(Display* d, const Rect& r) {
  Grab g;
  XImage* image =
      XGetImage(d, DefaultRootWindow(d), r.x, r.y, unsigned(r.w), unsigned(r.h), AllPlanes, ZPixmap);
  if (!image) return g;
  g.pixels.assign(image->data, image->data + size_t(image->bytes_per_line) * size_t(image->height));
  g.profile.assign(size_t(r.w), 0.0f);
  const int y0 = r.h / 4, y1 = 3 * r.h / 4;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < r.w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const float luma =
          0.2126f * float((p >> 16) & 0xFF) + 0.7152f * float((p >> 8) & 0xFF) + 0.0722f * float(p & 0xFF);
      g.profile[size_t(x)] += luma;
    }
  for (float& v : g.profile) v /= float(std::max(1, y1 - y0));
  long runs = 0, pixels = 0;
  for (int y = y0; y < y1; y += 4)
    for (int x = 0; x < r.w; ++x, ++pixels)
      if (x == 0 || XGetPixel(image, x, y) != XGetPixel(image, x - 1, y)) ++runs;
  g.run = runs > 0 ? double(pixels) / double(runs) : 1.0;
  // Smoothed over about a coarse block, so that a preview's steps match the
  // whole image they stand for.
  const std::vector<float> raw = g.profile;
  constexpr int kHalf = 8;
  for (int x = 0; x < r.w; ++x) {
    float sum = 0.0f;
    int n = 0;
    for (int k = std::max(0, x - kHalf); k <= std::min(r.w - 1, x + kHalf); ++k, ++n) sum += raw[size_t(k)];
    g.profile[size_t(x)] = sum / float(n);
  }
  XDestroyImage(image);
  return g;
}

// A block holds its top-left pixel's path: its content lies (run - 1) / 2
// to the right of where a whole sample has it.
double blockLag(const Grab& g) { return g.run < 40.0 ? (g.run - 1.0) / 2.0 : 0.0; }

// The shift s (pixels, either way up to `limit`) that lays `profile` best
// over `reference` moved by s: the least mean absolute difference.
int bestShift(const std::vector<float>& profile, const std::vector<float>& reference, int limit) {
  const int w = int(reference.size());
  int best = 0;
  double bestCost = 1e30;
  for (int s = -limit; s <= limit; ++s) {
    double cost = 0.0;
    int n = 0;
    for (int x = std::max(0, s); x < std::min(w, w + s); ++x) {
      cost += std::abs(double(profile[size_t(x)]) - double(reference[size_t(x - s)]));
      ++n;
    }
    if (n > w / 3 && cost / n < bestCost) bestCost = cost / n, best = s;
  }
  return best;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void press(Display* d, bool orbit) {
  if (orbit) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Alt_L), True, 0);
  XTestFakeButtonEvent(d, 2, True, 0);
  XFlush(d);
}

void release(Display* d, bool orbit) {
  XTestFakeButtonEvent(d, 2, False, 0);
  if (orbit) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Alt_L), False, 0);
  XFlush(d);
}

// Polls the rectangle until `until`, keeping every change with its time.
void watch(Display* d, const Rect& r, Grab& last, Clock::time_point until,
           std::vector<std::pair<Clock::time_point, Grab>>& changes) {
  while (Clock::now() < until) {
    Grab now = grab(d, r);
    if (now.pixels != last.pixels) {
      changes.emplace_back(Clock::now(), now);
      last = std::move(now);
    }
  }
}

// Waits until the rectangle has not changed for `quietMs` (at most 15 s).
Grab settle(Display* d, const Rect& r, double quietMs) {
  Grab last = grab(d, r);
  Clock::time_point stable = Clock::now(), start = stable;
  while (msSince(stable) < quietMs && msSince(start) < kGiveUpMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Grab now = grab(d, r);
    if (now.pixels != last.pixels) {
      last = std::move(now);
      stable = Clock::now();
    }
  }
  return last;
}

// User and system CPU seconds of the process whose /proc stat file this is
// (-1 once it is gone).
double cpuSeconds(const std::string& statPath) {
  FILE* f = std::fopen(statPath.c_str(), "r");
  if (!f) return -1.0;
  char text[1024] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  // The fields after the command's closing parenthesis: state is the 3rd,
  // utime and stime the 14th and 15th.
  const char* p = std::strrchr(text, ')');
  if (!p) return -1.0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1.0;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct DragResult {
  // What the driver did, for reading the program's record afterwards.
  Clock::time_point pressed, released;
  std::vector<Clock::time_point> sent;
  int x0 = 0, step = 0;
  double latencyMs = kGiveUpMs;
  // To the first image of a camera after a move (by the estimate below).
  double movedMs = kGiveUpMs;
  std::vector<double> agesMs;
  int images = 0;
};

DragResult drag(Display* d, const Rect& r, int x, int y, bool orbit, int moves, int step, int intervalMs) {
  DragResult out;
  const int screen = DefaultScreen(d);
  XTestFakeMotionEvent(d, screen, x, y, 0);
  XFlush(d);
  Grab before = grab(d, r);
  // The image of the camera before the drag: the press may restart the view
  // at a coarse preview of the same camera, a worse reference.
  const Grab unmoved = before;
  std::vector<Clock::time_point> sent;
  std::vector<std::pair<Clock::time_point, Grab>> changes;
  Grab last = before;
  out.x0 = x;
  out.step = step;
  out.pressed = Clock::now();
  press(d, orbit);
  watch(d, r, last, Clock::now() + std::chrono::milliseconds(intervalMs), changes);
  // The press alone may change the view (a hover or a pivot shown): only
  // what comes after the first move counts.
  changes.clear();
  before = last;
  const Clock::time_point first = Clock::now();
  for (int k = 0; k < moves; ++k) {
    const Clock::time_point at = first + std::chrono::milliseconds(int64_t(k) * intervalMs);
    watch(d, r, last, at, changes);
    XTestFakeRelativeMotionEvent(d, step, 0, 0);
    XFlush(d);
    sent.push_back(Clock::now());
  }
  watch(d, r, last, Clock::now() + std::chrono::milliseconds(intervalMs), changes);
  out.released = Clock::now();
  release(d, orbit);
  out.sent = sent;
  const size_t during = changes.size();
  // A first image that comes only after the release still ends the wait.
  while (changes.empty() && msSince(first) < kGiveUpMs) {
    Grab now = grab(d, r);
    if (now.pixels != last.pixels) {
      changes.emplace_back(Clock::now(), now);
      last = std::move(now);
    }
  }
  // The settled camera of the last move: the shift all the moves made.
  const Grab after = settle(d, r, 600.0);
  for (size_t i = 0; i < changes.size(); ++i)
    if (changes[i].first >= sent.front()) {
      out.latencyMs = msBetween(sent.front(), changes[i].first);
      break;
    }
  // A pan or orbit shifts the image by about the pointer's way; a wider search
  // finds other edges of a room's walls.
  const int limit = std::min(r.w / 2, std::abs(step) * moves * 3 / 2 + 20);
  const double total =
      bestShift(after.profile, unmoved.profile, limit) - blockLag(after) + blockLag(unmoved);
  out.images = int(during);
  if (std::getenv("VN_VERBOSE"))
    std::fprintf(stderr, "drag: total shift %.1f (limit %d), run before %.1f after %.1f\n", total, limit, unmoved.run, after.run);
  if (std::abs(total) < 1.0) return out;
  for (size_t i = 0; i < during; ++i) {
    const double s =
        bestShift(changes[i].second.profile, unmoved.profile, limit) - blockLag(changes[i].second) + blockLag(unmoved);
    const int sentBefore = int(std::lower_bound(sent.begin(), sent.end(), changes[i].first) - sent.begin());
    const int k = std::clamp(int(std::lround(s / total * moves)), 0, sentBefore);
    // k = 0: the camera before the first move.
    const Clock::time_point of = k == 0 ? first : sent[size_t(k - 1)];
    out.agesMs.push_back(msBetween(of, changes[i].first));
    if (k >= 1 && out.movedMs == kGiveUpMs) out.movedMs = msBetween(sent.front(), changes[i].first);
    if (std::getenv("VN_VERBOSE"))
      std::fprintf(stderr, "  image at %.1f ms: run %.1f, shift %.1f of %.1f, moves sent %d, shows move %d, age %.1f ms\n",
                   msBetween(first, changes[i].first), changes[i].second.run, s, total, sentBefore, k, out.agesMs.back());
  }
  return out;
}

int64_t nsOf(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

struct RecordInput {
  int64_t ns;
  std::string kind;
  int x, y;
  bool moved;
};
struct RecordImage {
  int64_t painted, arrived, camera, queued;
};
struct Record {
  std::vector<RecordInput> inputs;
  std::vector<RecordImage> images;
};

Record readRecord(const char* path) {
  Record out;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "input") {
      RecordInput e{};
      int moved = 0;
      if (fields >> e.ns >> e.kind >> e.x >> e.y >> moved) {
        e.moved = moved != 0;
        out.inputs.push_back(e);
      }
    } else if (kind == "image") {
      RecordImage e{};
      int64_t present = 0;
      if (fields >> e.painted >> e.arrived >> e.camera) {
        if (!(fields >> present >> e.queued)) e.queued = 0;
        out.images.push_back(e);
      }
    }
  }
  std::sort(out.inputs.begin(), out.inputs.end(), [](auto& a, auto& b) { return a.ns < b.ns; });
  std::sort(out.images.begin(), out.images.end(), [](auto& a, auto& b) { return a.painted < b.painted; });
  return out;
}

struct RecordAges {
  std::vector<double> ages, sentAges, lags;
  // Where an image's age goes: from its camera's event to its frame's
  // start, the frame until its present reached the window, the paint, and
  // how long it was shown.
  std::vector<double> toStart, frame, paint, shown;
  int images = 0;
  void add(const RecordAges& a) {
    for (auto [to, from] : {std::pair{&ages, &a.ages}, {&sentAges, &a.sentAges}, {&lags, &a.lags},
                            {&toStart, &a.toStart}, {&frame, &a.frame}, {&paint, &a.paint}, {&shown, &a.shown}})
      to->insert(to->end(), from->begin(), from->end());
    images += a.images;
  }
};

// One drag's images from the record; `until` is where the next drag's press begins.
RecordAges recordAges(const Record& record, const DragResult& drag, int64_t until) {
  RecordAges out;
  const int64_t pressed = nsOf(drag.pressed);
  int64_t first = -1, end = nsOf(drag.released);
  std::vector<std::pair<int64_t, int>> moves;  // handler time, move index (1 = the first sent)
  for (const RecordInput& e : record.inputs) {
    if (e.ns < pressed || e.ns >= until) continue;
    if (e.kind == "release") {
      end = e.ns;
      break;
    }
    if (!e.moved || drag.step == 0) continue;
    if (first < 0) first = e.ns;
    const int k = std::clamp(int(std::lround(std::abs(double(e.x - drag.x0)) / std::abs(double(drag.step)))), 1,
                             int(drag.sent.size()));
    moves.emplace_back(e.ns, k);
    out.lags.push_back(double(e.ns - nsOf(drag.sent[size_t(k - 1)])) * 1e-6);
  }
  if (first < 0) return out;
  // The image on screen at the first camera move, then those painted until the release.
  size_t i = 0;
  while (i + 1 < record.images.size() && record.images[i + 1].painted <= first) ++i;
  for (; i < record.images.size() && record.images[i].painted <= end; ++i) {
    const RecordImage& image = record.images[i];
    const int64_t replaced =
        i + 1 < record.images.size() ? std::min(record.images[i + 1].painted, end) : end;
    const int64_t camera = std::max(image.camera, first);
    out.ages.push_back(double(replaced - camera) * 1e-6);
    if (image.queued >= camera) {
      out.toStart.push_back(double(image.queued - camera) * 1e-6);
      out.frame.push_back(double(image.arrived - image.queued) * 1e-6);
    }
    out.paint.push_back(double(image.painted - image.arrived) * 1e-6);
    // The image the drag began over is shown from the first move on.
    out.shown.push_back(double(replaced - std::max(image.painted, first)) * 1e-6);
    // The move the camera came from: its send time.
    int k = 1;
    for (const auto& [ns, index] : moves)
      if (ns == image.camera) k = index;
    out.sentAges.push_back(double(replaced - nsOf(drag.sent[size_t(k - 1)])) * 1e-6);
    ++out.images;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: %s pan|orbit N X Y RX RY RW RH [MOVES] [STEP] [INTERVAL] | settle X Y RX RY RW RH QUIET_MS PID\n",
        argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  Display* d = XOpenDisplay(nullptr);
  int event, error, major, minor;
  if (!d || !XTestQueryExtension(d, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "no display with XTEST\n");
    return 1;
  }
  if (kind == "settle") {
    if (argc != 10) return 2;
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const Rect r{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])};
    const double quiet = std::atof(argv[8]);
    const std::string stat = std::string("/proc/") + argv[9] + "/stat";
    settle(d, r, 2000.0);
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, 0);
    press(d, false);
    for (int k = 0; k < 30; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      XTestFakeRelativeMotionEvent(d, 2, 0, 0);
      XFlush(d);
    }
    release(d, false);
    const Clock::time_point released = Clock::now();
    Grab last = grab(d, r);
    Clock::time_point changed = released;
    // The program's CPU time, sampled every 0.5 s, for the last 2 s of it.
    std::vector<std::pair<Clock::time_point, double>> cpu{{released, cpuSeconds(stat)}};
    const auto busy = [&] {
      if (cpu.back().second < 0.0) return false;  // gone
      if (msBetween(cpu.front().first, cpu.back().first) < 1999.0) return true;
      const double used = cpu.back().second - cpu.front().second;
      return used < 0.0 || used / (msBetween(cpu.front().first, cpu.back().first) / 1000.0) >= 0.1;
    };
    while ((msSince(changed) < quiet || (busy() && msSince(changed) < 60000.0)) && msSince(released) < 600000.0) {
      Grab now = grab(d, r);
      if (now.pixels != last.pixels) {
        last = std::move(now);
        changed = Clock::now();
      }
      if (msSince(cpu.back().first) >= 500.0) {
        cpu.emplace_back(Clock::now(), cpuSeconds(stat));
        while (msBetween(cpu[1].first, cpu.back().first) >= 2000.0) cpu.erase(cpu.begin());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("# settle last_change_after_release=%.0f ms, %s\n", msBetween(released, changed),
                busy() ? "the program still busy" : "then idle");
    XCloseDisplay(d);
    return 0;
  }
  if ((kind != "pan" && kind != "orbit") || argc < 9) return 2;
  const int n = std::atoi(argv[2]), x = std::atoi(argv[3]), y = std::atoi(argv[4]);
  const Rect r{std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8])};
  const int moves = argc > 9 ? std::atoi(argv[9]) : 60;
  const int step = argc > 10 ? std::atoi(argv[10]) : 2;
  const int interval = argc > 11 ? std::atoi(argv[11]) : 16;
  const bool orbit = kind == "orbit";
  std::vector<double> latencies, moved, ages;
  std::vector<DragResult> drags;
  uint32_t seed = 12345;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int busyMs = 1500 + int((seed >> 8) % 2500);
    std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
    const DragResult result = drag(d, r, x, y, orbit, moves, i % 2 ? -step : step, interval);
    latencies.push_back(result.latencyMs);
    moved.push_back(result.movedMs);
    ages.insert(ages.end(), result.agesMs.begin(), result.agesMs.end());
    drags.push_back(result);
    std::printf("%s %d: busy %d ms, latency %.1f ms, moved image %.1f ms, %d images, oldest %.1f ms\n", kind.c_str(),
                i + 1, busyMs, result.latencyMs, result.movedMs, result.images,
                result.agesMs.empty() ? 0.0 : *std::max_element(result.agesMs.begin(), result.agesMs.end()));
    std::fflush(stdout);
  }
  std::printf(
      "# %s n=%d latency median=%.1f p95=%.1f max=%.1f ms; moved image median=%.1f p95=%.1f ms; age n=%zu "
      "median=%.1f p95=%.1f max=%.1f ms\n",
      kind.c_str(), n, percentile(latencies, 0.5), percentile(latencies, 0.95), percentile(latencies, 1.0),
      percentile(moved, 0.5), percentile(moved, 0.95),
      ages.size(), percentile(ages, 0.5), percentile(ages, 0.95), percentile(ages, 1.0));
  std::fflush(stdout);
  if (const char* path = std::getenv("VN_RECORD")) {
    // The program appends its record twice a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Record record = readRecord(path);
    if (record.images.empty()) {
      std::printf("# %s record: none in %s (the build writes no present record): the estimate above stands\n",
                  kind.c_str(), path);
    } else {
      RecordAges all;
      for (size_t i = 0; i < drags.size(); ++i) {
        const int64_t until = i + 1 < drags.size() ? nsOf(drags[i + 1].pressed) : INT64_MAX;
        const RecordAges a = recordAges(record, drags[i], until);
        std::printf("%s %zu record: %d images, age median %.1f p95 %.1f max %.1f ms; from the send max %.1f ms; "
                    "handler lag max %.1f ms\n",
                    kind.c_str(), i + 1, a.images, percentile(a.ages, 0.5), percentile(a.ages, 0.95),
                    percentile(a.ages, 1.0), percentile(a.sentAges, 1.0), percentile(a.lags, 1.0));
        all.add(a);
      }
      const auto both = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f/%.1f", percentile(v, 0.5), percentile(v, 0.95));
        return std::string(text);
      };
      std::printf("# %s record, where the age goes (median/p95 ms): event to the frame's start %s, the frame %s, "
                  "present to paint %s, shown %s\n",
                  kind.c_str(), both(all.toStart).c_str(), both(all.frame).c_str(), both(all.paint).c_str(),
                  both(all.shown).c_str());
      std::printf(
          "# %s record: n=%d images, age median=%.1f p95=%.1f max=%.1f ms; from the send median=%.1f p95=%.1f "
          "max=%.1f ms; handler lag n=%zu median=%.1f p95=%.1f max=%.1f ms\n",
          kind.c_str(), all.images, percentile(all.ages, 0.5), percentile(all.ages, 0.95),
          percentile(all.ages, 1.0), percentile(all.sentAges, 0.5), percentile(all.sentAges, 0.95),
          percentile(all.sentAges, 1.0), all.lags.size(), percentile(all.lags, 0.5), percentile(all.lags, 0.95),
          percentile(all.lags, 1.0));
    }
  }
  XCloseDisplay(d);
  return 0;
}
