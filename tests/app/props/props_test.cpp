// The rules every property of both bags follows, run over every row the
// tables hold. The first-read flags are per process: the label checks run in
// a new process of this test binary, where no bag was read before.
#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSignalSpy>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "support/qt_test_application.h"

namespace {

using testsupport::testApplication;

// The rule tests run once per path: the typed C++ setter, and Qt's by-name write through the
// meta-object. A rule kept on one route but not the other fails under that route's name.
enum class WritePath { Setter, SetProperty };

// The name finds the property in the meta-object, and scene picks the bag that makeBag builds, so
// scene must agree with the class named in the row's typedSetter.
struct PropRow {
  const char* name;
  bool scene;
  // Were it equal to the default, the first write of it would emit nothing and the expected count
  // of one would fail.
  QVariant fresh;  // differs from the default
  std::function<void(ToviraPropsBase*, const QVariant&)> setter;
};

template <typename Bag, typename T>
std::function<void(ToviraPropsBase*, const QVariant&)> typedSetter(void (Bag::*set)(ToviraPropArg<T>)) {
  // The downcast is unchecked: a SceneProps row run on an AppProps bag would be undefined
  // behaviour. value<T>() yields a default-built T when the variant cannot convert, so fresh
  // should hold the property's own type.
  return [set](ToviraPropsBase* bag, const QVariant& v) { (static_cast<Bag*>(bag)->*set)(v.value<T>()); };
}

const std::vector<PropRow>& propRows() {
  // Built once, so iterators from separate calls belong to the same vector. Order matters: the
  // listener test takes camFov by its index, 8. The lastVersionCheckTime value, 1 << 40 or
  // 1099511627776, needs more than 32 bits, so a narrowing on the way would show.
  static const std::vector<PropRow> rows = {
      {"mouseSensitivity", false, QVariant(2.5f),
       typedSetter<AppProps, float>(&AppProps::setMouseSensitivity)},
      {"snapshotRes", false, QVariant(QSize(640, 480)),
       typedSetter<AppProps, QSize>(&AppProps::setSnapshotRes)},
      {"snapshotRenderElements", false, QVariant(0x7fffu),
       typedSetter<AppProps, uint>(&AppProps::setSnapshotRenderElements)},
      {"lastVersionCheckTime", false, QVariant(qlonglong(1) << 40),
       typedSetter<AppProps, qlonglong>(&AppProps::setLastVersionCheckTime)},
      {"untestedDriverWarned", false, QVariant(QStringLiteral("551.23")),
       typedSetter<AppProps, QString>(&AppProps::setUntestedDriverWarned)},
      {"telemetryEnabled", false, QVariant(true),
       typedSetter<AppProps, bool>(&AppProps::setTelemetryEnabled)},
      {"autoSaveIniFile", false, QVariant(false), typedSetter<AppProps, bool>(&AppProps::setAutoSaveIniFile)},
      {"camType", true, QVariant(5), typedSetter<SceneProps, int>(&SceneProps::setCamType)},
      {"camFov", true, QVariant(42.0), typedSetter<SceneProps, double>(&SceneProps::setCamFov)},
      {"camCollisionsCORE", true, QVariant(true),
       typedSetter<SceneProps, bool>(&SceneProps::setCamCollisionsCORE)},
      {"camWhiteBalance", true, QVariant(QColor(255, 200, 150)),
       typedSetter<SceneProps, QColor>(&SceneProps::setCamWhiteBalance)},
      {"filenameScene", true, QVariant(QStringLiteral("/scenes/a<b>.zvscene")),
       typedSetter<SceneProps, QString>(&SceneProps::setFilenameScene)},
  };
  return rows;
}

// Asks for the test application before the bag is built, so callers need not. The caller owns the
// bag; deleting it through the base works because QObject's destructor is virtual.
std::unique_ptr<ToviraPropsBase> makeBag(bool scene) {
  testApplication();
  if (scene) return std::make_unique<SceneProps>(nullptr);
  return std::make_unique<AppProps>(nullptr);
}

// An unknown name gives index -1 and from it an invalid property, hence the isValid check before
// the notify signal is used.
QMetaProperty metaProperty(const QObject& bag, const char* name) {
  return bag.metaObject()->property(bag.metaObject()->indexOfProperty(name));
}

void write(ToviraPropsBase* bag, const PropRow& row, WritePath path, const QVariant& value) {
  if (path == WritePath::Setter)
    row.setter(bag, value);
  else
    bag->setProperty(row.name, value);
}

class PropsRules : public ::testing::TestWithParam<WritePath> {};

TEST_P(PropsRules, EqualValueEmitsNothingNewValueEmitsOnceWithIt) {
  for (const PropRow& row : propRows()) {
    SCOPED_TRACE(row.name);
    auto bag = makeBag(row.scene);
    const QMetaProperty property = metaProperty(*bag, row.name);
    ASSERT_TRUE(property.isValid());
    ASSERT_TRUE(property.hasNotifySignal());
    QSignalSpy spy(bag.get(), property.notifySignal());

    // Writes back what the bag already holds, so the default itself must count as no change.
    write(bag.get(), row, GetParam(), bag->property(row.name));
    EXPECT_EQ(spy.count(), 0);
    write(bag.get(), row, GetParam(), row.fresh);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0), row.fresh);
    EXPECT_EQ(bag->property(row.name), row.fresh);
    write(bag.get(), row, GetParam(), row.fresh);
    EXPECT_EQ(spy.count(), 1);
  }
}

