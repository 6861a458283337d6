/*
 * Declares a small family of nested value types whose fields reach the type database through
 * declareMembers, each passed to the handler with its stored name and, where needed, a default,
 * limits or user data. TestAll extends TestBase and reaches TestLeaf both through `a.b` and
 * through the list `items`. queueTestTypes must be called on a database for it to learn of TestAll
 * and of the leaf's upgrade.
 */
#pragma once
// A data-object type with a member of every kind (bool, int, float, Dir,
// Curve, String, an enumeration of values 5, 6 and 7, a nested object, a
// base type and a list), for the data-object tests and the stored form's
// fuzz target; and the registration of its leaf type's upgrade handler.
#include <vector>

#include "platform/ostrel/type_database.h"

namespace Ostrel::DataObjects {

enum class TestPattern : int32_t { Grid = 5, RunningGrid = 6, HexagonalGrid = 7 };

template <>
struct EnumTraits<TestPattern> {
  static constexpr const char* kTypeName = "Test::Pattern";
  // Repeats the enumerators by hand, so a change to TestPattern must be made here too.
  static std::vector<EnumItem> items() { return {{5, "Grid"}, {6, "RunningGrid"}, {7, "HexagonalGrid"}}; }
};

struct TestLeaf : ValueObject {
  static constexpr const char* kTypeName = "Test::Leaf";
  float c = 0;
  String label;
  const char* typeName() const override { return kTypeName; }
  void declareMembers(IDeclarationHandler& h) override {
    // Differs from the member's initialiser: a leaf merely constructed has c = 0, one given its
    // declared defaults has 2.5.
    declareProperty(h, "c", c, [](PropertyDefinition& d) { d.setDefault(2.5f); });
    declareProperty(h, "label", label, [](PropertyDefinition& d) { d.setDefault("leaf"); });
  }
  // Compares floats exactly, so a leaf whose `c` is NaN is unequal even to itself.
  bool operator==(const TestLeaf& o) const { return c == o.c && label == o.label; }
};

struct TestMiddle : ValueObject {
  static constexpr const char* kTypeName = "Test::Middle";
  TestLeaf b;
  const char* typeName() const override { return kTypeName; }
  void declareMembers(IDeclarationHandler& h) override { declareProperty(h, "b", b); }
};

struct TestBase : ValueObject {
  static constexpr const char* kTypeName = "Test::Base";
  bool enabled = false;
  int32_t count = 0;
  const char* typeName() const override { return kTypeName; }
  void declareMembers(IDeclarationHandler& h) override {
    declareProperty(h, "enabled", enabled, [](PropertyDefinition& d) { d.setDefault(true); });
    declareProperty(h, "count", count, [](PropertyDefinition& d) {
      d.setDefault(3);
      d.setMinimum(0);
      d.setMaximum(10);
    });
  }
};

struct TestAll : TestBase {
  static constexpr const char* kTypeName = "Test::All";
  float amount = 0;
  Dir direction;
  Curve falloff;
  String name;
  TestPattern pattern = TestPattern::Grid;
  TestMiddle a;
  List<TestLeaf> items;
  const char* typeName() const override { return kTypeName; }
  void declareMembers(IDeclarationHandler& h) override {
    // This override replaces the base's, so without the call "enabled" and "count" would go
    // undeclared.
    TestBase::declareMembers(h);
    declareProperty(h, "amount", amount, [](PropertyDefinition& d) {
      d.setDefault(0.25f);
      // The initialiser 0 lies below this minimum, while the declared default 0.25 lies above it.
      d.setMinimum(0.0001f);
      d.addUserData(Quantity(1, 0));
      d.addUserData(Alias{"oldAmount"});
      d.addUserData(DisplayName{"Amount"});
    });
    declareProperty(h, "direction", direction, [](PropertyDefinition& d) {
      d.setDefault(Dir(0, 0, 6.2831855f));
      d.addUserData(Quantity(2, 1));
    });
    declareProperty(h, "falloff", falloff);
    declareProperty(h, "name", name, [](PropertyDefinition& d) { d.addUserData(UiVisibleIf{}); });
    declareProperty(h, "pattern", pattern, [](PropertyDefinition& d) {
      d.setDefault(TestPattern::RunningGrid);
      // The condition reads the sibling "enabled" by its stored name: a parent without it gives
      // false, and renaming that property in TestBase would leave this one disabled.
      d.addUserData(UiEnabledIf{[](const GenericObject& parent) {
        const Value* e = parent.find("enabled");
        return e && std::get<bool>(*e);
      }});
    });
    declareProperty(h, "a", a);
    declareProperty(h, "items", items);
  }
};

// Queues TestAll and an upgrade handler for TestLeaf that gives a stored
// leaf without "label" the label "upgraded".
inline void queueTestTypes(TypeDatabase& db) {
  // Only TestAll is queued as an object type here; the leaf gets just an options callback under
  // its own type name.
  db.addRegistrationCallback(RegistrationKind::Object, registerObjectType<TestAll>, TestAll::kTypeName);
  db.addRegistrationCallback(
      RegistrationKind::ObjectOptions,
      [](TypeDatabase& d) {
        Detail::setObjectOptionsHandler(d, TestLeaf::kTypeName, UpgradeHandler{[](const GenericObject& stored) {
                                          // Edits a copy, as the stored object is const. A leaf
                                          // holding only c = 1 gains the label "upgraded",
                                          // distinct from the declared default "leaf"; a label
                                          // already present is kept.
                                          GenericObject up = stored;
                                          if (!up.has("label")) up.set("label", String("upgraded"));
                                          return up;
                                        }});
      },
      TestLeaf::kTypeName);
}

}  // namespace Ostrel::DataObjects
