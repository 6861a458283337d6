// Compositing of Photoshop layers: the blend modes, dissolve, opacity and fill, layer masks,
// clipping groups, pass-through and nested groups. Every blend is computed from bytes / 255 and
// written back as truncated bytes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "utils/imagefile/psd_reader.h"

namespace {

using Rgb = double[3];

// The weights add up to 1, so a grey colour returns its own value. The result only ranks two whole
// colours against each other.
double lum(const double* c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

// Separable modes give B per component; the whole-colour modes pick one of the two colours.
using Separable = double (*)(double cb, double cs);

double bNormal(double, double cs) { return cs; }
double bDarken(double cb, double cs) { return std::min(cb, cs); }
double bMultiply(double cb, double cs) { return cb * cs; }
// A zero cs would divide by zero, so that end is fixed by hand: a full backdrop stays 1, anything
// less becomes 0. With cb 0.8 and cs 0.5 the result is 1 - 0.2 / 0.5 = 0.6.
double bColourBurn(double cb, double cs) {
  if (cs != 0) return std::max(0.0, 1 - (1 - cb) / cs);
  return cb == 1 ? 1 : 0;
}
double bLinearBurn(double cb, double cs) { return std::max(0.0, cb + cs - 1); }
double bLighten(double cb, double cs) { return std::max(cb, cs); }
double bScreen(double cb, double cs) { return 1 - (1 - cb) * (1 - cs); }
double bColourDodge(double cb, double cs) {
  // Tested before cs == 1, so a black backdrop stays black even under a full source.
  if (cb == 0) return 0;
  if (cs == 1) return 1;
  return std::min(1.0, cb / (1 - cs));
}
double bLinearDodge(double cb, double cs) { return std::min(1.0, cb + cs); }
double bOverlay(double cb, double cs) { return cb >= 0.5 ? 1 - 2 * (1 - cb) * (1 - cs) : 2 * cb * cs; }
// Both branches give cb at cs = 0.5, so the curve has no step where they meet.
double bSoftLight(double cb, double cs) {
  return cs >= 0.5 ? std::sqrt(cb) * (2 * cs - 1) + 2 * cb * (1 - cs) : 2 * cb * cs + cb * cb * (1 - 2 * cs);
}
double bHardLight(double cb, double cs) { return cs >= 0.5 ? 1 - 2 * (1 - cs) * (1 - cb) : 2 * cs * cb; }
// Below one half this burns with 2 * cs, from there on it dodges with 2 * cs - 1. The tests for 0
// and 1 keep the divisors from being zero.
double bVividLight(double cb, double cs) {
  if (cs < 0.5) return cs == 0 ? 0 : std::max(0.0, 1 - (1 - cb) / (2 * cs));
  if (cb == 0) return 0;
  if (cs == 1) return 1;
  return std::min(1.0, cb / (2 - 2 * cs));
}
double bLinearLight(double cb, double cs) {
  return cs >= 0.5 ? std::min(1.0, cb + 2 * cs - 1) : std::max(0.0, cb + 2 * cs - 1);
}
double bPinLight(double cb, double cs) { return cs >= 0.5 ? std::max(cb, 2 * cs - 1) : std::min(cb, 2 * cs); }
// Thresholds vivid light at one half, but picks the branch by the backdrop. Apart from rounding
// and a zero cb, which stays 0, both branches come to cb + cs >= 1: 0.6 with 0.5 gives 1, 0.4 with
// 0.5 gives 0.
double bHardMix(double cb, double cs) {
  double t;
  if (cb >= 0.5)
    t = cs == 1 ? 1 : std::min(1.0, cb / (2 - 2 * cs));
  else
    t = (cs == 0 || cb == 0) ? 0 : std::max(0.0, 1 - (1 - cb) / (2 * cs));
  return t >= 0.5 ? 1 : 0;
}
double bDifference(double cb, double cs) { return std::fabs(cb - cs); }
double bExclusion(double cb, double cs) { return std::max(0.0, cb + cs - 2 * cb * cs); }

// ---- HSL ----

void toHSL(const double* c, double& h, double& s, double& l) {
  const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  const double delta = mx - mn;
  l = (mx + mn) / 2;
  // A grey has no hue, and the divisions below need a delta above zero. fromHSL ignores the hue
  // when s is 0.
  if (delta == 0) {
    h = s = 0;
    return;
  }
  s = l < 0.5 ? delta / (mx + mn) : delta / (2 - mx - mn);
  // Hue is a fraction of a full turn. For (1, 0.5, 0), dg is 0.5833 and db is 0.6667, so h =
  // 0.0833, which is 30 degrees.
  const double dr = ((mx - c[0]) / 6 + delta / 2) / delta, dg = ((mx - c[1]) / 6 + delta / 2) / delta,
               db = ((mx - c[2]) / 6 + delta / 2) / delta;
  if (c[0] == mx)
    h = db - dg;
  else if (c[1] == mx)
    h = 1.0 / 3 + dr - db;
  else
    h = 2.0 / 3 + dg - dr;
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
}

// Reads one component off a ramp that climbs from p to q, holds q and falls back to p as t goes
// round the circle. fromHSL shifts t by a third of a turn for red and blue, hence the wrap into
// 0..1.
double hueToComponent(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 0.166667) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 0.666666) return p + (q - p) * (0.666666 - t) * 6;
  return p;
}

