/*
 * Exercises the type database and the conversions that rest on it: native object to generic
 * object, and from there to stored JSON text and back. The tests fill or read an object and then
 * compare values, leaf paths, text or error messages. The database is one shared instance, so the
 * fixture queues its types once for the suite, registers them before a test and unregisters them
 * after it. Code that looks up a test type has to run between those two calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ostrel/generic_property_accessor.h"
#include "platform/ostrel/stored_form.h"
#include "platform/ostrel/type_database.h"
#include "support/ostrel_data_object_kinds.h"

namespace Ostrel::DataObjects {

namespace {

// The address of this variable identifies the module, so registering and unregistering must be
// given the same one.
const int kTestModule = 0;

// Registered through the queue, as static initialisers do.
class DataObjects : public ::testing::Test {
 protected:
  // Queued once per suite, because a queued callback survives unregistering and runs again at the
  // next registration. Doing this in SetUp would queue the same types again for each test.
  static void SetUpTestSuite() {
    queueTestTypes(TypeDatabase::instance());
  }
  void SetUp() override { TypeDatabase::instance().registerModuleTypes(&kTestModule); }
  void TearDown() override { TypeDatabase::instance().unregisterModuleTypes(&kTestModule); }

  // Builds an object whose values are hard to carry through text: 0.1f has no exact binary form,
  // 1e-7f and 1e30f span a wide range of exponents, and the name holds a quote, a backslash and a
  // two-byte UTF-8 letter. The defaults go in first, as they would overwrite values set earlier.
  static TestAll filled() {
    TestAll t;
    t.applyDefaults();
    t.enabled = false;
    t.count = 9;
    t.amount = 0.1f;
    t.direction = Dir(1e-7f, -3.5f, 1e30f);
    const Vector2 pts[] = {{0, 1}, {0.5f, 0.25f}, {1, 0}};
    t.falloff = Curve(ArrayView<const Vector2>(pts), Curve::kMonotoneCubic);
    t.name = "quote \" slash \\ and \xc3\xa9";
    t.pattern = TestPattern::HexagonalGrid;
    t.a.b.c = -2;
    t.a.b.label = "inner";
    // Two elements with a different member changed in each, so a swapped order or a lost member
    // shows in a comparison.
    t.items.add().c = 1;
    t.items.add().label = "second";
    return t;
  }
};

// Keeps the paths in the order of the walk, which the tests compare exactly. The visitor answers
// true so that the walk goes on to the last leaf.
std::vector<String> leafPaths(const GenericObject& o) {
  std::vector<String> paths;
  o.forEachLeaf([&](const PropertyPath& p, const Value&, const PropertyDefinition*) {
    paths.push_back(p.toString());
    return true;
  });
  return paths;
}

TEST_F(DataObjects, DeclarationOrderDefaultsLimitsAndUserDataReadBackAsDeclaredBasesFirst) {
  const TypeDefinition* t = TypeDatabase::instance().lookup(TestAll::kTypeName);
  ASSERT_NE(t, nullptr);
  std::vector<String> names;
  for (const auto& p : t->properties) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<String>{"enabled", "count", "amount", "direction", "falloff", "name", "pattern", "a",
                                        "items"}));
  const PropertyDefinition* count = t->findProperty("count");
  EXPECT_EQ(count->defaultValue, Value(int32_t(3)));
  EXPECT_EQ(count->minimum, Value(int32_t(0)));
  EXPECT_EQ(count->maximum, Value(int32_t(10)));
  const PropertyDefinition* amount = t->findProperty("amount");
  EXPECT_EQ(amount->defaultValue, Value(0.25f));
  EXPECT_EQ(amount->minimum, Value(0.0001f));
  // No maximum was declared for amount, and that reads as a value of kind None, not as a limit of
  // 0.
  EXPECT_EQ(kindOf(amount->maximum), ValueKind::None);
  ASSERT_NE(amount->getUserData<Quantity>(), nullptr);
  EXPECT_EQ(amount->getUserData<Quantity>()->code, 1);
  EXPECT_EQ(amount->getUserData<Quantity>()->alternative, 0);
  EXPECT_EQ(amount->getUserData<DisplayName>()->name, "Amount");
  EXPECT_EQ(amount->getUserData<Alias>()->name, "oldAmount");
  // An alias leads to the very same definition, compared here by pointer, so user data and limits
  // need no second entry.
  EXPECT_EQ(t->findProperty("oldAmount"), amount);
  EXPECT_EQ(t->findProperty("direction")->getUserData<Quantity>()->alternative, 1);
  EXPECT_EQ(t->findProperty("direction")->defaultValue, Value(Dir(0, 0, 6.2831855f)));
  EXPECT_NE(t->findProperty("name")->getUserData<UiVisibleIf>(), nullptr);
  EXPECT_EQ(t->findProperty("pattern")->defaultValue, Value(EnumValue{6}));
  EXPECT_EQ(t->findProperty("pattern")->typeName, "Test::Pattern");
  EXPECT_EQ(t->findProperty("a")->typeName, "Test::Middle");
  EXPECT_FALSE(t->findProperty("falloff")->hasDefault());

  const GenericObject defaults = DataObjectConverter::defaultObject(*t);
  // Nested objects show up through their members under dotted paths and have no entry of their
  // own, while the empty items array counts as one leaf.
  EXPECT_EQ(leafPaths(defaults), (std::vector<String>{"enabled", "count", "amount", "direction", "falloff", "name",
                                                      "pattern", "a.b.c", "a.b.label", "items"}));
  // The condition sees the parent in generic form.
  const auto* cond = t->findProperty("pattern")->getUserData<UiEnabledIf>();
  EXPECT_TRUE(cond->condition(defaults));
  // A quantity alternative above 6 is a programming error.
  EXPECT_THROW(Quantity(1, 7), StopException);
}

TEST_F(DataObjects, TheLeafWalkStopsWhenTheVisitorAnswersFalse) {
  TestAll t;
  t.applyDefaults();
  const GenericObject g = DataObjectConverter().toGeneric(t);
  std::vector<String> seen;
  const bool finished = g.forEachLeaf([&](const PropertyPath& p, const Value&, const PropertyDefinition* d) {
    EXPECT_NE(d, nullptr) << p.toString();
    seen.push_back(p.toString());
    // The third visit brings the size to 3, so 3 < 3 is false and the walk ends before it reaches
    // direction.
    return seen.size() < 3;
  });
  EXPECT_FALSE(finished);
  EXPECT_EQ(seen, (std::vector<String>{"enabled", "count", "amount"}));
  // A walk that is not stopped answers true, which is how a caller tells the two endings apart.
  EXPECT_TRUE(g.forEachLeaf([](const PropertyPath&, const Value&, const PropertyDefinition*) { return true; }));
}

TEST_F(DataObjects, WritingTheStoredFormAndReadingItBackGivesAnEqualObject) {
  const TestAll original = filled();
  const DataObjectConverter converter;
  const String text = writeStoredForm(original);
  TestAll back;
  readStoredForm(text, back);
  // The whole object is compared in generic form, and items and falloff are then compared once
  // more as native values.
  EXPECT_EQ(converter.toGeneric(back), converter.toGeneric(original)) << text;
  EXPECT_EQ(back.items.items, original.items.items);
  EXPECT_EQ(back.falloff, original.falloff);
  // Writing the copy must give the same text byte for byte, so that saving an unchanged object
  // changes nothing.
  EXPECT_EQ(writeStoredForm(back), text);
  // Floats are written in the shortest form that reads back the same.
  EXPECT_NE(text.find(R"("amount":0.1,)"), String::npos) << text;
  // The generic form conformed to its type is valid as it stands.
  EXPECT_NO_THROW(readStoredForm(text).throwIfInvalid());
}

TEST_F(DataObjects, AMemberStoredUnderItsAliasFillsItAndTheUpgradeHandlerRunsOnRead) {
  // Here amount arrives as oldAmount, retired is declared nowhere, the leaf under a has no label
  // and the leaf in items has no c.
  const String text = R"({"type":"Test::All","members":{"oldAmount":0.75,"retired":1,
    "a":{"type":"Test::Middle","members":{"b":{"type":"Test::Leaf","members":{"c":4.0}}}},
    "items":[{"type":"Test::Leaf","members":{"label":"kept"}}]}})";
  TestAll t;
  readStoredForm(text, t);
  EXPECT_EQ(t.amount, 0.75f);
  EXPECT_EQ(t.a.b.c, 4.f);
  EXPECT_EQ(t.a.b.label, "upgraded");  // stored without a label
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items.items[0].label, "kept");
  EXPECT_EQ(t.items.items[0].c, 2.5f);  // the default
  // count and pattern are absent from the text, so they take their declared defaults: 3, and the
  // enum value 6, which is RunningGrid.
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.pattern, TestPattern::RunningGrid);
  // Members the type does not declare are dropped.
  EXPECT_FALSE(readStoredForm(text).has("retired"));
}

TEST_F(DataObjects, AnObjectThatWasNotStoredTakesItsDefaultsWithoutTheUpgrade) {
  // The upgrade handler gives a stored leaf without a label "upgraded"; a
  // leaf that was not stored at all is no older data and keeps "leaf".
  const struct {
    const char* name;
    const char* text;
    const char* label;
  } cases[] = {
      {"leaf stored", R"({"type":"Test::All","members":{"a":{"type":"Test::Middle","members":{"b":{"type":"Test::Leaf","members":{}}}}}})",
       "upgraded"},
      {"leaf missing", R"({"type":"Test::All","members":{"a":{"type":"Test::Middle","members":{}}}})", "leaf"},
      {"middle missing", R"({"type":"Test::All","members":{}})", "leaf"},
  };
  // A fresh object is read for each case, so no label can be left over from the case before.
  for (const auto& c : cases) {
    TestAll t;
    readStoredForm(c.text, t);
    EXPECT_EQ(t.a.b.label, c.label) << c.name;
  }
  // Building the default object directly must not run the upgrade handler either, or the label
  // would be "upgraded".
  const GenericObject defaults = DataObjectConverter::defaultObject(*TypeDatabase::instance().lookup("Test::Leaf"));
  EXPECT_EQ(*defaults.find("label"), Value(String("leaf")));
}

TEST_F(DataObjects, EnumValuesAreSelectedByIndexAndPathsJoinWithDots) {
  TestAll t;
  t.applyDefaults();
  GenericObject g = DataObjectConverter().toGeneric(t);
  // The accessor works on g itself, so what is written through it reaches the native object
  // converted from g at the end.
  GenericPropertyAccessor pattern(g, PropertyPath::fromString("pattern"));
  ASSERT_TRUE(pattern.isEnum());
  ASSERT_EQ(pattern.getEnumItems().size(), 3u);
  EXPECT_EQ(pattern.getEnumItems()[1], (EnumItem{6, "RunningGrid"}));
  // The argument is a position in the item list, not the enum's number: position 1 holds the
  // number 6, position 2 is HexagonalGrid, and 3 is past the end of three items and throws.
  pattern.setEnumValueIndex(2);
  TestPattern p{};
  EXPECT_TRUE(pattern.storeValue(p, makeTimeContext(0)));
  EXPECT_EQ(p, TestPattern::HexagonalGrid);
  EXPECT_THROW(pattern.setEnumValueIndex(3), StopException);
  EXPECT_EQ(pattern.getTypeDefinition()->name, "Test::Pattern");

  GenericPropertyAccessor leaf(g, PropertyPath::fromString("a.b.c"));
  EXPECT_EQ(leaf.path().toString(), "a.b.c");
  EXPECT_EQ(PropertyPath({"a", "b", "c"}).toString(), "a.b.c");
  EXPECT_EQ(leaf.getTypeDefinition(), TypeDatabase::instance().lookupNativeTypeDefinition<float>());
  // loadValue writes into the generic object, and storeValue copies out of it into a native
  // variable. A type that does not fit gives false and no exception.
  EXPECT_TRUE(leaf.loadValue(8.5f, makeTimeContext(2.0)));
  // The refused string leaves the 8.5 in place, as the read that follows confirms.
  EXPECT_FALSE(leaf.loadValue(String("no")));
  float c = 0;
  EXPECT_TRUE(leaf.storeValue(c));
  EXPECT_EQ(c, 8.5f);
  int wrong = 0;
  EXPECT_FALSE(leaf.storeValue(wrong));
  TestAll back;
  DataObjectConverter().fromGeneric(g, back);
  EXPECT_EQ(back.a.b.c, 8.5f);
  EXPECT_EQ(back.pattern, TestPattern::HexagonalGrid);
  // A path that leads to no member throws on construction, so an accessor that exists has a member
  // behind it.
  EXPECT_THROW(GenericPropertyAccessor(g, PropertyPath::fromString("a.x")), InvalidObjectException);
}

TEST_F(DataObjects, BrokenStoredTextGivesAClearErrorAndNoCrash) {
  // Intact text, which the first cases damage by cutting it in half or by appending to it.
  const String good = writeStoredForm(filled());
  struct Case {
    // expected is a fragment that has to occur in the message, not the full message.
    String text, expected;
  } cases[] = {
      {good.substr(0, good.size() / 2), "no JSON"},
      {"", "no JSON"},
      {good + " {}", "no JSON"},
      // Text after a NUL byte went unread: a stored object followed by another.
      {good + String(1, '\0') + good, "no JSON: a NUL byte at offset " + std::to_string(good.size())},
      {String(R"({"type":"Test::All","members":{"name":"a)") + String(1, '\0') + R"("}})", "no JSON"},
      {R"({"type":"Test::All","members":{"count":"many"}})", "\"count\" is a String, not a int"},
      {R"({"type":"Test::All","members":{"direction":[1,2]}})", "\"direction\" has 2 numbers"},
      {R"({"type":"Test::All","members":{"pattern":{"enum":9}}})", "no item of Test::Pattern"},
      {R"({"type":"Test::All","members":{"count":4294967296}})", "outside 32 bits"},
      {R"({"type":"Test::All","members":{"amount":1e300}})", "outside the range of a float"},
      {R"({"type":"Test::All","members":{"count":1,"count":2}})", "\"count\" appears twice"},
      {R"({"type":"Test::All","members":{"name":"\udc00"}})", "\"name\" holds text that is no valid UTF-8"},
      {R"({"type":"Test::All","members":{"falloff":{"curve":9,"points":[]}}})", "kinds are 0 to 4"},
      {R"({"type":"Test::All","members":{"a":{"type":"Test::Leaf","members":{}}}})", "\"a\" is a Test::Leaf, not a Test::Middle"},
      {R"({"type":"Test::Nothing","members":{}})", "unknown object type \"Test::Nothing\""},
      {R"({"type":"Test::All"})", "no \"members\" object"},
      {R"([1,2,3])", "is no object"},
      {String(1000000, '['), "nested deeper than 256 levels"},
      {[] {
         // A million objects are opened and none is closed. The depth limit has to stop the reader
         // early, because recursion to such a depth could exhaust the stack.
         String s;
         for (int i = 0; i < 1000000; ++i) s += R"({"type":"T","members":{"m":)";
         return s;
       }(),
       "nested deeper than 256 levels"},
      {[] {
         // These 300 nested objects are closed properly, two braces to a level, so the depth is
         // what is wrong with the text's structure and not a missing end.
         String s, e;
         for (int i = 0; i < 300; ++i) s += R"({"type":"T","members":{"m":)", e += "}}";
         return s + "1" + e;
       }(),
       "nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    try {
      readStoredForm(c.text);
      // Reaching this line means that broken text was accepted. The failure is recorded and the
      // next case still runs; the text is cut to 80 characters because some cases are a million
      // characters or longer.
      ADD_FAILURE() << "read: " << c.text.substr(0, 80);
    } catch (const InvalidObjectException& e) {
      EXPECT_NE(String(e.what()).find(c.expected), String::npos) << e.what();
    }
  }
}

TEST_F(DataObjects, ThrowIfInvalidNamesWhatDoesNotMatchTheType) {
  GenericObject g = readStoredForm(writeStoredForm(filled()));
  EXPECT_NO_THROW(g.throwIfInvalid());
  // Emptying the members of a leaves an object of the right type without its b, so the message
  // names a.b and not a.
  std::get<ObjectBox>(*g.find("a"))->members().clear();
  try {
    g.throwIfInvalid();
    ADD_FAILURE();
  } catch (const InvalidObjectException& e) {
    EXPECT_EQ(String(e.what()), "\"a.b\" is missing");
  }
  g = readStoredForm(writeStoredForm(filled()));
  // set accepts a float for the int member count without complaint; the mismatch comes out when
  // the object is checked.
  g.set("count", 1.5f);
  EXPECT_THROW(g.throwIfInvalid(), InvalidObjectException);
  // A strict converter refuses what the default one converts.
  const String text = R"({"type":"Test::All","members":{"count":2.0}})";
  // The default converter turns the stored 2.0 into the int 2.
  EXPECT_EQ(std::get<int32_t>(*readStoredForm(text).find("count")), 2);
  EXPECT_THROW(readStoredForm(text, DataObjectConverter::forContainer({})), InvalidObjectException);
  // With TypeConversion among the features the same text is accepted again, so it was the empty
  // feature list that made the converter strict.
  EXPECT_NO_THROW(readStoredForm(text, DataObjectConverter::forContainer({{ModelContainerFeature::TypeConversion}})));
}

// A type that the fixture does not queue, so the registration test alone decides when it is known.
struct Probe : ValueObject {
  static constexpr const char* kTypeName = "Test::Probe";
  // Both members start at -1, which differs from the declared defaults 1 and 42, so a construct
  // that skipped the defaults would be noticed.
  float f = -1;
  int32_t i = -1;
  const char* typeName() const override { return kTypeName; }
  void declareMembers(IDeclarationHandler& h) override {
    declareProperty(h, "f", f, [](PropertyDefinition& d) { d.setDefault(1); });  // an int for a float
    declareProperty(h, "i", i, [](PropertyDefinition& d) { d.setDefault(42); });
  }
};

TEST(TypeDatabase, AQueuedRegistrationTakesEffectOnlyWithItsModuleAndIsGoneAfterIt) {
  TypeDatabase& db = TypeDatabase::instance();
  static const int moduleKey = 0;
  const RegistrationHandle handle =
      db.addRegistrationCallback(RegistrationKind::Object, registerObjectType<Probe>, Probe::kTypeName);
  // Adding the callback merely queues it; the type stays unknown until registerModuleTypes runs.
  EXPECT_EQ(db.lookup(Probe::kTypeName), nullptr);
  db.registerModuleTypes(&moduleKey);
  ASSERT_NE(db.lookup(Probe::kTypeName), nullptr);

  // construct builds the object in memory that the caller supplies, so the buffer needs the size
  // and alignment of Probe. It lies on the stack: the object in it has to be destroyed, but the
  // memory is not freed.
  alignas(Probe) unsigned char storage[sizeof(Probe)];
  ValueObject* made = db.construct(Probe::kTypeName, storage);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<Probe*>(made)->f, 1.f);
  EXPECT_EQ(static_cast<Probe*>(made)->i, 42);
  // This has to come before the module is unregistered, because destroy is reached through a
  // lookup that gives null afterwards.
  db.lookup(Probe::kTypeName)->destroy(made);
  // Null storage and an unknown name are both answered with null and no exception.
  EXPECT_EQ(db.construct(Probe::kTypeName, nullptr), nullptr);
  EXPECT_EQ(db.construct("Test::Unknown", storage), nullptr);

  db.unregisterModuleTypes(&moduleKey);
  EXPECT_EQ(db.lookup(Probe::kTypeName), nullptr);
  // Again with the next start, and never once the callback is removed.
  db.registerModuleTypes(&moduleKey);
  EXPECT_NE(db.lookup(Probe::kTypeName), nullptr);
  db.unregisterModuleTypes(&moduleKey);
  // Removed while the module is unregistered, so the next registration finds no callback for Probe
  // and the lookup stays null.
  db.removeRegistrationCallback(handle);
  db.registerModuleTypes(&moduleKey);
  EXPECT_EQ(db.lookup(Probe::kTypeName), nullptr);
  // Balances the last registration, since the database is shared with the other tests of the
  // process.
  db.unregisterModuleTypes(&moduleKey);
}

// Neither the fixture nor a module registration is used here, so the native definitions do not
// depend on them.
TEST(TypeDatabase, TheNativeTypesAreAlwaysThere) {
  const TypeDatabase& db = TypeDatabase::instance();
  EXPECT_EQ(db.lookupNativeTypeDefinition<bool>()->kind, ValueKind::Bool);
  EXPECT_EQ(db.lookupNativeTypeDefinition<int32_t>()->kind, ValueKind::Int);
  EXPECT_EQ(db.lookupNativeTypeDefinition<float>()->kind, ValueKind::Float);
  EXPECT_EQ(db.lookupNativeTypeDefinition<Dir>()->kind, ValueKind::Dir);
  EXPECT_EQ(db.lookupNativeTypeDefinition<bool>()->name, "bool");
}

}  // namespace
}  // namespace Ostrel::DataObjects
