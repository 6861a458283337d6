// The defaults of the constant blocks the core uploads, and small queries.
#include <cstring>
#include <type_traits>

#include "zvdx/core/tovira_core.h"
#include "zvdx/device/async_task_manager.h"

namespace zvdx {

namespace {

// The value goes in by byte offset through memcpy, which needs no alignment and no named field.
// Nothing checks the offset, so the caller must keep offset + 4 within the block.
template <class Block>
void putFloat(Block& block, size_t offset, float value) {
  static_assert(std::is_trivially_copyable_v<Block>);
  std::memcpy(reinterpret_cast<unsigned char*>(&block) + offset, &value, sizeof value);
}

template <class Block>
void putInt(Block& block, size_t offset, int32_t value) {
  std::memcpy(reinterpret_cast<unsigned char*>(&block) + offset, &value, sizeof value);
}

// Clearing the whole block first also zeroes its padding; the lines after it list just the
// defaults that aren't zero.
void initFrameConstants(FrameConstants& block) {
  std::memset(&block, 0, sizeof block);
  for (size_t offset : {8, 16, 20, 24, 28, 64}) putFloat(block, offset, 1.0f);
  putInt(block, 56, 1);
}

void initAoConstants(AoConstants& block) {
  std::memset(&block, 0, sizeof block);
  for (size_t offset : {12, 16, 20, 24, 28}) putFloat(block, offset, 1.0f);
  putInt(block, 68, 1);
}

void initDebugConstants(DebugConstants& block) {
  std::memset(&block, 0, sizeof block);
  putInt(block, 32, 10);
  putInt(block, 40, 1);
  putInt(block, 88, 1);
  putInt(block, 92, 128);
  putFloat(block, 76, 1.0f);
  putFloat(block, 84, 1.0f);
}

}  // namespace

void initRenderConstants(RenderConstants& block) {
  std::memset(&block, 0, sizeof block);
  struct IntField {
    size_t offset;
    int32_t value;
  };
  struct FloatField {
    size_t offset;
    float value;
  };
  // Integers and floats need separate tables because the same number has different bits: 1 is
  // stored as 0x00000001, 1.0f as 0x3F800000. Moving an offset to the other table changes what a
  // reader of that field sees.
  static constexpr IntField kInts[] = {
      {36, 1},  {48, 1},   {52, 5},   {64, 1},   {68, 1},   {72, 1},   {76, 2},    {88, 4},
      {132, 1}, {140, 1},  {144, 2},  {180, 1},  {184, 1},  {188, -1}, {196, -1},  {248, -1},
      {268, 1}, {464, -1}, {472, -1}, {480, -1}, {488, -1}, {548, 1},  {572, 256}, {600, 1},
  };
  static constexpr FloatField kFloats[] = {
      {12, 1.0f},    {28, 0.5f},    {32, 0.1f},  {112, 1.0f},  {116, 1.0f}, {124, 0.05f},
      {128, 0.9f},   {160, 1.0f},   {164, 1.0f}, {168, 1.0f},  {172, 1.0f}, {176, 1.0f},
      {236, 1.0f},   {264, 1.0f},   {304, 1.0f}, {308, 1.0f},  {332, 1.0f}, {348, 1.0f},
      {544, 0.001f}, {552, 200.0f}, {556, 1.0f}, {568, 0.04f}, {576, 1.0f},
  };
  for (const IntField& f : kInts) putInt(block, f.offset, f.value);
  for (const FloatField& f : kFloats) putFloat(block, f.offset, f.value);
}

// Without `full`, the uploaded copies keep their contents and just the working blocks return to
// defaults. With it, both sets are rebuilt by the same init functions.
void ToviraCore::resetSettings(bool full) {
  gizmoViewSettings = std::make_unique<GizmoViewSettings>();
  if (full) {
    initFrameConstants(uploadedFrameConstants);
    initAoConstants(uploadedAoConstants);
    initRenderConstants(uploadedRenderConstants);
    std::memset(&uploadedRtxdiSettings, 0, sizeof uploadedRtxdiSettings);
  }
  initFrameConstants(frameConstants);
  initRenderConstants(renderConstants);
  // The default environment colour.
  renderConstants.envColor[0] = 0.8f;
  // The colour goes into the working block alone, so even after a full reset envColor[0] differs
  // from the one in uploadedRenderConstants.
  renderConstants.envColor[1] = 0.9f;
  initDebugConstants(debugConstants);
  initAoConstants(aoConstants);
  std::memset(&rtxdiSettings, 0, sizeof rtxdiSettings);
  postProcessSettings = PostProcessSettings();
}

// A core without a task manager answers false.
bool ToviraCore::hasPendingAsyncTasks() { return asyncTaskManager && asyncTaskManager->hasPendingTasks(); }

}  // namespace zvdx