// NaN compares unequal to itself, so a plain equality test before storing does not see a repeat:
// two writes of NaN give two signals, where two writes of 42.0 give one.
TEST_P(PropsRules, NaNCountsAsAChangeEveryTime) {
  const std::vector<std::pair<const char*, QVariant>> cases = {
      {"camFov", QVariant(std::numeric_limits<double>::quiet_NaN())},
      {"mouseSensitivity", QVariant(std::numeric_limits<float>::quiet_NaN())},
  };
  for (const auto& [name, nan] : cases) {
    SCOPED_TRACE(name);
    // A copy: clang 14 cannot capture a structured binding.
    const char* wanted = name;
    // Each name in cases needs a row in the table, since the search result is used directly.
    const PropRow& row = *std::find_if(propRows().begin(), propRows().end(),
                                       [&](const PropRow& r) { return std::string(r.name) == wanted; });
    auto bag = makeBag(row.scene);
    QSignalSpy spy(bag.get(), metaProperty(*bag, name).notifySignal());
    write(bag.get(), row, GetParam(), nan);
    write(bag.get(), row, GetParam(), nan);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(std::isnan(bag->property(name).toDouble()));
  }
}

TEST_P(PropsRules, ListenerMaySetOtherPropertiesButNotTheOneBeingSignalled) {
  testApplication();
  SceneProps bag(nullptr);
  const PropRow& fov = propRows()[8];
  ASSERT_STREQ(fov.name, "camFov");
  QSignalSpy fovSpy(&bag, &SceneProps::camFovChanged);
  QSignalSpy typeSpy(&bag, &SceneProps::camTypeChanged);
  QObject::connect(&bag, &SceneProps::camFovChanged, [&](double) {
    write(&bag, fov, GetParam(), QVariant(10.0));  // ignored: its own signal is running
    bag.setProperty("camType", 3);
  });

  // 60.0 is stored and signalled, the listener's 10.0 is dropped and its camType 3 goes through.
  // Without the guard the nested write would signal again, giving a count of 2 and a final 10.0.
  write(&bag, fov, GetParam(), QVariant(60.0));
  EXPECT_EQ(fovSpy.count(), 1);
  EXPECT_EQ(bag.camFov(), 60.0);
  EXPECT_EQ(typeSpy.count(), 1);
  EXPECT_EQ(bag.camType(), 3);

  // The guard is lifted once the signal has run.
  write(&bag, fov, GetParam(), QVariant(10.0));
  EXPECT_EQ(fovSpy.count(), 2);
  EXPECT_EQ(bag.camFov(), 10.0);
}

