// The four hair-generation passes over host memory: the interval tree ends
// in the strand count for any thread count, every strand is the same with
// any number of workers, strands start on their faces and keep their
// lengths, and the tube intersection finds the nearest point of a segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/executor.h"
#include "zvdx/kernels/hair_generation_kernels.h"
#include "zvdx/kernels/shading_node_record.h"

namespace zvdx::kernels {
namespace {

// Runs the hair kernels on the CPU and checks their output against values recomputed from a small
// grid mesh. HairGrid supplies the geometry through a non-owning view, hairBaseConstants the
// settings a test then varies, and runHairPasses takes both through zeroing, counting, summing and
// generating, in that order because the passes share one tree. The strand count read after the
// third pass sizes the chunk buffers that the fourth fills. Tests then read the returned bytes
// back as floats and indices, buffer by buffer, with the element sizes of this table. The tube
// test stands apart and calls the intersection directly.
constexpr uint32_t kHairStrides[kHairChunkBufferCount] = {12, 12, 4, 4, 4, 12};

// A bumpy n x n grid of unit quads, two triangles each, three floats a vertex.
struct HairGrid {
  std::vector<float> vertices;
  std::vector<uint32_t> triangles;
  // Makes (n + 1) x (n + 1) vertices and 2 n x n faces, so a test can work out its strand count: n
  // = 6 gives 72 faces, and 720 strands at ten a face.
  explicit HairGrid(int n) {
    // Vertices go in row by row, which is what makes y * (n + 1) + x the index of vertex (x, y) in
    // the loop below.
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= n; ++x)
        vertices.insert(vertices.end(), {float(x) + 0.3f * std::sin(float(y)), float(y), 0.2f * float((x * y) % 3)});
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // The corners of one quad. For n = 2 and x = y = 1 they are 4, 5, 7 and 8, giving the
        // triangles 4 5 7 and 7 5 8, which share the edge 5-7.
        const uint32_t a = uint32_t(y * (n + 1) + x), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
        triangles.insert(triangles.end(), {a, b, c, c, b, d});
      }
  }
  // The view borrows the vectors' memory: the grid must outlive it, and growing either vector
  // afterwards would leave it dangling. vertexFloats counts floats, three times the number of
  // vertices.
  HairSourceView view() const {
    HairSourceView v;
    v.vertices = vertices.data();
    v.vertexFloats = vertices.size();
    v.triangles = triangles.data();
    v.triangleWords = triangles.size();
    return v;
  }
  int32_t faces() const { return int32_t(triangles.size() / 3); }
};

// Settings shared by the tests, which change only what they examine. The level counts are derived
// from faces and threads here, so a test that wants another face or thread count has to pass it in
// rather than overwrite the field later.
HairConstants hairBaseConstants(int32_t faces, int32_t threads) {
  HairConstants c{};
  c.faceCount = faces;
  c.faceLevels = hairTreeLevels(faces);
  c.threadCount = threads;
  c.threadLevels = hairTreeLevels(threads);
  c.vertexStride = 3;
  // Ones on the diagonal and in the fourth column of all four rows. The last row has no diagonal
  // entry left to set, so its index falls back to column 0, which gets a zero. Roots are later
  // compared with untransformed grid vertices, so this has to leave positions as they are.
  for (int i = 0; i < 4; ++i) c.transform[i][i < 3 ? i : 0] = i < 3 ? 1.0f : 0.0f, c.transform[i][3] = 1.0f;
  for (int i = 0; i < 3; ++i) c.normalRows[i][i] = 1.0f, c.normalRows[i][3] = 1.0f;
  c.sourceInstance = -1;
  c.knots = 8;
  c.perFace = 10;
  c.perArea = 20.0f;
  c.materialId = -1;
  c.gravity[2] = -3.0f;
  c.one = 1.0f;
  c.thickness = 0.2f;
  c.length = 2.0f;
  c.bend = 1.0f;
  c.taper = 0.5f;
  // Variation only shortens: a strand's length is length * (1 - lengthVar * u) with u from 0 to 1,
  // so these values give lengths from 1.6 to 2.
  c.lengthVar = 0.2f;
  c.dirVar = 0.2f;
  c.thicknessVar = 0.2f;
  c.gravityVar = 0.2f;
  // At -1 the texture slots are ignored even if they are set; the texture tests set this to 0.
  c.shadingGraph = -1;
  for (int32_t& s : c.textureSlots) s = -1;
  return c;
}

