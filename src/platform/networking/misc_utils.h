#pragma once
// Small helpers of the networking library.
#include <string>

#include "platform/networking/morva_err.h"

namespace Morva::Networking {

namespace MiscUtils {
// Removes everything inside `folder` (files, links and folders, never what
// a link points to) and keeps the folder; false with -810 at the first
// entry it cannot remove.
bool eraseSubdirectoryContents(Err& error, const std::string& folder);
}  // namespace MiscUtils

// One step of a back-off wait: yields the processor for the first
// `spinLimit` iterations, then sleeps for a time that grows with the
// iteration, at most 1 ms.
void busyWaitInternal(int iteration, int spinLimit);

}  // namespace Morva::Networking
