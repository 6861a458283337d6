// A TexMarble block on a TexChecker plane, ray-cast on the CPU through the
// node callables: the block takes its solid (u, v, w) from the hit point,
// the plane its (u, v) from x and y, both with the pixel's footprint.
//
//   render_procedural_marble [OUTPUT.png]   (default: procedural_marble.png)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "utils/imagefile/image_writers.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/shading/shading_node_instance.h"
#include "zvdx/shading/shading_node_type.h"

namespace {

constexpr int kWidth = 640, kHeight = 400;

// One node fed (u, v, w) from a coordinate slot, as its record and slots.
struct NodeRecord {
  // The node's own record, cut out of the serialized graph and closed by a -1 word.
  std::vector<int32_t> words;
  // Stays -1 when makeNode gives up early, so it must be checked before shade uses it as an index.
  int32_t type = -1;
  uint32_t uvwSlot = 0, outSlot = 0, slots = 0;
};

// Builds a graph of a coordinate node feeding one node of the given type, lets `configure` set the
// other inputs, and keeps that node's serialized words and slot positions. The coordinate node's
// own record is left out, because shade writes its slot directly.
template <class F>
NodeRecord makeNode(zvdx::ShadingGraphManager& manager, const char* type, F&& configure) {
  NodeRecord r;
  // The coordinate node stays a node with a slot of its own instead of being bypassed.
  if (const zvdx::ShadingNodeType* t = manager.findPlugin("TexAColor"))
    const_cast<zvdx::ShadingNodeType*>(t)->isIdentity = nullptr;
  zvdx::ShadingGraph* g = manager.createGraph();
  zvdx::ShadingNodeInstance* uvw = g->addNode("TexAColor");
  zvdx::ShadingNodeInstance* node = g->addNode(type);
  if (!uvw || !node) return r;
  node->selectOutput(nullptr, zvdx::kParamTexAColor);
  node->isOutput = true;
  zvdx::ShadingNodeParamValue* in = node->param("uvwgen");
  in->value.tex.input = int32_t(uvw->index);
  in->present = 1;
  // Links a parameter to a constant added to the graph; callers pass single values in `a` with the
  // rest zero.
  const auto feed = [&](const char* name, float a, float b, float c) {
    zvdx::ShadingNodeParamValue* v = node->param(name);
    v->value.tex.input = g->addAColorConstant(a, b, c, 1.0f);
    v->present = 1;
  };
  configure(*node, feed);
  g->finalize(type, false);
  ZUtils::Table<int32_t, 0> stream;
  bool changed = false;
  if (!g->serialize(stream, false, &changed, false)) return r;
  // Each record starts with its type id and its length in words, so a 12-word record at 0 puts the
  // next at 12. A negative id ends the walk, and the bound keeps the length word readable.
  for (int32_t at = 0; at + 1 < stream.count && stream[at] >= 0; at += stream[at + 1])
    if (stream[at] == int32_t(node->desc->id)) r.words.assign(stream.begin() + at, stream.begin() + at + stream[at + 1]);
  // The copied range stops at the record's last word, so the end mark that a stream walk looks for
  // is added again.
  r.words.push_back(-1);
  r.type = int32_t(node->desc->id);
  r.uvwSlot = uint32_t(uvw->slot);
  r.outSlot = uint32_t(node->slot);
  r.slots = uint32_t(g->ownSlots) + 4;
  return r;
}

// Fills the context argument that a callable takes. Tracing and nested calls do nothing, while
// asking for bindings ends the program, since there is no object to return a reference to.
class NoContext final : public d3d12::rt::ShaderContext {
 public:
  NoContext() : ShaderContext({0, 0, 0}, {1, 1, 1}) {}
  const d3d12::engine::BindingContext& bindings() override { std::abort(); }
  std::span<const std::byte> localRootArguments() const override { return {}; }
  void traceRayUncached(uint64_t, const d3d12::rt::TraceRayParams&, const d3d12::rt::RayDesc&,
                        void*) override {}
  void traceRays(uint64_t, const d3d12::rt::TraceRayParams&, std::span<const d3d12::rt::RayDesc>, void*,
                 size_t) override {}
  void callShader(uint32_t, void*) override {}
};

// Evaluates one record at one point: the coordinate goes into the slot the node reads, the
// callable runs, and four floats come back from its output slot. Needs `r.type` to be
// non-negative.
void shade(const NodeRecord& r, const int32_t* table, const float uvw[3], float footprint, const float normal[3],
           float out[4]) {
  // Zeroed anew for each call, so no result carries over from one pixel to the next.
  std::vector<float> slots(r.slots, 0.0f);
  std::copy_n(uvw, 3, slots.data() + r.uvwSlot);
  zvdx::kernels::PayloadShadingNode p{};
  p.nodes = r.words.data();
  p.nodeWordCount = uint32_t(r.words.size());
  p.localResults = slots.data();
  p.localResultCount = uint32_t(slots.size());
  p.noiseTable = table;
  // The other derivatives stay zero from the payload's initialisation.
  p.dUVWdx[0][0] = footprint;
  std::copy_n(normal, 3, p.normal);
  NoContext context;
  zvdx::kernels::shadingNodeCallables()[size_t(r.type)].callable(&p, context);
  std::copy_n(slots.data() + r.outSlot, 4, out);
}

// Gamma-encodes and rounds to a byte, so 0.5 gives 186. Negatives are cut before the power, which
// would otherwise give NaN.
uint8_t display(float v) { return uint8_t(std::clamp(std::pow(std::max(v, 0.0f), 1.0f / 2.2f), 0.0f, 1.0f) * 255.0f + 0.5f); }

}  // namespace

