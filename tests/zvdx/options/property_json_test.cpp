/*
 * Exercises the JSON side of properties, from single values up to whole lists. The fixture
 * registers the descriptions of one class and builds the owner's list from them; tests then call a
 * description's writeJSON and readJSON for one value, or the list's for all its members. Text
 * helpers sit on both ends, so expectations compare real JSON text and not just in-memory
 * documents. List tests lean on the Modified bit: a property without AlwaysSave is written when
 * that bit is set, and a successful read sets it. Wrong types, huge numbers and non-finite values
 * are fed in to pin down the fallbacks.
 */
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "support/property_kinds.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/options/property_owner.h"

namespace zvdx {
namespace {

// Doubles as a check for non-finite numbers: rapidjson's writer with default flags returns false
// on NaN or infinity, so a value that slipped through writeJSON fails the expectation here.
std::string toText(const rapidjson::Value& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  EXPECT_TRUE(v.Accept(writer)) << "the writer refused the document";
  return buffer.GetString();
}

// The explicit length makes the parser read the whole std::string. A syntax error is reported with
// the text but does not stop the calling test.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// Rows hold 1 to 9 in reading order, so the flat JSON array shows directly whether rows are
// written one after another.
const ZUtils::Matrix kMatrix{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};

// One description of every kind, plus an enum with JSON names.
class JsonFixture : public ::testing::Test {
 protected:
  // Declared before the owner and so destroyed after it: the owner's properties point at
  // descriptions created through this manager.
  PropertyDescriptionsManager manager;
  PropertyClassSpec classSpec;
  PropertyOwner owner;

  // The order matters: the descriptions must be registered under the class before createProperties
  // builds the owner's list from that class name. A failed creation ends the set-up at once, since
  // prop() would otherwise dereference a missing property.
  void SetUp() override {
    classSpec.className = manager.getClass("JsonKinds");
    ::testsupport::addEveryPropertyKind(manager, classSpec);
    owner.className = classSpec.className;
    ASSERT_TRUE(manager.createProperties(classSpec.className, owner.properties, nullptr));
  }
  // The name has to exist, because find returns null for an unknown one and the result is
  // dereferenced unchecked.
  Property& prop(const char* name) { return *owner.properties.find(name); }
  const PropertyDesc& desc(const char* name) { return *prop(name).desc; }