// The passes as the device runs them: each over the thread count, one after the other.
struct HairRun {
  std::vector<int32_t> tree;
  std::vector<std::vector<std::vector<std::byte>>> chunks;  // [chunk][buffer]
  std::vector<float> threadBoxes;                          // (T + T / 32) boxes of six floats
  // Copied out of the tree once the threads are summed, before any chunk exists.
  int64_t strands = 0;
};
// Guard bytes after every chunk buffer, and a size for each buffer (chunk,
// buffer, full size) where a test cuts one short.
constexpr std::byte kHairGuard{0xAB};
struct HairBufferSizes {
  size_t guard = 0;
  // Left empty, it keeps the full size for all buffers; otherwise it returns the bytes the pass
  // may use, not counting the guard.
  std::function<int64_t(int64_t, int, int64_t)> size;
};
// Takes the constants by value because it fills in strandsPerChunk itself, once the strands are
// counted. The result owns the tree, boxes and chunk bytes, so a test can inspect them after the
// views are gone.
HairRun runHairPasses(HairConstants c, const HairSourceView& source, int workers, int32_t strandsPerChunk,
                      const HairBufferSizes& sizes = {}) {
  const d3d12::engine::Executor executor(d3d12::deviceExecutor().pool(), workers);
  HairRun r;
  // The fill is deliberately not zero: an entry read before the passes have set it would upset the
  // strand count instead of passing for an empty one.
  r.tree.assign(hairTreeSize(c), -7);
  // One box a launch plus one for each full group of 32: 96 launches need 99 boxes, while 3
  // launches need only 3, as the division rounds down.
  r.threadBoxes.assign(size_t(c.threadCount + c.threadCount / 32) * 6, -7.0f);
  const uint64_t size = r.tree.size();
  // Calls the pass once for every launch index, handing out indices one at a time. The calls below
  // rely on the whole range being done when this returns, since the next pass and the read of the
  // strand count use what the launches wrote.
  auto each = [&](auto&& pass) {
    executor.parallelFor(uint64_t(c.threadCount), 1, [&](uint64_t b, uint64_t e, int) {
      for (uint64_t t = b; t < e; ++t) pass(uint32_t(t));
    });
  };
  // The box count is passed in elements of three floats, two to a box, hence the division by 3 and
  // not by 6.
  each([&](uint32_t t) { hairZeroTrees(c, r.tree.data(), size, r.threadBoxes.data(), r.threadBoxes.size() / 3, t); });
  each([&](uint32_t t) { hairCountFaces(c, source, r.tree.data(), size, t); });
  each([&](uint32_t t) { hairSumThreads(c, r.tree.data(), size, t); });
  // The total lies in the second-last entry of the tree, and is final only after hairSumThreads
  // has run for all launches.
  r.strands = r.tree[size - 2];
  // Set only now, so the three passes above ran with it at zero; how strands are split into chunks
  // plays no part in counting them.
  c.strandsPerChunk = strandsPerChunk;
  // Rounds up so that a partly filled last chunk is counted: 2000 strands at 700 a chunk make 3
  // chunks, the last holding 600.
  const int64_t chunks = (r.strands + strandsPerChunk - 1) / strandsPerChunk;
  HairChunkViews views;
  views.threadBoxes = r.threadBoxes.data();
  views.threadBoxElements = r.threadBoxes.size() / 3;
  r.chunks.resize(size_t(chunks));
  for (int64_t k = 0; k < chunks; ++k) {
    const int64_t strands = std::min<int64_t>(strandsPerChunk, r.strands - k * strandsPerChunk);
    // One slot a knot, although a strand of 8 knots has just 7 segments. The spare slot keeps
    // strand s starting at s * knots.
    const int64_t capacity = strands * c.knots;
    // Full element counts, in the order of kHairStrides. A chunk of 100 strands with 8 knots has
    // 800 slots, so the first two buffers take 1600 elements of 12 bytes, 19200 bytes each, and
    // the fourth 101 elements of 4 bytes.
    const int64_t elements[kHairChunkBufferCount] = {2 * capacity, 2 * capacity, capacity, strands + 1, strands,
                                                     strands};
    r.chunks[size_t(k)].resize(kHairChunkBufferCount);
    for (int b = 0; b < kHairChunkBufferCount; ++b) {
      std::vector<std::byte>& bytes = r.chunks[size_t(k)][size_t(b)];
      const int64_t full = elements[b] * kHairStrides[b];
      const size_t used = size_t(sizes.size ? sizes.size(k, b, full) : full);
      // Zeros mark what the pass never wrote; the short-chunk test and the bad-face test both look
      // for them.
      bytes.assign(used, std::byte{0});
      bytes.resize(used + sizes.guard, kHairGuard);
      // Taken after the last resize, which may move the bytes. The outer vectors already have
      // their final size, so the pointer holds until the pass is done.
      views.data[k][b] = bytes.data();
      // The guard is left out of the size, so the pass is told of the usable bytes alone and a
      // write into the guard is an overrun.
      views.bytes[k][b] = used;
    }
  }
  each([&](uint32_t t) { hairGenerateStrands(c, source, r.tree.data(), size, views, t); });
  return r;
}