INSTANTIATE_TEST_SUITE_P(BothWritePaths, PropsRules,
                         ::testing::Values(WritePath::Setter, WritePath::SetProperty), [](const auto& info) {
                           return std::string(info.param == WritePath::Setter ? "Setter" : "SetProperty");
                         });

// Runs `checks` in a new process of this test binary (gtest's re-executing
// death-test style), so that the first-read flags are fresh.
void inFreshProcess(const std::function<void()>& checks) {
  // In this style the child starts the binary again and runs the calling test up to the
  // EXPECT_EXIT, so a test must read no bag before calling here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failures inside checks stay in the child, so they are turned into exit code 1, which the
  // expected code 0 rejects. A failed ASSERT only leaves checks; HasFailure still sees it.
  EXPECT_EXIT(
      {
        checks();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void checkFirstReadLabels() {
  testApplication();
  SceneProps scene(nullptr);
  AppProps app(nullptr);
  EXPECT_TRUE(scene.propertyLabel("camFov").isEmpty());
  (void)scene.camFov();
  // First against the translation lookup in the SceneProps context, then against the plain English
  // text, which holds only while no translation replaces it.
  EXPECT_EQ(scene.propertyLabel("camFov"), SceneProps::staticMetaObject.tr("Camera Field of View", nullptr));
  EXPECT_EQ(scene.propertyLabel("camFov"), QStringLiteral("Camera Field of View"));

  (void)scene.camCollisionsCORE();
  // A getter that has run does not imply a label: this one records none.
  EXPECT_TRUE(scene.propertyLabel("camCollisionsCORE").isEmpty());
  EXPECT_TRUE(scene.propertyLabel("noSuchProperty").isEmpty());
  EXPECT_TRUE(scene.property("noSuchProperty").isNull());
  EXPECT_TRUE(scene.propertyLabel("noSuchProperty").isEmpty());

  // Starting at propertyOffset leaves out inherited properties such as QObject's objectName.
  for (int i = app.metaObject()->propertyOffset(); i < app.metaObject()->propertyCount(); ++i) {
    const char* name = app.metaObject()->property(i).name();
    (void)app.property(name);
    EXPECT_TRUE(app.propertyLabel(name).isEmpty()) << name;
  }
}

TEST(PropsLabels, RecordedByTheFirstReadOnlyForLabelledSceneProperties) {
  inFreshProcess(checkFirstReadLabels);
}

// The bag's map of names met by getters, which only the bag itself reads.
struct AppPropsWithLabels : AppProps {
  using AppProps::AppProps;
  using ToviraPropsBase::labels;
};

void checkTransitionTimeFirstRead() {
  testApplication();
  AppPropsWithLabels app(nullptr);
  // contains tells an absent name from one entered with an empty label, which an empty string
  // alone cannot.
  EXPECT_FALSE(app.labels.contains(QStringLiteral("camTransitionTime")));
  EXPECT_EQ(app.camTransitionTime(), 1.0f);
  ASSERT_TRUE(app.labels.contains(QStringLiteral("camTransitionTime")));
  EXPECT_TRUE(app.labels.value(QStringLiteral("camTransitionTime")).isEmpty());
  EXPECT_EQ(app.labels.size(), 1) << "no other name";
  // The first call of the process, not of each bag.
  AppPropsWithLabels later(nullptr);
  (void)later.camTransitionTime();
  // The bag is new, but the process-wide flag was spent by app's read, so this map stays empty.
  EXPECT_TRUE(later.labels.isEmpty());
}

TEST(PropsLabels, TheFirstTransitionTimeReadEntersItsNameWithAnEmptyLabel) {
  inFreshProcess(checkTransitionTimeFirstRead);
}

// Every property's signal, keyed by name.
std::map<std::string, std::unique_ptr<QSignalSpy>> spyAll(ToviraPropsBase& bag) {
  std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
  const QMetaObject* meta = bag.metaObject();
  // Each property of the bag's own class needs a notify signal for its spy to be valid.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
    spies[meta->property(i).name()] = std::make_unique<QSignalSpy>(&bag, meta->property(i).notifySignal());
  return spies;
}

TEST(PropsEmitAll, DeliversValuesWrittenWithSignalsBlockedOncePerProperty) {
  for (bool scene : {false, true}) {
    auto bag = makeBag(scene);
    auto spies = spyAll(*bag);
    // Blocked signals are lost, not queued, while the setters still store their values; unblocking
    // alone delivers nothing, which the zero counts confirm.
    bag->blockSignals(true);
    for (const PropRow& row : propRows())
      if (row.scene == scene) row.setter(bag.get(), row.fresh);
    bag->blockSignals(false);
    for (const auto& [name, spy] : spies) EXPECT_EQ(spy->count(), 0) << name;

    bag->emitAllChanged();
    for (const PropRow& row : propRows()) {
      if (row.scene != scene) continue;
      QSignalSpy& spy = *spies.at(row.name);
      ASSERT_EQ(spy.count(), 1) << row.name;
      EXPECT_EQ(spy.at(0).at(0), row.fresh) << row.name;
    }
    // One signal per property of the bag, not only per row written here.
    EXPECT_EQ(spies.size(), scene ? 43u : 128u);
    // The sizes checked above, 43 and 128, must be updated when a property is added to or removed
    // from a bag.
    for (const auto& [name, spy] : spies) EXPECT_EQ(spy->count(), 1) << name;
  }
}

// Needs its own process: a label goes to the bag that makes the first read, and an earlier test
// may have read these properties already.
void checkEmitAllOnDefaults() {
  testApplication();
  SceneProps bag(nullptr);
  auto spies = spyAll(bag);
  bag.emitAllChanged();
  for (const auto& [name, spy] : spies) {
    ASSERT_EQ(spy->count(), 1) << name;
    EXPECT_EQ(spy->at(0).at(0), bag.property(name.c_str())) << name;
  }
  EXPECT_EQ(bag.propertyLabel("camType"), QStringLiteral("Camera Type"));
  EXPECT_EQ(bag.propertyLabel("camFov"), QStringLiteral("Camera Field of View"));
  EXPECT_EQ(bag.propertyLabel("camWhiteBalance"), QStringLiteral("Camera Balance"));
  EXPECT_EQ(bag.camFov(), 75.0);
  EXPECT_EQ(bag.camWhiteBalance(), QColor(255, 255, 255, 255));
}

TEST(PropsEmitAll, OnDefaultsEmitsEveryPropertyAndRecordsEveryLabel) {
  inFreshProcess(checkEmitAllOnDefaults);
}

}  // namespace

TEST(PropsEmitAll, TheBagIsBroadcastingOnlyWhileItEmitsAll) {
  testApplication();
  AppProps bag(nullptr);
  int during = 0, outside = 0;
  // Sorts each signal by the flag's state at delivery: the setter's goes to outside, the one from
  // emitAllChanged to during, so each ends at 1.
  QObject::connect(&bag, &AppProps::denoiserChoiceChanged, &bag,
                   [&](int) { (bag.broadcasting() ? during : outside) += 1; });
  // 1 must differ from the default, or the setter would emit nothing and outside would stay 0.
  bag.setDenoiserChoice(1);
  EXPECT_FALSE(bag.broadcasting());
  bag.emitAllChanged();
  EXPECT_FALSE(bag.broadcasting());
  EXPECT_EQ(during, 1);
  EXPECT_EQ(outside, 1);
  // A receiver that throws leaves the flag as it found it.
  QObject::connect(&bag, &AppProps::hdrOnChanged, &bag, [](bool) { throw 7; });
  // The connection is direct, so the exception passes through the emission to this caller.
  EXPECT_THROW(bag.emitAllChanged(), int);
  EXPECT_FALSE(bag.broadcasting());
}
