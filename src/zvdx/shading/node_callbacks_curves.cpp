// Derived rows of curves, ramps and tile patterns: a sampled Bezier curve,
// ramps sorted by position and the rows of a tile pattern parsed from its
// text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zvdx/shading/node_callback_values.h"
#include "zvdx/shading/node_callbacks.h"

namespace zvdx {

namespace {

using namespace nodecb;

// Points: x, y, in-tangent x, y, out-tangent x, y.
float bezierAt(const float* pts, int32_t n, const std::vector<int32_t>& types, float maxx, float x) {
  // Needs at least one point, and the points in ascending x. Positions within 1e-6 of either end,
  // or beyond it, take the end point's value, so the search below only sees positions inside the
  // curve.
  if (x < pts[0] + 1e-6f) return pts[1];
  if (x > maxx - 1e-6f) return pts[size_t(n - 1) * 6 + 1];
  // With two or more points, i becomes the right end of the segment holding x and stays within 1
  // and n - 1, so i - 1 is a valid left end.
  int32_t i = 1;
  while (i < n - 1 && !(x <= pts[size_t(i) * 6])) ++i;
  const float* p = pts + size_t(i - 1) * 6;
  const float* q = pts + size_t(i) * 6;
  const auto typeOf = [&](int32_t k) { return k < int32_t(types.size()) ? types[size_t(k)] : 0; };
  float c1[2] = {p[0], p[1]}, c2[2] = {q[0], q[1]};
  // Tangents are offsets from their point. A type of 0, or one missing from a short list, leaves
  // the control point on the curve point itself.
  if (typeOf(i - 1) != 0) c1[0] += p[4], c1[1] += p[5];
  if (typeOf(i) != 0) c2[0] += q[2], c2[1] += q[3];
  float a[2], w[2], v[2];
  // Rewrites the control points as the polynomial a*t^3 + w*t^2 + v*t + p, which gives p at 0 and
  // q at 1. From (0, 0) to (1, 1) with both types 0, v = 0, w = 3 and a = -2 on both axes, so x
  // equals y: a straight line.
  for (int k = 0; k < 2; ++k) {
    v[k] = 3 * (c1[k] - p[k]);
    w[k] = 3 * (c2[k] - c1[k]) - v[k];
    a[k] = q[k] - p[k] - v[k] - w[k];
  }
  const auto at = [&](int k, float t) { return t * t * t * a[k] + t * t * w[k] + t * v[k] + p[k]; };
  // The polynomial gives x for t, not the reverse, so t is found by halving, which relies on x
  // rising with t. About twenty halvings bring the interval below 1e-6; 64 is only an upper bound.
  float lo = 0, hi = 1, t = 0.5f;
  for (int steps = 0; steps < 64; ++steps) {
    t = (lo + hi) * 0.5f;
    if (x > at(0, t))
      lo = t;
    else
      hi = t;
    if (hi - lo < 1e-6f) break;
  }
  return at(1, t);
}

void prepareBezierCurve(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  const std::vector<float> pts = floatList(n->param("points"));
  const std::vector<int32_t> types = intList(n->param("types"));
  const int32_t count = int32_t(pts.size() / 6);
  float minx = 0, maxx = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float x = pts[size_t(i) * 6];
    minx = i == 0 ? x : std::min(minx, x);
    maxx = i == 0 ? x : std::max(maxx, x);
  }
  // These rows are written even for an empty curve, where all three are 0, as the function may
  // return before sampling.
  setI(n, "numPoints", count);
  setF(n, "minx", minx);
  setF(n, "maxx", maxx);
  const float range = maxx - minx;
  // The base count is three times num_bezier_points, multiplied by the range when that is above 1,
  // by at most 50. With 10 points, a range of 0.5 gives 30 samples, 4 gives 120 and 200 gives
  // 1500. A range of almost zero gives none.
  int64_t s = range < 1e-9f ? 0 : 3 * int64_t(getI(n, "num_bezier_points"));
  if (range > 1) s = int64_t(double(float(s) * std::min(range, 50.0f)));
  // The sample count comes from the file: keep it within what no scene needs.
  s = std::min<int64_t>(s, kShadingCallbackListLimit);
  if (s <= 0 || count == 0) return;
  std::vector<float> samples(static_cast<size_t>(s));
  for (int64_t i = 0; i < s; ++i) {
    // Dividing by s - 1 puts the first sample on minx and the last on maxx. A lone sample would
    // divide by zero, so it takes minx.
    const float x = s == 1 ? minx : float(i) / float(s - 1) * range + minx;
    samples[size_t(i)] = bezierAt(pts.data(), count, types, maxx, x);
  }
  setFloats(n->param("precomputed"), samples);
}

// A stable merge sort with a tolerant comparison: entries whose keys are
// closer than the tolerance keep their order.
template <class T, class Less>
void mergeSort(std::vector<T>& v, Less less) {
  // The tolerance breaks the strict weak order that the standard sorts demand: of 0, 0.8e-6 and
  // 1.6e-6 the neighbours tie but the ends do not. Here the indices are bounded by mid and hi,
  // whatever less answers.
  std::vector<T> tmp(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      const size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) tmp[k++] = less(v[b], v[a]) ? v[b++] : v[a++];
      while (a < mid) tmp[k++] = v[a++];
      while (b < hi) tmp[k++] = v[b++];
    }
    v.swap(tmp);
  }
}