TEST(HairGenerationPasses, TheTreeEndsInTheStrandCountForAnyThreadCount) {
  struct Case {
    int grid;
    int32_t threads, distribution, perFace;
    float perArea;
  };
  // Covers more launches than faces (2048 for 72), a count that is no power of two (3) and a
  // single launch, with both distributions: 0 uses perFace, 1 uses perArea.
  const Case cases[] = {{6, 2048, 0, 10, 0}, {6, 3, 0, 10, 0}, {1, 512, 0, 4, 0}, {9, 64, 1, 0, 7.3f},
                        {20, 2048, 1, 0, 2.5f}, {20, 1, 0, 1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.grid << " " << k.threads << " " << k.distribution);
    const HairGrid grid(k.grid);
    HairConstants c = hairBaseConstants(grid.faces(), k.threads);
    c.distribution = k.distribution;
    c.perFace = k.perFace;
    c.perArea = k.perArea;
    // Adds up the same per-face function the counting pass has to agree with, so this checks the
    // summing through the tree and not the density itself.
    int64_t expected = 0;
    for (int32_t f = 0; f < grid.faces(); ++f) expected += hairStrandsOnFace(c, grid.view(), f);
    const HairRun r = runHairPasses(c, grid.view(), 4, 1000);
    EXPECT_EQ(r.strands, expected);
    EXPECT_EQ(r.tree.size(), (size_t(1) << c.faceLevels) + (size_t(1) << c.threadLevels));
    if (k.distribution == 0) EXPECT_EQ(expected, int64_t(k.perFace) * grid.faces());
  }
}

TEST(HairGenerationPasses, TheAreaDensityRoundsTheSameFacesUpEveryTime) {
  const HairGrid grid(12);
  HairConstants c = hairBaseConstants(grid.faces(), 256);
  c.distribution = 1;
  c.perArea = 3.3f;
  double area = 0;
  int64_t total = 0;
  for (int32_t f = 0; f < grid.faces(); ++f) {
    const float* v = grid.vertices.data();
    const uint32_t* t = grid.triangles.data() + 3 * f;
    float e1[3], e2[3];
    for (int a = 0; a < 3; ++a) e1[a] = v[3 * t[1] + a] - v[3 * t[0] + a], e2[a] = v[3 * t[2] + a] - v[3 * t[0] + a];
    const double nx = e1[1] * e2[2] - e1[2] * e2[1], ny = e1[2] * e2[0] - e1[0] * e2[2], nz = e1[0] * e2[1] - e1[1] * e2[0];
    // Half the length of the edges' cross product is the face's area, worked out in double so that
    // the bounds below are not blurred by float rounding.
    const double a = 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
    area += a;
    const int32_t n = hairStrandsOnFace(c, grid.view(), f);
    // A fractional count goes to one of its two neighbours: an area of 0.52 at 3.3 strands a unit
    // is 1.716, so the face gets 1 or 2.
    EXPECT_GE(n, int32_t(std::floor(a * c.perArea)));
    EXPECT_LE(n, int32_t(std::floor(a * c.perArea)) + 1);
    // Asking again must give the same answer: the count made in one pass and the strands made in
    // another have to match.
    EXPECT_EQ(n, hairStrandsOnFace(c, grid.view(), f));
    total += n;
  }
  // The rounded-up share follows the fractions: the total stays near area x density.
  EXPECT_NEAR(double(total), area * c.perArea, 0.2 * grid.faces());
}

TEST(HairGenerationPasses, EveryStrandIsTheSameWithAnyWorkersAndThreadCount) {
  const HairGrid grid(10);
  const HairConstants a = hairBaseConstants(grid.faces(), 2048);
  const HairRun one = runHairPasses(a, grid.view(), 1, 700);
  const HairRun eight = runHairPasses(a, grid.view(), 8, 700);
  // Five launches instead of 2048 move the launch boundaries to every 400th strand, yet no byte
  // may change, because a strand's values depend on its index and not on the launch that makes it.
  const HairRun fewThreads = runHairPasses(hairBaseConstants(grid.faces(), 5), grid.view(), 8, 700);
  ASSERT_EQ(one.strands, 2000);
  EXPECT_TRUE(one.chunks == eight.chunks);
  EXPECT_TRUE(one.chunks == fewThreads.chunks);
  // Long launches whose strands are written a few at a time: chunks of 699
  // end inside such a group, and a launch's last strands are one.
  const HairRun shortLaunches = runHairPasses(a, grid.view(), 1, 699);
  // With five launches of 400 strands, the chunk ends at 699 and 1398 fall inside the second and
  // fourth launch. The reference run has more launches than strands, so none of its launches makes
  // more than one.
  for (int32_t threads : {5, 3, 1}) {
    const HairRun longLaunches = runHairPasses(hairBaseConstants(grid.faces(), threads), grid.view(), 8, 699);
    EXPECT_TRUE(shortLaunches.chunks == longLaunches.chunks) << threads << " threads";
  }
}

