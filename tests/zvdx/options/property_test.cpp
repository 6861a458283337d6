/*
 * Pins down how properties, their list and their owner behave when values or flags change. A
 * recorder registered on the owner appends each notification to a shared log, and the tests
 * compare that log with an exact sequence, so the order of calls is part of what is checked. A
 * value change tells the observers before, stores the value, tells them after, and then runs the
 * description's hook. Other tests cover resetting, copying, comparing, display input and clearing.
 * Observers may be added or removed while a notification is running, which is why removal and
 * compaction are separate steps.
 */
#include "zvdx/options/property.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/options/property_owner.h"

namespace zvdx {
namespace {

// Records every notification as "slot name" in the order received.
struct Recorder : PropertyObserver {
  // Borrowed, not owned. Several recorders can point to the same log, which then shows how their
  // calls interleave.
  std::vector<std::string>* log;
  std::string tag;
  // Optional; runs after the entry is logged, so a test can change the observer list or other
  // properties from inside a notification.
  std::function<void(Property&)> onAfter;
  Recorder(std::vector<std::string>* l, std::string t) : log(l), tag(std::move(t)) {}
  // Builds entries such as "x3 a 2": the tag, the slot digit, the property's name and any extra
  // text. List-wide calls pass no property and log just the tag and digit.
  void put(const char* what, const Property* p, const std::string& extra = "") {
    log->push_back(tag + what + (p ? std::string(" ") + p->desc->name.ptr() : "") + extra);
  }
  void propertiesDestroyed(PropertyList&) override { put("0", nullptr); }
  void beforeValueChange(Property& p) override { put("1", &p); }
  void afterValueChange(Property& p) override {
    put("2", &p);
    if (onAfter) onAfter(p);
  }
  // The number logged is the set of bits that changed, not the new flags: going from
  // Enabled|Modified to Modified alone is logged as 1.
  void flagsChanged(Property& p, uint32_t bits) override { put("3", &p, " " + std::to_string(bits)); }
  void textVariantChanged(Property& p) override { put("4", &p); }
  void propertiesLoaded(PropertyOwner&, PropertyList&) override { put("5", nullptr); }
};

class PropertyFixture : public ::testing::Test {
 protected:
  PropertyDescriptionsManager manager;
  PropertyClassSpec classSpec;
  PropertyOwner owner;
  std::vector<std::string> log;

