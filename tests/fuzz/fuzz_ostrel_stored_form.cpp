// libFuzzer target: the stored form of the in-house data objects. Whatever
// the text, reading either gives an object or throws the invalid-object
// error; an object read writes out and reads back to the same text; read
// against its registered type (one with a member of every kind and the
// types nested in it, tests/support), the result matches the type and
// round-trips the same way into a typed object of that type, and into no
// other type.
#include <cstddef>
#include <cstdint>
#include <memory>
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

// The registered types a stored text may hold at its top: the test type
// and the types of its nested objects.
std::unique_ptr<Ostrel::DataObjects::ValueObject> typedObjectOf(const std::string& type) {
  using namespace Ostrel::DataObjects;
  if (type == TestAll::kTypeName) return std::make_unique<TestAll>();
  if (type == TestMiddle::kTypeName) return std::make_unique<TestMiddle>();
  if (type == TestLeaf::kTypeName) return std::make_unique<TestLeaf>();
  return nullptr;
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
  // The JSON reader stops at a NUL byte; what follows one must not pass unread.
  expect(text.find('\0') == std::string_view::npos, "a text read holds no NUL byte");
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
  const std::unique_ptr<ValueObject> typed = typedObjectOf(conformed.typeName());
  expect(typed != nullptr, "a conformed object is of a registered type");
  try {
    readStoredForm(written, *typed);
    expect(writeStoredForm(*typed) == written, "a typed object reads back to the text it was written from");
  } catch (const Ostrel::InvalidObjectException&) {
    expect(false, "a conformed object reads back into its type");
  }
  // A typed read is of the type the text names, never of another.
  if (conformed.typeName() != TestAll::kTypeName) {
    TestAll other;
    bool refused = false;
    try {
      readStoredForm(written, other);
    } catch (const Ostrel::InvalidObjectException&) {
      refused = true;
    }
    expect(refused, "an object of another type does not read into a Test::All");
  }
  return 0;
}
