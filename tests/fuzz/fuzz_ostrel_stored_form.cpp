// libFuzzer target: the stored form of the in-house data objects. Whatever
// the text, reading either gives an object or throws the invalid-object
// error; an object read writes out and reads back to the same text; read
// against a registered type (a member of every kind, tests/support), the result matches
// the type and round-trips the same way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ostrel/stored_form.h"
#include "support/fuzz_expect.h"
#include "support/ostrel_data_object_kinds.h"

namespace {

using fuzzsupport::expect;

const int kModule = 0;

void registerOnce() {
  static const bool done = [] {
    auto& db = Ostrel::DataObjects::TypeDatabase::instance();
    Ostrel::DataObjects::queueTestTypes(db);
    db.registerModuleTypes(&kModule);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Ostrel::DataObjects;
  registerOnce();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string first;
  try {
    first = writeStoredForm(parseStoredForm(text));
  } catch (const Ostrel::InvalidObjectException&) {
    return 0;
  }
  std::string second;
  try {
    second = writeStoredForm(parseStoredForm(first));
  } catch (const Ostrel::InvalidObjectException&) {
    expect(false, "what the stored form writes reads back");
  }
  expect(first == second, "a stored object writes the same text after reading it back");

  GenericObject conformed;
  try {
    conformed = readStoredForm(text);
  } catch (const Ostrel::InvalidObjectException&) {
    return 0;
  }
  try {
    conformed.throwIfInvalid();
  } catch (const Ostrel::InvalidObjectException&) {
    expect(false, "an object read against its type matches the type");
  }
  // A nested object that was not stored is no older data: it takes its
  // defaults, and the leaf's upgrade handler does not run on it.
  if (const GenericObject stored = parseStoredForm(text); stored.typeName() == "Test::All" && !stored.has("a")) {
    const Value* label = conformed.find(PropertyPath({"a", "b", "label"}));
    expect(label && *label == Value(Ostrel::String("leaf")), "a leaf that was not stored keeps its default label");
  }
  const std::string written = writeStoredForm(conformed);
  try {
    TestAll typed;
    readStoredForm(written, typed);
    expect(writeStoredForm(typed) == written, "a typed object reads back to the text it was written from");
  } catch (const Ostrel::InvalidObjectException&) {
    expect(false, "a conformed object reads back into its type");
  }
  return 0;
}
