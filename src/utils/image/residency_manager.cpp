#include "utils/image/residency_manager.h"

namespace ZUtils {

// The key function: the interface's vtable and type information are emitted
// here, in the library whose buffers call it.
ResidencyManager::~ResidencyManager() = default;

}  // namespace ZUtils
