// Derived rows of the coordinate generators, the placement types and the
// two wrappers: fast-path flags, inverse matrices, the smallest UV scale,
// step sizes, the jitter table and the skip flag of the output adjustments.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "utils/core/matrix.h"
#include "zvdx/shading/node_callback_values.h"
#include "zvdx/shading/node_callbacks.h"

namespace zvdx {

namespace {

using namespace nodecb;

// Twelve floats: three columns, then the offset.
struct Affine {
  // The default is the identity with a zero offset. affineOf relies on it: a missing row, or a
  // nine-float matrix that brings no offset, keeps these values where nothing is copied over them.
  float f[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

Affine affineOf(ShadingNodeInstance* n, const char* row) {
  Affine a;
  const ShadingNodeParamValue* v = n->param(row);
  if (v && (v->kind == kParamMatrix || v->kind == kParamTransform))
    std::memcpy(a.f, v->value.matrix, (v->kind == kParamMatrix ? 9 : 12) * sizeof(float));
  return a;
}

// Column c, row r of the matrix part.
float& at(Affine& a, int c, int r) { return a.f[c * 3 + r]; }
float at(const Affine& a, int c, int r) { return a.f[c * 3 + r]; }

// The inverse by cofactors in double precision; all zeros when the
// determinant is exactly 0.
Affine inverse(const Affine& a) {
  double m[3][3];  // m[r][c]
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = at(a, c, r);
  double inv[3][3];
  Affine out;
  if (ZUtils::invert3x3(m, inv) == 0.0) {
    // Zeros replace the identity that out starts with, so a singular input yields zero columns and
    // a zero offset. safeNormalise and smallestColumn both accept such columns.
    std::fill(std::begin(out.f), std::end(out.f), 0.0f);
    return out;
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at(out, c, r) = float(inv[r][c]);
  // The inverse offset is minus the inverted matrix times the old offset. A scale of 2 with offset
  // 4 maps p to 2p + 4, and the inverse maps q to 0.5q - 2.
  for (int r = 0; r < 3; ++r) {
    double s = 0;
    for (int c = 0; c < 3; ++c) s += double(at(out, c, r)) * double(a.f[9 + c]);
    out.f[9 + r] = float(-s);
  }
  return out;
}

// a after b: matrix A·B, offset A·oB + oA.
Affine compose(const Affine& a, const Affine& b) {
  Affine out;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) {
      // Column 3 stands for the offset: it passes through a's matrix like the others, then gains
      // a's own offset. If a scales by 2 and shifts by 1 and b shifts by 3, the result shifts by 2
      // * 3 + 1 = 7.
      float s = c == 3 ? a.f[9 + r] : 0.0f;
      for (int k = 0; k < 3; ++k) s += at(a, k, r) * (c == 3 ? b.f[9 + k] : at(b, c, k));
      out.f[c * 3 + r] = s;
    }
  return out;
}

float columnLength(const float* c) { return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]); }

void safeNormalise(float* v) {
  const float length = columnLength(v);
  const float largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
  // A zero vector fails this test (0 > 0) and stays as it is, which avoids a division by zero. The
  // same holds where the squares underflow to a zero length.
  if (length * 1e18f > largest) {
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
  }
}

bool isIdentityAffine(const Affine& a) {
  const Affine id;
  for (int k = 0; k < 12; ++k)
    if (a.f[k] != id.f[k]) return false;
  return true;
}

// Valid column counts are 1 to 3; a fourth would measure the offset as if it were an axis.
float smallestColumn(const Affine& a, int columns) {
  float m = columnLength(a.f);
  for (int c = 1; c < columns; ++c) m = std::min(m, columnLength(a.f + c * 3));
  return m;
}

void prepareUVWGenChannel(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  const Affine u = affineOf(n, "uvw_transform");
  const Affine t = affineOf(n, "tex_transform");
  const float* f = u.f;
  // True only if the transform scales and shifts u and v and leaves w alone. The numbers left free
  // are f[0], f[4], f[9] and f[10], which the next two rows carry. Those rows are written even if
  // the flag is false, when they do not describe the whole transform.
  setB(n, "fast_uvw_transform",
       f[1] == 0 && f[2] == 0 && f[3] == 0 && f[5] == 0 && f[6] == 0 && f[7] == 0 && f[11] == 0 && f[8] == 1);
  setV(n, "fast_uvw_mult", f[0], f[4], 0);
  setV(n, "fast_uvw_offs", f[9], f[10], 0);
  const float* coverage = getV(n, "coverage");
  setB(n, "fast_mode",
       getI(n, "wrap_u") == 1 && getI(n, "wrap_v") == 1 && getI(n, "wrap_w") == 0 && getI(n, "crop_u") == 0 &&
           getI(n, "crop_v") == 0 && getI(n, "crop_w") == 0 && getI(n, "wrap_mode") == 1 &&
           coverage[0] == 1 && coverage[1] == 1 && coverage[2] == 1 && isIdentityAffine(t));
  // The order matters: uvw_transform acts first, tex_transform on its result. Normalising the
  // inverse leaves only the directions of its columns.
  Affine inv = inverse(compose(t, u));
  for (int c = 0; c < 3; ++c) safeNormalise(inv.f + c * 3);
  setMatrix(n, "invMatrix", inv.f);
  // Coverage divides the output components, so it works on the rows of the matrix: a first
  // coverage of 0.5 doubles the first component of each column. This comes before tex_transform is
  // applied.
  Affine scaled = u;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at(scaled, c, r) = at(u, c, r) / coverage[r];
  scaled.f[9] = scaled.f[10] = scaled.f[11] = 0;
  Affine tm = t;
  tm.f[9] = tm.f[10] = tm.f[11] = 0;
  setF(n, "minUVScale", smallestColumn(compose(tm, scaled), 2));
}

void prepareUVWGenObject(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  const Affine u = affineOf(n, "uvw_transform");
  setB(n, "apply_uvw_tm", !isIdentityAffine(u));
  setF(n, "minUVScale", smallestColumn(u, 3));
}

void prepareUVWGenSelect(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  setF(n, "minUVScale", smallestColumn(affineOf(n, "uvw_transform"), 3));
}

void prepareRandomizer(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                       uint32_t* flags) {
  struct Step {
    const char* steps;
    const char* size;
    const char* inv;
    float range;
  };
  constexpr Step kSteps[] = {
      {"variance_u_steps", "variance_u_step_size", "variance_u_step_size_inv", 1},
      {"variance_v_steps", "variance_v_step_size", "variance_v_step_size_inv", 1},
      {"variance_rot_steps", "variance_rot_step_size", "variance_rot_step_size_inv", 360},
      {"variance_uscale_steps", "variance_uscale_step_size", "variance_uscale_step_size_inv", 100},
      {"variance_vscale_steps", "variance_vscale_step_size", "variance_vscale_step_size_inv", 100},
  };
  // A step size is the full range divided by the number of steps: 4 rotation steps give 360 / 4 =
  // 90 and an inverse of 1 / 90. Without a positive count the size becomes 0 and the inverse row
  // keeps the value it had.
  for (const Step& s : kSteps) {
    const float steps = getF(n, s.steps);
    if (steps > 0) {
      const float size = s.range / steps;
      setF(n, s.size, size);
      setF(n, s.inv, 1.0f / size);
    } else {
      setF(n, s.size, 0.0f);
    }
  }
  if (getF(n, "tile_blend") > 0) setF(n, "tile_blend_inv", 1.0f / getF(n, "tile_blend"));
  const int32_t mode = getI(n, "mode");
  // The mode is a bit mask, so several flags can be raised at once: 0x81 sets the first and the
  // third. Bits 2 to 6 share one flag and bit 1 raises none. Flags already set survive.
  if (mode & 0x1) *flags |= 0x1000000;
  if (mode & 0x7c) *flags |= 0x2000000;
  if (mode & 0x80) *flags |= 0x4000000;
}

void prepareUVWGenTenvor(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                         uint32_t* flags) {
  constexpr float kRad = 0.017453292f;
  // These rows must be written before the reads below, which take the radians back from the node.
  for (const char* axis : {"x", "y", "z", "x2", "y2", "z2"}) {
    const std::string degrees = std::string("angle_") + axis;
    setF(n, (degrees + "_rad").c_str(), getF(n, degrees.c_str()) * kRad);
  }
  const float ax = getF(n, "angle_x_rad"), ay = getF(n, "angle_y_rad"), az = getF(n, "angle_z_rad");
  const float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay), sz = std::sin(az),
              cz = std::cos(az);
  // Rotates about x first, then y, then z, for column vectors; r is indexed row first.
  const float r[3][3] = {{cy * cz, cz * sy * sx - cx * sz, cz * sy * cx + sx * sz},
                         {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                         {-sy, cy * sx, cy * cx}};
  const float o[3] = {getF(n, "offset_x"), getF(n, "offset_y"), getF(n, "offset_z")};
  setV(n, "novariance_offs", r[0][0] * o[0] + r[0][1] * o[1] + r[0][2] * o[2],
       r[1][0] * o[0] + r[1][1] * o[1] + r[1][2] * o[2], r[2][0] * o[0] + r[2][1] * o[1] + r[2][2] * o[2]);
  const float size[3] = {getF(n, "size_x"), getF(n, "size_y"), getF(n, "size_z")};
  // Row c of r, divided by the size on axis c, becomes column c of the stored matrix. That is the
  // transposed rotation, which is its inverse, with the columns scaled by 1 / size.
  float m[9];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) m[c * 3 + k] = r[c][k] / size[c];
  setMatrix(n, "novariance_m", m);
  bool variance = false;
  for (const char* row : {"offset_x2", "offset_y2", "offset_z2", "size_x2", "size_y2", "size_z2",
                          "angle_x2_rad", "angle_y2_rad", "angle_z2_rad"})
    if (getF(n, row) > 1e-4f) variance = true;
  setB(n, "variance", variance);
  if (variance) {
    if (getI(n, "rand_mat") != 0) *flags |= 0x1000000;
    if (getI(n, "rand_obj") != 0 || getI(n, "rand_par") != 0) *flags |= 0x2000000;
  }
  // The scale has to be taken before the columns are normalised, which makes their lengths 1. The
  // rows of r have unit length, so sizes 2 and 4 for x and y give min(1/2, 1/4) = 0.25.
  setF(n, "minUVScale", std::min(columnLength(m), columnLength(m + 3)));
  for (int c = 0; c < 3; ++c) safeNormalise(m + c * 3);
  setMatrix(n, "invMatrix", m);
}

void prepareMayaPlace2d(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  bool any = false;
  for (const char* row : {"coverage_u_tex", "coverage_v_tex", "translate_frame_u_tex",
                          "translate_frame_v_tex", "rotate_frame_tex", "repeat_u_tex", "repeat_v_tex",
                          "offset_u_tex", "offset_v_tex", "rotate_uv_tex", "noise_u_tex", "noise_v_tex"}) {
    const ShadingNodeParamValue* v = n->param(row);
    if (v && v->present) any = true;
  }
  setB(n, "no_textures", !any);
  const float sf = std::sin(getF(n, "rotate_frame")), cf = std::cos(getF(n, "rotate_frame"));
  const float su = std::sin(getF(n, "rotate_uv")), cu = std::cos(getF(n, "rotate_uv"));
  setF(n, "sin_rotate_frame", sf);
  setF(n, "cos_rotate_frame", cf);
  setF(n, "sin_rotate_uv", su);
  setF(n, "cos_rotate_uv", cu);
  // Only the sign of the repeats enters, as a mirror, and 0 counts as positive. The matrix is
  // frame rotation times mirror times UV rotation, so its columns have unit length. With both
  // angles 0 and repeat_u = -3 the diagonal is -1, 1, 1.
  const float pu = getF(n, "repeat_u") < 0 ? -1.0f : 1.0f, pv = getF(n, "repeat_v") < 0 ? -1.0f : 1.0f;
  const float m[9] = {cf * pu * cu - sf * pv * su,
                      -sf * pu * cu - cf * pv * su,
                      0,
                      sf * pv * cu + cf * pu * su,
                      cf * pv * cu - sf * pu * su,
                      0,
                      0,
                      0,
                      1};
  setMatrix(n, "invMatrix", m);
}

void prepareTriPlanar(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                      uint32_t* flags) {
  ShadingNodeParamValue* x = n->param("texture_x");
  if (x) {
    // In mode 0 the y and z rows take over the subgraph of x even if they have their own; in other
    // modes only rows without one do. The present mark follows, so it is cleared when x has no
    // subgraph.
    const bool shareAll = getI(n, "texture_mode") == 0;
    for (const char* row : {"texture_y", "texture_z"}) {
      ShadingNodeParamValue* v = n->param(row);
      if (!v || (!shareAll && v->value.tex.subGraph)) continue;
      v->value.tex.subGraph = x->value.tex.subGraph;
      v->present = x->value.tex.subGraph ? 1 : 0;
    }
  }
  setB(n, "hasRandomElements",
       getB(n, "random_texture_offset") || getB(n, "random_texture_rotation") || getB(n, "random_axis") ||
           getB(n, "random_frame_rotation"));
  const float* rotation = getV(n, "texture_rotation");
  constexpr float kRad = 0.017453292f;
  setV(n, "texture_rotation_rad", rotation[0] * kRad, rotation[1] * kRad, rotation[2] * kRad);
  const ShadingNodeParamValue* ref = n->param("node_ref_transform");
  // An absent reference counts as the identity, with a smallest scale of 1. A present one with
  // uniform scale 4 gives 0.25, a singular one 0.
  const Affine inv = ref && ref->present ? inverse(affineOf(n, "node_ref_transform")) : Affine();
  setMatrix(n, "node_ref_transform_inv", inv.f);
  setF(n, "nodeRefTmInv_minUVScale", smallestColumn(inv, 3));
  const int32_t mode = getI(n, "random_mode");
  if (mode == 0) *flags |= 0x1000000;
  if ((mode >= 1 && mode <= 5) || mode == 7) *flags |= 0x2000000;
  if (mode == 6) *flags |= 0x4000000;
}

void prepareFalloff(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  const float* d = getV(n, "explicit_dir");
  float v[3] = {d[0], d[1], d[2]};
  safeNormalise(v);
  setV(n, "explicit_dir_norm", v[0], v[1], v[2]);
}

void prepareMappedTexture(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t, uint32_t*) {
  ShadingNodeParamValue* cache = n->param("jitter_cache");
  if (!cache) return;
  const float jitter = getF(n, "jitter");
  // Clearing the list matters, because a table from an earlier run would otherwise stay in the
  // row.
  if (getI(n, "placement_type") != 2 || jitter == 0.0f) {
    cache->setWords(nullptr, 0);
    return;
  }
  // What w and h leave of 1 limits the shift: w = 0.75 with jitter 1 gives ku = 0.25, so the u
  // shifts run from 0 to about 0.25.
  const float ku = (1 - getF(n, "w")) * jitter, kv = (1 - getF(n, "h")) * jitter;
  // Both are computed in float and then widened. The large factors below magnify the smallest
  // difference, so double versions could give other seeds and another table.
  const double ca = double(std::cos(-0.40142572f)), sa = double(std::sin(-0.40142572f));
  float table[128];
  int k = 0;
  // Sixty-four cells with two floats each fill the 128 entries, row by row: cell (r, c) starts at
  // ((r + 4) * 8 + c + 4) * 2, so cell (0, 0) starts at 72.
  for (int r = -4; r <= 3; ++r)
    for (int c = -4; c <= 3; ++c) {
      double t = std::fmod(r * ca - c * sa, 1.0);
      if (t < 0) t += 1.0;
      const double s = std::sin(t * 227.0 * 3.1415927410125732) * 16777215.0;
      // The product stays within 16777215 of zero, so the cast fits; the mask keeps the low 24
      // bits and turns -1 into 0xFFFFFF.
      const int32_t seed = int32_t(std::floor(s)) & 0xFFFFFF;
      const int64_t y = randomNext(randomNext(seed));
      table[k++] = randomValue(y) * ku;
      table[k++] = randomValue(randomNext(y)) * kv;
    }
  cache->setWords(table, 128);
}

void prepareCommonTexture(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t output,
                          uint32_t*) {
  const auto unconnectedIs = [&](const char* row, std::initializer_list<float> c) {
    const ShadingNodeParamValue* v = n->param(row);
    if (!v || !v->isUnconnected()) return false;
    const float* k = texConstant(g, v);
    if (!k) return false;
    int i = 0;
    for (float x : c)
      if (k[i++] != x) return false;
    return true;
  };
  const bool colorNeutral = !getB(n, "invert") && unconnectedIs("color_mult", {1, 1, 1}) &&
                            unconnectedIs("color_offset", {0, 0, 0});
  const bool alphaNeutral = getI(n, "alpha_from_intensity") == 0 &&
                            !(getB(n, "invert") && getB(n, "invert_alpha")) &&
                            unconnectedIs("alpha_mult", {1}) && unconnectedIs("alpha_offset", {0});
  // Both halves must be neutral unless the output needs just one: 4 asks only about color, 2 and 3
  // only about alpha. With a tinted color_mult and neutral alpha, output 2 skips while outputs 0
  // and 4 do not.
  bool skip = colorNeutral && alphaNeutral;
  if (output == 4) skip = colorNeutral;
  if (output == 2 || output == 3) skip = alphaNeutral;
  setB(n, "skip_modifications", skip);
}

struct Entry {
  const char* type;
  ShadingPrepareParams prepare;
};
constexpr Entry kEntries[] = {
    {"UVWGenChannel", prepareUVWGenChannel}, {"UVWGenObject", prepareUVWGenObject},
    {"UVWGenSelect", prepareUVWGenSelect},   {"UVWGenRandomizer", prepareRandomizer},
    {"UVWGenTenvor", prepareUVWGenTenvor},   {"UVWGenMayaPlace2dTexture", prepareMayaPlace2d},
    {"TexTriPlanar", prepareTriPlanar},      {"TexFalloff", prepareFalloff},
    {"MappedTexture", prepareMappedTexture}, {"CommonTexture", prepareCommonTexture},
};

}  // namespace

// Names match exactly, case included; a null name or one not in the table gives null.
ShadingPrepareParams coordinateNodePrepareParams(const char* typeName) {
  for (const Entry& e : kEntries)
    if (typeName && std::strcmp(e.type, typeName) == 0) return e.prepare;
  return nullptr;
}

}  // namespace zvdx
