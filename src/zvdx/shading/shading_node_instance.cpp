/*
 * Stores a graph node's parameter values and flattens them into one record of 32-bit words in the
 * node stream. The kind copied from the type's row decides which union member of a value is in use
 * and whether it owns an array, so allocation, release and the connection test all switch on it.
 * serialize comes last: it reads the slots of the feeding nodes, the graph's constants and the
 * stream starts of sub-graphs, so these must be settled before it runs.
 */
#include "zvdx/shading/shading_node_instance.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "zvdx/shading/shading_graph.h"

namespace zvdx {

uint32_t shadingValueBytes(uint32_t kind, bool onDemand) {
  if (kind < kParamInt || kind > kParamArrTexAColor) return 0;
  // An on-demand input takes one word whatever its type, so an element of a colour texture list
  // shrinks from 16 bytes to 4.
  if (onDemand && isShadingTextureKind(kind)) return 4;
  switch (kind) {
    case kParamArrColor:
    case kParamArrVector:
      return 12;
    case kParamArrTexAColor:
      return 16;
    default:
      return 4;
  }
}

// The arrays belong to the slot; sub-graphs named by texture inputs do not and are left alone.
// Pointers are cleared, so a second call does nothing more.
void ShadingNodeParamValue::release() {
  switch (kind) {
    case kParamMatrix:
    case kParamTransform:
      delete[] value.matrix;
      value.matrix = nullptr;
      break;
    case kParamArrInt:
      delete[] value.ints;
      value.ints = nullptr;
      break;
    case kParamArrFloat:
    case kParamArrColor:
    case kParamArrVector:
      delete[] value.floats;
      value.floats = nullptr;
      break;
    case kParamArrTexFloat:
    case kParamArrTexAColor:
      delete[] value.elements;
      value.elements = nullptr;
      break;
    default:
      break;
  }
  if (kind >= kParamArrInt) count = 0;
}

void ShadingNodeParamValue::setListCount(int32_t n) {
  if (kind < kParamArrInt || kind > kParamArrTexAColor) return;
  release();
  n = std::max(n, 0);
  count = n;
  if (n == 0) return;
  switch (kind) {
    case kParamArrInt:
      value.ints = new int32_t[size_t(n)]();
      break;
    case kParamArrFloat:
      value.floats = new float[size_t(n)]();
      break;
    case kParamArrColor:
    case kParamArrVector:
      value.floats = new float[size_t(n) * 3]();
      break;
    default:
      value.elements = new ShadingTextureListElement[size_t(n)];
      break;
  }
}

// Constants are the negative references, so the sign alone decides; an empty texture list gives
// true, as do the kinds without references.
bool ShadingNodeParamValue::isUnconnected() const {
  switch (kind) {
    case kParamTexFloat:
    case kParamTexVector:
    case kParamTexAColor:
      return value.tex.input < 0;
    case kParamArrTexFloat:
    case kParamArrTexAColor:
      for (int32_t e = 0; e < count; ++e)
        if (value.elements[e].input >= 0) return false;
      return true;
    default:
      return true;
  }
}

void ShadingNodeParamValue::setWords(const void* data, int32_t n) {
  if (kind != kParamArrInt && kind != kParamArrFloat) return;
  // The old array is freed before the copy, so data must not point into this slot's own storage.
  setListCount(data ? n : 0);
  if (count > 0) std::memcpy(kind == kParamArrInt ? static_cast<void*>(value.ints) : value.floats, data,
                             size_t(count) * 4);
}

void ShadingNodeParamValue::setTriples(const float* data, int32_t n) {
  if (kind != kParamArrColor && kind != kParamArrVector) return;
  setListCount(data ? n : 0);
  if (count > 0) std::memcpy(value.floats, data, size_t(count) * 12);
}

ShadingNodeInstance::ShadingNodeInstance(ShadingGraph* graph, ShadingNodeType* desc, uint32_t index)
    : graph(graph), desc(desc), index(index) {
  const int32_t rows = desc ? desc->paramCount : 0;
  values = std::make_unique<ShadingNodeParamValue[]>(size_t(std::max(rows, 1)));
  for (int32_t r = 0; r < rows; ++r) {
    ShadingNodeParamValue& v = values[size_t(r)];
    v.kind = int32_t(desc->params[r].kind);
    switch (v.kind) {
      case kParamAColor:
        v.value.v[3] = 1.0f;
        break;
      case kParamMatrix:
      case kParamTransform:
        // Starts as the identity: entries 0, 4 and 8 are the diagonal of the three columns, and a
        // transform's last three floats, its offset, stay zero.
        v.value.matrix = new float[v.kind == kParamMatrix ? 9 : 12]();
        v.value.matrix[0] = v.value.matrix[4] = v.value.matrix[8] = 1.0f;
        break;
      case kParamTexFloat:
      case kParamTexVector:
      case kParamTexAColor:
        v.value.tex.subGraph = nullptr;
        // Zero would mean node 0 of the graph, so the sentinel has to be written explicitly.
        v.value.tex.input = kShadingInputNotConnected;
        break;
      default:
        break;
    }
  }
}

ShadingNodeInstance::~ShadingNodeInstance() {
  const int32_t rows = desc ? desc->paramCount : 0;
  // ShadingNodeParamValue has no destructor, so without this call its arrays would leak.
  for (int32_t r = 0; r < rows; ++r) values[size_t(r)].release();
}

int32_t ShadingNodeInstance::paramIndex(const char* name) const {
  if (!desc || !name) return -1;
  for (int32_t r = 0; r < desc->paramCount; ++r)
    if (desc->params[r].name && std::strcmp(desc->params[r].name, name) == 0) return r;
  return -1;
}

ShadingNodeParamValue* ShadingNodeInstance::param(const char* name) {
  const int32_t r = paramIndex(name);
  return r < 0 ? nullptr : &values[size_t(r)];
}

// A given name is matched without looking at the kind, and a missing name takes an unnamed row of
// the kind; when nothing fits, row 0 stays chosen.
void ShadingNodeInstance::selectOutput(const char* name, uint32_t kind) {
  if (!desc || desc->outputCount <= 0) return;
  const ShadingNodeOutputTemplate* chosen = &desc->outputs[0];
  const bool named = name && *name;
  for (int32_t o = 0; o < desc->outputCount; ++o) {
    const ShadingNodeOutputTemplate& row = desc->outputs[o];
    const bool rowNamed = row.name && *row.name;
    if (named ? (rowNamed && std::strcmp(row.name, name) == 0) : (!rowNamed && row.kind == kind)) {
      chosen = &row;
      break;
    }
  }
  outputIndex = int32_t(chosen->index);
  outputWidth = int32_t(chosen->width);
  if (desc->id == 91 && named && std::strcmp(name, "frame_time") == 0) timeDependent = true;
}

namespace {

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// The word of an on-demand input: the sub-graph's start when a consumer may
// reference it.
int32_t subGraphWord(const ShadingGraph* sub) { return sub && sub->usableAsInput ? sub->streamStart : -1; }

}  // namespace

// Goes over the rows twice: the first pass adds up the list sizes to place each list behind the
// fixed part, the second fills in the values. desc must not be null here, though the constructor
// accepts that.
void ShadingNodeInstance::serialize(ZUtils::Table<int32_t, 0>& stream) {
  const ShadingNodeType& d = *desc;
  // Where each list's bit-mask and data words go, after the fixed part.
  constexpr int32_t kStackRows = 64;  // more than any type has; more rows take the heap
  uint32_t stackWords[2 * kStackRows] = {};
  std::vector<uint32_t> heapWords;
  if (d.paramCount > kStackRows) heapWords.assign(2 * size_t(d.paramCount), 0);
  uint32_t* maskWord = heapWords.empty() ? stackWords : heapWords.data();
  uint32_t* dataWord = maskWord + std::max(d.paramCount, kStackRows);
  uint32_t n = d.nodeWords;
  for (int32_t r = 0; r < d.paramCount; ++r) {
    const uint32_t kind = d.params[r].kind;
    if (kind < kParamArrInt) continue;
    const uint32_t count = uint32_t(std::max(values[size_t(r)].count, 0));
    if (kind == kParamArrTexFloat || kind == kParamArrTexAColor) {
      maskWord[r] = n;
      // One bit per element, rounded up to whole words: 32 elements take one word, 33 take two.
      // On-demand lists get mask words too, which stay zero.
      n += (count + 31) / 32;
    }
    dataWord[r] = n;
    // With 10 fixed words, a list of three colour textures that is not on demand has its mask at
    // word 10 and 12 data words from word 11, which brings the record to 23 words.
    n += count * shadingValueBytes(kind, d.params[r].onDemand) / 4;
  }
  const int32_t s = stream.count;
  stream.setCount(s + int32_t(n));
  uint32_t* w = reinterpret_cast<uint32_t*>(stream.items + s);
  // The stream can still hold old words after its count was reset, and flag bits are OR-ed in
  // below, so the record has to start from zero.
  std::fill_n(w, n, 0u);
  streamEndWord = s + int32_t(n);

  w[0] = d.id;
  w[1] = n;
  w[2] = uint32_t(slot);
  if (d.hasOutputIndexWord() && d.nodeWords > 3) w[3] = uint32_t(outputIndex);
  if (d.mixedOutputWidths && d.nodeWords > 4) w[4] = uint32_t(outputWidth);
  if (d.hasOnDemandInputs && d.nodeWords > 5) w[5] = uint32_t(graph->ownSlots);

  const auto& nodes = graph->nodes;
  const auto& constants = graph->constants;
  // A texture input's words: the feeding node's slot (and its node bit), a
  // constant's floats, or zeros for a reference that is neither.
  const auto writeInput = [&](uint32_t* at, int32_t input, uint32_t floats, uint32_t* bitWord, uint32_t bit) {
    // Input 2 writes the slot of nodes[2] and sets the bit, which tells a slot from a constant's
    // first float in the same word; input -3 writes constants[2]. kShadingInputNotConnected passes
    // neither test and leaves the zeros.
    if (input >= 0 && input < nodes.count) {
      at[0] = uint32_t(nodes[input]->slot);
      if (bitWord) *bitWord |= bit;
    } else if (input < 0 && -1 - input < constants.count) {
      const float* c = constants[-1 - input];
      for (uint32_t k = 0; k < floats; ++k) at[k] = bits(c[k]);
    }
  };
  const auto inWord = [&](uint32_t word) { return word < n ? w + word : nullptr; };

  for (int32_t r = 0; r < d.paramCount; ++r) {
    const ShadingNodeParamTemplate& row = d.params[r];
    const ShadingNodeParamValue& v = values[size_t(r)];
    // Offset 0 means no flag, as that word holds the type id. The OR lets several rows share one
    // flag word.
    if (row.isSetFlagOffs > 0 && v.present)
      if (uint32_t* flag = inWord(row.isSetFlagOffs)) *flag |= row.isSetFlagBit;
    const uint32_t o = row.wordOffset;
    // Keeps a row from writing past the fixed part into the list words.
    if (o + shadingParamRecordWords(row.kind, row.onDemand) > d.nodeWords) continue;
    uint32_t* at = w + o;
    switch (row.kind) {
      case kParamInt:
      case kParamFloat:
        std::memcpy(at, &v.value, 4);
        break;
      case kParamBool:
        at[0] = v.value.b ? 1 : 0;
        break;
      case kParamColor:
      case kParamVector:
        for (int k = 0; k < 3; ++k) at[k] = bits(v.value.v[k]);
        break;
      case kParamAColor:
        for (int k = 0; k < 4; ++k) at[k] = bits(v.value.v[k]);
        break;
      case kParamMatrix:
      case kParamTransform:
        // Stored by columns but written by rows, so word 1 takes matrix[3]. A transform's offset
        // follows in words 9 to 11.
        for (int rr = 0; rr < 3; ++rr)
          for (int c = 0; c < 3; ++c) at[rr * 3 + c] = bits(v.value.matrix[c * 3 + rr]);
        if (row.kind == kParamTransform)
          for (int k = 0; k < 3; ++k) at[9 + k] = bits(v.value.matrix[9 + k]);
        break;
      case kParamTexFloat:
      case kParamTexVector:
      case kParamTexAColor: {
        if (row.onDemand) {
          at[0] = uint32_t(subGraphWord(v.value.tex.subGraph));
          break;
        }
        const uint32_t floats = row.kind == kParamTexFloat ? 1 : row.kind == kParamTexVector ? 3 : 4;
        writeInput(at, v.value.tex.input, floats, row.texFlagBit ? inWord(row.texFlagOffs) : nullptr,
                   row.texFlagBit);
        break;
      }
      case kParamArrInt:
      case kParamArrFloat:
      case kParamArrColor:
      case kParamArrVector: {
        at[0] = uint32_t(v.count);
        // Counted from the start of this record, not of the stream, so it holds wherever the
        // record lies.
        at[1] = dataWord[r];
        const uint32_t words = uint32_t(v.count) * (row.kind >= kParamArrColor ? 3 : 1);
        if (words) std::memcpy(w + dataWord[r], v.value.floats, size_t(words) * 4);
        break;
      }
      case kParamArrTexFloat:
      case kParamArrTexAColor: {
        at[0] = uint32_t(v.count);
        at[1] = dataWord[r];
        at[2] = maskWord[r];
        // Has to agree with shadingValueBytes, which sized the data in the first pass.
        const uint32_t stride = row.kind == kParamArrTexAColor && !row.onDemand ? 4 : 1;
        for (int32_t e = 0; e < v.count; ++e) {
          const ShadingTextureListElement& el = v.value.elements[e];
          uint32_t* ew = w + dataWord[r] + uint32_t(e) * stride;
          if (row.onDemand) {
            ew[0] = uint32_t(subGraphWord(el.subGraph));
            continue;
          }
          // Element 33 has its bit in the second mask word, as bit 1.
          writeInput(ew, el.input, stride, w + maskWord[r] + uint32_t(e) / 32, 1u << (uint32_t(e) % 32));
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace zvdx