int main(int argc, char** argv) {
  const char* output = argc > 1 ? argv[1] : "procedural_marble.png";
  ZUtils::Table<int> perlin;
  zvdx::buildPerlinNoiseTable(perlin);
  zvdx::ShadingGraphManager manager{ZUtils::Table<zvdx::Device*, 100>(), nullptr};
  const NodeRecord marble = makeNode(manager, "TexMarble", [](zvdx::ShadingNodeInstance&, auto feed) {
    feed("filler_color_tex", 0.85f, 0.83f, 0.78f);
    feed("vein_color_tex", 0.18f, 0.2f, 0.28f);
    feed("vein_width", 0.04f, 0, 0);
    feed("diffusion", 0.3f, 0, 0);
    feed("contrast", 1.5f, 0, 0);
    feed("amplitude", 1.4f, 0, 0);
    feed("ratio", 2.5f, 0, 0);
    feed("ripples", 2.4f, 1.3f, 0.8f);
  });
  const NodeRecord floor = makeNode(manager, "TexChecker", [](zvdx::ShadingNodeInstance&, auto feed) {
    feed("white_color", 0.6f, 0.6f, 0.6f);
    feed("black_color", 0.15f, 0.15f, 0.17f);
    feed("contrast", 1.0f, 0, 0);
  });
  if (marble.type < 0 || floor.type < 0) return std::fprintf(stderr, "no procedural nodes\n"), 1;

  // Camera above and in front of a block [-1, 1] x [-0.6, 0.6] x [0, 1.2] on the plane z = 0.
  const float eye[3] = {3.2f, -4.2f, 2.6f}, target[3] = {0.0f, 0.0f, 0.4f};
  float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  const auto normalise = [](float* v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) v[k] /= l;
  };
  normalise(fwd);
  // The cross product of fwd and the z axis; it would have no length for a view straight up or
  // down.
  float right[3] = {fwd[1], -fwd[0], 0.0f};
  normalise(right);
  const float up[3] = {right[1] * fwd[2] - right[2] * fwd[1], right[2] * fwd[0] - right[0] * fwd[2],
                       right[0] * fwd[1] - right[1] * fwd[0]};
  const float lo[3] = {-1.0f, -0.6f, 0.0f}, hi[3] = {1.0f, 0.6f, 1.2f};
  // Already of unit length and pointing towards the light, so its dot product with a normal is the
  // cosine directly.
  const float light[3] = {0.48f, -0.36f, 0.8f};
  // Pixel spacing on an image plane at distance 1, which is 0.9 wide.
  const float pixelAngle = 0.9f / float(kWidth);

  std::vector<uint8_t> pixels(4 * size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float sx = (float(x) + 0.5f - kWidth * 0.5f) * pixelAngle, sy = (kHeight * 0.5f - float(y) - 0.5f) * pixelAngle;
      float d[3];
      for (int k = 0; k < 3; ++k) d[k] = fwd[k] + sx * right[k] + sy * up[k];
      // Unit length makes t a world distance, which the footprint below relies on.
      normalise(d);
      // Slabs against the block, then the plane.
      float t0 = 0.0f, t1 = 1e30f;
      int axis = -1;
      for (int k = 0; k < 3; ++k) {
        // A zero d[k] gives infinities of one sign, because the eye lies outside the block's range
        // on all three axes, and the ray then counts as a miss.
        float a = (lo[k] - eye[k]) / d[k], b = (hi[k] - eye[k]) / d[k];
        if (a > b) std::swap(a, b);
        // The latest entry decides the face. Towards the target the entries are at 0.69 (x), 0.86
        // (y) and 0.64 (z) of the way, so that ray enters through the y face.
        if (a > t0) t0 = a, axis = k;
        t1 = std::min(t1, b);
      }
      float colour[4] = {0.05f, 0.06f, 0.08f, 1.0f};
      float normal[3] = {0, 0, 1};
      float t = -1.0f;
      const NodeRecord* node = nullptr;
      // The block can go first without comparing distances: it stands on the plane and the eye is
      // above it, so a ray meets it before z = 0.
      if (t0 <= t1 && axis >= 0) {
        t = t0;
        node = &marble;
        normal[0] = normal[1] = normal[2] = 0.0f;
        // The face entered looks back against the ray.
        normal[axis] = d[axis] > 0 ? -1.0f : 1.0f;
      } else if (d[2] < 0.0f) {
        t = -eye[2] / d[2];
        node = &floor;
      }
      if (node) {
        const float hit[3] = {eye[0] + t * d[0], eye[1] + t * d[1], eye[2] + t * d[2]};
        const float uvw[3] = {node == &floor ? hit[0] * 0.5f : hit[0], node == &floor ? hit[1] * 0.5f : hit[1], hit[2]};
        const float cosine = std::fabs(d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2]);
        // Grows with distance and slant, with the slant capped at 20 times; the floor's 0.5
        // matches its halved coordinates. At t = 5 and cosine 0.5 the block gets about 0.014.
        const float footprint = t * pixelAngle / std::max(cosine, 0.05f) * (node == &floor ? 0.5f : 1.0f);
        shade(*node, perlin.items, uvw, footprint, normal, colour);
        const float lambert = std::max(0.0f, normal[0] * light[0] + normal[1] * light[1] + normal[2] * light[2]);
        // A face turned from the light keeps 0.25; the floor, with lambert 0.8, gets 0.93.
        for (int k = 0; k < 3; ++k) colour[k] *= 0.25f + 0.85f * lambert;
      }
      uint8_t* px = pixels.data() + 4 * (size_t(y) * kWidth + x);
      for (int k = 0; k < 3; ++k) px[k] = display(colour[k]);
      px[3] = 255;
    }
  zvdx::ImageDescriptor image;
  image.width = kWidth;
  image.height = kHeight;
  if (::SavePNGFile(output, zvdx::toImageDescription(image), pixels.data()))
    return std::fprintf(stderr, "could not write %s\n", output), 1;
  std::printf("render_procedural_marble: %d x %d written to %s\n", kWidth, kHeight, output);
  return 0;
}
