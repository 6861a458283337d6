// Derived rows of procedural, layering and colour-correction textures:
// swapped or clamped ranges, reciprocals, lookup tables and compacted layer
// lists, and the requirement bits of random per-object values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "zvdx/shading/node_callback_values.h"
#include "zvdx/shading/node_callbacks.h"

namespace zvdx {

namespace {

using namespace nodecb;

// Hue in degrees, from 0 up to but not including 360. The largest channel picks the sector and the
// other two the place in it: (1, 0, 0.5) gives -0.5 * 60 = -30, which wraps to 330.
float hueDegrees(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  // Grey has no hue, and leaving here also avoids dividing by a zero spread.
  if (mx == mn) return 0.0f;
  float h = r == mx ? (g - b) / d : g == mx ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  // Adding 360 to a tiny negative hue can round to exactly 360, so the upper end is folded back as
  // well.
  if (h >= 360) h -= 360;
  return h;
}

// base^exponent, or -1 where the power is not usable.
float guardedPower(float base, float exponent, bool checkBase) {
  if (!std::isfinite(exponent)) return -1.0f;
  // The base is tested only when it comes from a row; the callers with the fixed base 2 skip this.
  // With a non-negative base no real power is negative, so -1 cannot be mistaken for a result.
  if (checkBase && (!std::isfinite(base) || base < 0 || (base == 0 && exponent <= 0))) return -1.0f;
  return std::pow(base, exponent);
}

void prepareColorCorrection(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                            uint32_t*) {
  const float* tint = getV(n, "hue_tint");
  setF(n, "hue_tint_value", hueDegrees(tint[0], tint[1], tint[2]));
  // True as soon as one of the three settings is nonzero.
  setB(n, "have_hsl_correction",
       getF(n, "hue_shift") != 0 || getF(n, "saturation") != 0 || getF(n, "tint_strength") != 0);
  const float brightness = getF(n, "adv_brightness");
  const float* rgb = getV(n, "adv_rgb_brightness");
  float base = 0, baseRgb[3] = {0, 0, 0};
  // Turns brightness into factors according to the exposure mode. Mode 0 takes the numbers as they
  // are, mode 1 raises 2 to them (brightness 3 gives 8), mode 2 raises the printer lights value to
  // them, and any other mode leaves zeros.
  switch (getI(n, "adv_exposure_mode")) {
    case 0:
      base = brightness;
      std::copy(rgb, rgb + 3, baseRgb);
      break;
    case 1:
      base = guardedPower(2, brightness, false);
      for (int k = 0; k < 3; ++k) baseRgb[k] = guardedPower(2, rgb[k], false);
      break;
    case 2: {
      const float per = getF(n, "adv_printer_lights_per");
      base = guardedPower(per, brightness, true);
      for (int k = 0; k < 3; ++k) baseRgb[k] = guardedPower(per, rgb[k], true);
      break;
    }
    default:
      break;
  }
  setF(n, "precomputed_base", base);
  setV(n, "precomputed_base_rgb", baseRgb[0], baseRgb[1], baseRgb[2]);
  // Zero maps to zero, which keeps infinities out of the four inverse rows.
  const auto reciprocal = [](float x) { return x == 0 ? 0.0f : 1.0f / x; };
  setF(n, "inv_gamma", reciprocal(getF(n, "adv_contrast")));
  setF(n, "inv_pivot", reciprocal(getF(n, "adv_base")));
  const float* contrast = getV(n, "adv_rgb_contrast");
  setV(n, "inv_gamma_rgb", reciprocal(contrast[0]), reciprocal(contrast[1]), reciprocal(contrast[2]));
  const float* pivot = getV(n, "adv_rgb_base");
  setV(n, "inv_pivot_rgb", reciprocal(pivot[0]), reciprocal(pivot[1]), reciprocal(pivot[2]));
}

// Compacts the four parallel lists so that unconnected textures vanish and their mask, mode and
// opacity go with them. Textures A, none, C with masks a, b, none become A, C with masks a, white.
void prepareLayeredMax(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  const std::vector<ShadingTextureListElement> textures = elementList(n->param("textures"));
  const std::vector<ShadingTextureListElement> masks = elementList(n->param("masks"));
  const std::vector<int32_t> modes = intList(n->param("blend_modes"));
  const std::vector<float> opacities = floatList(n->param("opacities"));
  const int32_t T = int32_t(textures.size()), M = int32_t(masks.size()), B = int32_t(modes.size()),
                O = int32_t(opacities.size());
  // P counts the connected textures, Pm those among them whose index also lies within the mask
  // list.
  int32_t P = 0, Pm = 0;
  for (int32_t i = 0; i < T; ++i)
    if (textures[size_t(i)].connected) {
      ++P;
      if (i < M) ++Pm;
    }
  bool maskMissing = false, badOpacity = false;
  for (const ShadingTextureListElement& m : masks) maskMissing |= !m.connected;
  for (int32_t i = 0; i < std::min(M, O); ++i) {
    const float o = opacities[size_t(i)];
    // The negated range test makes a NaN opacity count as bad too.
    if (!(o >= 0 && o <= 1)) badOpacity = true;
  }
  // Lists already in order are left as they are, and no constant is added. Surplus modes or
  // opacities do not force a rebuild.
  if (P == T && Pm == M && B >= T && O >= T && !maskMissing && !badOpacity) return;
  std::vector<ShadingTextureListElement> newTextures, newMasks;
  std::vector<int32_t> newModes;
  std::vector<float> newOpacities;
  int32_t white = 0;
  bool haveWhite = false;
  for (int32_t m = 0; m < T; ++m) {
    if (!textures[size_t(m)].connected) continue;
    newTextures.push_back(textures[size_t(m)]);
    // Masks stay in step with textures only up to the end of the mask list, so the new mask list
    // may be shorter than the texture list.
    if (int32_t(newMasks.size()) < Pm && m < M) {
      ShadingTextureListElement mask = masks[size_t(m)];
      if (!mask.connected) {
        // The white constant is made on first need and shared by all the gaps, so one call adds at
        // most one.
        if (!haveWhite) {
          white = g->addAColorConstant(1, 1, 1, 1);
          haveWhite = true;
        }
        mask.input = white;
        mask.subGraph = nullptr;
        mask.connected = 0;
      }
      newMasks.push_back(mask);
    }
    // A layer past the end of its list gets mode 1 and full opacity.
    newModes.push_back(m < B ? modes[size_t(m)] : 1);
    float o = m < O ? opacities[size_t(m)] : 1.0f;
    // NaN has to be caught first: it fails both comparisons inside clamp and would come out
    // unchanged.
    o = std::isnan(o) ? 0.0f : std::clamp(o, 0.0f, 1.0f);
    newOpacities.push_back(o);
  }
  // The new lists were built from copies, so replacing the rows here cannot disturb their source.
  setElements(n->param("textures"), newTextures);
  setElements(n->param("masks"), newMasks);
  setInts(n->param("blend_modes"), newModes);
  setFloats(n->param("opacities"), newOpacities);
}

// Same compaction as prepareLayeredMax, for textures and modes alone. Textures X, none, Z with
// modes 3, 4 become X, Z with modes 3, 1, as Z has no mode of its own.
void prepareLayered(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  const std::vector<ShadingTextureListElement> textures = elementList(n->param("textures"));
  const std::vector<int32_t> modes = intList(n->param("blend_modes"));
  const bool allPresent = std::all_of(textures.begin(), textures.end(),
                                      [](const ShadingTextureListElement& e) { return e.connected; });
  // An empty texture list also leaves here, since all_of holds for no elements.
  if (allPresent && modes.size() >= textures.size()) return;
  std::vector<ShadingTextureListElement> kept;
  std::vector<int32_t> keptModes;
  for (size_t j = 0; j < textures.size(); ++j) {
    if (!textures[j].connected) continue;
    kept.push_back(textures[j]);
    keptModes.push_back(j < modes.size() ? modes[j] : 1);
  }
  setElements(n->param("textures"), kept);
  setInts(n->param("blend_modes"), keptModes);
}

// Swaps a reversed range in place, then the final noise size and smoothing.
void noiseRange(ShadingNodeInstance* n, const char* lowRow, const char* highRow) {
  // The locals are swapped along with the rows, so the smoothing below works on a width that is
  // not negative. Low 0.8 and high 0.2 with smooth 0.5 give 0.6 * 0.5 * 0.5 = 0.15.
  float low = getF(n, lowRow), high = getF(n, highRow);
  if (low > high) {
    std::swap(low, high);
    setF(n, lowRow, low);
    setF(n, highRow, high);
  }
  const float size = getF(n, "noise_size");
  // Size 0 yields 0 instead of a division by zero; size 4 yields 5.
  setF(n, "noise_size_final", size == 0 ? 0.0f : 20.0f / size);
  setF(n, "noise_smooth_final", (high - low) * 0.5f * getF(n, "noise_smooth"));
}

void prepareGradient(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  noiseRange(n, "noise_low", "noise_high");
}

void prepareSizeOne(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  // Only an exact zero is replaced; negative sizes stay as they are.
  if (getF(n, "size") == 0.0f) setF(n, "size", 1.0f);
}

void prepareStucco(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  // Zero becomes a very small size here, not 1 as in prepareSizeOne.
  if (getF(n, "size") == 0.0f) setF(n, "size", 0.0001f);
}

void prepareNoise(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  setF(n, "amplitude_ratio_final", getF(n, "amplitude_ratio") / getF(n, "persistence"));
  setF(n, "frequency_mult_final", getF(n, "frequency_mult") * getF(n, "frequency1"));
  setF(n, "amplitude_mult_final", getF(n, "amplitude_mult") * getF(n, "amplitude1"));
}

void prepareRock(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  // The floor comes before the doubling, so the result is at least 2e-9.
  setF(n, "grain_size_mod", std::max(1e-9f, getF(n, "grain_size")) * 2);
  float a = getF(n, "mix_ratio");
  if (a <= 0.3f)
    a = a / 0.3f * 0.4f;
  else if (a >= 0.7f)
    a = (a - 0.7f) * 0.4f / 0.3f + 0.6f;
  // Two straight pieces that meet at 0.55 for a = 0.5: a = 0.25 gives 0.275, and a = 1 gives 1.
  setF(n, "threshold", a < 0.5f ? a * 2 * 0.55f : (a - 0.5f) * 2 * 0.45f + 0.55f);
}

void prepareCellular(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  const float roughness = getF(n, "fractal_roughness");
  // Falls from 2 at roughness 0 to 1 at roughness 1; 0.5 gives 1.5.
  setF(n, "scale_step", (1 - roughness) * 2 + roughness);
  const float density = getF(n, "density");
  // The table holds cumulative Poisson probabilities for 0 to 10 events with this mean. Density 1
  // starts with about 0.368 and 0.736. The floor of 0.05 keeps the mean positive.
  const double lambda = density <= 0.05f ? 0.05 : double(density);
  std::vector<float> p(11);
  float sum = 0;
  double factorial = 1;
  // The factorial is carried along in double instead of being recomputed. The sum stops at 10, so
  // for large densities the last entry stays clearly below 1.
  for (int k = 0; k <= 10; ++k) {
    if (k > 0) factorial *= k;
    sum += float(std::pow(lambda, k) / (std::exp(lambda) * factorial));
    p[size_t(k)] = sum;
  }
  setFloats(n->param("probabilities"), p);
  const float size = getF(n, "size"), spread = getF(n, "spread");
  // Tiny, zero or negative values take a fixed large reciprocal instead of being divided by.
  setF(n, "size_rcp", size > 1e-9f ? 1.0f / size : 1e9f);
  setF(n, "spread_rcp", spread > 0 ? 1.0f / spread : 10.0f);
}

void prepareTiles(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  // Divisors that are tiny, zero or negative become 1, so the quotient is then the plain count.
  const auto divisor = [](float x) { return x <= 1e-6f ? 1.0f : x; };
  // int() of a huge or NaN quotient is undefined: clamp in float first.
  const auto count = [](float x) { return std::isnan(x) ? 0 : int32_t(std::clamp(x, -1e9f, 700.0f)); };
  const int32_t rows = std::min(count(getF(n, "vertical_count") / divisor(getF(n, "column_change"))), 700);
  const int32_t cols = std::min(
      count(getF(n, "horizontal_count") / divisor(getF(n, "row_change")) + getF(n, "line_shift")), 700);
  const int32_t holes = getI(n, "holes");
  const float randomShift = getF(n, "random_shift");
  const bool shifted = std::fabs(randomShift) > 1e-6f;
  std::vector<int32_t> bitmap;
  std::vector<float> shifts;
  if (holes > 0 || shifted) {
    // The loops below include both end indices, hence the + 1: 3 rows and 4 columns make 20 cells,
    // which fit one 32-bit word. Negative counts skip the loops but still get tables of at least
    // one entry.
    const int64_t cells = int64_t(std::max(rows, 0) + 1) * int64_t(std::max(cols, 0) + 1);
    if (holes > 0) bitmap.assign(size_t((cells + 31) / 32), 0);
    if (shifted) shifts.assign(size_t(std::max(rows, 0) + 1), 0.0f);
    // The sequence depends on the seed alone, so the same settings reproduce the same holes and
    // shifts.
    int64_t x = randomNext(getI(n, "random_seed"));
    for (int32_t j = 0; j <= rows; ++j) {
      for (int32_t k = 0; k <= cols; ++k) {
        // Drawn for every cell, used or not. Moving it inside the condition would make the line
        // shifts depend on the holes setting.
        x = randomNext(x);
        // Rows are cols bits apart though they have cols + 1 cells, so column 0 shares its bit
        // with the last column of the row before. With 4 columns, both are bit 4. Only row 0
        // therefore tests its column 0. Holes is a percentage: 25 marks a cell whose draw is below
        // 0.25.
        if ((k > 0 || j == 0) && holes > 0 && randomValue(x) * 100 < float(holes)) {
          const int64_t bit = int64_t(k) + int64_t(j) * cols;
          if (bit >= 0 && bit / 32 < int64_t(bitmap.size()))
            bitmap[size_t(bit / 32)] |= int32_t(1u << (bit % 32));
        }
      }
      // One further draw per row, also made when no shift is wanted.
      x = randomNext(x);
      if (shifted) shifts[size_t(j)] = randomValue(x) * randomShift;
    }
  }
  setI(n, "max_uindex", cols);
  setI(n, "max_vindex", rows);
  // A table that is switched off is written as empty, so that no earlier content remains.
  setInts(n->param("holesBitmap"), holes > 0 ? bitmap : std::vector<int32_t>());
  setFloats(n->param("randomLineShifts"), shifted ? shifts : std::vector<float>());

  // One tile pattern: what it imposes on the rows, with markers for the numbers it leaves to the
  // user.
  struct Preset {
    int8_t rowModify;  // -1 kept
    int32_t perRow;
    float rowChange;
    int8_t columnModify;
    int32_t perColumn;
    float columnChange;
    float lineShift;  // NaN kept
  };
  // NaN can mark a kept value because no preset needs it; it must be tested with isnan, as it
  // never compares equal.
  constexpr float kKept = std::numeric_limits<float>::quiet_NaN();
  constexpr Preset kPresets[] = {
      {0, -1, kKept, 0, -1, kKept, 0},     {1, 2, 0.5f, 1, 2, 1, kKept},       {1, 2, 0.5f, 1, 1, 1, 0},
      {0, -1, kKept, 0, -1, kKept, 0.25f}, {0, -1, kKept, 0, -1, kKept, 0.5f}, {1, 2, 0.5f, 1, 1, 0.5f, 0},
      {1, 2, 0.5f, 1, 1, 0.5f, 0.5f},
  };
  // Types 1 to 7 select a preset, and others leave the rows alone. Type 2 sets both counts to 2,
  // the row change to 0.5 and the column change to 1, and keeps the line shift. The counts above
  // were taken before this step, so moving it up would change the table sizes.
  const int32_t type = getI(n, "pattern_type");
  if (type >= 1 && type <= 7) {
    const Preset& p = kPresets[type - 1];
    setB(n, "row_modify", p.rowModify == 1);
    setB(n, "column_modify", p.columnModify == 1);
    if (p.perRow >= 0) setI(n, "per_row", p.perRow);
    if (!std::isnan(p.rowChange)) setF(n, "row_change", p.rowChange);
    if (p.perColumn >= 0) setI(n, "per_column", p.perColumn);
    if (!std::isnan(p.columnChange)) setF(n, "column_change", p.columnChange);
    if (!std::isnan(p.lineShift)) setF(n, "line_shift", p.lineShift);
  }
  const float hGap = getF(n, "horizontal_gap") * 0.01f;
  setF(n, "horizontal_gap_final", hGap);
  setF(n, "vertical_gap_final", getF(n, "vertical_gap") * 0.01f);
  setF(n, "edge_roughness_final", getF(n, "edge_roughness") * 0.001f);
  // Apart from rounding, the two reciprocals cancel: a count of 4 and a gap of 50 give 4.5.
  const float wide = 1.0f / (hGap + getF(n, "horizontal_count"));
  setF(n, "numwide", 1.0f / wide);
}

void prepareSmoke(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  // The cap is written back so that the row agrees with the number of vectors generated.
  const int32_t iterations = std::min(getI(n, "iterations"), 19);
  setI(n, "iterations", iterations);
  if (getF(n, "size") == 0.0f) setF(n, "size", 1.0f);
  // Below one iteration the one vector is never generated: it stays zero.
  std::vector<float> vel(size_t(std::max(iterations, 1)) * 3, 0.0f);
  // The fixed start gives every node the same vectors, and a higher iteration count only appends
  // to them.
  int64_t f = randomNext(1);
  for (int32_t i = 0; i < iterations; ++i) {
    // Three draws make one vector, stored in reverse: the first becomes z, the second y, the third
    // x. Each is stretched from 0..1 to -1..1. Another order would change the pattern.
    const int64_t g = randomNext(f), h = randomNext(g);
    f = randomNext(h);
    vel[size_t(i) * 3] = 2 * randomValue(f) - 1;
    vel[size_t(i) * 3 + 1] = 2 * randomValue(h) - 1;
    vel[size_t(i) * 3 + 2] = 2 * randomValue(g) - 1;
  }
  if (ShadingNodeParamValue* v = n->param("vel")) v->setTriples(vel.data(), int32_t(vel.size() / 3));
}

void prepareEdges(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t* flags) {
  *flags |= 0x20000000;
  // Bits are only ever added to the flags, so what was set before the call survives.
  if (!getB(n, "show_hidden_edges")) *flags |= 0x40000000;
}

// Gives the unconnected elements of both lists a black, zero-alpha constant, so that they add
// nothing to a sum. Connected elements are not touched.
void preparePlusMinusAverage(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                             uint32_t*) {
  int32_t zero = 0;
  bool haveZero = false;
  for (const char* row : {"input2D", "input3D"}) {
    ShadingNodeParamValue* v = n->param(row);
    // Only these two kinds are read as texture elements; a row of another kind must not be
    // accessed through that member.
    if (!v || (v->kind != kParamArrTexFloat && v->kind != kParamArrTexAColor)) continue;
    for (int32_t e = 0; e < v->count; ++e) {
      if (v->value.elements[e].connected) continue;
      // Created on first need and shared by both rows.
      if (!haveZero) {
        zero = g->addAColorConstant(0, 0, 0, 0);
        haveZero = true;
      }
      v->value.elements[e].input = zero;
    }
  }
}

void prepareOstrelColor(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                        uint32_t* flags) {
  const ShadingNodeParamValue* maps = n->param("maps_list");
  const std::vector<float> p = floatList(n->param("probabilities_list"));
  const size_t count = maps ? size_t(std::max(maps->count, 0)) : 0;
  // Both tables need one probability per map; if the lengths differ or there are no maps, the rows
  // stay as they were.
  if (count > 0 && p.size() == count) {
    std::vector<float> cdf(count);
    std::vector<int32_t> g(count);
    double total = 0;
    for (float x : p) total += x;
    double running = 0;
    for (size_t i = 0; i < count; ++i) {
      running += p[i];
      // If all the weights are zero the maps share evenly: four maps give 0.25, 0.5, 0.75, 1.
      cdf[i] =
          float(total) == 0.0f ? float(1.0 / double(count)) * float(i + 1) : float(running) / float(total);
    }
    // g[i] is the first map whose cumulative value reaches i / count, a starting point for
    // searching cdf. Weights 1, 3 give cdf 0.25, 1 and g 0, 1. The thresholds rise, so k never
    // steps back, and its bound keeps it on the last map.
    size_t k = 0;
    for (size_t i = 0; i < count; ++i) {
      while (k + 1 < count && cdf[k] < float(i) / float(count)) ++k;
      g[i] = int32_t(k);
    }
    setFloats(n->param("cdf"), cdf);
    setInts(n->param("g"), g);
  }
  // A reversed tint range is put in order.
  if (getF(n, "tint_min") > getF(n, "tint_max")) {
    const float low = getF(n, "tint_max");
    setF(n, "tint_max", getF(n, "tint_min"));
    setF(n, "tint_min", low);
  }
  *flags |= 0x8000000;
  if (getI(n, "map_id_mode") == 1 || (getI(n, "tint_override") != 0 && getF(n, "tint_variation") > 0))
    *flags |= 0x10000000;
}

void prepareMulti(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t* flags) {
  ShadingNodeParamValue* ids = n->param("ids_list");
  ShadingNodeParamValue* textures = n->param("textures_list");
  std::vector<int32_t> idList = intList(ids);
  std::vector<ShadingTextureListElement> elements = elementList(textures);
  // Surplus entries of the longer list have no partner and are dropped.
  const size_t count = std::min(idList.size(), elements.size());
  std::vector<std::pair<int32_t, ShadingTextureListElement>> pairs(count);
  for (size_t i = 0; i < count; ++i) pairs[i] = {idList[i], elements[i]};
  // Sorts by id with the textures attached. Being stable, it keeps equal ids in their given order.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  idList.resize(count);
  elements.resize(count);
  for (size_t i = 0; i < count; ++i) idList[i] = pairs[i].first, elements[i] = pairs[i].second;
  setInts(ids, idList);
  setElements(textures, elements);
  int32_t mode = getI(n, "mode");
  // Folds the single random modes into mode 12 plus one bit: mode 7 becomes bit 0x20. A node
  // already at mode 12 keeps its random_mode, so a second run changes nothing.
  if (mode >= 2 && mode <= 11) {
    setI(n, "random_mode", 1 << (mode - 2));
    mode = 12;
    setI(n, "mode", mode);
  }
  // Read only after the folding above, because the bit set there decides the flags. Mask 0x25D
  // covers the former modes 2, 4, 5, 6, 8 and 11.
  const int32_t random = getI(n, "random_mode");
  if (mode == 0 || (random & 0x20)) *flags |= 0x1000000;
  if (mode == 1 || (random & 0x25D)) *flags |= 0x2000000;
  if (random & 0x80) *flags |= 0x4000000;
}

// Expands integer weights into a flat list of texture indices, so that an even pick from the list
// follows the weights: 2, 0, 3 gives 0, 0, 2, 2, 2.
void prepareMultiX(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t* flags) {
  const ShadingNodeParamValue* textures = n->param("textures_list");
  const std::vector<int32_t> probs = intList(n->param("probs_list"));
  const size_t count = std::min(textures ? size_t(std::max(textures->count, 0)) : 0, probs.size());
  std::vector<int32_t> list;
  // A count taken from the file repeats an index: cap the whole list.
  for (size_t j = 0; j < count && int32_t(list.size()) < kShadingCallbackListLimit; ++j) {
    const int32_t room = kShadingCallbackListLimit - int32_t(list.size());
    // A negative weight counts as 0, and the last one to fit is cut to the room left.
    list.insert(list.end(), size_t(std::clamp(probs[j], 0, room)), int32_t(j));
  }
  setInts(n->param("texProbList"), list);
  const int32_t by = getI(n, "rnd_by");
  if (by == 0) *flags |= 0x1000000;
  if (by == 1) *flags |= 0x2000000;
  // Percentages become fractions, with gamma inverted: 30 gives 0.7 for gamma but 0.3 for hue and
  // saturation.
  setF(n, "occ_gamma_mod", 1 - getF(n, "occ_gamma") / 100);
  setF(n, "occ_hue_mod", getF(n, "occ_hue") / 100);
  setF(n, "occ_sat_mod", getF(n, "occ_sat") / 100);
}

struct Entry {
  const char* type;
  ShadingPrepareParams prepare;
};
constexpr Entry kEntries[] = {
    {"ColorCorrection", prepareColorCorrection},
    {"TexLayeredMax", prepareLayeredMax},
    {"TexLayered", prepareLayered},
    {"TexGradient", prepareGradient},
    {"TexSpeckle", prepareSizeOne},
    {"TexMarbleMax", prepareSizeOne},
    {"TexStucco", prepareStucco},
    {"TexNoise", prepareNoise},
    {"TexRock", prepareRock},
    {"TexCellular", prepareCellular},
    {"TexTiles", prepareTiles},
    {"TexSmoke", prepareSmoke},
    {"TexEdges", prepareEdges},
    {"TexPlusMinusAverage", preparePlusMinusAverage},
    {"TexOstrelColor", prepareOstrelColor},
    {"TexMulti", prepareMulti},
    {"TexMultiX", prepareMultiX},
};

}  // namespace

// Returns null for a null or unlisted name, which shadingNodeCallbacks takes as the cue to ask the
// curve lookup.
ShadingPrepareParams textureNodePrepareParams(const char* typeName) {
  for (const Entry& e : kEntries)
    if (typeName && std::strcmp(e.type, typeName) == 0) return e.prepare;
  return nullptr;
}

}  // namespace zvdx