// The ramps' selection sort; very long lists (which only a hostile file
// has) take the merge sort, which differs only in the order of near-equal
// keys.
template <class T>
void selectionSort(std::vector<T>& v) {
  constexpr size_t kSelectionLimit = 4096;
  if (v.size() > kSelectionLimit) {
    mergeSort(v, [](const T& a, const T& b) { return a.key < b.key - 1e-6f; });
    return;
  }
  // A swap moves the entry at h to the place of the minimum, past entries with equal keys, so ties
  // can change order: 2a, 2b, 1 becomes 1, 2b, 2a.
  for (size_t h = 0; h < v.size(); ++h) {
    size_t m = h;
    for (size_t j = h + 1; j < v.size(); ++j)
      if (v[j].key < v[m].key - 1e-6f) m = j;
    std::swap(v[h], v[m]);
  }
}

void prepareGradRamp(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  float low = getF(n, "noise_treshold_low"), high = getF(n, "noise_treshold_high");
  // The ordered pair is written back to the node, and high - low below cannot be negative.
  if (low > high) {
    std::swap(low, high);
    setF(n, "noise_treshold_low", low);
    setF(n, "noise_treshold_high", high);
  }
  const float size = getF(n, "noise_size");
  // A size of 4 gives 20 / 4 = 5; 0 maps to 0 to avoid the division. The smooth value is a share
  // of half the band: 0.2 to 0.8 with noise_smooth 0.5 gives 0.15.
  setF(n, "noise_size_final", size == 0 ? 0.0f : 20.0f / size);
  setF(n, "noise_smooth_final", (high - low) * 0.5f * getF(n, "noise_smooth"));
  const std::vector<float> positions = floatList(n->param("positions"));
  const std::vector<ShadingTextureListElement> colors = elementList(n->param("colors"));
  const std::vector<int32_t> interpolation = intList(n->param("interpolation"));
  const size_t count = std::min(positions.size(), colors.size());
  struct Entry {
    float key;
    ShadingTextureListElement color;
    int32_t interpolation;
  };
  std::vector<Entry> entries(count);
  // An interpolation list that is long enough is used entry by entry; a shorter one lends its
  // first value to all entries, and an empty one means 1. Four positions with the list 2, 0 thus
  // all get 2. The choice is made before sorting, so the value moves with its position.
  for (size_t i = 0; i < count; ++i)
    entries[i] = {positions[i], colors[i],
                  interpolation.size() >= count ? interpolation[i]
                  : interpolation.empty()       ? 1
                                                : interpolation[0]};
  mergeSort(entries, [](const Entry& a, const Entry& b) { return a.key < b.key - 1e-6f; });
  std::vector<float> sortedPositions(count);
  std::vector<ShadingTextureListElement> sortedColors(count);
  std::vector<int32_t> sortedInterpolation(count);
  for (size_t i = 0; i < count; ++i)
    sortedPositions[i] = entries[i].key, sortedColors[i] = entries[i].color,
    sortedInterpolation[i] = entries[i].interpolation;
  // The input rows are overwritten with lists cut to the common length, so equal indices belong
  // together.
  setFloats(n->param("positions"), sortedPositions);
  setElements(n->param("colors"), sortedColors);
  setInts(n->param("interpolation"), sortedInterpolation);
}

