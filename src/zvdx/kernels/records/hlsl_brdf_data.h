/*
 * Fixes the byte layout of one material record and the values it starts from. A record is first
 * reset as a whole by setDefaults, which hands each texture block its own starting kind and value;
 * material code can then overwrite what differs. Graph and node references start at -1, so a fresh
 * record refers to no graph. The assertions at the end tie the C++ layout to fixed byte offsets,
 * because a raw copy has no other check that both sides agree.
 */
#pragma once
// The BRDF record the path-tracing kernels shade a hit with: sixteen inputs
// (a constant and a graph node each), the lobe flags and model, nineteen
// texture blocks, the UV channel list, bump, normal map, fog and hair.
// Packed without gaps; the material manager copies its table to the GPU
// byte for byte.
#include <cstddef>
#include <cstdint>

#include "zvdx/kernels/records/hlsl_texture_param.h"

namespace zvdx {

// A scalar input uses value[0] alone. At 16 bytes an entry, input k starts at byte 4 + 16k of the
// record, so input 2 is at 36.
struct BRDFInputEntry {
  float value[3];
  int32_t node;  // graph node computing the input, -1 for none
};
static_assert(sizeof(BRDFInputEntry) == 16);

// Members are 4 bytes wide or built from such fields, so the compiler has no reason to pad between
// them. An 8-byte member could bring in alignment gaps and shift what follows.
struct HLSLBRDFData {
  static constexpr int kInputCount = 16;
  static constexpr int kBlockCount = 19;
  // These three index blocks[] and are its last entries. Moving one also means moving its entries
  // in the two default tables of setDefaults.
  static constexpr int kBumpBlock = 16;
  static constexpr int kNormalMapBlock = 17;
  static constexpr int kOpacityBlock = 18;

  int32_t inputGraph;  // node-stream start of the input graph, written at upload
  BRDFInputEntry inputs[kInputCount];
  uint32_t brdfFlags;
  int32_t brdfType;
  uint32_t materialHash;
  float gtrGamma;
  int32_t coatModel;
  HLSLTextureParam blocks[kBlockCount];
  int32_t uvChannelCount;
  // Eight entries take the low 16 bits. Entry 2, named and with its tile flag set, gives bits 4
  // and 5, or 0x30.
  uint32_t uvChannelBits;  // bit 2i: entry i is named; bit 2i+1: its tile flag
  int32_t uvChannels[8];
  float bumpAmount;
  int32_t bumpGraph;
  int32_t bumpNodes[3];
  int32_t bumpFromFloat;
  int32_t normalMapGraph;
  int32_t normalMapNode;
  float normalMapMultiplier;
  float normalMapRotationCos;
  float normalMapRotationSin;
  int32_t selfIlluminationGI;
  int32_t fogEnabled;
  float fogColor[3];
  float fogMultiplier;
  float fogBiasExponent;
  // Keeps its 4 bytes so that hairPrimaryTint stays at offset 1536.
  int32_t hairReserved;  // written 0 by the hair conversions
  float hairPrimaryTint[3];
  float hairPrimaryGlossinessBoost;
  float hairRandom[9];
  float hairGlintStrength;
  float hairGlintVariation;
  float hairGlitterStrength;
  float hairGlitterSize;
  float hairGlintScale;
  int32_t hairTraceDepth;
  int32_t hairCompensateEnergy;

