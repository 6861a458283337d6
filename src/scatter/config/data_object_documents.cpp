/*
 * Defines the content type and the name suffix for each of three kinds of document: entity data,
 * type definitions and type metadata.
 */
#include "scatter/config/data_object_documents.h"

namespace Ostrel::DataObjects {

const String kEntityDataContentType = "application/vnd.morva.entity-data";
const String kTypeDefinitionsContentType = "application/vnd.morva.type-definitions";
const String kTypeMetadataContentType = "application/vnd.morva.type-metadata";
const String kEntityDataSuffix = ".entity-data";
const String kTypeDefinitionsSuffix = ".type-definitions";
const String kTypeMetadataSuffix = ".type-metadata";

}  // namespace Ostrel::DataObjects