// The sort key of a texture-list position: its constant, when no node
// feeds it.
float positionKey(const ShadingGraph* g, const ShadingTextureListElement& e) {
  // References below zero name constants: -1 is constant 0 and -3 is constant 2, and the first
  // component is the key. An unconnected input or an index past the end gives 0.
  if (e.input < 0 && e.input != kShadingInputNotConnected && -1 - e.input < g->constants.count)
    return g->constants[-1 - e.input][0];
  return 0.0f;
}

void prepareRamp(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  const std::vector<ShadingTextureListElement> positions = elementList(n->param("positions"));
  const std::vector<ShadingTextureListElement> colors = elementList(n->param("colors"));
  const size_t count = std::min(positions.size(), colors.size());
  struct Entry {
    float key;
    ShadingTextureListElement position, color;
  };
  std::vector<Entry> entries(count);
  bool textured = false;
  for (size_t i = 0; i < count; ++i) {
    entries[i] = {positionKey(g, positions[i]), positions[i], colors[i]};
    if (positions[i].input >= 0 && positions[i].input != kShadingInputNotConnected) textured = true;
  }
  // A position fed by a node has no fixed value to sort by, so one such position keeps the whole
  // list in its given order, as does type 7. The lists are still cut to the common length below.
  if (getI(n, "type") != 7 && !textured) selectionSort(entries);
  std::vector<ShadingTextureListElement> p(count), c(count);
  for (size_t i = 0; i < count; ++i) p[i] = entries[i].position, c[i] = entries[i].color;
  setElements(n->param("positions"), p);
  setElements(n->param("colors"), c);
  setB(n, "has_textured_positions", textured);
  setF(n, "noise_amount_mod", getF(n, "noise_amount") * 2);
  setF(n, "noise_frequency_mod", getF(n, "noise_frequency") * 15);
  setF(n, "hue_noise_amount_mod", getF(n, "hue_noise_amount") * 2 * 360);
  setF(n, "hue_noise_frequency_mod", getF(n, "hue_noise_frequency") * 15);
  setF(n, "saturation_noise_amount_mod", getF(n, "saturation_noise_amount") * 2);
  setF(n, "saturation_noise_frequency_mod", getF(n, "saturation_noise_frequency") * 15);
  setF(n, "value_noise_amount_mod", getF(n, "value_noise_amount") * 2);
  setF(n, "value_noise_frequency_mod", getF(n, "value_noise_frequency") * 15);
  // Reads back the rows written just above, so it has to follow them. The frequencies play no
  // part: without an amount the flag stays off.
  setB(n, "do_hsv_noise",
       getF(n, "hue_noise_amount_mod") != 0 || getF(n, "saturation_noise_amount_mod") != 0 ||
           getF(n, "value_noise_amount_mod") != 0);
}