void fromHSL(double h, double s, double l, double* out) {
  if (s == 0) {
    out[0] = out[1] = out[2] = l;
    return;
  }
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  out[0] = hueToComponent(p, q, h + 0.333333);
  out[1] = hueToComponent(p, q, h);
  out[2] = hueToComponent(p, q, h - 0.333333);
}

enum class Kind { kSeparable, kDarkerColour, kLighterColour, kHue, kSaturation, kColour, kLuminosity };

// fn is null for every kind but kSeparable, so blendWith must switch on kind before it calls fn.
// The key is compared as four bytes, trailing spaces included.
struct BlendMode {
  Separable fn;
  Kind kind;
  const char* key;
};

const BlendMode kModes[24] = {
    {bNormal, Kind::kSeparable, "norm"},
    {bDarken, Kind::kSeparable, "dark"},
    {bMultiply, Kind::kSeparable, "mul "},
    {bColourBurn, Kind::kSeparable, "idiv"},
    {bLinearBurn, Kind::kSeparable, "lbrn"},
    {nullptr, Kind::kDarkerColour, "dkCl"},
    {bLighten, Kind::kSeparable, "lite"},
    {bScreen, Kind::kSeparable, "scrn"},
    {bColourDodge, Kind::kSeparable, "div "},
    {bLinearDodge, Kind::kSeparable, "lddg"},
    {nullptr, Kind::kLighterColour, "lgCl"},
    {bOverlay, Kind::kSeparable, "over"},
    {bSoftLight, Kind::kSeparable, "sLit"},
    {bHardLight, Kind::kSeparable, "hLit"},
    {bVividLight, Kind::kSeparable, "vLit"},
    {bLinearLight, Kind::kSeparable, "lLit"},
    {bPinLight, Kind::kSeparable, "pLit"},
    {bHardMix, Kind::kSeparable, "hMix"},
    {bDifference, Kind::kSeparable, "diff"},
    {bExclusion, Kind::kSeparable, "smud"},
    {nullptr, Kind::kHue, "hue "},
    {nullptr, Kind::kSaturation, "sat "},
    {nullptr, Kind::kColour, "colr"},
    {nullptr, Kind::kLuminosity, "lum "},
};

const BlendMode& findMode(const char* key) {
  for (const BlendMode& m : kModes)
    if (std::memcmp(m.key, key, 4) == 0) return m;
  // Keys not in the table, such as "pass" or "diss", blend as normal. This relies on "norm"
  // staying the first entry.
  return kModes[0];
}

// Results are truncated; the small allowance keeps a value that is a whole byte in exact
// arithmetic from dropping one below it through rounding.
uint8_t toByte(double v) {
  const double s = v * 255.0 + 1e-6;
  return s >= 255 ? 255 : (s > 0 ? uint8_t(s) : 0);
}

