#pragma once
// The engine's object for one acceleration structure, kept by the device layer
// in the slot of the address it was built or copied to.
#include <cstdint>
#include <memory>

#include "platform/d3d12/raytracing/raytracing_records.h"

namespace d3d12::rt {

class BottomLevelStructure;
class TopLevelStructure;

class AccelerationStructure {
 public:
  explicit AccelerationStructure(std::shared_ptr<BottomLevelStructure> bottom, uint64_t currentSize);
  explicit AccelerationStructure(std::shared_ptr<TopLevelStructure> top, uint64_t currentSize);
  AccelerationStructure(const AccelerationStructure&) = delete;
  AccelerationStructure& operator=(const AccelerationStructure&) = delete;
  ~AccelerationStructure();

  StructureType type() const { return m_top ? StructureType::TopLevel : StructureType::BottomLevel; }
  uint32_t buildFlags() const;
  // Bytes the structure takes in its buffer: the prebuild size, or the compacted size of a
  // compacted copy.
  uint64_t currentSizeInBytes() const { return m_currentSize; }
  uint64_t compactedSizeInBytes() const;
  // Bottom level: geometries; top level: instance records of the build.
  uint32_t elementCount() const;

  // The contents: a clone or compacted copy shares them with its source.
  const std::shared_ptr<BottomLevelStructure>& bottomLevel() const { return m_bottom; }
  const std::shared_ptr<TopLevelStructure>& topLevel() const { return m_top; }

 private:
  std::shared_ptr<BottomLevelStructure> m_bottom;
  std::shared_ptr<TopLevelStructure> m_top;
  uint64_t m_currentSize = 0;
};

}  // namespace d3d12::rt
