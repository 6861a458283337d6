/*
 * Checks how start-up and shutdown of the scatter engine govern the type database, the two
 * libraries beneath it and the creation of cores. A list of types supplies the expected names, and
 * filtering those names through the database gives the full list while the registrations are in
 * effect and an empty one while they are not. Most tests compare against these two outcomes. The
 * state is shared by the whole process, so the fixture guards each test's start and end.
 */
#include "scatter/scatter_startup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ostrel/color_or_map.h"
#include "platform/ostrel/type_database.h"
#include "scatter/config/config_registration.h"
#include "scatter/config/data_object_documents.h"
#include "scatter/config/user_config_data.h"
#include "scatter/scatter_core.h"

namespace Ostrel::Scatter {
namespace {

using DataObjects::DataObjectConverter;
using DataObjects::TypeDatabase;

// The configuration types in the order their registrations are queued.
template <class... T>
struct TypeList {};
using QueuedTypes =
    TypeList<CollisionDetectionData, NearFarClippingData, CameraClippingData, CommonData,
             SplineScatteringData, RandomScatteringData, SurfaceRandomScatteringData, UvSpacingData,
             UvJitterData, UvOffsetData, SurfaceUvScatteringData, SlopeLimitationData, AltitudeLimitationData,
             SurfaceScatteringData, VolumeRandomScatteringData, TransformAxesData, TransformTypeData,
             TranslationData, LookAtRotationData, RotationData, ScaleData, TransformsData, UserConfigData,
             QuaselModelData, QuaselConfigData>;

// Expands the pack in order, so the result can be compared with the queue entry by entry.
template <class... T>
std::vector<String> namesOf(TypeList<T...>) {
  return {T::kTypeName...};
}

// Keeps the order of the input and drops names the database does not know, so the result equals
// the input only when each name resolves.
std::vector<String> resolving(const std::vector<String>& names) {
  std::vector<String> out;
  for (const String& n : names)
    if (TypeDatabase::instance().lookup(n)) out.push_back(n);
  return out;
}

// Each test starts and ends with the engine stopped.
class ScatterStartup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(isStarted()) << "a test before this one left the engine started"; }
  // Start-ups nest, so one shutdown may not be enough. The loop also cleans up after a test that a
  // fatal assertion ended early.
  void TearDown() override {
    while (isStarted()) shutdown();
  }
  const std::vector<String> names = namesOf(QueuedTypes());
};

TEST_F(ScatterStartup, TheTwentyFiveRegistrationsWaitInTheQueueUntilStartup) {
  std::vector<String> queued;
  int upgrades = 0;
  for (const auto& r : TypeDatabase::instance().queuedRegistrations()) {
    // The queue can hold registrations from elsewhere; rfind with position 0 matches only at the
    // beginning of the name.
    if (r.typeName.rfind("Ostrel::Scatter::", 0) != 0) continue;
    EXPECT_FALSE(r.inEffect) << r.typeName;
    if (r.kind == DataObjects::RegistrationKind::Object) queued.push_back(r.typeName);
    // Options are counted apart from the objects, so the slope type's second entry does not show
    // up as a duplicate name.
    if (r.kind == DataObjects::RegistrationKind::ObjectOptions) {
      EXPECT_EQ(r.typeName, SlopeLimitationData::kTypeName);
      ++upgrades;
    }
  }
  EXPECT_EQ(queued.size(), 25u);
  EXPECT_EQ(queued, names);
  EXPECT_EQ(upgrades, 1);
  EXPECT_TRUE(Detail::configTypesQueued());
  // Being queued is not enough for a lookup to succeed: none of the names resolves yet.
  EXPECT_EQ(resolving(names), std::vector<String>());
}

// Builds one T by name in storage owned by the caller and compares it with a T made directly. A
// failed ASSERT leaves only this function, so the remaining types are still checked.
template <class T>
void expectConstructedDefaults() {
  const DataObjects::TypeDefinition* t = TypeDatabase::instance().lookup(T::kTypeName);
  ASSERT_NE(t, nullptr) << T::kTypeName;
  EXPECT_EQ(t->size, sizeof(T)) << T::kTypeName;
  EXPECT_EQ(t->alignment, 8u) << T::kTypeName;
  // Storage that held something else before.
  alignas(16) unsigned char storage[sizeof(T)];
  // The fill pattern makes a member that construction leaves unset show up as 0xa5 bytes instead
  // of passing by chance as zero.
  std::memset(storage, 0xa5, sizeof storage);
  DataObjects::ValueObject* o = TypeDatabase::instance().construct(T::kTypeName, storage);
  ASSERT_EQ(static_cast<void*>(o), static_cast<void*>(storage)) << T::kTypeName;
  // Both objects are compared in their generic form, so the check needs no equality operator on T.
  EXPECT_EQ(DataObjectConverter().toGeneric(*o), DataObjectConverter().toGeneric(T())) << T::kTypeName;
  // The object lives in a local array, so its destructor has to be run by hand and no memory is
  // freed.
  t->destroy(o);
  EXPECT_EQ(TypeDatabase::instance().construct(T::kTypeName, nullptr), nullptr) << T::kTypeName;
}

