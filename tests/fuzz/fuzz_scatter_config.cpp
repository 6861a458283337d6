// libFuzzer target: stored scatter configurations. Whatever the text,
// reading either gives an object or throws the invalid-object error; a
// configuration read matches its type, writes out, reads back into its
// typed object and again to the same object (the upgrade of older slope
// limitations runs once); a stored slope limitation without "enabled"
// reads back on, and one that was not stored at all reads back off.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ostrel/stored_form.h"
#include "scatter/config/user_config_data.h"
#include "scatter/scatter_startup.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;
using namespace Ostrel::DataObjects;

// The stored slope limitation and where it sits, by the stored root's type.
const char* slopePath(const std::string& rootType) {
  if (rootType == "Ostrel::Scatter::SlopeLimitationData") return "";
  if (rootType == "Ostrel::Scatter::SurfaceScatteringData") return "slopeLimitation";
  if (rootType == "Ostrel::Scatter::UserConfigData") return "surfaceScattering.slopeLimitation";
  return nullptr;
}

const GenericObject* storedObjectAt(const GenericObject& root, const std::string& path) {
  if (path.empty()) return &root;
  const Value* v = root.find(PropertyPath::fromString(path));
  const auto* box = v ? std::get_if<ObjectBox>(v) : nullptr;
  return box ? &**box : nullptr;
}

void checkSlopeUpgrade(const GenericObject& stored, const GenericObject& conformed) {
  const char* path = slopePath(stored.typeName());
  if (!path) return;
  const std::string enabledPath = *path ? std::string(path) + ".enabled" : "enabled";
  const Value* enabled = conformed.find(PropertyPath::fromString(enabledPath));
  expect(enabled && std::holds_alternative<bool>(*enabled), "a read configuration holds its slope switch");
  const GenericObject* slope = storedObjectAt(stored, path);
  if (!slope) {
    // A parent group that was not stored is not reached by the path either.
    expect(!std::get<bool>(*enabled), "a slope limitation that was not stored reads back off");
  } else if (!slope->has("enabled")) {
    expect(std::get<bool>(*enabled), "a stored slope limitation without \"enabled\" reads back on");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (Ostrel::Scatter::startup(), true);
  (void)started;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  GenericObject stored, conformed;
  try {
    stored = parseStoredForm(text);
    conformed = readStoredForm(text);
  } catch (const Ostrel::InvalidObjectException&) {
    return 0;
  }
  if (conformed.typeName().rfind("Ostrel::Scatter::", 0) != 0) return 0;
  try {
    conformed.throwIfInvalid();
  } catch (const Ostrel::InvalidObjectException&) {
    expect(false, "a configuration read against its type matches the type");
  }
  checkSlopeUpgrade(stored, conformed);

  const std::string written = writeStoredForm(conformed);
  try {
    expect(readStoredForm(written) == conformed, "a written configuration reads back to the same object");
  } catch (const Ostrel::InvalidObjectException&) {
    expect(false, "a written configuration reads back");
  }
  const TypeDefinition* type = TypeDatabase::instance().lookup(conformed.typeName());
  expect(type && type->construct, "a configuration type constructs");
  void* storage = Ostrel::ostrelMalloc(type->size, 8);
  ValueObject* typed = TypeDatabase::instance().construct(type->name, storage);
  try {
    readStoredForm(written, *typed);
    expect(writeStoredForm(*typed) == written, "a typed configuration writes the text it was read from");
  } catch (const Ostrel::InvalidObjectException&) {
    expect(false, "a conformed configuration reads into its type");
  }
  type->destroy(typed);
  Ostrel::Detail::ostrelFreeNonNull(storage);
  return 0;
}