// Colours are not premultiplied, on the way in or out. In normal mode, cs 0.8 at alpha 0.5 over an
// opaque cb of 0.2 gives 0.4 + 0.2 - 0.5 * 0.2 = 0.5.
void blendWith(const BlendMode& m, const double cb[3], double ab, const double cs[3], double as,
               double out[3], double& ao) {
  ao = as + ab - as * ab;
  // With both alphas zero, ao is zero too and the division at the end would fail.
  if (as == 0 && ab == 0) {
    out[0] = out[1] = out[2] = 0;
    ao = 0;
    return;
  }
  double x[3];
  bool hsl = false;
  switch (m.kind) {
    case Kind::kSeparable:
      for (int k = 0; k < 3; ++k) x[k] = m.fn(cb[k], cs[k]);
      break;
    // Equal luminance picks the source colour here and in the lighter mode alike, which is why one
    // test uses >= and the other >.
    case Kind::kDarkerColour:
      std::copy(lum(cb) >= lum(cs) ? cs : cb, (lum(cb) >= lum(cs) ? cs : cb) + 3, x);
      break;
    case Kind::kLighterColour:
      std::copy(lum(cb) > lum(cs) ? cb : cs, (lum(cb) > lum(cs) ? cb : cs) + 3, x);
      break;
    default: {
      hsl = true;
      double hb, sb, lb, hs, ss, ls;
      toHSL(cb, hb, sb, lb);
      toHSL(cs, hs, ss, ls);
      if (m.kind == Kind::kHue) fromHSL(hs, sb, lb, x);
      if (m.kind == Kind::kSaturation) fromHSL(hb, ss, lb, x);
      if (m.kind == Kind::kColour) fromHSL(hs, ss, lb, x);
      if (m.kind == Kind::kLuminosity) fromHSL(hb, sb, ls, x);
      break;
    }
  }
  // Both forms agree over an opaque backdrop. Where the backdrop is partly transparent, the second
  // lets the source's own colour show through in proportion to 1 - ab, while the HSL form uses the
  // mixed colour for the whole source.
  for (int k = 0; k < 3; ++k)
    out[k] = hsl ? (as * x[k] + ab * cb[k] - as * ab * cb[k]) / ao
                 : (as * cs[k] + ab * cb[k] - as * ab * (cs[k] + cb[k] - x[k])) / ao;
}

// ---- Masks ----

double ownMaskValue(const PSDLayer& layer, int64_t row, int64_t col) {
  const PSDLayerMask* m = layer.mask.get();
  if (!m || m->disabled) return 1;
  // The default colour stands for every pixel outside the mask's rectangle, and also when the mask
  // has no channel or its data is not loaded. Inversion applies to it as well.
  uint8_t byte = m->defaultColor;
  if (row >= m->rect.top && row < m->rect.bottom && col >= m->rect.left && col < m->rect.right &&
      m->channel >= 0) {
    const std::vector<uint8_t>& data = layer.channels[size_t(m->channel)].data;
    const size_t i = size_t((row - m->rect.top) * m->rect.width() + (col - m->rect.left));
    if (i < data.size()) byte = data[i];
  }
  const double v = byte / 255.0;
  return m->invert ? 1 - v : v;
}

// The layer's mask value times those of its enclosing pass-through groups.
double maskProduct(const PSDLayer& layer, int64_t row, int64_t col) {
  double v = ownMaskValue(layer, row, col);
  // The walk ends at the first group that is not pass-through, because such a group is composited
  // from its own planes and applies its mask then.
  for (const PSDLayer* g = layer.parent; g && g->hasKey("pass"); g = g->parent)
    v *= ownMaskValue(*g, row, col);
  return v;
}

int loadChannels(PSDDocument& d, PSDLayer& layer) {
  for (PSDChannel& c : layer.channels)
    if (const int e = readPSDChannel(d, c)) return e;
  return kPSDOk;
}

void freeChannels(PSDLayer& layer) {
  for (PSDChannel& c : layer.channels) {
    // Swapping with an empty vector gives the memory back, which clear() need not do. Resetting
    // both flags lets readPSDChannel decode the channel from the file again.
    std::vector<uint8_t>().swap(c.data);
    c.loaded = false;
    c.eightBit = false;
  }
}

int loadLayer(PSDDocument& d, PSDLayer& layer) {
  if (const int e = loadChannels(d, layer)) return e;
  return layerToRGBA(d, layer);
}

size_t planeIndex(const PSDRect& r, int64_t row, int64_t col) {
  return size_t((row - r.top) * r.width() + (col - r.left));
}

