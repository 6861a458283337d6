#pragma once
// The stored form of a data object: a JSON text (docs/data-objects.md).
#include <string_view>

#include "platform/ostrel/data_object_converter.h"

namespace Ostrel::DataObjects {

// The generic object as JSON text.
String writeStoredForm(const GenericObject& object);
String writeStoredForm(const ValueObject& object);

// The object a stored text holds, exactly as stored (no type is consulted).
// Throws InvalidObjectException with the reason and, for a text that is no
// JSON, its offset; nesting deeper than 256 levels is refused.
GenericObject parseStoredForm(std::string_view text);

// The stored object conformed to its registered type (upgrade handler,
// aliases, defaults; see DataObjectConverter::conform).
GenericObject readStoredForm(std::string_view text, const DataObjectConverter& converter = DataObjectConverter());
// The same, into a typed object.
void readStoredForm(std::string_view text, ValueObject& into,
                    const DataObjectConverter& converter = DataObjectConverter());

}  // namespace Ostrel::DataObjects
