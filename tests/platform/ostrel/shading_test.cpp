/*
 * Checks the shading context's interface, colour inputs that are a constant or a map, the rules
 * for building entities, and library start-up. A null context gives fixed neutral answers; a class
 * derived from it overrides the UVW, and a test map turns that UVW into a colour, so a known
 * number can be followed from context through evaluator to result. Maps come from a helper that
 * surrounds construction with a push and pop of the class name. The start-up cases undo what they
 * start, because that state outlives a single case.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/ostrel/color_or_map.h"
#include "platform/ostrel/scheduler.h"

namespace Ostrel {
namespace {

// The vtable slot of a virtual member function under the Itanium ABI
// (GCC and clang): the pointer's value is the slot's offset plus one. The
// destructor takes two slots, so operation k of the table sits in slot k + 1.
template <class F>
std::ptrdiff_t slotOf(F f) {
  std::ptrdiff_t raw;
  // A member function pointer is larger than one word here; the assertion keeps the copy below
  // from reading past it. The first word is the one that holds the slot.
  static_assert(sizeof(f) >= sizeof(raw));
  std::memcpy(&raw, &f, sizeof raw);
  // With 8-byte pointers a raw value of 17 gives 16 / 8 = slot 2, which is where operation 1
  // belongs.
  return (raw - 1) / std::ptrdiff_t(sizeof(void*));
}

TEST(ShadeContext, TheOperationsKeepTheirOrder) {
  // Only some operations are listed, but an insertion or removal shifts every slot behind it and
  // so shows up at the next one listed. A swap between two unlisted neighbours does not show.
  struct Op {
    int order;
    std::ptrdiff_t slot;
  } ops[] = {{1, slotOf(&IShadeContext::getShadingPoint)},   {2, slotOf(&IShadeContext::getContextVersion)},
             {9, slotOf(&IShadeContext::getPositionInSpace)}, {13, slotOf(&IShadeContext::getTriangleAttribute)},
             {17, slotOf(&IShadeContext::getUvw)},           {22, slotOf(&IShadeContext::getFlag)},
             {25, slotOf(&IShadeContext::getMaterialName)},  {27, slotOf(&IShadeContext::getWorldToObject)},
             {29, slotOf(&IShadeContext::getObjectBox)},     {37, slotOf(&IShadeContext::getShadingOffset)},
             {39, slotOf(&IShadeContext::generateRandom2)},  {40, slotOf(&IShadeContext::getImageSize)},
             {41, slotOf(&IShadeContext::getSceneBbox)},     {42, slotOf(&IShadeContext::colorUnMap)},
             {43, slotOf(&IShadeContext::getRenderElementQuery)}};
  for (const auto& op : ops) EXPECT_EQ(op.slot, op.order + 1) << op.order;
}

TEST(ShadeContext, TheNullContextGivesTheNeutralAnswers) {
  const NullShadeContext sc;
  EXPECT_EQ(sc.getContextVersion(), 3);
  EXPECT_EQ(sc.getObjectId(), INT32_MIN);
  EXPECT_EQ(sc.getRenderHandle(), (HandlePair{~0ull, ~0ull}));
  EXPECT_EQ(sc.getShadingKind(), 38);
  EXPECT_FALSE(sc.getTriangleAttribute(4).hasValue());
  EXPECT_FALSE(sc.getInstanceRecord().instance.hasValue());
  // NaN compares unequal even to itself, so the exact bit pattern is compared instead.
  uint32_t bits;
  const float nan = sc.getRayDistance();
  std::memcpy(&bits, &nan, 4);
  EXPECT_EQ(bits, 0x7fc00001u);
  // Starts at a value other than the expected one, so the check fails if the call leaves its
  // argument untouched.
  int32_t index = 0;
  sc.getPrimitiveIndex(index);
  EXPECT_EQ(index, INT32_MIN);
  EXPECT_EQ(sc.getFilterScale(), 1.f);
  EXPECT_EQ(sc.getMaterialName(), "");
  const DerivativesRecord d = sc.getDerivatives();
  for (uint8_t b : d.bytes) EXPECT_EQ(b, 0);
  EXPECT_TRUE(std::isnan(d.value));
  EXPECT_EQ(sc.generateRandom2(), Vector2(0.5f, 0.5f));
  EXPECT_EQ(sc.getImageSize(), (Pixel{640, 480}));
  EXPECT_TRUE(sc.getSceneBbox().isEmpty());
  EXPECT_EQ(sc.colorUnMap({0.1f, 0.2f, 0.3f}, ColorMappingExclude::Gamma), (Rgb{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(sc.getWorldToObject(), AffineTm::identity());
}

// A map whose colour is the shading point's first UVW.
class UvwMap : public IMap {
 public:
  class Eval : public IMapEvaluator {
   public:
    Rgb evaluateColor(const IShadeContext& sc) const override {
      const Pos p = sc.getUvw(0);
      return {p.x, p.y, p.z};
    }
  };
  SharedPtr<IMapEvaluator> createEvaluator() const override { return makeShared<Eval>(); }
};

// Answers with the same UVW for whichever channel is asked, and keeps the neutral answers for
// everything else.
class UvwContext : public NullShadeContext {
 public:
  explicit UvwContext(Pos uvw) : m_uvw(uvw) {}
  Pos getUvw(int) const override { return m_uvw; }

 private:
  Pos m_uvw;
};

// The push has to come first, since an entity's constructor throws without a context, and the pop
// leaves no context behind for the next construction.
SharedPtr<IMap> makeUvwMap() {
  Entity::ConstructorContext::push("Test::UvwMap");
  auto map = makeShared<UvwMap>();
  Entity::ConstructorContext::pop();
  return map;
}

TEST(ColorOrMap, AConstantOrAMapGivesAColourOrAFloatFromManyWorkersAtOnce) {
  const NullShadeContext neutral;
  const ColorOrMap grey(0.25f);
  EXPECT_TRUE(grey.makeEvaluator().isConstant());
  EXPECT_EQ(grey.makeEvaluator().color(neutral), (Rgb{0.25f, 0.25f, 0.25f}));
  // A colour read as a float is the mean of its channels, here about 0.6. The expected value is
  // written as the same float arithmetic because the comparison is exact.
  EXPECT_EQ(ColorOrMap(Rgb{0.3f, 0.6f, 0.9f}).makeEvaluator().value(neutral), (0.3f + 0.6f + 0.9f) / 3.f);

  const ColorOrMap mapped(makeUvwMap());
  const ColorOrMap::Evaluator evaluator = mapped.makeEvaluator();
  ASSERT_FALSE(evaluator.isConstant());
  std::vector<float> values(100000);
  parallelFor(Scheduler::getDefaultScheduler(), 0, int64_t(values.size()), 1000, [&](int64_t i) {
    // Copying inside the body makes many workers copy and drop the one evaluator at the same time.
    const ColorOrMap::Evaluator copy = evaluator;
    const UvwContext sc({float(i), 0, 0});
    // The colour is (i, 0, 0), whose mean is i / 3, so tripling it gives i back. Indices below
    // 100,000 are exact in a float, which allows the equality check.
    values[size_t(i)] = copy.value(sc) * 3;
  });
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], float(i));
}

TEST(Entity, IsBuiltOnlyInsideAConstructorContextThatNamesItsClass) {
  EXPECT_THROW(UvwMap(), StopException);
  const auto map = makeUvwMap();
  EXPECT_EQ(map->className(), "Test::UvwMap");
  EXPECT_EQ(Entity::ConstructorContext::current(), nullptr);
  Entity::ConstructorContext::push("Test::UvwMap");
  UvwMap other;
  Entity::ConstructorContext::pop();
  EXPECT_NO_THROW(other.copyStateFrom(*map));
  DataObjects::GenericObject saved("Test::State");
  map->saveInternalData(saved);
  EXPECT_TRUE(saved.members().empty());
}

// Has no name of its own: className comes from whatever the constructor context holds when it is
// built.
class Plain : public Entity {};

TEST(Entity, AnAbstractClassAcceptsExactlyTheEntitiesThatConvertToIt) {
  Tintlib::startup();
  Tintlib::registerDataTypes();
  EXPECT_TRUE(Tintlib::isStarted());
  const auto map = makeUvwMap();
  Entity::ConstructorContext::push("Test::Plain");
  Plain plain;
  Entity::ConstructorContext::pop();
  EXPECT_TRUE(Entity::isInstanceOf(*map, "Ostrel::IMap"));
  EXPECT_FALSE(Entity::isInstanceOf(plain, "Ostrel::IMap"));
  // An entity's own class name is accepted as well, without any abstract class registered under
  // it.
  EXPECT_TRUE(Entity::isInstanceOf(plain, "Test::Plain"));
  Entity::registerAbstractClass<Plain>("Test::PlainClass");
  EXPECT_TRUE(Entity::isInstanceOf(plain, "Test::PlainClass"));
  EXPECT_FALSE(Entity::isInstanceOf(*map, "Test::PlainClass"));
  // An unknown name answers false and does not throw.
  EXPECT_FALSE(Entity::isInstanceOf(plain, "Test::Unregistered"));
  EXPECT_THROW(plain.copyStateFrom(*map), StopException);
  Entity::unregisterAbstractClass("Test::PlainClass");
  Tintlib::unregisterDataTypes();
  EXPECT_FALSE(Entity::isAbstractClassRegistered("Ostrel::IMap"));
  Tintlib::shutdown();
  EXPECT_FALSE(Tintlib::isStarted());
}

TEST(Lib, StartUpIsCountedAndAShutdownWithoutStartUpDoesNothing) {
  EXPECT_FALSE(Lib::isStarted());
  Lib::startup();
  Lib::startup();
  Lib::shutdown();
  EXPECT_TRUE(Lib::isStarted());
  Lib::shutdown();
  EXPECT_FALSE(Lib::isStarted());
  // At a count of 0 this must change nothing. If it went down to -1, the next startup would only
  // reach 0 and the library would not count as started.
  Lib::shutdown();
  Lib::startup();
  EXPECT_TRUE(Lib::isStarted());
  Lib::shutdown();
}

}  // namespace
}  // namespace Ostrel