TEST(HairGenerationPasses, StrandsStartOnTheirFacesAndKeepTheirLengths) {
  const HairGrid grid(5);
  HairConstants c = hairBaseConstants(grid.faces(), 128);
  c.lengthVar = 0.3f;
  const HairRun r = runHairPasses(c, grid.view(), 4, 64);
  ASSERT_EQ(r.strands, int64_t(10) * grid.faces());
  // Counts across chunks and picks the face, while s restarts at zero in each chunk and picks the
  // place in its buffers.
  int64_t strand = 0;
  for (size_t k = 0; k < r.chunks.size(); ++k) {
    const auto& b = r.chunks[k];
    // Lengths have one float a strand and no guard here, so the buffer's size gives the chunk's
    // strand count: 500 strands at 64 a chunk leave 52 for the eighth.
    const int64_t strands = int64_t(b[kHairChunkLength].size() / 4);
    const float* points = reinterpret_cast<const float*>(b[kHairChunkPositionsAndDirs].data());
    const float* lengths = reinterpret_cast<const float*>(b[kHairChunkLength].data());
    const uint32_t* firsts = reinterpret_cast<const uint32_t*>(b[kHairChunkFirstSegment].data());
    const uint32_t* owners = reinterpret_cast<const uint32_t*>(b[kHairChunkStrandIndex].data());
    const float* boxes = reinterpret_cast<const float*>(b[kHairChunkBoxes].data());
    for (int64_t s = 0; s < strands; ++s, ++strand) {
      // First slots are relative to the chunk, not to the whole run.
      ASSERT_EQ(firsts[s], uint32_t(s * c.knots));
      // Strands fill the faces in order: strand i grows on face i / 10.
      const uint32_t* t = grid.triangles.data() + 3 * (strand / 10);
      const float* v0 = &grid.vertices[3 * t[0]];
      const float* v1 = &grid.vertices[3 * t[1]];
      const float* v2 = &grid.vertices[3 * t[2]];
      // A knot takes six floats, the position first, so the step from one knot to the next is 6.
      const float* root = points + 6 * firsts[s];
      float e1[3], e2[3], q[3];
      for (int a = 0; a < 3; ++a) e1[a] = v1[a] - v0[a], e2[a] = v2[a] - v0[a], q[a] = root[a] - v0[a];
      float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // The offset from a corner has no part along the unit normal, so the root lies in the face's
      // plane. Where it lies within the triangle is left to the next test.
      EXPECT_NEAR((q[0] * n[0] + q[1] * n[1] + q[2] * n[2]) / len, 0.0f, 1e-5f) << "strand " << strand;
      float walked = 0;
      for (int j = 0; j + 1 < c.knots; ++j) {
        const float* p = points + 6 * (firsts[s] + j);
        const float* p1 = p + 6;
        walked += std::sqrt((p1[0] - p[0]) * (p1[0] - p[0]) + (p1[1] - p[1]) * (p1[1] - p[1]) +
                            (p1[2] - p[2]) * (p1[2] - p[2]));
        EXPECT_EQ(owners[firsts[s] + j], uint32_t(s));
        const float* box = boxes + 6 * (firsts[s] + j);
        for (int a = 0; a < 3; ++a) {
          // The box has to hold both ends of its segment, lower corner in floats 0 to 2 and upper
          // corner in 3 to 5.
          EXPECT_LE(box[a], std::min(p[a], p1[a]));
          EXPECT_GE(box[3 + a], std::max(p[a], p1[a]));
        }
      }
      // The stored length is that of the polyline through the knots, so bending must not stretch
      // or shrink a strand.
      EXPECT_NEAR(lengths[s], walked, 1e-4f);
      EXPECT_GE(lengths[s], c.length * (1 - c.lengthVar) - 1e-4f);
      EXPECT_LE(lengths[s], c.length + 1e-4f);
      // The last slot of a strand is an empty box.
      EXPECT_GT(boxes[6 * (firsts[s] + c.knots - 1)], boxes[6 * (firsts[s] + c.knots - 1) + 3]);
    }
  }
}

// A strand's numbers are the shared mix of its index and the number's place:
// the first two place its root, the sixth shortens it.
TEST(HairGenerationPasses, AStrandsRootAndLengthComeFromTheSharedMixOfItsIndex) {
  const HairGrid grid(3);
  HairConstants c = hairBaseConstants(grid.faces(), 16);
  c.lengthVar = 0.5f;
  const HairRun r = runHairPasses(c, grid.view(), 2, 64);
  ASSERT_EQ(r.strands, int64_t(10) * grid.faces());
  // Draw k of a strand, made from its index in the whole run, not from its place in a chunk.
  auto unit = [](int64_t strand, uint32_t k) { return noderec::unitOf(noderec::mixWords(uint32_t(strand), k)); };
  for (int64_t strand = 0; strand < r.strands; ++strand) {
    const auto& b = r.chunks[size_t(strand / 64)];
    // The 64 must match the chunk size passed above: strand 130 is strand 2 of chunk 2.
    const int64_t s = strand % 64;
    const float* root = reinterpret_cast<const float*>(b[kHairChunkPositionsAndDirs].data()) + 6 * s * c.knots;
    // The square root spreads roots evenly over the area; without it they would crowd at the first
    // corner. Draws of 0.25 and 0.5 give r1 = 0.5, so b1 = b2 = 0.25 and b0 = 0.5.
    const float r1 = std::sqrt(unit(strand, 0)), r2 = unit(strand, 1);
    const float b1 = r1 * (1.0f - r2), b2 = r1 * r2, b0 = 1.0f - b1 - b2;
    const uint32_t* t = grid.triangles.data() + 3 * (strand / 10);
    for (int a = 0; a < 3; ++a) {
      const float want = grid.vertices[3 * t[0] + a] * b0 + grid.vertices[3 * t[1] + a] * b1 +
                         grid.vertices[3 * t[2] + a] * b2;
      EXPECT_NEAR(root[a], want, 1e-4f) << "strand " << strand << " axis " << a;
    }
    const float length = reinterpret_cast<const float*>(b[kHairChunkLength].data())[s];
    // A draw of 0.4 shortens the length 2 to 2 * (1 - 0.5 * 0.4) = 1.6.
    EXPECT_NEAR(length, c.length * (1.0f - c.lengthVar * unit(strand, 5)), 1e-4f) << "strand " << strand;
  }
}

