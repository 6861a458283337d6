#pragma once
// Every plug-in type the runtime knows: its name, the interfaces its
// plug-ins answer and its parameter definitions with their defaults.
//
// UI guides of a file-naming string parameter are space-separated items:
//   file_kinds(zvmesh,abc) file_mode(0)
// file_kinds lists the extensions (without dots, comma-separated) its
// readers accept; file_mode is 0 for a file read as an asset, 1 for a file
// written.
#include <span>

#include "platform/zorv/zorv_type_table.h"

namespace zorv::catalogue {

// One row per type, type names unique; the span stays valid for the
// process's life.
std::span<const TypeRow> types();

}  // namespace zorv::catalogue