// Clipped layers above `base` blend onto its colour; its alpha stays.
int applyClipping(PSDDocument& d, PSDLayer& base) {
  // Needs base.index to be the layer's position in d.layers, since the clipped layers are the
  // records that directly follow it.
  for (size_t i = size_t(base.index) + 1; i < d.layers.size(); ++i) {
    PSDLayer& clip = *d.layers[i];
    // Group and end-of-group records end the clipping group too: their planes belong to the
    // compositing of their group, which may be the very target of this layer.
    if (!clip.clipping || clip.sectionType != 0) break;
    // A hidden clipped layer is passed over but does not end the clipping group.
    if (!clip.visible) continue;
    if (const int e = loadLayer(d, clip)) return e;
    const BlendMode& mode = findMode(clip.blendKey);
    const double a = clip.opacity / 255.0;
    const int64_t top = std::max(base.rect.top, clip.rect.top),
                  bottom = std::min(base.rect.bottom, clip.rect.bottom);
    const int64_t left = std::max(base.rect.left, clip.rect.left),
                  right = std::min(base.rect.right, clip.rect.right);
    for (int64_t y = top; y < bottom; ++y)
      for (int64_t x = left; x < right; ++x) {
        const size_t bi = planeIndex(base.rect, y, x), ci = planeIndex(clip.rect, y, x);
        const double cb[3] = {base.planes[0][bi] / 255.0, base.planes[1][bi] / 255.0,
                              base.planes[2][bi] / 255.0};
        const double cs[3] = {clip.planes[0][ci] / 255.0, clip.planes[1][ci] / 255.0,
                              clip.planes[2][ci] / 255.0};
        // The base's mask weighs the colour mix here, yet its opacity does not. composeLayer
        // applies opacity once, when the finished base goes onto the target.
        const double ab = base.planes[3][bi] / 255.0 * ownMaskValue(base, y, x);
        const double as = clip.planes[3][ci] / 255.0 * a * ownMaskValue(clip, y, x);
        double out[3], ao;
        blendWith(mode, cb, ab, cs, as, out, ao);
        for (int k = 0; k < 3; ++k) base.planes[k][bi] = toByte(out[k]);
      }
    // The clipped layer is still a child of its group, so hiding it stops composeLayer from
    // drawing it a second time on its own.
    clip.visible = 0;
    clip.freePlanes();
    freeChannels(clip);
  }
  return kPSDOk;
}

}  // namespace

const char* const kPSDBlendKeys[24] = {"norm", "dark", "mul ", "idiv", "lbrn", "dkCl", "lite", "scrn",
                                       "div ", "lddg", "lgCl", "over", "sLit", "hLit", "vLit", "lLit",
                                       "pLit", "hMix", "diff", "smud", "hue ", "sat ", "colr", "lum "};

void blendPSDPixel(const char* key, const double cb[3], double ab, const double cs[3], double as,
                   double out[3], double& ao) {
  blendWith(findMode(key), cb, ab, cs, as, out, ao);
}

// Serves two callers' needs: a plain layer is loaded and freed here, while a group arrives from
// composeGroup with its planes already filled and is freed there. Opacity, masks and blend mode
// are then applied the same way to both.
int composeLayer(PSDDocument& d, PSDLayer& layer, PSDLayer& target) {
  if (!layer.visible) return kPSDOk;
  const bool normal = layer.sectionType == 0;
  if (normal) {
    if (const int e = loadLayer(d, layer)) return e;
    if (const int e = applyClipping(d, layer)) return e;
  }
  double a = layer.opacity / 255.0;
  const PSDRect& r = layer.rect;
  const size_t pixels = r.empty() ? 0 : size_t(r.width() * r.height());
  if (layer.planes[3].size() < pixels) return kPSDFormatError;
  if (layer.hasKey("diss")) {
    // A private generator: the pattern is the same on every load, whatever other threads draw.
    std::minstd_rand random(737893334u);
    const auto draw = [&]() { return double(random() % 1001) * 0.001; };
    for (int64_t y = r.top; y < r.bottom; ++y)
      for (int64_t x = r.left; x < r.right; ++x) {
        uint8_t& alpha = layer.planes[3][planeIndex(r, y, x)];
        const double m = ownMaskValue(layer, y, x);
        if (normal) {
          const double p = alpha / 255.0 * a * m;
          // Certain outcomes take no draw, so the sequence depends on the pixels before. Alpha 128
          // at half opacity gives p = 0.251, which survives draws from 0 to 0.250, about a quarter
          // of them.
          alpha = p == 0 ? 0 : p == 1 ? 255 : (p > draw() ? 255 : 0);
        } else {
          // A group's pixels are kept or dropped whole; those kept hold on to the alpha their
          // children produced.
          const double q = a * m;
          if (q == 0)
            alpha = 0;
          else if (q != 1 && q <= draw())
            alpha = 0;
        }
      }
    // Mask, opacity and dissolve are now part of the alpha plane. Dropping the mask, setting
    // "norm" and a = 1 keep them from being applied twice below.
    layer.mask.reset();
    layer.setKey("norm");
    a = 1;
  }
  // Pass-through groups are not composited themselves, so their opacity reaches the target through
  // each child.
  for (const PSDLayer* g = layer.parent; g && g->hasKey("pass"); g = g->parent) a *= g->opacity / 255.0;

  const BlendMode& mode = findMode(layer.blendKey);
  const PSDRect& t = target.rect;
  const int64_t top = std::max(r.top, t.top), bottom = std::min(r.bottom, t.bottom);
  const int64_t left = std::max(r.left, t.left), right = std::min(r.right, t.right);
  for (int64_t y = top; y < bottom; ++y)
    for (int64_t x = left; x < right; ++x) {
      const size_t si = planeIndex(r, y, x), ti = planeIndex(t, y, x);
      const double cs[3] = {layer.planes[0][si] / 255.0, layer.planes[1][si] / 255.0,
                            layer.planes[2][si] / 255.0};
      const double cb[3] = {target.planes[0][ti] / 255.0, target.planes[1][ti] / 255.0,
                            target.planes[2][ti] / 255.0};
      const double as = layer.planes[3][si] / 255.0 * a * maskProduct(layer, y, x);
      const double ab = target.planes[3][ti] / 255.0;
      double out[3], ao;
      blendWith(mode, cb, ab, cs, as, out, ao);
      for (int k = 0; k < 3; ++k) target.planes[k][ti] = toByte(out[k]);
      target.planes[3][ti] = toByte(ao);
    }
  if (normal) {
    layer.freePlanes();
    freeChannels(layer);
  }
  return kPSDOk;
}