void prepareRemap(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  struct Curve {
    const char* positions;
    const char* values;
    const char* types;
  };
  constexpr Curve kCurves[] = {
      {"float_positions", "float_values", "float_types"},
      {"color_positions", "color_colors", "color_types"},
      {"red_positions", "red_values", "red_types"},
      {"green_positions", "green_values", "green_types"},
      {"blue_positions", "blue_values", "blue_types"},
      {"hue_positions", "hue_values", "hue_types"},
      {"saturation_positions", "saturation_values", "saturation_types"},
      {"value_positions", "value_values", "value_types"},
  };
  struct Entry {
    float key;
    ShadingTextureListElement position, value;
    int32_t type;
  };
  bool textured = false;
  for (const Curve& curve : kCurves) {
    const std::vector<ShadingTextureListElement> positions = elementList(n->param(curve.positions));
    const std::vector<ShadingTextureListElement> values = elementList(n->param(curve.values));
    const std::vector<int32_t> types = intList(n->param(curve.types));
    // A curve is cut to the shortest of its three lists. A missing or wrongly typed list counts as
    // empty, which empties the curve's other lists too.
    const size_t count = std::min({positions.size(), values.size(), types.size()});
    std::vector<Entry> entries(count);
    for (size_t i = 0; i < count; ++i) {
      entries[i] = {positionKey(g, positions[i]), positions[i], values[i], types[i]};
      if (positions[i].input >= 0 && positions[i].input != kShadingInputNotConnected) textured = true;
    }
    if (!textured) selectionSort(entries);
    std::vector<ShadingTextureListElement> p(count), v(count);
    std::vector<int32_t> t(count);
    for (size_t i = 0; i < count; ++i)
      p[i] = entries[i].position, v[i] = entries[i].value, t[i] = entries[i].type;
    setElements(n->param(curve.positions), p);
    setElements(n->param(curve.values), v);
    setInts(n->param(curve.types), t);
  }
  setB(n, "has_textured_positions", textured);
}

// Entry k serves tile_style k + 2, so the order is fixed, and a longer table needs a wider style
// range in prepareTenvorTile. Between slashes stand a row's offset, its height and then its tile
// widths.
constexpr const char* kTilePresets[] = {
    "0, 1, 1",
    "0, 1, 1 / 0.5, 1, 1",
    ".25, 1, 1, .5 / -.5, 1, 1 / -.5, 1, 1 / -.5, 1, 1 / -.5, 1, 1",
    ".25, 1, .5 / -.5, 1, 1 / -.5, 1, 1 / -.5, 1, 1 / -.5, 1, 1",
    "0, 1, 1, .5 / .75, 1, 1, .5",
    "0, 1, 1, 1, .5 / 1.25, 1, 1, 1, .5",
    "0, 1, 1, 1, 1, .5 / 1.75, 1, 1, 1, 1, .5",
    ".25, 1, .5 / 0, 1, 1",
    "0,1,1 / -.25,1,.5 / -.25,1,1 / -.25,1,.5",
    "0,1,.5 / -.25,1,.5 / -.25,1,1 / -.25,1,1",
};

struct TileRow {
  float offset = 0;
  float height = 0;
  std::vector<float> widths;
};

std::vector<std::string> splitPieces(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  // The extra separator flushes the last piece. Empty pieces are dropped, but a piece made of
  // spaces is kept.
  for (char c : text + separator) {
    if (c != separator) {
      piece += c;
      continue;
    }
    if (!piece.empty()) pieces.push_back(piece);
    piece.clear();
  }
  return pieces;
}

std::vector<TileRow> parseTilePattern(const std::string& text) {
  std::vector<TileRow> rows;
  for (const std::string& rowText : splitPieces(text, '/')) {
    const std::vector<std::string> tokens = splitPieces(rowText, ',');
    // A row needs an offset, a height and at least one width. A shorter one ends the pattern: rows
    // before it stand, rows after it are ignored.
    if (tokens.size() < 3) break;
    std::vector<float> numbers;
    for (const std::string& token : tokens) {
      std::istringstream in(token);
      float x = 0;
      in >> x;
      numbers.push_back(x);
    }
    TileRow row;
    row.offset = numbers[0];
    row.height = numbers[1];
    row.widths.assign(numbers.begin() + 2, numbers.end());
    rows.push_back(std::move(row));
  }
  return rows;
}

