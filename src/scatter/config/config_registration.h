#pragma once
// What the configuration unit's static initialisers make: the registrations
// of the 25 configuration types, queued with the type database until the
// engine starts, the slope-limitation upgrade, the abstract map class and
// these names.
#include "platform/ostrel/generic_object.h"
#include "scatter/config/scatter_api.h"

namespace Ostrel::Scatter {

// The content type of a stored scatter configuration.
OSTREL_SCATTER_API extern const String kConfigurationContentType;
// The input/output paths of the two configuration trees.
OSTREL_SCATTER_API extern const String kUserConfigDataPath;
OSTREL_SCATTER_API extern const String kQuaselConfigDataPath;

namespace Detail {
// Whether every registration was queued and the upgrade handler installed.
// The engine's start-up calls it, so that no link drops this unit and its
// initialisers.
OSTREL_SCATTER_API bool configTypesQueued();
}  // namespace Detail

}  // namespace Ostrel::Scatter