int composeGroup(PSDDocument& d, PSDLayer& group, PSDLayer& target) {
  if (group.children.empty() || !group.visible || group.opacity == 0) return kPSDOk;
  // Loads the group's mask data, which the children's maskProduct reads, so it must stay loaded
  // until they are done.
  if (const int e = loadChannels(d, group)) return e;
  const auto children = [&](PSDLayer& into) {
    for (PSDLayer* child : group.children) {
      int e = kPSDOk;
      if (child->sectionType == 0) e = composeLayer(d, *child, into);
      if (child->sectionType == 1) e = composeGroup(d, *child, into);
      if (e) return e;
    }
    return int(kPSDOk);
  };
  int e = kPSDOk;
  // A pass-through group has its children blend straight with what is already in the target. Other
  // groups collect them on transparent planes first and are then drawn as if they were one layer.
  if (group.hasKey("pass")) {
    e = children(target);
  } else {
    // The group's planes never reach past the target: what lies outside it is dropped anyway.
    PSDRect r = group.bounds;
    r.top = std::max(r.top, target.rect.top);
    r.left = std::max(r.left, target.rect.left);
    r.bottom = std::min(r.bottom, target.rect.bottom);
    r.right = std::min(r.right, target.rect.right);
    // Rectangles that do not overlap can leave both sides negative, whose product would be a
    // positive pixel count.
    if (r.empty()) r = PSDRect{};
    group.rect = r;
    const size_t pixels = size_t(r.width() * r.height());
    for (auto& p : group.planes) p.assign(pixels, 0);
    e = children(group);
    if (!e) e = composeLayer(d, group, target);
  }
  group.freePlanes();
  freeChannels(group);
  return e;
}

void buildLayerTree(PSDDocument& d) {
  for (auto& l : d.layers) {
    l->parent = nullptr;
    l->children.clear();
  }
  std::vector<PSDLayer*> top;  // children of the document itself
  PSDLayer* current = nullptr;
  // Walks from the last record down, where a group's record comes before its members and its end
  // record after them. For the records end, A, B, group this collects B, A, end, and the final
  // reverse restores drawing order.
  for (size_t i = d.layers.size(); i-- > 0;) {
    PSDLayer* l = d.layers[i].get();
    l->parent = current;
    (current ? current->children : top).push_back(l);
    if (l->sectionType == 1) current = l;
    if (l->sectionType == 2 && current) current = current->parent;
  }
  for (auto& l : d.layers) std::reverse(l->children.begin(), l->children.end());
}

void groupBounds(PSDLayer& group) {
  PSDRect b;
  bool any = false;
  const auto add = [&](const PSDRect& r) {
    // An empty rectangle would otherwise pull the bounds towards its own corner.
    if (r.empty()) return;
    if (!any) {
      b = r;
      any = true;
      return;
    }
    b.top = std::min(b.top, r.top);
    b.left = std::min(b.left, r.left);
    b.bottom = std::max(b.bottom, r.bottom);
    b.right = std::max(b.right, r.right);
  };
  for (PSDLayer* child : group.children) {
    if (child->sectionType == 1) {
      // The recursion also fills in the nested group's bounds, which composeGroup needs later to
      // size its planes.
      groupBounds(*child);
      add(child->bounds);
    } else if (child->sectionType == 0) {
      add(child->rect);
    }
  }
  group.bounds = any ? b : PSDRect{};
}