// Every strand's slots must fit its chunk: a chunk whose boxes are cut short
// takes only the strands that fit, the same as with full buffers, and no
// write reaches past any buffer (its last knot neither).
TEST(HairGenerationPasses, AShortChunkTakesOnlyTheStrandsThatFitAndNothingIsWrittenPastABuffer) {
  const HairGrid grid(4);
  // From a strand of a single segment to counts on either side of 8 and 8 itself.
  for (int32_t knots : {2, 5, 8, 9}) {
    SCOPED_TRACE(knots);
    HairConstants c = hairBaseConstants(grid.faces(), 64);
    c.knots = knots;
    const int64_t perChunk = 100, lost = 4;
    const HairRun full = runHairPasses(c, grid.view(), 2, int32_t(perChunk));
    HairBufferSizes sizes;
    sizes.guard = 64;
    // Chunk 1's boxes lack three strands and five bytes: four strands do not fit.
    sizes.size = [&](int64_t k, int b, int64_t bytes) {
      // A strand's boxes take 24 * knots bytes. With 8 knots, 19200 - 576 - 5 = 18619 bytes
      // remain; 96 strands need 18432 and 97 need 18624, so the five missing bytes cost a fourth
      // strand.
      return k == 1 && b == kHairChunkBoxes ? bytes - 24 * knots * (lost - 1) - 5 : bytes;
    };
    const HairRun cut = runHairPasses(c, grid.view(), 2, int32_t(perChunk), sizes);
    ASSERT_EQ(cut.strands, int64_t(10) * grid.faces());
    ASSERT_GE(cut.chunks.size(), 3u);
    for (size_t k = 0; k < cut.chunks.size(); ++k)
      for (int b = 0; b < kHairChunkBufferCount; ++b) {
        const std::vector<std::byte>& bytes = cut.chunks[k][size_t(b)];
        EXPECT_TRUE(std::all_of(bytes.end() - 64, bytes.end(), [](std::byte x) { return x == kHairGuard; }))
            << "past chunk " << k << " buffer " << b;
        const std::vector<std::byte>& whole = full.chunks[k][size_t(b)];
        // The full run has no guard, so its length limits the comparison to the usable bytes. The
        // other chunks must be untouched by the shortage in chunk 1.
        if (k != 1) EXPECT_TRUE(std::equal(whole.begin(), whole.end(), bytes.begin())) << k << " " << b;
      }
    // In the short chunk the strands that fit are those of the full run; the rest are not made.
    const int64_t fit = perChunk - lost;
    const auto& shortChunk = cut.chunks[1];
    const auto& fullChunk = full.chunks[1];
    const size_t pointBytes = size_t(fit * knots * 24);
    EXPECT_TRUE(std::equal(fullChunk[kHairChunkPositionsAndDirs].begin(),
                           fullChunk[kHairChunkPositionsAndDirs].begin() + ptrdiff_t(pointBytes),
                           shortChunk[kHairChunkPositionsAndDirs].begin()));
    // Only the boxes were cut, yet the points of the lost strands must stay zero too: a strand is
    // made in full or not at all. The last 64 bytes are the guard.
    EXPECT_TRUE(std::all_of(shortChunk[kHairChunkPositionsAndDirs].begin() + ptrdiff_t(pointBytes),
                            shortChunk[kHairChunkPositionsAndDirs].end() - 64, [](std::byte x) { return x == std::byte{0}; }));
    const float* lengths = reinterpret_cast<const float*>(shortChunk[kHairChunkLength].data());
    const float* fullLengths = reinterpret_cast<const float*>(fullChunk[kHairChunkLength].data());
    for (int64_t s = 0; s < perChunk; ++s) EXPECT_EQ(lengths[s], s < fit ? fullLengths[s] : 0.0f) << s;
  }
}

TEST(HairGenerationPasses, AFaceOutsideTheVerticesGrowsNothing) {
  HairGrid grid(2);
  // The grid has 9 vertices, so index 1000 lies far outside. Words 3 to 5 belong to face 1, and
  // word 4 is its second corner.
  grid.triangles[4] = 1000;  // a corner of face 1
  for (int32_t distribution : {0, 1}) {
    SCOPED_TRACE(distribution);
    HairConstants c = hairBaseConstants(grid.faces(), 16);
    c.distribution = distribution;
    c.perArea = 10.0f;
    EXPECT_EQ(hairStrandsOnFace(c, grid.view(), 1), 0);
    const HairRun r = runHairPasses(c, grid.view(), 2, 1000);
    int64_t others = 0;
    // Face 1 is skipped by hand, so the expected total does not lean on its count being zero; ten
    // a face leaves 70 strands.
    for (int32_t f = 0; f < grid.faces(); ++f) others += f == 1 ? 0 : hairStrandsOnFace(c, grid.view(), f);
    EXPECT_EQ(r.strands, others);
    // Every counted strand was made: none is left at the origin.
    const float* points = reinterpret_cast<const float*>(r.chunks[0][kHairChunkPositionsAndDirs].data());
    // Adds the root's x and y. A strand that was counted but never written would still have the
    // zeros its buffer was filled with.
    for (int64_t s = 0; s < r.strands; ++s) EXPECT_NE(points[6 * s * c.knots + 1] + points[6 * s * c.knots], 0.0f) << s;
  }
}

