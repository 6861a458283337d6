#pragma once
// A node of a shading graph: an instance of a registered node type with one
// typed value slot per parameter row of the type, and what finalisation and
// the node stream record about it.
#include <cstdint>
#include <memory>

#include "utils/core/char_string.h"
#include "utils/core/interned_string.h"
#include "utils/core/table.h"
#include "zvdx/shading/bitmap_frame_info.h"
#include "zvdx/shading/shading_graph_services.h"
#include "zvdx/shading/shading_node_type.h"

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

class ShadingGraph;
struct ShadingGraphBuildContext;

// Input references of texture inputs: 0 or more a node of the same graph,
// -1 - k constant k of the graph's table.
inline constexpr int32_t kShadingInputNotConnected = 2147483647;
constexpr int32_t shadingConstantRef(int32_t constantIndex) { return -1 - constantIndex; }

// An element of a texture list (kinds 16 and 17).
struct ShadingTextureListElement {
  ShadingGraph* subGraph = nullptr;
  int32_t input = kShadingInputNotConnected;
  uint8_t connected = 0;
};

// Element bytes of a value of the kind in the node stream; 4 for any texture
// kind or texture list of an on-demand row, 0 outside the kinds.
uint32_t shadingValueBytes(uint32_t kind, bool onDemand);

struct ShadingNodeParamValue {
  int32_t kind = 0;
  int32_t count = 0;  // list kinds: elements
  uint8_t present = 0;
  uint8_t animated = 0;
  union Value {
    int32_t i;
    float f;
    uint8_t b;
    float v[4];      // color, vector (three), acolor (four)
    float* matrix;   // 9 floats (three columns), or 12 for a transform (then the offset)
    struct {
      ShadingGraph* subGraph;
      int32_t input;
    } tex;
    int32_t* ints;                        // kind 12
    float* floats;                        // kinds 13 to 15 (three per element for 14, 15)
    ShadingTextureListElement* elements;  // kinds 16, 17
  } value{};

  // Gives a list slot `n` elements, zeroed (texture lists: not connected);
  // earlier elements are dropped. Does nothing outside the list kinds.
  void setListCount(int32_t n);
  void release();  // frees owned storage

  // Not animated and not fed by a node of the graph (texture inputs: the
  // reference is a constant; texture lists: no element is a node).
  bool isConstant() const { return !animated && isUnconnected(); }
  // The same without the animated flag.
  bool isUnconnected() const;
  // The list becomes a copy of `count` 4-byte elements (ints or floats);
  // null data with count 0 empties it.
  void setWords(const void* data, int32_t count);
  // The same for `count` colours or vectors of three floats.
  void setTriples(const float* data, int32_t count);
};

struct ShadingNodeInstance {
  ShadingNodeInstance(ShadingGraph* graph, ShadingNodeType* desc, uint32_t index);
  ~ShadingNodeInstance();
  ShadingNodeInstance(const ShadingNodeInstance&) = delete;
  ShadingNodeInstance& operator=(const ShadingNodeInstance&) = delete;

  ShadingGraph* graph;
  ShadingNodeType* desc;
  uint32_t index;
  std::unique_ptr<ShadingNodeParamValue[]> values;  // one per parameter row
  bool isOutput = false;
  int32_t slot = -1;
  int32_t outputIndex = -1;
  int32_t outputWidth = -1;
  int32_t streamEndWord = -1;
  bool wrapsBitmap = false;
  bool noMipMaps = false;
  bool timeDependent = false;
  bool animatedBitmap = false;
  ZUtils::CharString bitmapFile;
  ZUtils::CharString text;
  bool paramsChanged = false;
  ZUtils::InternedString uvwgenId;        // UVWGenSelect: its entry of the context's uvwgen id map
  ShadingTextureLoadOptions loadOptions;  // TexBitmap
  ShadingTextureKeyOptions keyOptions;    // TexBitmap
  BitmapFrameInfo frameInfo;              // TexBitmap

  // The value slot of the first row named exactly `name`; null when none.
  ShadingNodeParamValue* param(const char* name);
  int32_t paramIndex(const char* name) const;

  // Output row 0, or the first row of that name; without a name the first
  // unnamed row of that kind.
  void selectOutput(const char* name, uint32_t kind);

  // Graph building: fills the value slot of `row` from the plug-in's
  // parameter at `definitionIndex` (element `element`); false for a row
  // outside the type. Texture inputs become nodes, constants or sub-graphs.
  bool setParamFromPlugin(int32_t row, ZUtils::ZorvPlugin* plugin, int32_t definitionIndex,
                          ShadingGraphBuildContext* context, int32_t element);
  // False when the plug-in or the name is null, the index is negative or no
  // row has that name.
  bool setParamFromPluginByName(const char* rowName, ZUtils::ZorvPlugin* plugin, int32_t definitionIndex,
                                ShadingGraphBuildContext* context, int32_t element);
  // Every value slot of a new node, then its texture, UV set rows and
  // uvwgen id.
  void fillFromPlugin(ZUtils::ZorvPlugin* plugin, ShadingGraphBuildContext* context);

  // A bitmap node whose file follows the frame: its texture at `frame`;
  // true when "bitmap_tex_id" changed.
  bool refreshBitmapFrame(const MaterialContext* context, int32_t frame);

  // Appends the node's record to the stream.
  void serialize(ZUtils::Table<int32_t, 0>& stream);
};

}  // namespace zvdx
