#pragma once
// The runtime's plug-in host and the type descriptions it builds from the
// catalogue's rows.
#include <memory>

#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_parameter_list.h"

class PluginManager;

namespace zorv {

// The type description of a row: its name, interface ids and definitions,
// with the defaults read from their text (a default that does not read as
// its code's kind leaves the has-default flag clear). Texts are copied.
std::shared_ptr<const ZUtils::ZorvPluginTypeDesc> makeTypeDesc(const TypeRow& row);

// The type description that the plug-ins of a catalogue descriptor share,
// or null for a descriptor of any other kind (or null).
std::shared_ptr<const ZUtils::ZorvPluginTypeDesc> catalogueTypeDesc(PluginDesc* desc);

// The number of types the descriptors of a manager describe through the
// catalogue interface.
int countCatalogueTypes(PluginManager* manager);

}  // namespace zorv
