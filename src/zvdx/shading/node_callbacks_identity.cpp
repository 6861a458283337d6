// Start values of the internal rows of new nodes, and the bypass rules: a
// node that only passes one of its inputs through is replaced by that input
// when the graph is finalised.
#include <cstring>

#include "zvdx/shading/node_callback_values.h"
#include "zvdx/shading/node_callbacks.h"

namespace zvdx {

namespace {

using namespace nodecb;

// initAdditionalParams gets the slots only; the node is the graph's last.
ShadingNodeInstance* nodeOf(ShadingGraph* graph, ShadingNodeParamValue* values) {
  // The slot array's address identifies the node, so the search finds its owner at any position;
  // starting at the end makes the usual case a single step.
  for (int32_t i = graph->nodes.count - 1; i >= 0; --i)
    if (graph->nodes[i]->values.get() == values) return graph->nodes[i];
  // A null result makes the three init functions below return without setting a row or adding a
  // constant.
  return nullptr;
}

void initUVWGenChannel(ShadingGraph* graph, ShadingNodeParamValue* values) {
  ShadingNodeInstance* n = nodeOf(graph, values);
  if (!n) return;
  setB(n, "is_UVWGenPlanarWorld", false);
  setI(n, "bump_flags__", 0);
  setF(n, "bump_sampling_offset__", 0.0f);
}

void initCommonTexture(ShadingGraph* graph, ShadingNodeParamValue* values) {
  ShadingNodeInstance* n = nodeOf(graph, values);
  if (!n) return;
  setI(n, "compatibility_with", 0);
  setI(n, "alpha_from_intensity", 0);
  setB(n, "invert", false);
  // Points a texture row at the graph reference given, leaving the row alone if the node type
  // lacks it. The constant is created while the argument is evaluated, so it joins the graph even
  // when the row is missing.
  const auto feed = [&](const char* name, int32_t ref) {
    if (ShadingNodeParamValue* v = n->param(name)) v->value.tex.input = ref;
  };
  // Neutral feeds: multiply by one, add zero. identityCommonTexture looks for these same values,
  // so a change here also decides whether an untouched node can be bypassed.
  feed("color_mult", graph->addAColorConstant(1, 1, 1, 1));
  feed("color_offset", graph->addAColorConstant(0, 0, 0, 0));
  feed("alpha_mult", graph->addFloatConstant(1.0f));
  feed("alpha_offset", graph->addFloatConstant(0.0f));
}

void initMappedTexture(ShadingGraph* graph, ShadingNodeParamValue* values) {
  ShadingNodeInstance* n = nodeOf(graph, values);
  if (!n) return;
  setB(n, "wrap", true);
  setI(n, "tile", 0);
  setI(n, "placement_type", 0);
  setB(n, "uv_noise_on", false);
}

// Last step of the rules that pass on a named row. It writes the index even when the lookup fails,
// so a rule's index has meaning only when the rule returns true.
bool forward(ShadingNodeInstance* node, const char* row, int32_t* paramIndex) {
  *paramIndex = node->paramIndex(row);
  return *paramIndex >= 0;
}

// Not fed by a node, not animated, first three components of its constant 1.
bool whiteColorMult(ShadingGraph* g, ShadingNodeInstance* n) {
  // The list has three entries, so alpha is not compared: a multiplier of (1, 1, 1, 0.5) still
  // counts as white.
  return constantIs(g, n, "color_mult", {1, 1, 1});
}

// Picks the input by position, not by name, and looks at no row value. The order of the type's
// parameters therefore matters: whatever stands first in the description is what replaces the
// node.
bool identityFirstInput(ShadingGraph*, ShadingNodeInstance* node, ShadingNodeParamValue*, int32_t,
                        int32_t* index) {
  *index = 0;
  return node->desc->paramCount > 0;
}

// Refuses whatever the rows hold and leaves the index unwritten.
bool identityNever(ShadingGraph*, ShadingNodeInstance*, ShadingNodeParamValue*, int32_t, int32_t*) {
  return false;
}

// Bypasses a curve that cannot alter its input: either there is not one complete point, or there
// are two points running straight from (0, 0) to (1, 1).
bool identityBezierCurve(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                         int32_t* index) {
  const ShadingNodeParamValue* points = n->param("points");
  const ShadingNodeParamValue* types = n->param("types");
  if (!points || points->animated) return false;
  // Points take six floats each, so fewer than 6 means no whole point. That alone is enough, and
  // the types and tangent settings are then not consulted.
  bool bypass = points->count < 6;
  // 12 to 17 floats hold exactly two whole points. The lower bound also covers the reads up to
  // p[7] below, and the check on types covers the reads of its first two entries.
  if (!bypass && points->count >= 12 && points->count <= 17 && getI(n, "use_end_tangents") == 1 &&
      getI(n, "out_of_range_type") == 0 && types && types->count >= 2) {
    const float* p = points->value.floats;
    bypass = p[0] == 0.0f && p[1] == 0.0f && p[6] == 1.0f && p[7] == 1.0f && types->value.ints[0] == 0 &&
             types->value.ints[1] == 0;
  }
  return bypass && forward(n, "input_float", index);
}

// Every adjustment has to be neutral at once. The offset is compared on three components only, the
// output multiplier on all four, alpha included.
bool identityTexOutput(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                       int32_t* index) {
  return whiteColorMult(g, n) && constantIs(g, n, "color_offset", {0, 0, 0}) &&
         constantIs(g, n, "output_mult", {1, 1, 1, 1}) && constantIs(g, n, "invert", {0}) &&
         constantIs(g, n, "output_clamp", {0}) && constantIs(g, n, "alpha_from_intensity", {0}) &&
         forward(n, "texmap", index);
}

bool identityRandomizer(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                        int32_t* index) {
  // Mode 0 forwards the input at once, without a look at the variance rows.
  if (constantIs(g, n, "mode", {0})) return forward(n, "input", index);
  // Otherwise each range must have closed on its neutral value: 0 for shifts and rotation, 100 for
  // scales, which makes them percentages.
  for (const char* row : {"variance_u_min", "variance_u_max", "variance_v_min", "variance_v_max",
                          "variance_rot_min", "variance_rot_max"})
    if (!constantNear(g, n, row, 0.0f)) return false;
  for (const char* row : {"variance_uscale_min", "variance_uscale_max"})
    if (!constantNear(g, n, row, 100.0f)) return false;
  // The V scale limits count only while unlocked is nonzero, yet both must be constants either
  // way. With unlocked 0, a limit of 50 still passes; with unlocked 1 it keeps the node.
  float unlocked = 0;
  if (!constantValue(g, n->param("variance_vscale_unlocked"), &unlocked, 1)) return false;
  for (const char* row : {"variance_vscale_min", "variance_vscale_max"}) {
    float v = 0;
    if (!constantValue(g, n->param(row), &v, 1)) return false;
    // Written as a negated "less than" so that a NaN limit also keeps the node.
    if (unlocked != 0 && !(std::fabs(v - 100.0f) < 1e-6f)) return false;
  }
  return forward(n, "input", index);
}

bool identityCommonTexture(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t output,
                           int32_t* index) {
  // The rule covers outputs 0 and 1; a request for another output keeps the node.
  if (output != 0 && output != 1) return false;
  float alphaFromIntensity = 0;
  if (!constantValue(g, n->param("alpha_from_intensity"), &alphaFromIntensity, 1)) return false;
  // Value 2 is accepted only on a node that wraps a bitmap; the other nonzero values keep the node
  // in every case.
  if (!(alphaFromIntensity == 0 || (alphaFromIntensity == 2 && n->wrapsBitmap))) return false;
  return constantIs(g, n, "invert", {0}) && whiteColorMult(g, n) &&
         constantIs(g, n, "color_offset", {0, 0, 0}) && constantIs(g, n, "alpha_mult", {1}) &&
         constantIs(g, n, "alpha_offset", {0}) && forward(n, "input__", index);
}

// Bypasses the mapping when it wraps, adds no UV noise and places the image over the full unit
// square. The tile row plays no part in the decision.
bool identityMappedTexture(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                           int32_t* index) {
  if (!constantIs(g, n, "wrap", {1}) || !constantIs(g, n, "uv_noise_on", {0})) return false;
  float placement = 0;
  if (!constantValue(g, n->param("placement_type"), &placement, 1)) return false;
  // Placement 1 is neutral only for the rectangle at (0, 0) with width and height 1. Placement 0
  // needs no look at u, v, w and h, and other placements keep the node.
  const bool placed =
      placement == 0 || (placement == 1 && constantNear(g, n, "u", 0) && constantNear(g, n, "v", 0) &&
                         constantNear(g, n, "w", 1) && constantNear(g, n, "h", 1));
  return placed && forward(n, "uvwgen", index);
}

bool identityColorCorrect(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                          int32_t* index) {
  // Exact comparison with the stored number; a missing or animated row counts as not neutral.
  const auto notAnimatedIs = [&](const char* row, float x) {
    const ShadingNodeParamValue* v = n->param(row);
    return v && !v->animated && getF(n, row) == x;
  };
  // The preprocess stage is neutral if it is switched off, or if it is on with each of its
  // settings at a value that changes nothing.
  const bool pre = constantIs(g, n, "preprocess", {0}) ||
                   (constantIs(g, n, "pre_mono", {0}) && constantIs(g, n, "pre_unmult_alpha", {0}) &&
                    constantIs(g, n, "pre_invert", {0}) && constantIs(g, n, "pre_clamp", {0}) &&
                    notAnimatedIs("pre_gamma", 1.0f) && notAnimatedIs("pre_contrast", 1.0f) &&
                    notAnimatedIs("pre_brightness", 0.0f));
  const ShadingNodeParamValue* map = n->param("texture_map");
  // The map row must also be marked present, since it is what takes the node's place.
  return pre && constantIs(g, n, "hsl_on", {0}) && constantIs(g, n, "hsv_on", {0}) &&
         constantIs(g, n, "rgba_on", {0}) && constantIs(g, n, "postprocess", {0}) && map && map->present &&
         forward(n, "texture_map", index);
}

bool identityFloatCorrect(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                          int32_t* index) {
  // Gamma 0 is accepted like gamma 1; any other constant keeps the node.
  return constantIs(g, n, "gain", {1}) && constantIs(g, n, "offset", {0}) &&
         (constantIs(g, n, "gamma", {1}) || constantIs(g, n, "gamma", {0})) &&
         constantIs(g, n, "clamp", {0}) && forward(n, "in_float", index);
}

bool identityFloatMask(ShadingGraph* g, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                       int32_t* index) {
  float mask = 0;
  // A mask at or below 1e-10 passes the input through, negative values included; a NaN mask fails
  // the comparison and keeps the node.
  return constantValue(g, n->param("mask"), &mask, 1) && mask <= 1e-10f && forward(n, "in_float", index);
}

bool identityNormalMapFlip(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                           int32_t* index) {
  // One active switch is enough to keep the node, as it would change the red or green channel.
  return !getB(n, "flip_red") && !getB(n, "flip_green") && !getB(n, "swap_redgreen") &&
         forward(n, "texmap", index);
}

// The three tints act as the rows of a 3x3 matrix, and the texture passes through only if that is
// exactly the identity. The comparison has no tolerance, so a red of (0.999, 0, 0) keeps the node.
bool identityRGBTintMax(ShadingGraph*, ShadingNodeInstance* n, ShadingNodeParamValue*, int32_t,
                        int32_t* index) {
  const auto is = [&](const char* row, float r, float gr, float b) {
    const ShadingNodeParamValue* v = n->param(row);
    return v && !v->animated && v->value.v[0] == r && v->value.v[1] == gr && v->value.v[2] == b;
  };
  return is("red", 1, 0, 0) && is("green", 0, 1, 0) && is("blue", 0, 0, 1) && forward(n, "texture", index);
}

// Ties a type name to its two optional callbacks; a null member means the type has none of that
// kind.
struct Entry {
  const char* type;
  ShadingInitAdditionalParams init;
  ShadingIsIdentity identity;
};
constexpr Entry kEntries[] = {
    {"UVWGenChannel", initUVWGenChannel, nullptr},
    {"CommonTexture", initCommonTexture, identityCommonTexture},
    {"MappedTexture", initMappedTexture, identityMappedTexture},
    {"TexAColor", nullptr, identityFirstInput},
    {"TexDirt", nullptr, identityFirstInput},
    {"FloatToTex", nullptr, identityFirstInput},
    {"TexFloat", nullptr, identityFirstInput},
    {"TexFloatConstant", nullptr, identityFirstInput},
    {"TexRemap", nullptr, identityNever},
    {"TexBezierCurve", nullptr, identityBezierCurve},
    {"TexOutput", nullptr, identityTexOutput},
    {"UVWGenRandomizer", nullptr, identityRandomizer},
    {"ColorCorrect", nullptr, identityColorCorrect},
    {"TexFloatCorrect", nullptr, identityFloatCorrect},
    {"TexFloatMask", nullptr, identityFloatMask},
    {"TexNormalMapFlip", nullptr, identityNormalMapFlip},
    {"TexRGBTintMax", nullptr, identityRGBTintMax},
};

}  // namespace

// Builds the callback set from the table above and from three prepare lookups. A null or unknown
// name is not an error: the set keeps its defaults for whatever is not found.
ShadingNodeCallbacks shadingNodeCallbacks(const char* typeName) {
  ShadingNodeCallbacks c;
  if (!typeName) return c;
  // The loop does not stop at a match, so a name listed twice would take its callbacks from the
  // later entry. Names must stay unique.
  for (const Entry& e : kEntries)
    if (std::strcmp(e.type, typeName) == 0) {
      c.initAdditionalParams = e.init;
      c.isIdentity = e.identity;
    }
  // The first lookup that knows the type wins: coordinates, then textures, then curves. A type
  // added to two of those tables would use only the earlier one.
  c.prepareParams = coordinateNodePrepareParams(typeName);
  if (!c.prepareParams) c.prepareParams = textureNodePrepareParams(typeName);
  if (!c.prepareParams) c.prepareParams = curveNodePrepareParams(typeName);
  return c;
}

}  // namespace zvdx