  // Assigns every member, so it must run before any material value is written; a later call
  // discards them, inputGraph included. Zero-filling the memory is no substitute, since 0 is not
  // the mark for an absent node.
  void setDefaults() {
    inputGraph = -1;
    // Entry defaults: glossiness 1, IORs 1.6 (refraction 1.0), everything else 0.
    static constexpr float kEntry[kInputCount] = {0, 0, 0, 0, 0, 0, 1.0f, 1.6f, 0, 0, 0, 1.0f, 1.6f, 0, 1.0f, 1.0f};
    for (int k = 0; k < kInputCount; ++k) {
      inputs[k].value[0] = kEntry[k];
      // The default goes into the first component only: input 7 becomes (1.6, 0, 0), not a grey of
      // 1.6.
      inputs[k].value[1] = inputs[k].value[2] = 0.0f;
      inputs[k].node = -1;
    }
    brdfFlags = 0;
    brdfType = 0;
    materialHash = 0;
    gtrGamma = 2.0f;
    coatModel = 2;
    // Scalar blocks and the blocks whose value starts at 1.
    static constexpr bool kScalarBlock[kBlockCount] = {false, true,  false, true,  false, true,  true,
                                                       true,  true,  false, true,  true,  true,  false,
                                                       true,  true,  true,  false, true};
    static constexpr float kBlockValue[kBlockCount] = {0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
    // Both tables are indexed by block number, so they must keep the order of blocks[]. Block 1,
    // for example, starts as a scalar of 1 and block 2 as a non-scalar of 0.
    for (int k = 0; k < kBlockCount; ++k) blocks[k].setDefaults(kScalarBlock[k], kBlockValue[k]);
    uvChannelCount = 0;
    uvChannelBits = 0;
    for (int32_t& c : uvChannels) c = 0;
    bumpAmount = 1.0f;
    bumpGraph = -1;
    bumpNodes[0] = bumpNodes[1] = bumpNodes[2] = -1;
    bumpFromFloat = 0;
    normalMapGraph = -1;
    normalMapNode = -1;
    normalMapMultiplier = 1.0f;
    // Cosine 1 and sine 0 are a rotation by zero degrees; the two must be changed together to
    // remain a rotation.
    normalMapRotationCos = 1.0f;
    normalMapRotationSin = 0.0f;
    selfIlluminationGI = 0;
    // Fog starts off but with usable values: turning on this flag alone gives white fog with
    // multiplier and exponent 1.
    fogEnabled = 0;
    fogColor[0] = fogColor[1] = fogColor[2] = 1.0f;
    fogMultiplier = 1.0f;
    fogBiasExponent = 1.0f;
    hairReserved = 0;
    hairPrimaryTint[0] = hairPrimaryTint[1] = hairPrimaryTint[2] = 0.0f;
    hairPrimaryGlossinessBoost = 0.0f;
    for (float& r : hairRandom) r = 0.0f;
    hairGlintStrength = hairGlintVariation = hairGlitterStrength = hairGlitterSize = hairGlintScale = 0.0f;
    hairTraceDepth = 0;
    hairCompensateEnergy = 0;
  }
};
// The total catches an added or removed field; the offsets below also catch two fields of equal
// size changing places, which leaves the total the same.
static_assert(sizeof(HLSLBRDFData) == 1616);
static_assert(offsetof(HLSLBRDFData, inputs) == 4);
static_assert(offsetof(HLSLBRDFData, inputs[2]) == 36);
static_assert(offsetof(HLSLBRDFData, brdfFlags) == 260);
static_assert(offsetof(HLSLBRDFData, brdfType) == 264);
static_assert(offsetof(HLSLBRDFData, materialHash) == 268);
static_assert(offsetof(HLSLBRDFData, gtrGamma) == 272);
static_assert(offsetof(HLSLBRDFData, coatModel) == 276);
static_assert(offsetof(HLSLBRDFData, blocks) == 280);
static_assert(offsetof(HLSLBRDFData, blocks[1]) == 340);
static_assert(offsetof(HLSLBRDFData, blocks[2]) == 400);
static_assert(offsetof(HLSLBRDFData, blocks[3]) == 460);
// Blocks are 60 bytes each, so block 16 starts at 280 + 16 x 60 = 1240, and its textureIndex lies
// 20 bytes in. This also pins a field inside the block type.
static_assert(offsetof(HLSLBRDFData, blocks[16].textureIndex) == 1260);
static_assert(offsetof(HLSLBRDFData, blocks[17].textureIndex) == 1320);
static_assert(offsetof(HLSLBRDFData, blocks[18]) == 1360);
static_assert(offsetof(HLSLBRDFData, uvChannelCount) == 1420);
static_assert(offsetof(HLSLBRDFData, uvChannelBits) == 1424);
static_assert(offsetof(HLSLBRDFData, uvChannels) == 1428);
static_assert(offsetof(HLSLBRDFData, bumpAmount) == 1460);
static_assert(offsetof(HLSLBRDFData, bumpGraph) == 1464);
static_assert(offsetof(HLSLBRDFData, bumpNodes) == 1468);
static_assert(offsetof(HLSLBRDFData, bumpFromFloat) == 1480);
static_assert(offsetof(HLSLBRDFData, normalMapGraph) == 1484);
static_assert(offsetof(HLSLBRDFData, normalMapNode) == 1488);
static_assert(offsetof(HLSLBRDFData, normalMapMultiplier) == 1492);
static_assert(offsetof(HLSLBRDFData, normalMapRotationCos) == 1496);
static_assert(offsetof(HLSLBRDFData, normalMapRotationSin) == 1500);
static_assert(offsetof(HLSLBRDFData, selfIlluminationGI) == 1504);
static_assert(offsetof(HLSLBRDFData, fogEnabled) == 1508);
static_assert(offsetof(HLSLBRDFData, fogColor) == 1512);
static_assert(offsetof(HLSLBRDFData, fogMultiplier) == 1524);
static_assert(offsetof(HLSLBRDFData, fogBiasExponent) == 1528);
static_assert(offsetof(HLSLBRDFData, hairReserved) == 1532);
static_assert(offsetof(HLSLBRDFData, hairPrimaryTint) == 1536);
static_assert(offsetof(HLSLBRDFData, hairPrimaryGlossinessBoost) == 1548);
static_assert(offsetof(HLSLBRDFData, hairRandom) == 1552);
static_assert(offsetof(HLSLBRDFData, hairGlintStrength) == 1588);
static_assert(offsetof(HLSLBRDFData, hairGlintVariation) == 1592);
static_assert(offsetof(HLSLBRDFData, hairGlitterStrength) == 1596);
static_assert(offsetof(HLSLBRDFData, hairGlitterSize) == 1600);
static_assert(offsetof(HLSLBRDFData, hairGlintScale) == 1604);
static_assert(offsetof(HLSLBRDFData, hairTraceDepth) == 1608);
static_assert(offsetof(HLSLBRDFData, hairCompensateEnergy) == 1612);

}  // namespace zvdx