TEST(HairGenerationPasses, TheListsChooseTheFaces) {
  const HairGrid grid(4);
  // Face 3 is listed twice and grows twice the strands. With 32 faces, 99 and -1 are out of range,
  // leaving three entries that grow.
  std::vector<int32_t> faceList = {3, 3, 30, 99, -1};
  std::vector<uint32_t> ids(size_t(grid.faces()));
  // Four ids in turn over 32 faces put each id on 8 faces, so one id gives 80 strands and the two
  // wanted ones 160.
  for (size_t f = 0; f < ids.size(); ++f) ids[f] = uint32_t(f % 4);
  std::vector<int32_t> wanted = {1, 3};
  struct Case {
    const char* name;
    int32_t placement, materialId, listLength;
    int64_t strands;
  };
  const Case cases[] = {{"face list, entries outside the part grow nothing", 1, -1, 0, 3 * 10},
                        {"one material id", 2, 2, 0, 8 * 10},
                        {"a list of material ids", 2, -1, 2, 16 * 10}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HairSourceView v = grid.view();
    v.faceList = faceList.data();
    v.faceListLength = faceList.size();
    v.faceIds = ids.data();
    v.faceIdCount = ids.size();
    v.materialIds = wanted.data();
    v.materialIdCount = wanted.size();
    // With a face list, the passes run over the list's entries, so its length takes the place of
    // the face count.
    HairConstants c = hairBaseConstants(k.placement == 1 ? int32_t(faceList.size()) : grid.faces(), 16);
    c.placement = k.placement;
    c.materialId = k.materialId;
    c.materialIdListLength = k.listLength;
    EXPECT_EQ(runHairPasses(c, v, 2, 100).strands, k.strands);
  }
}

// The fur's texture graph as a table of result slots, the same at every point.
class FixedTextures : public HairTextureGraph {
 public:
  explicit FixedTextures(std::vector<float> slots) : m_slots(std::move(slots)) {}
  // Only reads the member, as workers may call it at the same time. The returned pointer stays
  // valid while this object lives and its slots are unchanged.
  const float* run(const HairTexturePoint&, uint32_t& count) override {
    count = uint32_t(m_slots.size());
    return m_slots.data();
  }

 private:
  std::vector<float> m_slots;
};

// Every float of two runs' chunk buffers within `tolerance`; the counts equal.
void expectSameStrands(const HairRun& a, const HairRun& b, float tolerance) {
  // A failed ASSERT leaves just this helper, not the test that called it; here it keeps the loops
  // from indexing chunks or bytes that the other run lacks.
  ASSERT_EQ(a.strands, b.strands);
  ASSERT_EQ(a.chunks.size(), b.chunks.size());
  for (size_t k = 0; k < a.chunks.size(); ++k)
    for (int buffer : {kHairChunkPositionsAndDirs, kHairChunkLength}) {
      const auto& x = a.chunks[k][size_t(buffer)];
      const auto& y = b.chunks[k][size_t(buffer)];
      ASSERT_EQ(x.size(), y.size());
      const float* fx = reinterpret_cast<const float*>(x.data());
      const float* fy = reinterpret_cast<const float*>(y.data());
      int wrong = 0;
      // Written as a negated comparison so that a NaN on either side counts as wrong; a plain
      // greater-than test would let it through.
      for (size_t i = 0; i < x.size() / 4; ++i) wrong += !(std::fabs(fx[i] - fy[i]) <= tolerance);
      EXPECT_EQ(wrong, 0) << "chunk " << k << " buffer " << buffer;
    }
}

