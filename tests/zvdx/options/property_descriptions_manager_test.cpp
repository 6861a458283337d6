/*
 * Exercises the registry that holds option descriptions per class. A class name obtained from a
 * manager goes into a spec, addPropertyDesc files a description under it and returns a pointer
 * that the tests refine with units, items and texts, and createProperties finally turns a class's
 * descriptions into live properties. Each test builds its own manager, so registrations never
 * carry over.
 */
#include "zvdx/options/property_descriptions_manager.h"

#include <cfloat>
#include <climits>

#include <gtest/gtest.h>

#include "zvdx/options/property_list.h"

namespace zvdx {
namespace {

// Keeps a manager together with a spec whose class name came from that same manager, as
// addPropertyDesc requires. By default add() passes offset -1, which binds the property to no
// member, and a null label, which makes the manager derive one from the name.
struct Registry {
  PropertyDescriptionsManager manager;
  PropertyClassSpec classSpec;
  explicit Registry(const char* cls) { classSpec.className = manager.getClass(cls); }
  PropertyDesc* add(const char* name, const Variant& def, const char* label = nullptr, int64_t offset = -1) {
    return manager.addPropertyDesc(classSpec, offset, name, def, label);
  }
};

TEST(PropertyDescriptionsManager, DuplicateNameInClassIsRefused) {
  Registry r("Fur");
  PropertyDesc* first = r.add("enabled", Variant(true));
  ASSERT_NE(first, nullptr);
  // The first registration wins: the refused call returns null and leaves the existing default of
  // true untouched.
  EXPECT_EQ(r.add("enabled", Variant(false)), nullptr);
  EXPECT_TRUE(first->defaultValue.boolValue());
  EXPECT_EQ(r.manager.classDescriptions(r.classSpec.className)->count, 1);
  EXPECT_EQ(r.add(nullptr, Variant(true)), nullptr);
}

TEST(PropertyDescriptionsManager, SameNameInTwoClassesIsIndependent) {
  PropertyDescriptionsManager m;
  PropertyClassSpec a{m.getClass("Scatter")}, b{m.getClass("MultiMatte")};
  PropertyDesc* da = m.addPropertyDesc(a, -1, "enabled", Variant(true), nullptr);
  PropertyDesc* db = m.addPropertyDesc(b, -1, "enabled", Variant(false), nullptr);
  ASSERT_NE(da, nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_NE(da, db);
  EXPECT_EQ(m.findPropertyDesc(a.className, "enabled"), da);
  EXPECT_EQ(m.findPropertyDesc(b.className, "enabled"), db);
  EXPECT_EQ(m.findPropertyDesc(a.className, "missing"), nullptr);
}

TEST(PropertyDescriptionsManager, SpecFromAnotherManagerIsRefused) {
  PropertyDescriptionsManager m1, m2;
  PropertyClassSpec classSpec{m1.getClass("Fur")};
  // A class name is only accepted by the manager that issued it, and the next check shows that a
  // spec without any class name is refused too.
  EXPECT_EQ(m2.addPropertyDesc(classSpec, -1, "enabled", Variant(true), nullptr), nullptr);
  EXPECT_EQ(m2.addPropertyDesc(PropertyClassSpec{}, -1, "enabled", Variant(true), nullptr), nullptr);
}

TEST(PropertyDescriptionsManager, LabelsAreDerivedFromNames) {
  Registry r("Light");
  // Underscores become spaces, an inner capital starts a new lower-case word, and the first letter
  // is capitalized, so shadowBias gives "Shadow bias".
  const char* const cases[][2] = {{"use_global_light_level", "Use global light level"},
                                  {"shadowBias", "Shadow bias"},
                                  {"num_samples", "Num samples"},
                                  {"length_base", "Length base"}};
  for (const auto& c : cases) {
    PropertyDesc* d = r.add(c[0], Variant(1.0f));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->label.ptr(), c[1]);
  }
  EXPECT_STREQ(r.add("given", Variant(true), "My label")->label.ptr(), "My label");
}

TEST(PropertyDescriptionsManager, RangesAndStepsFollowTheKind) {
  Registry r("Ranges");
  PropertyDesc* i = r.add("i", Variant(int32_t(5)));
  // With no limits given, the range spans the whole type, and the kind of the default value
  // decides which type that is.
  EXPECT_EQ(i->min.intValue(), INT_MIN);
  EXPECT_EQ(i->max.intValue(), INT_MAX);
  EXPECT_EQ(i->softMin.intValue(), INT_MIN);
  EXPECT_EQ(i->softMax.intValue(), INT_MAX);
  EXPECT_EQ(i->step.intValue(), 1);
  EXPECT_EQ(i->decimals, 3);

  PropertyDesc* f = r.add("f", Variant(0.5f));
  // The lower bound is -FLT_MAX because FLT_MIN is the smallest positive normal value, not the
  // most negative one.
  EXPECT_EQ(f->min.floatValue(), -FLT_MAX);
  EXPECT_EQ(f->max.floatValue(), FLT_MAX);
  EXPECT_EQ(f->step.floatValue(), 0.1f);

  PropertyDesc* d = r.add("d", Variant(0.5));
  EXPECT_EQ(d->max.doubleValue(), DBL_MAX);
  // Compared exactly, so the step must be the double 0.1; a widened 0.1f would differ.
  EXPECT_EQ(d->step.doubleValue(), 0.1);

  PropertyDesc* b = r.add("b", Variant(true));
  EXPECT_EQ(b->type, Variant::Bool);
  // A bool has no meaningful range, so its limits and step stay Empty and must not be read as
  // numbers.
  EXPECT_EQ(b->min.type, Variant::Empty);
  EXPECT_EQ(b->max.type, Variant::Empty);
  EXPECT_EQ(b->step.type, Variant::Empty);
}

TEST(PropertyDescriptionsManager, QuantitiesConvertBetweenDisplayAndStored) {
  Registry r("Quantities");
  PropertyDesc* rad = r.add("rad", Variant(0.0f));
  rad->setQuantity_angleInRadians();
  EXPECT_STREQ(rad->unitSuffix.ptr(), " \xC2\xB0");
  // Degrees are displayed and radians stored: 180 * pi / 180 = 3.1415927.
  EXPECT_EQ(rad->toStored(Variant(180.0f)).floatValue(), 3.1415927f);
  EXPECT_FLOAT_EQ(rad->toDisplay(Variant(3.1415927f)).floatValue(), 180.0f);

  PropertyDesc* turns = r.add("turns", Variant(0.0));
  turns->setQuantity_angleIn01();
  const Variant stored = turns->toStored(Variant(90.0));
  EXPECT_EQ(stored.type, Variant::Double);
  // A full turn is stored as 1, so 90 / 360 = 0.25, and the result keeps the Double kind of the
  // property.
  EXPECT_EQ(stored.doubleValue(), 0.25);

  PropertyDesc* pct = r.add("pct", Variant(0.5f));
  pct->setSuffix(" %");
  pct->setQuantity_fractionShownAsPercent();
  // The percent quantity only adds the scaling; the suffix set beforehand survives it.
  EXPECT_STREQ(pct->unitSuffix.ptr(), " %");
  EXPECT_EQ(pct->toDisplay(Variant(0.5f)).floatValue(), 50.0f);

  PropertyDesc* len = r.add("len", Variant(1.0f));
  len->setQuantity_length();
  EXPECT_STREQ(len->unitSuffix.ptr(), " m");
  // Lengths are stored as displayed, so no converter is installed. Code that uses toStored has to
  // test it before calling.
  EXPECT_FALSE(len->toStored);

  PropertyDesc* iAngle = r.add("iangle", Variant(int32_t(0)));
  iAngle->setQuantity_angleInRadians();
  EXPECT_FALSE(iAngle->toStored);  // other kinds get only the unit
}

TEST(PropertyDescriptionsManager, ItemsFiltersAndTextVariants) {
  Registry r("Texts");
  PropertyDesc* d = r.add("mode", Variant(int32_t(0)));
  EXPECT_EQ(d->findEnumItem(0), -1);
  d->addEnumItem("Face", 3, "face");
  d->addEnumItem(nullptr, 5, nullptr);
  // The lookup goes by item value and returns the position, so value 5 is found at index 1, and -1
  // means no match.
  EXPECT_EQ(d->findEnumItem(5), 1);
  d->addFileFilter(nullptr);
  d->addFileFilter("");
  d->addFileFilter("*.exr");
  // Null and empty filters are ignored, leaving only "*.exr".
  EXPECT_EQ(d->fileFilters.count, 1);

  d->setTooltip("own tip");
  d->setTextVariant(2, "alt", " u", "alt tip");
  // Setting index 2 first grows the list to three entries, leaving 0 and 1 without texts of their
  // own.
  EXPECT_EQ(d->textVariants.count, 3);
  EXPECT_STREQ(d->getTooltip(0).ptr(), "own tip");
  // An index past the end falls back to the description's own tooltip.
  EXPECT_STREQ(d->getTooltip(7).ptr(), "own tip");
  EXPECT_STREQ(d->getTooltip(2).ptr(), "own tip");  // the variant has no tooltip of its own
  // setTextVariant already stored "alt tip", but getTooltip uses it only once this flag is set.
  // The label needs no such flag.
  d->textVariants[2].hasTooltip = true;
  EXPECT_STREQ(d->getTooltip(2).ptr(), "alt tip");
  EXPECT_STREQ(d->getLabel(2).ptr(), "alt");
  d->setTooltip(nullptr);
  EXPECT_TRUE(d->tooltip.isEmpty());
}

TEST(PropertyDescriptionsManager, CreatePropertiesStampsListAndBindsMembers) {
  struct Record {
    Property* a = nullptr;
    Property* b = nullptr;
  } record;
  Registry r("Bound");
  // The offsets tell createProperties where in the record to write each new Property pointer. The
  // third description has none, so it appears only in the list.
  r.add("a", Variant(int32_t(1)), nullptr, offsetof(Record, a));
  r.add("b", Variant("x"), nullptr, offsetof(Record, b));
  r.add("unbound", Variant(true));
  PropertyList list;
  ASSERT_TRUE(r.manager.createProperties(r.classSpec.className, list, &record));
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(record.a, list[0]);
  EXPECT_EQ(record.b, list[1]);
  EXPECT_EQ(list.manager, &r.manager);
  EXPECT_EQ(list[0]->flags, uint32_t(Property::Enabled));
  // Both value and baseValue start out as the default.
  EXPECT_EQ(list[1]->value, list[1]->desc->defaultValue);
  EXPECT_EQ(list[1]->baseValue, list[1]->desc->defaultValue);

  const ZUtils::InternedString unknown = r.manager.getClass("Unregistered");
  // Having a class name is not enough: without descriptions the call returns false and leaves the
  // filled list as it was.
  EXPECT_FALSE(r.manager.createProperties(unknown, list, nullptr));
  EXPECT_EQ(list.count(), 3);
}

}  // namespace
}  // namespace zvdx
