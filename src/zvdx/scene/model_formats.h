#pragma once
// The model formats the import library reads, asked without its headers.

namespace zvdx {

// Whether the import library reads files with this extension (given
// without its dot, any case).
bool isImportLibraryExtension(const char* extension);

}  // namespace zvdx