void prepareTenvorTile(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  // The cap of 0.5 limits the largest tile to twice its nominal size. A tile_height2 of 50 gives
  // 0.25 and, outside style 1, a tileMaxHeight of 1.5 times tile_height.
  const float tileHeightVar = std::min(0.5f, getF(n, "tile_height2") / 200);
  const float tileWidthVar = std::min(0.5f, getF(n, "tile_width2") / 200);
  setF(n, "tileHeightVar", tileHeightVar);
  setF(n, "tileWidthVar", tileWidthVar);
  setF(n, "edgeHeightVar", std::min(1.0f, getF(n, "edge_height2") / 100));
  setF(n, "edgeWidthVar", std::min(1.0f, getF(n, "edge_width2") / 100));
  setF(n, "randRotRad", getF(n, "rand_rot") * 0.017453292f);
  const int32_t style = getI(n, "tile_style");
  if (style == 1) {
    setF(n, "tileMaxHeight", getF(n, "tile_width") * 0.5f);
    setF(n, "tileMaxWidth", getF(n, "tile_width"));
  } else {
    setF(n, "tileMaxHeight", (2 * tileHeightVar + 1) * getF(n, "tile_height"));
    setF(n, "tileMaxWidth", (2 * tileWidthVar + 1) * getF(n, "tile_width"));
  }
  // Style 0 uses the node's own text; style 1 and styles above 11 leave it empty, which gives no
  // rows.
  std::string text;
  if (style == 0 && n->text.ptr()) text = n->text.ptr();
  if (style >= 2 && style <= 11) text = kTilePresets[style - 2];
  const std::vector<TileRow> rows = parseTilePattern(text);
  const int32_t R = int32_t(rows.size());
  std::vector<float> offsets{0}, totals{0}, tiles;
  // Entry 0 of these lists describes the pattern as a whole: its parts are the rows, whose heights
  // come first in tiles, at 0 to R - 1. Without rows the pair is 0, -1, an empty range.
  std::vector<int32_t> firstLast{0, R - 1};
  float totalHeight = 0;
  for (const TileRow& row : rows) {
    totalHeight += row.height;
    tiles.push_back(row.height);
  }
  totals[0] = totalHeight;
  // Widths follow after all heights, so the indices come from the size of tiles before and after
  // the insert. The pattern 0, 1, 1 / 0.5, 1, 1 gives offsets 0, 0, 0.5, totals 2, 1, 1, index
  // pairs 0-1, 2-2, 3-3 and tiles 1, 1, 1, 1.
  for (const TileRow& row : rows) {
    offsets.push_back(row.offset);
    float sum = 0;
    for (float w : row.widths) sum += w;
    totals.push_back(sum);
    firstLast.push_back(int32_t(tiles.size()));
    tiles.insert(tiles.end(), row.widths.begin(), row.widths.end());
    firstLast.push_back(int32_t(tiles.size()) - 1);
  }
  setFloats(n->param("rows_offset"), offsets);
  setFloats(n->param("rows_totalWidth"), totals);
  setInts(n->param("rows_firstAndLastTileIdx"), firstLast);
  setFloats(n->param("rows_tiles"), tiles);
  // From here on the values depend on neither the style nor the rows.
  setI(n, "pat_herring_dir", 0x936C);
  const std::vector<float> xy = {1, 0.5f, 1,    0.5f, 2.5f, 1,    3.5f, 0,    0,    1.5f, 1.5f,
                                 2, 2.5f, 1,    4,    1.5f, 0.5f, 3,    1.5f, 2,    3,    2.5f,
                                 3, 2.5f, 0.5f, 3,    2,    3.5f, 2,    3.5f, 3.5f, 4};
  setFloats(n->param("pat_herring_xy"), xy);
  setInts(n->param("pat_herring_id"), {1, 1, 1, 0, 0, 2, 1, 4, 3, 2, 3, 3, 3, 2, 2, 4});
}

struct Entry {
  const char* type;
  ShadingPrepareParams prepare;
};
constexpr Entry kEntries[] = {
    {"TexBezierCurve", prepareBezierCurve},
    {"TexGradRamp", prepareGradRamp},
    {"TexRamp", prepareRamp},
    {"TexRemap", prepareRemap},
    {"TexTenvorTile", prepareTenvorTile},
};

}  // namespace

// A null or unlisted name gives null; a new callback is found only once kEntries holds its exact
// type name.
ShadingPrepareParams curveNodePrepareParams(const char* typeName) {
  for (const Entry& e : kEntries)
    if (typeName && std::strcmp(e.type, typeName) == 0) return e.prepare;
  return nullptr;
}

}  // namespace zvdx