template <class... T>
void expectAllConstructedDefaults(TypeList<T...>) {
  (expectConstructedDefaults<T>(), ...);
}

TEST_F(ScatterStartup, WhileStartedEachTypeResolvesAndConstructsWithItsDefaults) {
  startup();
  EXPECT_TRUE(isStarted());
  EXPECT_EQ(resolving(names), names);
  expectAllConstructedDefaults(QueuedTypes());
  const auto* slope = TypeDatabase::instance().lookup(SlopeLimitationData::kTypeName);
  EXPECT_TRUE(slope->upgradeHandler.hasValue());
  // The asset tree's list type comes with its element type.
  const auto* list = TypeDatabase::instance().lookup("List<Ostrel::Scatter::QuaselModelData>");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->elementTypeName, QuaselModelData::kTypeName);
  EXPECT_TRUE(Entity::isAbstractClassRegistered("Ostrel::IMap"));
}

TEST_F(ScatterStartup, StartupsNestAndOnlyTheLastShutdownWithdrawsTheTypes) {
  const struct {
    const char* step;
    void (*call)();
    bool started;
  } steps[] = {
      {"first startup", startup, true},   {"second startup", startup, true},
      {"first shutdown", shutdown, true}, {"second shutdown", shutdown, false},
      {"again", startup, true},           {"last shutdown", shutdown, false},
  };
  // The start count runs 1, 2, 1, 0, 1, 0 through the table, and the libraries, the types and core
  // creation must all follow whether it is above zero.
  for (const auto& s : steps) {
    s.call();
    SCOPED_TRACE(s.step);
    EXPECT_EQ(isStarted(), s.started);
    EXPECT_EQ(Lib::isStarted(), s.started);
    EXPECT_EQ(Tintlib::isStarted(), s.started);
    EXPECT_EQ(resolving(names), s.started ? names : std::vector<String>());
    EXPECT_EQ(bool(createScatterCore()), s.started);
  }
}

// Shutdowns without a matching start-up must not be counted. If two of them took a count to -2,
// the next start-up would only raise it to -1 and the libraries would stay stopped.
TEST_F(ScatterStartup, AnUnmatchedShutdownLeavesTheNextStartupStartingTheLibraries) {
  EXPECT_FALSE(createScatterCore());
  shutdown();
  shutdown();
  EXPECT_FALSE(isStarted());
  startup();
  EXPECT_TRUE(isStarted());
  EXPECT_TRUE(Lib::isStarted());
  EXPECT_TRUE(Tintlib::isStarted());
  EXPECT_EQ(resolving(names), names);
  EXPECT_TRUE(createScatterCore());
  // One shutdown is enough here, which shows that the single start-up was counted as the first.
  shutdown();
  EXPECT_FALSE(isStarted());
  EXPECT_FALSE(createScatterCore());
  EXPECT_EQ(resolving(names), std::vector<String>());
}

// Withdraws and restores the types, and the abstract class with them, while the engine stays
// started. They are registered again before the shutdown, which then finds them in place.
TEST_F(ScatterStartup, TheRegistrationAloneCanBeUndoneAndDoneAgain) {
  startup();
  unregisterDataTypes();
  EXPECT_EQ(resolving(names), std::vector<String>());
  EXPECT_FALSE(Entity::isAbstractClassRegistered("Ostrel::IMap"));
  registerDataTypes();
  EXPECT_EQ(resolving(names), names);
  EXPECT_TRUE(Entity::isAbstractClassRegistered("Ostrel::IMap"));
  shutdown();
}

TEST_F(ScatterStartup, EachEngineIsItsOwnAndOutlivesTheStartUpThatMadeIt) {
  startup();
  SharedPtr<IScatterCore> a = createScatterCore();
  SharedPtr<IScatterCore> b = createScatterCore();
  // This check is fatal because both pointers are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->getInstanceCount(), 0);
  EXPECT_EQ(a->getModelCount(), 0);
  shutdown();
  // An engine outlives the start-up that made it.
  EXPECT_EQ(b->getRootInstanceCount(), 0);
}

// Uses no fixture, as the constants can be read without starting the engine. The expected texts
// are spelled out as literals, so a changed constant fails here.
TEST(ScatterNames, TheConstantsHoldTheirNames) {
  const std::pair<const String&, const char*> cases[] = {
      {kConfigurationContentType, "application/vnd.morva.scatter.configuration"},
      {kUserConfigDataPath, "userConfigData"},
      {kQuaselConfigDataPath, "quaselConfigData"},
      {DataObjects::kEntityDataContentType, "application/vnd.morva.entity-data"},
      {DataObjects::kTypeDefinitionsContentType, "application/vnd.morva.type-definitions"},
      {DataObjects::kTypeMetadataContentType, "application/vnd.morva.type-metadata"},
      {DataObjects::kEntityDataSuffix, ".entity-data"},
      {DataObjects::kTypeDefinitionsSuffix, ".type-definitions"},
      {DataObjects::kTypeMetadataSuffix, ".type-metadata"},
  };
  for (const auto& [constant, text] : cases) EXPECT_EQ(constant, text);
}

}  // namespace
}  // namespace Ostrel::Scatter