  // Creates a, b, keep and ro, in that order; tests rely on it for index 1 and for the order of
  // the log. The special flags are put on the descriptions before the list is created from them.
  void SetUp() override {
    classSpec.className = manager.getClass("TestClass");
    classSpec.flags = 0;
    add("a", Variant(int32_t(1)));
    add("b", Variant(2.0f));
    add("keep", Variant(true))->flags = PropertyDesc::NoReset;
    add("ro", Variant("r"))->flags = PropertyDesc::ReadOnly;
    owner.className = classSpec.className;
    ASSERT_TRUE(manager.createProperties(classSpec.className, owner.properties, nullptr));
  }
  // The recorders of a test are gone by now; observers must not outlive
  // their registration.
  void TearDown() override { owner.observers.freeMem(); }
  // Returns the description so that the caller can still set its flags, range or setter. Tests
  // that add more after SetUp call createProperties again before looking the new names up.
  PropertyDesc* add(const char* name, const Variant& v) {
    return manager.addPropertyDesc(classSpec, -1, name, v, nullptr);
  }
  Property& prop(const char* name) { return *owner.properties.find(name); }
};

TEST_F(PropertyFixture, SetValueNotifiesBeforeAndAfterThenRunsHook) {
  Recorder r(&log, "");
  owner.addObserver(&r);
  // The hook belongs to the description, not to the single property, so any property built from
  // that description would run it.
  const_cast<PropertyDesc*>(prop("a").desc)->onChanged = [this](Property&) { log.push_back("hook"); };
  prop("a").setValue(Variant(int32_t(1)));  // equal to the current value
  prop("a").setValue(Variant(int32_t(9)));
  // Two identical rounds: setValue does not compare with the old value, so assigning 1 over 1 is
  // announced like a real change.
  EXPECT_EQ(log, (std::vector<std::string>{"1 a", "2 a", "hook", "1 a", "2 a", "hook"}));
  EXPECT_EQ(prop("a").value.intValue(), 9);
}

TEST_F(PropertyFixture, ObserversAreToldInSlotOrderOfRegistration) {
  Recorder r1(&log, "x"), r2(&log, "y");
  owner.addObserver(&r1);
  owner.addObserver(&r2);
  // Registering twice must not give a second slot, or r1 would log each change twice; a null
  // pointer is ignored as well. The count therefore stays at 2.
  owner.addObserver(&r1);  // already present
  owner.addObserver(nullptr);
  EXPECT_EQ(owner.observers.count, 2);
  Property& a = prop("a");
  a.setValue(Variant(int32_t(3)));
  a.setFlags(a.flags | Property::Modified);
  a.setFlags(a.flags);  // unchanged: nothing
  a.setTextVariant(1);
  a.setTextVariant(1);
  // The before call reaches both observers before the after call reaches either. The 2 behind "3
  // a" is the Modified bit. Flags and text variant, unlike values, are announced only on a real
  // change, so their repeated calls add nothing.
  EXPECT_EQ(log,
            (std::vector<std::string>{"x1 a", "y1 a", "x2 a", "y2 a", "x3 a 2", "y3 a 2", "x4 a", "y4 a"}));
}

TEST_F(PropertyFixture, ObserverRemovedDuringLoopIsNotCalledAddedOneIs) {
  Recorder first(&log, "f"), second(&log, "s"), late(&log, "l");
  // The after loop works on the live observer list. The second observer has already heard the
  // before call but is gone when its turn comes, while the late one is appended in time to hear an
  // after call whose before call it missed.
  first.onAfter = [&](Property&) {
    owner.removeObserver(&second);
    owner.addObserver(&late);
  };
  owner.addObserver(&first);
  owner.addObserver(&second);
  prop("a").setValue(Variant(int32_t(2)));
  EXPECT_EQ(log, (std::vector<std::string>{"f1 a", "s1 a", "f2 a", "l2 a"}));
}

TEST_F(PropertyFixture, SelfRemovingObserverDoesNotMakeANestedLoopSkipOthers) {
  Recorder first(&log, "f"), second(&log, "s"), third(&log, "t");
  // Removing itself must just empty the slot. If the list closed up while the outer loop stood at
  // index 0, the second observer would slide into index 0, the loop would go on to index 1, and
  // the second would never hear the change. The nested change of b is there to provoke such a
  // premature clean-up.
  first.onAfter = [&](Property& p) {
    // Comparing with a std::string compares the text, not the pointers.
    if (p.desc->name.ptr() != std::string("a")) return;
    owner.removeObserver(&first);
    prop("b").setValue(Variant(5.0f));  // nested notification
  };
  owner.addObserver(&first);
  owner.addObserver(&second);
  owner.addObserver(&third);
  prop("a").setValue(Variant(int32_t(2)));
  // Every observer still present hears the outer after-change.
  std::vector<std::string> outerAfter;
  // Keeps entries like "s2 a" and drops the nested ones like "s2 b", which are mixed in between.
  for (const std::string& e : log)
    if (e.size() > 1 && e[1] == '2' && e.back() == 'a') outerAfter.push_back(e);
  EXPECT_EQ(outerAfter, (std::vector<std::string>{"f2 a", "s2 a", "t2 a"}));
  // With no notification running the empty slot can go: three were registered, one removed itself,
  // two remain.
  owner.compactObservers();
  EXPECT_EQ(owner.observers.count, 2);
}

TEST_F(PropertyFixture, RemoveObserverReportsIndexOrCount) {
  Recorder r1(&log, "1"), r2(&log, "2");
  owner.addObserver(&r1);
  owner.addObserver(&r2);
  // A successful removal returns the slot's index, here 1. Removing the same observer again finds
  // nothing and returns the slot count, 2, which is one past the last valid index.
  EXPECT_EQ(owner.removeObserver(&r2), 1);
  EXPECT_EQ(owner.removeObserver(&r2), 2);
  EXPECT_EQ(owner.observers.count, 2);  // the slot stays until compaction
  owner.compactObservers();
  EXPECT_EQ(owner.observers.count, 1);
}

TEST_F(PropertyFixture, PropertyWithoutOwnerIsSetSilently) {
  Recorder r(&log, "");
  owner.addObserver(&r);
  Property& a = prop("a");
  // The observers are reached through the owner, so cutting that link silences value and flag
  // changes alike; the value is stored all the same.
  a.owner = nullptr;
  a.setValue(Variant(int32_t(8)));
  a.setFlags(0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(a.value.intValue(), 8);
}

TEST_F(PropertyFixture, ResetToDefaultsKeepsNoResetAndClearsModified) {
  Property& a = prop("a");
  Property& keep = prop("keep");
  a.setValue(Variant(int32_t(5)));
  a.setFlags(a.flags | Property::Modified);
  keep.setValue(Variant(false));
  keep.setFlags(keep.flags | Property::Modified);
  // Registered after the preparation, so the log holds nothing but the reset.
  Recorder r(&log, "");
  owner.addObserver(&r);
  owner.properties.resetToDefaults();
  EXPECT_EQ(a.value.intValue(), 1);
  EXPECT_FALSE(a.isModified());
  EXPECT_FALSE(keep.value.boolValue());
  EXPECT_TRUE(keep.isModified());
  // Value first, flag second: a gets its default back and then loses Modified, logged as "3 a 2".
  // b and ro were not modified, so they have no flag entry, though their unchanged values are
  // still announced. keep is absent because of NoReset. ReadOnly does not protect ro from a reset.
  EXPECT_EQ(log, (std::vector<std::string>{"1 a", "2 a", "3 a 2", "1 b", "2 b", "1 ro", "2 ro"}));
}

TEST_F(PropertyFixture, CopyValuesFromRefusesOtherClassesAndSkipsReadOnly) {
  PropertyOwner other;
  ASSERT_TRUE(manager.createProperties(classSpec.className, other.properties, nullptr));
  other.properties.find("a")->setValue(Variant(int32_t(42)));
  // Written straight to the field, which bypasses the notification that setFlags would send.
  other.properties.find("a")->flags |= Property::Modified;
  other.properties.find("ro")->setValue(Variant("changed"));
  // Besides the value, the Modified bit arrives too. ro keeps "r", although a direct setValue on
  // the other list did change it: ReadOnly is honoured by the copy, not by setValue.
  ASSERT_TRUE(owner.properties.copyValuesFrom(other.properties));
  EXPECT_EQ(prop("a").value.intValue(), 42);
  EXPECT_TRUE(prop("a").isModified());
  EXPECT_STREQ(prop("ro").value.stringValue().ptr(), "r");
  // The lists still differ in ro, which shows that the comparison takes read-only properties into
  // account.
  EXPECT_TRUE(owner.properties.valuesEqual(other.properties) == false);

  // Gives the foreign class the same four names, so the refusal must come from the class and not
  // from a missing property.
  PropertyClassSpec otherSpec{manager.getClass("OtherClass")};
  for (const char* n : {"a", "b", "keep", "ro"})
    manager.addPropertyDesc(otherSpec, -1, n, Variant(int32_t(0)), nullptr);
  PropertyList foreign;
  ASSERT_TRUE(manager.createProperties(otherSpec.className, foreign, nullptr));
  EXPECT_FALSE(owner.properties.copyValuesFrom(foreign));
  // A refused copy must change nothing; had it gone ahead by name, a would now be 0.
  EXPECT_EQ(prop("a").value.intValue(), 42);
}

TEST_F(PropertyFixture, ValuesEqualComparesValuesNotFlags) {
  PropertyList other;
  ASSERT_TRUE(manager.createProperties(classSpec.className, other, nullptr));
  EXPECT_TRUE(owner.properties.valuesEqual(other));
  // Changes flags at most, so the two lists must go on comparing equal.
  prop("a").setFlags(0);
  EXPECT_TRUE(owner.properties.valuesEqual(other));
  other.find("b")->setValue(Variant(3.0f));
  EXPECT_FALSE(owner.properties.valuesEqual(other));
}

TEST_F(PropertyFixture, ChangesToSaveIgnoreReadOnlyAndNotSerialized) {
  // A separate manager keeps these small classes apart from the fixture's own.
  PropertyDescriptionsManager m;
  PropertyClassSpec s{m.getClass("Saving")};
  m.addPropertyDesc(s, -1, "hidden", Variant(true), nullptr)->flags = PropertyDesc::NotSerialized;
  m.addPropertyDesc(s, -1, "plain", Variant(true), nullptr);
  PropertyList list;
  ASSERT_TRUE(m.createProperties(s.className, list, nullptr));
  EXPECT_FALSE(list.hasChangesToSave());
  // Modified alone is not enough: a NotSerialized property would never be written, so it must not
  // count as an unsaved change.
  list.find("hidden")->flags |= Property::Modified;
  EXPECT_FALSE(list.hasChangesToSave());
  list.find("plain")->flags |= Property::Modified;
  EXPECT_TRUE(list.hasChangesToSave());

  // The flags in the class spec carry over to descriptions added under it. With AlwaysSave the
  // list has something to save from the start, without any property being modified.
  PropertyClassSpec a{m.getClass("Always"), PropertyDesc::AlwaysSave};
  m.addPropertyDesc(a, -1, "x", Variant(true), nullptr);
  PropertyList always;
  ASSERT_TRUE(m.createProperties(a.className, always, nullptr));
  EXPECT_TRUE(always.hasChangesToSave());
}

TEST_F(PropertyFixture, SetValueFromDisplayClampsConvertsAndUsesSetter) {
  PropertyDesc* n = add("n", Variant(int32_t(8)));
  n->setRange(Variant(int32_t(4)), Variant(int32_t(128)));
  PropertyDesc* f = add("f", Variant(0.5f));
  f->setRange(Variant(0.0f), Variant(1.0f));
  PropertyDesc* angle = add("angle", Variant(0.0f));
  // The range is given in display units, degrees, while the stored value is in radians.
  angle->setRange(Variant(0.0f), Variant(360.0f));
  angle->setQuantity_angleInRadians();
  add("flag", Variant(false));
  PropertyDesc* viaSetter = add("via", Variant(int32_t(0)));
  // A description with a setter leaves the storing to it. Doubling makes the detour visible: 21
  // goes in, 42 is stored.
  viaSetter->setter = [](Property& p, const Variant& v) { p.setValue(Variant(v.intValue() * 2)); };
  ASSERT_TRUE(manager.createProperties(classSpec.className, owner.properties, nullptr));

  struct Case {
    const char* name;
    Variant in;
    Variant stored;
  };
  // Out-of-range input moves to the nearer limit, and NaN, which compares false with both limits,
  // ends up at the lower one. For the angle 720 is first cut to 360 and then converted to about
  // 6.2832; converting first would compare radians with a range in degrees and let 12.57 through.
  const Case cases[] = {
      {"n", Variant(int32_t(500)), Variant(int32_t(128))},
      {"n", Variant(int32_t(-3)), Variant(int32_t(4))},
      {"n", Variant(int32_t(20)), Variant(int32_t(20))},
      {"f", Variant(std::numeric_limits<float>::quiet_NaN()), Variant(0.0f)},
      {"f", Variant(2.0f), Variant(1.0f)},
      {"angle", Variant(720.0f),
       Variant(360.0f * 3.1415927f / 180.0f)},  // clamped in degrees, then converted
      {"flag", Variant(true), Variant(true)},   // empty range does not clamp
      {"via", Variant(int32_t(21)), Variant(int32_t(42))},
  };
  for (const Case& c : cases) {
    prop(c.name).setValueFromDisplay(c.in);
    EXPECT_EQ(prop(c.name).value, c.stored) << c.name;
  }
}

TEST_F(PropertyFixture, ClearPropertiesTellsObserversAndDropsThem) {
  Recorder r(&log, "");
  owner.addObserver(&r);
  // Observers hear a single list-wide call and are then dropped together with the properties and
  // the manager link. That is why a second clear finds nobody to tell and the log stays at one
  // entry.
  owner.clearProperties();
  EXPECT_EQ(log, (std::vector<std::string>{"0"}));
  EXPECT_EQ(owner.properties.count(), 0);
  EXPECT_EQ(owner.properties.manager, nullptr);
  EXPECT_EQ(owner.observers.count, 0);
  owner.clearProperties();  // twice is harmless
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(PropertyFixture, FindMatchesByText) {
  EXPECT_EQ(owner.properties.find(nullptr), nullptr);
  EXPECT_EQ(owner.properties.find("nope"), nullptr);
  // The temporary string has its own address, so the match can only come from comparing
  // characters.
  EXPECT_EQ(owner.properties.find(std::string("b").c_str()), owner.properties[1]);
}

TEST_F(PropertyFixture, SetActiveTellsObserversOnlyWhenBitZeroChanges) {
  Recorder r(&log, "");
  owner.addObserver(&r);
  Property& a = prop("a");
  // Sets the starting flags directly, so no notification lands in the log before the test begins.
  a.flags = Property::Enabled | Property::Modified;
  a.setActive(true);  // already set
  EXPECT_TRUE(log.empty());
  a.setActive(false);
  EXPECT_EQ(a.flags, uint32_t(Property::Modified));
  a.setActive(false);
  a.setActive(true);
  EXPECT_EQ(a.flags, uint32_t(Property::Enabled | Property::Modified));
  // Enabled is bit 0, hence the 1 in both entries. Four calls give two entries because the
  // repeated ones change nothing, and Modified survives both switches.
  EXPECT_EQ(log, (std::vector<std::string>{"3 a 1", "3 a 1"}));
}

TEST_F(PropertyFixture, SetFloatStoresAFloatAndTellsObserversBeforeAndAfter) {
  Recorder r(&log, "");
  // Reads the value from inside the notification, which proves that the new value is already
  // stored when the after call arrives.
  r.onAfter = [this](Property& p) { log.push_back("after sees " + std::to_string(p.value.floatValue())); };
  owner.addObserver(&r);
  Property& a = prop("a");  // an int property: setFloat replaces the kind too
  a.setFloat(2.5f);
  EXPECT_EQ(a.value.type, Variant::Float);
  // Pins the enumerator's number, so that reordering the kinds is noticed here.
  EXPECT_EQ(int(a.value.type), 3);
  EXPECT_EQ(a.value.floatValue(), 2.5f);
  a.setFloat(2.5f);  // an equal value is still announced
  EXPECT_EQ(log, (std::vector<std::string>{"1 a", "2 a", "after sees 2.500000", "1 a", "2 a",
                                           "after sees 2.500000"}));
}

TEST_F(PropertyFixture, TypedSettersTellObserversBeforeAndAfterThenRunTheHook) {
  struct Case {
    const char* what;
    const char* name;
    std::function<void(Property&)> set;
    Variant expected;
  };
  const ZUtils::CharString text("value");
  // Two of the three setters are used on a property of another kind, a float and a bool. The
  // stored value must take on the setter's kind instead of being converted to the old one.
  const Case cases[] = {
      {"setInt", "a", [](Property& p) { p.setInt(42); }, Variant(int32_t(42))},
      {"setInt over a float", "b", [](Property& p) { p.setInt(-3); }, Variant(int32_t(-3))},
      {"setString", "keep", [&text](Property& p) { p.setString(text); }, Variant(text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    Recorder r(&log, "");
    r.onAfter = [this](Property& p) { log.push_back("after sees kind " + std::to_string(p.value.type)); };
    owner.addObserver(&r);
    const_cast<PropertyDesc*>(prop(c.name).desc)->onChanged = [this](Property&) { log.push_back("hook"); };
    // A pointer taken before the call must still see the new value afterwards, so a setter has to
    // change the property in place and not replace the object.
    Property* kept = &prop(c.name);  // as option records keep them
    c.set(*kept);
    EXPECT_EQ(kept->value, c.expected);
    const std::string n = std::string(" ") + c.name;
    EXPECT_EQ(log, (std::vector<std::string>{"1" + n, "2" + n,
                                             "after sees kind " + std::to_string(c.expected.type), "hook"}));
    // The recorder dies at the end of this round, and the hook sits on a description that outlives
    // it, so both are taken off before the next case.
    owner.removeObserver(&r);
    const_cast<PropertyDesc*>(prop(c.name).desc)->onChanged = nullptr;
  }
  // One reference is text itself, one the expected value in the table and one the property's
  // value. The lambda captures by reference and adds none. More than three would mean that a
  // recorder or a temporary still held the string.
  EXPECT_EQ(text.refCount(), 3) << "the property's value and the case's share the text";
}

}  // namespace
}  // namespace zvdx