TEST(HairGenerationTextures, ATextureOfOneHalfHalvesItsProperty) {
  const HairGrid grid(6);
  HairConstants base = hairBaseConstants(grid.faces(), 64);
  // Curl is switched on for all cases, since halving its radius would otherwise change nothing and
  // the curl case would prove nothing.
  base.curlEnabled = 1;
  base.curlRadius = 0.3f;
  base.curlAngle = 90.0f;
  base.shadingGraph = 0;
  struct Case {
    const char* name;
    int32_t texture;  // in the fur's order
    void (*halve)(HairConstants&);
  };
  const Case cases[] = {
      {"length", 2, [](HairConstants& c) { c.length *= 0.5f; }},
      {"thickness", 3, [](HairConstants& c) { c.thickness *= 0.5f; }},
      {"gravity", 4, [](HairConstants& c) { for (float& g : c.gravity) g *= 0.5f; }},
      {"bend", 5, [](HairConstants& c) { c.bend *= 0.5f; }},
      {"density", 6, [](HairConstants& c) { c.perFace /= 2; }},
      {"curl", 7, [](HairConstants& c) { c.curlRadius *= 0.5f; }},
  };
  // Only slot 11 holds one half. Reading a neighbour by mistake would scale by 0.9 and miss the
  // halved run.
  std::vector<float> slots(16, 0.9f);
  slots[11] = 0.5f;
  FixedTextures textures(slots);
  HairSourceView withTextures = grid.view();
  withTextures.textures = &textures;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HairConstants textured = base;
    textured.textureSlots[k.texture] = 11;
    HairConstants halved = base;
    k.halve(halved);
    const HairRun expected = runHairPasses(halved, grid.view(), 2, 250);
    const HairRun got = runHairPasses(textured, withTextures, 2, 250);
    // Density is the one property that changes the number of strands: 360 instead of 720 on 72
    // faces.
    ASSERT_EQ(expected.strands, k.texture == 6 ? 5 * grid.faces() : 10 * grid.faces());
    expectSameStrands(got, expected, 1e-5f);
    // Without a graph the slot is not read.
    textured.shadingGraph = -1;
    // A tolerance of zero asks for equal values, as a texture that is switched off must leave no
    // trace.
    expectSameStrands(runHairPasses(textured, withTextures, 2, 250), runHairPasses(base, grid.view(), 2, 250), 0);
  }
}

TEST(HairGenerationTextures, TheDirectionTexturesTurnTheStrandInItsRootsFrame) {
  const HairGrid grid(4);
  HairConstants c = hairBaseConstants(grid.faces(), 32);
  // Random turning would push strands off the axis the test expects.
  c.dirVar = 0;
  c.shadingGraph = 0;
  // Slot 2: (1, 0.5, 0.5), along the face's first edge; slot 5: (0.5, 1, 0.5), across it.
  FixedTextures textures({0, 0, 1, 0.5f, 0.5f, 0.5f, 1, 0.5f});
  HairSourceView v = grid.view();
  v.textures = &textures;
  struct Case {
    const char* name;
    int32_t texture, slot;
    bool straight;  // without the pull: the whole strand is along the texture's direction
  };
  const Case cases[] = {{"initial direction", 1, 2, true}, {"bend direction", 0, 5, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HairConstants t = c;
    // The slot named is the first of three in a row; 0.5 in a component stands for no part along
    // that axis.
    t.textureSlots[k.texture] = k.slot;
    // The pull is only along z, so clearing this one component removes it. The bend case keeps it,
    // as that strand needs to be bending.
    if (k.straight) t.gravity[2] = 0;
    const HairRun r = runHairPasses(t, v, 2, 1000);
    ASSERT_EQ(r.chunks.size(), 1u);
    const float* points = reinterpret_cast<const float*>(r.chunks[0][kHairChunkPositionsAndDirs].data());
    for (int64_t s = 0; s < r.strands; ++s) {
      const uint32_t* tri = grid.triangles.data() + 3 * (s / 10);
      float e[3], f[3];
      for (int a = 0; a < 3; ++a)
        e[a] = grid.vertices[3 * tri[1] + a] - grid.vertices[3 * tri[0] + a],
        f[a] = grid.vertices[3 * tri[2] + a] - grid.vertices[3 * tri[0] + a];
      float n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
      const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (float& x : n) x /= nl;
      const float en = e[0] * n[0] + e[1] * n[1] + e[2] * n[2];
      float tangent[3], across[3];
      // Takes out what the edge has along the normal. The edge lies in the face, so this removes
      // little more than rounding error.
      for (int a = 0; a < 3; ++a) tangent[a] = e[a] - en * n[a];
      const float tl = std::sqrt(tangent[0] * tangent[0] + tangent[1] * tangent[1] + tangent[2] * tangent[2]);
      for (float& x : tangent) x /= tl;
      // The normal crossed with the tangent completes the frame: a unit vector in the face, at
      // right angles to the first edge.
      across[0] = n[1] * tangent[2] - n[2] * tangent[1];
      across[1] = n[2] * tangent[0] - n[0] * tangent[2];
      across[2] = n[0] * tangent[1] - n[1] * tangent[0];
      const float* root = points + 6 * s * t.knots;
      const float* tip = root + 6 * (t.knots - 1);
      float d[3];
      for (int a = 0; a < 3; ++a) d[a] = tip[a] - root[a];
      const float* axis = k.straight ? tangent : across;
      // The part of the root-to-tip line along the axis. It equals the line's full length only if
      // the two are parallel, which the straight case demands; the bend case asks for a lean of
      // more than 0.3, within about 72 degrees of the axis.
      const float along = d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2];
      const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (k.straight)
        EXPECT_NEAR(along, dl, 1e-4f) << "strand " << s;
      else
        EXPECT_GT(along, 0.3f * dl) << "strand " << s;
    }
  }
}

