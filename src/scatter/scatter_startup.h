#pragma once
// Counted start-up of the scatter engine: only the first start-up starts
// the geometry and shading libraries and registers the data types, and only
// the matching last shutdown withdraws them, so several owners (each hub of
// the process) start and stop it independently.
#include "platform/ostrel/shared_ptr.h"
#include "scatter/config/scatter_api.h"

namespace Ostrel::Scatter {

class IScatterCore;

OSTREL_SCATTER_API void startup();
// A shutdown without a matching start-up does nothing.
OSTREL_SCATTER_API void shutdown();
OSTREL_SCATTER_API bool isStarted();
// The registration part of startup and shutdown alone: the shading
// library's data types and the engine's own.
OSTREL_SCATTER_API void registerDataTypes();
OSTREL_SCATTER_API void unregisterDataTypes();
// A new engine; empty while the engine is not started.
OSTREL_SCATTER_API SharedPtr<IScatterCore> createScatterCore();

}  // namespace Ostrel::Scatter
