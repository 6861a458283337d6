#pragma once
// The state of one BRDF record's conversion: the record (allocated on
// construction when the index is still invalid), the plug-in, the graph
// build context of the record's input graph and thirteen readers, each
// feeding one input entry and its texture-parameter blocks.
#include <cstdint>

#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_param_reader.h"
#include "zvdx/shading/shading_graph_build_context.h"

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

struct ShadingNodeInstance;

class BRDFInputContext {
 public:
  static constexpr int kReaderCount = 13;

  struct Reader {
    int32_t input;  // entry of the record
    ShadingNodeInstance* node = nullptr;
    int32_t firstBlock;
    int32_t secondBlock;  // -1 when none
  };

  BRDFInputContext(MaterialManager& manager, const MaterialContext& materialContext,
                   const AnimBindContext& animContext, int32_t& brdfIndex, ZUtils::ZorvPlugin* plugin);

  // The reader of record input 0, 2, 4 or 6..15.
  static int32_t readerOf(int32_t input);
  HLSLBRDFData& record() { return *manager.brdfRecord(brdfIndex); }
  MaterialManager::MaterialEx& materialEx() { return *manager.getMaterial(~brdfIndex); }
  Reader& reader(int32_t input) { return readers[readerOf(input)]; }
  BRDFRef brdfRef() const { return {brdfIndex, &materialContext}; }
  ShadingGraph* inputGraph();

  void readInput(int32_t input, const TextureParamNames& names, const char* amountName = nullptr,
                 bool noMipMaps = false);
  void readInputBlocks(int32_t input, const TextureParamNames& names, const char* amountName, bool noMipMaps);
  // A node when the colour or the multiplier is textured; else the constant
  // colour times multiplier goes into the input's entry.
  ShadingNodeInstance* readColorTimesMultiplier(int32_t input, const char* colourName, const char* multName);
  void readDiffuseTimesOverallColor();
  void readSSSColor();
  void readSubSurfaceColor();
  // Finalises the input graph and writes each reader's result slot into its
  // entry; a graph that cannot be evaluated is dropped.
  void finish();

  MaterialManager& manager;
  const MaterialContext& materialContext;
  ShadingGraphBuildContext buildContext;
  const AnimBindContext& animContext;
  int32_t& brdfIndex;
  ZUtils::ZorvPlugin* plugin;
  Reader readers[kReaderCount];
};

// Fills the bump and normal-map fields of a record. Modes: 0 BRDFBump,
// 1 TexNormalBump, 2 a TexNormalBump under a TexTriPlanar (the source
// plug-in and parameter give the texture), 3 the bump slot of the main
// renderer material.
enum class BumpMode { BRDFBump = 0, NormalBump = 1, TriPlanarNormalBump = 2, MainMaterial = 3 };
void convertBump(MaterialManager& manager, int32_t& brdfPosition, ZUtils::ZorvPlugin* plugin, BumpMode mode,
                 const MaterialContext& materialContext, const AnimBindContext& animContext,
                 ZUtils::ZorvPlugin* sourcePlugin = nullptr, const char* sourceParam = nullptr);

// (hashBytes(name) XOR hashBytes(assetId x 256 + 17)) AND 0xFFFFFF.
uint32_t brdfMaterialHash(const char* pluginName, int32_t assetId);

}  // namespace zvdx
