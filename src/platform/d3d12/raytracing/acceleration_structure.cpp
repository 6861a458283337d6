/*
 * Wraps either a bottom-level or a top-level structure and answers size, flag and count queries by
 * forwarding to whichever is set. Contents are shared between wrappers, while the current size
 * belongs to each wrapper.
 */
#include "platform/d3d12/raytracing/acceleration_structure.h"

#include "platform/d3d12/raytracing/bottom_level_structure.h"
#include "platform/d3d12/raytracing/structure_sizes.h"
#include "platform/d3d12/raytracing/top_level_structure.h"

namespace d3d12::rt {

AccelerationStructure::AccelerationStructure(std::shared_ptr<BottomLevelStructure> bottom,
                                             uint64_t currentSize)
    : m_bottom(std::move(bottom)), m_currentSize(currentSize) {
  // Counts the wrappers that share these contents, apart from other shared_ptr holders. The
  // destructor takes the count back, and deleted copying keeps the two balanced.
  if (m_bottom) m_bottom->owners.fetch_add(1, std::memory_order_relaxed);
}

AccelerationStructure::AccelerationStructure(std::shared_ptr<TopLevelStructure> top, uint64_t currentSize)
    : m_top(std::move(top)), m_currentSize(currentSize) {}

AccelerationStructure::~AccelerationStructure() {
  if (m_bottom) m_bottom->owners.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t AccelerationStructure::buildFlags() const {
  return m_top ? m_top->buildFlags() : m_bottom ? m_bottom->buildFlags() : 0;
}

uint32_t AccelerationStructure::elementCount() const {
  return m_top ? m_top->instanceCount() : m_bottom ? m_bottom->geometryCount() : 0;
}

uint64_t AccelerationStructure::compactedSizeInBytes() const {
  // The value for a wrapper with no contents: a bottom level with no primitives or geometries.
  uint64_t size = compactedSize(StructureType::BottomLevel, 0, 0);
  if (m_top)
    size = compactedSize(StructureType::TopLevel, m_top->activeInstanceCount(), 0);
  else if (m_bottom)
    size = compactedSize(StructureType::BottomLevel, m_bottom->activePrimitiveCount(),
                         m_bottom->geometryCount());
  // An updated compacted copy never grows past the buffer it lives in.
  return size < m_currentSize ? size : m_currentSize;
}

}  // namespace d3d12::rt
