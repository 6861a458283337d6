// libFuzzer target: the stored form of the in-house data objects. Whatever
// the text, reading either gives an object or throws the invalid-object
// error; an object read writes out and reads back to the same text; read
// against a registered type (a member of every kind), the result matches
// the type and round-trips the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ostrel/stored_form.h"
#include "support/fuzz_expect.h"

namespace Ostrel::DataObjects {

enum class FuzzPattern : int32_t { Grid = 5, RunningGrid = 6, HexagonalGrid = 7 };

template <>
struct EnumTraits<FuzzPattern> {
  static constexpr const char* kTypeName = "Fuzz::Pattern";
  static std::vector<EnumItem> items() { return {{5, "Grid"}, {6, "RunningGrid"}, {7, "HexagonalGrid"}}; }
};

namespace {

using fuzzsupport::expect;

struct FuzzLeaf : ValueObject {
  static constexpr const char* kTypeName = "Fuzz::Leaf";
  float c = 0;
  String label;
  const char* typeName() const override { return kTypeName; }
  void declareMembers(IDeclarationHandler& h) override {
    declareProperty(h, "c", c, [](PropertyDefinition& d) { d.setDefault(2.5f); });
    declareProperty(h, "label", label);
  }
};

struct FuzzBase : ValueObject {
  static constexpr const char* kTypeName = "Fuzz::Base";
  bool enabled = false;
  int32_t count = 0;
  const char* typeName() const override { return kTypeName; }
  void declareMembers(IDeclarationHandler& h) override {
    declareProperty(h, "enabled", enabled, [](PropertyDefinition& d) { d.setDefault(true); });
    declareProperty(h, "count", count);
  }
};

struct FuzzAll : FuzzBase {
  static constexpr const char* kTypeName = "Fuzz::All";
  float amount = 0;
  Dir direction;
  Curve falloff;
  String name;
  FuzzPattern pattern = FuzzPattern::Grid;
  FuzzLeaf leaf;
  List<FuzzLeaf> items;
  const char* typeName() const override { return kTypeName; }
  void declareMembers(IDeclarationHandler& h) override {
    FuzzBase::declareMembers(h);
    declareProperty(h, "amount", amount, [](PropertyDefinition& d) { d.addUserData(Alias{"oldAmount"}); });
    declareProperty(h, "direction", direction);
    declareProperty(h, "falloff", falloff);
    declareProperty(h, "name", name);
    declareProperty(h, "pattern", pattern);
    declareProperty(h, "leaf", leaf);
    declareProperty(h, "items", items);
  }
};

const int kModule = 0;

void registerOnce() {
  static const bool done = [] {
    TypeDatabase& db = TypeDatabase::instance();
    db.addRegistrationCallback(RegistrationKind::Object, registerObjectType<FuzzAll>, FuzzAll::kTypeName);
    db.addRegistrationCallback(
        RegistrationKind::ObjectOptions,
        [](TypeDatabase& d) {
          Detail::setObjectOptionsHandler(d, FuzzLeaf::kTypeName, UpgradeHandler{[](const GenericObject& stored) {
                                            GenericObject up = stored;
                                            if (!up.has("label")) up.set("label", String("upgraded"));
                                            return up;
                                          }});
        },
        FuzzLeaf::kTypeName);
    db.registerModuleTypes(&kModule);
    return true;
  }();
  (void)done;
}

}  // namespace
}  // namespace Ostrel::DataObjects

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
  const std::string written = writeStoredForm(conformed);
  try {
    FuzzAll typed;
    readStoredForm(written, typed);
    expect(writeStoredForm(typed) == written, "a typed object reads back to the text it was written from");
  } catch (const Ostrel::InvalidObjectException&) {
    expect(false, "a conformed object reads back into its type");
  }
  return 0;
}