  // The member written for one property holding `value`.
  std::string written(const char* name, const Variant& value) {
    // writeJSON adds a member named after the property, so the document must already be an object,
    // and the lookup by the same name then finds the value. The value is passed in directly; the
    // owner's own property is neither read nor changed.
    rapidjson::Document doc;
    doc.SetObject();
    desc(name).writeJSON(doc, doc.GetAllocator(), value);
    return toText(doc[name]);
  }
  // The result starts as an empty Variant, so whatever comes back was put there by readJSON,
  // including a default chosen for unsuitable input.
  Variant read(const char* name, const std::string& jsonText) {
    const rapidjson::Document d = parse(jsonText);
    Variant out;
    EXPECT_TRUE(desc(name).readJSON(out, d));
    return out;
  }
};

// Right after creation no property carries the Modified bit, and defaults alone are not worth a
// member. The result is still an object, not null, though the document was never made one here.
TEST_F(JsonFixture, FreshListWithoutAlwaysSaveWritesEmptyObject) {
  rapidjson::Document doc;
  owner.properties.writeJSON(doc, doc.GetAllocator());
  EXPECT_EQ(toText(doc), "{}");
}

TEST_F(JsonFixture, OnlyModifiedAndAlwaysSavePropertiesAreWritten) {
  // Flags are changed but no values, so 3 and 0 in the expected text are the defaults. The hidden
  // property is modified too and must still be left out, because its description is NotSerialized.
  prop("int").setFlags(prop("int").flags | Property::Modified);
  prop("hidden").setFlags(prop("hidden").flags | Property::Modified);
  // AlwaysSave sits on the description, which a property exposes as const, hence the cast. The
  // manager belongs to this one fixture, so the change does not reach other tests.
  const_cast<PropertyDesc&>(desc("bool")).flags |= PropertyDesc::AlwaysSave;
  rapidjson::Document doc;
  owner.properties.writeJSON(doc, doc.GetAllocator());
  // Members come out in list order, bool before int, and not in the order in which the flags were
  // set.
  EXPECT_EQ(toText(doc), R"({"bool":0,"int":3})");

  // A save filter narrows the selection further: int is modified and would be written, yet it
  // drops out because its type is not Bool.
  struct OnlyBool : PropertyList::SaveFilter {
    bool accept(const Property& p) const override { return p.desc->type == Variant::Bool; }
  } filter;
  rapidjson::Document filtered;
  owner.properties.writeJSON(filtered, filtered.GetAllocator(), &filter);
  EXPECT_EQ(toText(filtered), R"({"bool":0})");
}

TEST_F(JsonFixture, EachKindHasItsWrittenForm) {
  struct Case {
    const char* name;
    Variant value;
    const char* json;
  };
  // An enum is written by its JSON name where it has one, as 1 gives "face", and as a plain number
  // otherwise. A float must not be widened naively: 0.1f as a double would print as
  // 0.10000000149011612. JSON has no NaN or infinity, so such a number becomes null; inside an
  // array just that component does, which keeps the other positions intact.
  const Case cases[] = {
      {"bool", Variant(true), "1"},
      {"int", Variant(int32_t(-7)), "-7"},
      {"enum", Variant(int32_t(1)), R"("face")"},
      {"enum", Variant(int32_t(2)), "2"},  // the item has no JSON name
      {"enum", Variant(int32_t(9)), "9"},
      {"float", Variant(0.1f), "0.1"},  // the float's shortest decimal
      {"double", Variant(0.1), "0.1"},
      {"color", Variant(ZUtils::Color(1, 0.5f, 0)), "[1.0,0.5,0.0]"},
      {"acolor", Variant(ZUtils::AColor(1, 2, 3, 4)), "[1.0,2.0,3.0,4.0]"},
      {"date", Variant(Variant::DateValue{1, 2, 2024}), "[1,2,2024]"},
      {"time", Variant(Variant::TimeValue{9, 30, 0}), "[9,30,0]"},
      {"vector2", Variant(ZUtils::Vector2(1, 2)), "[1.0,2.0]"},
      {"matrix", Variant(kMatrix), "[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0]"},
      {"transform", Variant(ZUtils::Transform(kMatrix, {10, 11, 12})),
       "[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0,11.0,12.0]"},
      {"string", Variant("a\"b"), R"("a\"b")"},
      {"string", Variant(ZUtils::CharString()), R"("")"},
      {"string", Variant(int32_t(4)), R"("")"},  // wrong kind in the value: no text
      {"matrix", Variant(int32_t(4)), "null"},
      {"float", Variant(std::numeric_limits<float>::quiet_NaN()), "null"},
      {"double", Variant(std::numeric_limits<double>::infinity()), "null"},
      {"color", Variant(ZUtils::Color(std::numeric_limits<float>::infinity(), 1, 2)), "[null,1.0,2.0]"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.name, c.value), c.json) << c.name;
}

TEST_F(JsonFixture, EveryKindRoundTripsExactly) {
  // A second list of the same class serves as the source. Both lists come from the same
  // descriptions, so index i means the same property in each.
  PropertyOwner source;
  ASSERT_TRUE(manager.createProperties(classSpec.className, source.properties, nullptr));
  // Listed in the order of the serialized properties, since the loop below hands them out by
  // position. They sit where text conversion tends to lose something: INT_MIN, a third, FLT_MAX,
  // 1e-30f, a leap day, and a string with UTF-8, a backslash and quotes.
  const Variant values[] = {
      Variant(true),
      Variant(int32_t(INT_MIN)),
      Variant(int32_t(1)),
      Variant(0.1f),
      Variant(1.0 / 3.0),
      Variant(ZUtils::Color(FLT_MAX, -0.0f, 1e-30f)),
      Variant(ZUtils::AColor(0.7f, 0.3f, 1e10f, -2.5f)),
      Variant(ZUtils::Vector(-1e-7f, 3.4e38f, 5)),
      Variant(Variant::DateValue{29, 2, 2024}),
      Variant(Variant::TimeValue{23, 59, 58}),
      Variant(ZUtils::Vector2(47.3769f, 8.5417f)),
      Variant(ZUtils::Matrix({0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f})),
      Variant(ZUtils::Transform(kMatrix, {-1e6f, 0.001f, 7})),
      Variant("\xC3\xA9t\xC3\xA9 \\ \"q\"")};
  int k = 0;
  for (int32_t i = 0; i < source.properties.count(); ++i) {
    Property* p = source.properties[i];
    // Skipping without advancing k keeps the remaining values lined up with their properties.
    if (p->desc->flags & PropertyDesc::NotSerialized) continue;
    p->setValue(values[k++]);
    // setValue does not set the Modified bit, and without it the writer would leave the property
    // out.
    p->setFlags(p->flags | Property::Modified);
  }
  // Ties the table to the property kinds: a kind added or removed without a matching value shows
  // up here and not as a confusing mismatch later.
  ASSERT_EQ(k, 14);
  rapidjson::Document doc;
  source.properties.writeJSON(doc, doc.GetAllocator());
  // Going through text, and not reading doc directly, puts the printed digits and string escapes
  // to the test as well.
  const rapidjson::Document back = parse(toText(doc));
  owner.properties.readJSON(back);
  for (int32_t i = 0; i < source.properties.count(); ++i) {
    const Property* p = source.properties[i];
    if (p->desc->flags & PropertyDesc::NotSerialized) continue;
    EXPECT_EQ(owner.properties[i]->value, p->value) << p->desc->name.ptr();
    EXPECT_TRUE(owner.properties[i]->isModified());
  }
}

TEST_F(JsonFixture, ReadingFollowsEachKindsTolerances) {
  struct Case {
    const char* name;
    const char* json;
    Variant expected;
  };
  // For bool any nonzero number is true, so 0.5 must not be truncated first. A JSON type that does
  // not fit gives the description's default: 3 for int, 0.25 for float, "text" for string. Arrays
  // are filled by position and surplus elements ignored: [1,"x",true,9] gives the color 1, 0, 1.
  // Color gaps become 0, but date gaps take that part of the default, so [5,6,"2024"] keeps the
  // year 2000. A matrix wants nine flat numbers; three nested rows are three unusable elements,
  // hence all zeros.
  const Case cases[] = {
      {"bool", "true", Variant(true)},
      {"bool", "1", Variant(true)},
      {"bool", "2", Variant(true)},
      {"bool", "-1", Variant(true)},
      {"bool", "0.5", Variant(true)},
      {"bool", "0", Variant(false)},
      {"bool", R"("yes")", Variant(false)},  // the default
      {"enum", R"("face")", Variant(int32_t(1))},
      {"enum", R"("edge")", Variant(int32_t(0))},
      {"enum", "7", Variant(int32_t(7))},
      {"enum", R"("")", Variant(int32_t(0))},
      {"int", R"("face")", Variant(int32_t(3))},  // no items: strings give the default
      {"int", "true", Variant(int32_t(1))},
      {"int", "-2.9", Variant(int32_t(-2))},
      {"int", "1e300", Variant(int32_t(INT_MAX))},
      {"int", "-1e300", Variant(int32_t(INT_MIN))},
      {"int", "4294967295", Variant(int32_t(INT_MAX))},
      {"float", "0.10000000149011612", Variant(0.1f)},
      {"float", R"("1.5")", Variant(0.25f)},
      {"float", "false", Variant(0.0f)},
      {"float", "1e300", Variant(FLT_MAX)},
      {"float", "5000000000", Variant(5e9f)},
      {"double", "1e300", Variant(1e300)},
      {"color", "[1]", Variant(ZUtils::Color(1, 0, 0))},
      {"color", R"([1,"x",true,9])", Variant(ZUtils::Color(1, 0, 1))},
      {"color", "{}", Variant(ZUtils::Color(0.1f, 0.2f, 0.3f))},
      {"acolor", "[1,2,3]", Variant(ZUtils::AColor(1, 2, 3, 0))},
      {"time", "[9,30]", Variant(Variant::TimeValue{9, 30, 0})},
      {"time", "[]", Variant(Variant::TimeValue{12, 0, 0})},
      {"date", R"([5,6,"2024"])", Variant(Variant::DateValue{5, 6, 2000})},
      {"date", "[]", Variant(Variant::DateValue{1, 1, 2000})},
      {"vector2", "[1e300]", Variant(ZUtils::Vector2(FLT_MAX, 0))},
      {"matrix", "[[1,2,3],[4,5,6],[7,8,9]]", Variant(ZUtils::Matrix({0, 0, 0}, {0, 0, 0}, {0, 0, 0}))},
      {"matrix", "[1,2,3,4]", Variant(ZUtils::Matrix({1, 2, 3}, {4, 0, 0}, {0, 0, 0}))},
      {"transform", "[1,0,0,0,1,0,0,0,1]", Variant(ZUtils::Transform())},
      {"string", R"("")", Variant("")},
      {"string", "[]", Variant("text")},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.name, c.json), c.expected) << c.name << " from " << c.json;
}

TEST_F(JsonFixture, NumberReadersSaturateUnsignedAndFallBackOtherwise) {
  struct Case {
    const char* json;
    int32_t i;
    float f;
  };
  // The fallback is -7, so a -7 in the table means the reader gave up: null and the string "2" do,
  // while true counts as 1. An integer above the int range stops at INT_MAX and does not wrap to
  // -1; as a float, 4294967295 rounds to 4294967296 because a float has 24 significant bits.
  const Case cases[] = {{"4294967295", INT_MAX, 4294967296.0f},
                        {"true", 1, 1.0f},
                        {"null", -7, -7.0f},
                        {"-3.99", -3, -3.99f},
                        {R"("2")", -7, -7.0f},
                        {"2147483647", INT_MAX, 2147483647.0f}};
  for (const Case& c : cases) {
    const rapidjson::Document d = parse(c.json);
    EXPECT_EQ(jsonGetInt(d, -7), c.i) << c.json;
    EXPECT_EQ(jsonGetFloat(d, -7.0f), c.f) << c.json;
  }
  // Default JSON parsing has no spelling for NaN, so it is set in memory. Converting NaN to int is
  // undefined in C++, so the reader has to return the fallback before any cast.
  rapidjson::Value nan;
  nan.SetDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(jsonGetInt(nan, 11), 11);
}

// Any JSON number, whatever its size and spelling, reads as the nearest value
// of the target type: integers saturate, reals truncate toward zero, floats
// round to nearest; the integer and the real spelling of a value agree.
TEST_F(JsonFixture, NumbersOfAnySizeReadAsTheNearestValueOfEachKind) {
  struct Case {
    std::vector<const char*> spellings;
    int32_t i;
    float f;
    double d;
  };
  // The spellings matter because rapidjson stores them differently: 3000000000 fits an unsigned
  // 32-bit integer, 5000000000 needs 64 bits, and the forms with a point or exponent are doubles.
  // Each storage path must give the same answer. 16777217 is 2^24 + 1, the first integer a float
  // cannot hold; it lies halfway between two floats and rounds to 16777216.
  const Case cases[] = {
      {{"3000000000", "3000000000.0", "3e9"}, INT_MAX, 3e9f, 3e9},
      {{"5000000000", "5000000000.0", "5e9"}, INT_MAX, 5e9f, 5e9},
      {{"-5000000000", "-5000000000.0", "-5e9"}, INT_MIN, -5e9f, -5e9},
      {{"4294967295", "4294967295.0"}, INT_MAX, 4294967296.0f, 4294967295.0},
      {{"2147483648", "2147483648.0"}, INT_MAX, 2147483648.0f, 2147483648.0},
      {{"-2147483649", "-2147483649.0"}, INT_MIN, -2147483648.0f, -2147483649.0},
      {{"18446744073709551615"}, INT_MAX, 18446744073709551615.0f, 18446744073709551615.0},
      {{"-9223372036854775808", "-9223372036854775808.0"},
       INT_MIN,
       -9223372036854775808.0f,
       -9223372036854775808.0},
      {{"16777217", "16777217.0"}, 16777217, 16777216.0f, 16777217.0},
      {{"-7", "-7.0", "-7e0"}, -7, -7.0f, -7.0},
      // Beyond the double range (the parser makes them infinite): the largest finite values.
      {{"12147483648e300"}, INT_MAX, FLT_MAX, DBL_MAX},
      {{"-12147483648e300"}, INT_MIN, -FLT_MAX, -DBL_MAX},
  };
  for (const Case& c : cases) {
    for (const char* text : c.spellings) {
      SCOPED_TRACE(text);
      const rapidjson::Document d = parse(text);
      // The fallback 11 equals none of the expected values, so a number mistaken for unusable
      // input cannot pass unnoticed.
      EXPECT_EQ(jsonGetInt(d, 11), c.i);
      EXPECT_EQ(jsonGetFloat(d, 11.0f), c.f);
      EXPECT_EQ(jsonGetDouble(d, 11.0), c.d);
      // The same text read through the descriptions must agree with the bare readers. Bool is true
      // throughout because no number in the table is zero.
      EXPECT_EQ(read("int", text), Variant(c.i));
      EXPECT_EQ(read("float", text), Variant(c.f));
      EXPECT_EQ(read("double", text), Variant(c.d));
      EXPECT_EQ(read("bool", text), Variant(true));
    }
  }
}

TEST_F(JsonFixture, ListReadSkipsNullUnknownAndNotSerializedAndMarksTheRest) {
  struct Loads : PropertyObserver {
    int loaded = 0, changes = 0;
    void afterValueChange(Property&) override { ++changes; }
    void propertiesLoaded(PropertyOwner&, PropertyList&) override { ++loaded; }
  } obs;
  owner.addObserver(&obs);
  // Five members, five outcomes: null leaves int alone, "nobody" matches no property, and hidden
  // is NotSerialized. The unusable string for float still counts as a read, so float takes its
  // default, becomes modified and is announced. With bool that makes two value changes and one
  // loaded call.
  owner.properties.readJSON(parse(R"({"int":null,"nobody":5,"hidden":9,"float":"oops","bool":1})"));
  EXPECT_EQ(prop("int").value.intValue(), 3);
  EXPECT_FALSE(prop("int").isModified());
  EXPECT_EQ(prop("hidden").value.intValue(), 5);
  EXPECT_FALSE(prop("hidden").isModified());
  EXPECT_EQ(prop("float").value.floatValue(), 0.25f);
  EXPECT_TRUE(prop("float").isModified());
  EXPECT_TRUE(prop("bool").value.boolValue());
  EXPECT_EQ(obs.changes, 2);
  EXPECT_EQ(obs.loaded, 1);

  owner.properties.readJSON(parse(R"({"nobody":1})"));
  EXPECT_EQ(obs.loaded, 2);  // also when no member matched
  owner.properties.readJSON(parse("[1,2]"));
  owner.properties.readJSON(parse("\"x\""));
  EXPECT_EQ(obs.loaded, 2);  // not an object: nobody is told

  struct NoFloat : PropertyList::LoadFilter {
    bool accept(const Property& p) const override { return p.desc->type != Variant::Float; }
  } filter;
  // The filter turns float away before its value is touched, so 0.25 stays although 0.75 is a
  // valid number; int passes and becomes 8.
  owner.properties.readJSON(parse(R"({"float":0.75,"int":8})"), &filter);
  EXPECT_EQ(prop("float").value.floatValue(), 0.25f);
  EXPECT_EQ(prop("int").value.intValue(), 8);
  // The observer is a local that dies before the fixture's owner, so it must be unregistered
  // first.
  owner.removeObserver(&obs);
}

TEST_F(JsonFixture, NotSerializedDescriptionRefusesToRead) {
  // The 77 shows that a refused read leaves the output as it was and does not write a default into
  // it.
  Variant out(int32_t(77));
  EXPECT_FALSE(desc("hidden").readJSON(out, parse("1")));
  EXPECT_EQ(out.intValue(), 77);
}

// Project files are outside input: every kind takes every JSON value without
// reading past an array or failing, and yields a value of its own kind.
TEST_F(JsonFixture, HostileValuesNeverBreakAnyKind) {
  // Numbers sit on and just past the 32-bit and 64-bit limits. One string starts with an escaped
  // NUL, so treating it as a C string would see it as empty. The long row of 1e308 has 13
  // elements, one more than the twelve a transform takes, and each is outside the float range.
  std::vector<std::string> hostile = {
      "null",
      "true",
      "false",
      "0",
      "-1",
      "2147483647",
      "2147483648",
      "-2147483648",
      "-2147483649",
      "4294967295",
      "4294967296",
      "18446744073709551615",
      "-9223372036854775808",
      "1e308",
      "-1e308",
      "4.9e-324",
      "0.5",
      "-0.5",
      R"("")",
      R"("x")",
      R"("face")",
      R"("\u0000face")",
      "[]",
      "[1]",
      "[1,2]",
      R"(["a","b","c"])",
      "[null,null,null,null]",
      "[[1,2,3]]",
      "[{}]",
      "{}",
      R"({"a":1})",
      "[true,false]",
      "[1e308,-1e308,1e308,-1e308,1e308,-1e308,1e308,-1e308,1e308,-1e308,1e308,-1e308,1e308]",
      "[18446744073709551615,-9223372036854775808,4294967295]"};
  std::string longArray = "[";
  // Builds [0,1,...,999], with a comma before each number but the first.
  for (int k = 0; k < 1000; ++k) longArray += (k ? "," : "") + std::to_string(k);
  hostile.push_back(longArray + "]");

  std::vector<rapidjson::Document> docs;
  for (const std::string& h : hostile) docs.push_back(parse(h));
  // NaN and infinity have no spelling in standard JSON, so these two documents are built in memory
  // to reach the same code.
  rapidjson::Document nanDoc;
  nanDoc.SetDouble(std::numeric_limits<double>::quiet_NaN());
  rapidjson::Document nanArray;
  nanArray.SetArray();
  for (int k = 0; k < 3; ++k)
    nanArray.PushBack(rapidjson::Value(std::numeric_limits<double>::infinity()), nanArray.GetAllocator());

  for (int32_t i = 0; i < owner.properties.count(); ++i) {
    const PropertyDesc& d = *owner.properties[i]->desc;
    // Success depends on the description alone, never on the JSON: reading fails exactly for
    // NotSerialized ones. The type is checked after a successful read only, since a refused one
    // leaves the output empty.
    auto check = [&](const rapidjson::Value& json, const std::string& what) {
      Variant out;
      const bool read = d.readJSON(out, json);
      EXPECT_EQ(read, !(d.flags & PropertyDesc::NotSerialized)) << d.name.ptr() << " from " << what;
      if (read) {
        EXPECT_EQ(out.type, d.type) << d.name.ptr() << " from " << what;
      }
    };
    for (size_t k = 0; k < docs.size(); ++k) check(docs[k], hostile[k]);
    check(nanDoc, "NaN");
    check(nanArray, "[inf,inf,inf]");
  }

  // The same values as members of one object, and whatever they produced writes again.
  for (size_t k = 0; k < docs.size(); ++k) {
    rapidjson::Document object;
    object.SetObject();
    for (int32_t i = 0; i < owner.properties.count(); ++i) {
      rapidjson::Value key(owner.properties[i]->desc->name.ptr(), object.GetAllocator());
      // A deep copy with the target's allocator, because AddMember moves the value it is given:
      // without the copy the first property would empty docs[k] and the rest would see null.
      rapidjson::Value value(docs[k], object.GetAllocator());
      object.AddMember(key, value, object.GetAllocator());
    }
    // The owner is not reset between rounds, so the values of earlier documents carry over
    // wherever a later one is skipped, such as null.
    owner.properties.readJSON(object);
    rapidjson::Document out;
    owner.properties.writeJSON(out, out.GetAllocator());
    // toText fails if a non-finite number was stored and written, and parse fails if the text is
    // not valid JSON.
    parse(toText(out));
  }
}

}  // namespace
}  // namespace zvdx
