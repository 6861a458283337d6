#pragma once
// The names of the in-house library's data-object documents, for its
// input/output layer; the program itself writes and reads none.
#include "platform/ostrel/generic_object.h"
#include "scatter/config/scatter_api.h"

namespace Ostrel::DataObjects {

OSTREL_SCATTER_API extern const String kEntityDataContentType;
OSTREL_SCATTER_API extern const String kTypeDefinitionsContentType;
OSTREL_SCATTER_API extern const String kTypeMetadataContentType;
OSTREL_SCATTER_API extern const String kEntityDataSuffix;
OSTREL_SCATTER_API extern const String kTypeDefinitionsSuffix;
OSTREL_SCATTER_API extern const String kTypeMetadataSuffix;

}  // namespace Ostrel::DataObjects