TEST(HairGenerationPasses, EachLaunchBoundsItsSegmentsAndEachGroupItsLaunches) {
  const HairGrid grid(3);
  // With 96 launches each makes one or two of the 180 strands; with 1024 most make none, which
  // tests the empty boxes.
  for (int32_t threads : {96, 1024}) {
    SCOPED_TRACE(threads);
    const HairConstants c = hairBaseConstants(grid.faces(), threads);
    const HairRun r = runHairPasses(c, grid.view(), 4, 50);
    ASSERT_EQ(r.strands, 180);
    ASSERT_EQ(r.threadBoxes.size(), size_t(threads + threads / 32) * 6);
    // Finds a slot's box from the strand's index in the whole run; the 50 has to match the chunk
    // size given to the run.
    auto segmentBox = [&](int64_t strand, int32_t j) {
      const auto& b = r.chunks[size_t(strand / 50)][kHairChunkBoxes];
      return reinterpret_cast<const float*>(b.data()) + 6 * ((strand % 50) * c.knots + j);
    };
    std::vector<float> groups(size_t(threads / 32) * 6);
    for (size_t g = 0; g < groups.size(); g += 6)
      for (int a = 0; a < 3; ++a) groups[g + a] = 1e20f, groups[g + 3 + a] = -1e20f;
    for (int32_t t = 0; t < threads; ++t) {
      // Starts inverted, so a launch without strands is expected to keep exactly these values.
      // Launch t makes strands 180 * t / threads up to, not including, 180 * (t + 1) / threads: of
      // 96 launches, launch 1 makes strands 1 and 2.
      float want[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
      for (int64_t s = r.strands * t / threads; s < r.strands * (t + 1) / threads; ++s)
        for (int32_t j = 0; j < c.knots; ++j)
          for (int a = 0; a < 3; ++a) {
            want[a] = std::min(want[a], segmentBox(s, j)[a]);
            want[3 + a] = std::max(want[3 + a], segmentBox(s, j)[3 + a]);
          }
      const float* got = &r.threadBoxes[6 * size_t(t)];
      for (int a = 0; a < 6; ++a) ASSERT_NEAR(got[a], want[a], 1e-5f) << "launch " << t << " " << a;
      for (int a = 0; a < 3; ++a) {
        // Launch 40 belongs to group 1. An empty launch's inverted box leaves the group's bounds
        // as they are.
        groups[6 * size_t(t / 32) + a] = std::min(groups[6 * size_t(t / 32) + a], want[a]);
        groups[6 * size_t(t / 32) + 3 + a] = std::max(groups[6 * size_t(t / 32) + 3 + a], want[3 + a]);
      }
    }
    // Group boxes follow directly after the launch boxes, hence the offset of six floats a launch.
    for (size_t g = 0; g < groups.size(); ++g)
      EXPECT_NEAR(r.threadBoxes[6 * size_t(threads) + g], groups[g], 1e-5f) << "group " << g / 6;
  }
}

TEST(HairTube, TheHitIsTheNearestPointOfTheTaperedTube) {
  const float p0[3] = {0, 0, 0}, p1[3] = {0, 0, 2};
  struct Case {
    const char* name;
    float origin[3], direction[3];
    bool hit;
    // Distance along the ray, and position on the segment from 0 at the root to 1 at the tip. Near
    // the root, z = 0.2 of 2 is 0.1 along, where the radius is 0.5 - 0.4 * 0.1 = 0.46, so a ray
    // from 3 away hits at 2.54.
    float t, along;
  };
  // Radius 0.5 at the root, 0.1 at the tip: 0.3 half way.
  const Case cases[] = {
      {"through the middle", {-5, 0, 1}, {1, 0, 0}, true, 4.7f, 0.5f},
      {"near the root", {0, -3, 0.2f}, {0, 1, 0}, true, 3.0f - 0.46f, 0.1f},
      {"passing beside", {-5, 0.35f, 1}, {1, 0, 0}, false, 0, 0},
      {"beyond the tip", {-5, 0, 2.2f}, {1, 0, 0}, false, 0, 0},
      {"starting inside, leaving", {0, 0, 1}, {1, 0, 0}, true, 0.3f, 0.5f},
      {"pointing away", {-5, 0, 1}, {-1, 0, 0}, false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    float t = -1, along = -1;
    const bool hit = hairTubeHit(k.origin, k.direction, 0.0f, 100.0f, p0, 0.5f, p1, 0.1f, t, along);
    ASSERT_EQ(hit, k.hit);
    // The two outputs are checked for hits alone; a miss promises nothing about them here.
    if (!hit) continue;
    EXPECT_NEAR(t, k.t, 1e-4f);
    EXPECT_NEAR(along, k.along, 1e-4f);
  }
  // A closer limit than the tube misses it.
  float t, along;
  const float o[3] = {-5, 0, 1}, d[3] = {1, 0, 0};
  // This is the first case's ray, which hits at 4.7, beyond the limit of 4.
  EXPECT_FALSE(hairTubeHit(o, d, 0.0f, 4.0f, p0, 0.5f, p1, 0.1f, t, along));
}

}  // namespace
}  // namespace zvdx::kernels
