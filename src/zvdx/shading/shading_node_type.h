#pragma once
// A texture plug-in type the GPU evaluates as a node of a shading graph:
// how its node record is laid out (parameter and output rows), what the
// renderer library's definitions of the type say about it, and the
// callbacks that fill derived values.
#include <cstdint>
#include <memory>

namespace zvdx {

class ShadingGraph;
struct ShadingNodeInstance;
struct ShadingNodeParamValue;

// The kind of a parameter row, the code of its `kind` field.
enum ShadingParamKind : uint32_t {
  kParamInt = 1,
  kParamFloat = 2,
  kParamBool = 3,
  kParamColor = 4,
  kParamVector = 5,
  kParamAColor = 6,
  kParamMatrix = 7,
  kParamTransform = 8,
  kParamTexFloat = 9,
  kParamTexVector = 10,
  kParamTexAColor = 11,
  kParamArrInt = 12,
  kParamArrFloat = 13,
  kParamArrColor = 14,
  kParamArrVector = 15,
  kParamArrTexFloat = 16,
  kParamArrTexAColor = 17,
};

// Texture inputs and texture lists: the kinds that carry flag bits.
constexpr bool isShadingTextureKind(uint32_t kind) {
  return (kind >= kParamTexFloat && kind <= kParamTexAColor) || kind == kParamArrTexFloat ||
         kind == kParamArrTexAColor;
}

// Words a value of the kind takes in the fixed part of a node record: a list
// keeps its count and data word there (and a texture list its bit-mask
// word), an on-demand texture input one word. 0 outside the kinds.
constexpr uint32_t shadingParamRecordWords(uint32_t kind, bool onDemand) {
  constexpr uint8_t words[] = {0, 1, 1, 1, 3, 3, 4, 9, 12, 1, 3, 4, 2, 2, 2, 2, 3, 3};
  if (kind == 0 || kind > kParamArrTexAColor) return 0;
  if (onDemand && kind >= kParamTexFloat && kind <= kParamTexAColor) return 1;
  return words[kind];
}

struct ShadingNodeParamTemplate {
  const char* name;
  uint32_t kind;
  uint32_t wordOffset;
  uint32_t texFlagOffs;    // word holding the bit set when a node of the graph feeds the input
  uint32_t texFlagBit;     // 0: none
  uint32_t isSetFlagOffs;  // word holding the bit set when the value is present; 0: none
  uint32_t isSetFlagBit;
  int32_t definitionIndex;  // in the plug-in type's definitions; written at registration
  uint8_t onDemand;         // evaluated as a sub-graph of its own when the node needs it
  uint8_t passThrough;      // one of the type's pass-through inputs; written at registration
};

struct ShadingNodeOutputTemplate {
  const char* name;  // null: unnamed
  uint32_t index;
  uint32_t width;  // words of the value: 1, 3 or 4
  uint32_t kind;   // kParamTexFloat, kParamTexVector or kParamTexAColor
  uint32_t reserved;
};

// Called when a node of the type is added to a graph.
using ShadingInitAdditionalParams = void (*)(ShadingGraph* graph, ShadingNodeParamValue* values);
// Fills derived values and ORs requirement bits into *flags (which starts at
// 0); outputIndex is -1 when no output is selected.
using ShadingPrepareParams = void (*)(ShadingGraph* graph, ShadingNodeInstance* node,
                                      ShadingNodeParamValue* values, int32_t outputIndex, uint32_t* flags);
// True: the node is replaced by the input of parameter *paramIndex.
using ShadingIsIdentity = bool (*)(ShadingGraph* graph, ShadingNodeInstance* node,
                                   ShadingNodeParamValue* values, int32_t outputIndex, int32_t* paramIndex);

// Origins of a type, which also give its callable's name prefix.
inline constexpr int32_t kShadingOriginOtherRenderer = 0;  // "tarsil_"
inline constexpr int32_t kShadingOriginInternal = 1;       // "internal_"
inline constexpr int32_t kShadingOriginZorv = 2;           // "zorv_"

struct ShadingNodeType {
  uint32_t id = 0;  // position in the manager's list, the node record's type word and its callable
  int32_t origin = 0;
  const char* name = "";
  uint32_t nodeWords = 0;  // fixed part of the record; list data follows it
  ShadingInitAdditionalParams initAdditionalParams = nullptr;
  ShadingPrepareParams prepareParams = nullptr;
  ShadingIsIdentity isIdentity = nullptr;
  int32_t paramCount = 0;
  ShadingNodeParamTemplate* params = nullptr;
  int32_t outputCount = 0;
  const ShadingNodeOutputTemplate* outputs = nullptr;
  uint8_t mixedOutputWidths = 0;  // some output row's width differs from the one before it
  uint8_t hasOnDemandInputs = 0;
  // The plug-in type declares all twelve common (fourteen mapped) texture
  // parameters; the map then holds, per row of the internal CommonTexture
  // (MappedTexture) type, the definition index of that name in this type.
  uint8_t hasCommonTextureParams = 0;
  std::unique_ptr<int32_t[]> commonParamMap;
  uint8_t hasMappedTextureParams = 0;
  std::unique_ptr<int32_t[]> mappedParamMap;

  // Header words of the record: 3 the selected output, 4 its width, 5 the
  // graph's own slot count; the parameter block starts after the last one.
  bool hasOutputIndexWord() const { return outputCount > 1; }
  uint32_t firstParamWord() const {
    return hasOnDemandInputs ? 6 : mixedOutputWidths ? 5 : hasOutputIndexWord() ? 4 : 3;
  }
};

}  // namespace zvdx
