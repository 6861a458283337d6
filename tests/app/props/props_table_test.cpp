// Both bags against the property tables they must hold, written out here
// row by row: names in declaration order, types, defaults and labels, the
// accessor and signal names, and the write rules reached by name.
#include <gtest/gtest.h>

#include <QColor>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QSize>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "support/qt_test_application.h"

namespace {

// One expected row. The type is kept beside the default value because both are compared, and the
// default for label lets the application rows leave out the fourth value.
struct ExpectedBagProp {
  const char* name;
  int type;
  QVariant defaultValue;
  const char* label = "";  // scene properties only; "" records an empty label
};

// The rows are built on the first call and live to the end of the process, so the references and
// pointers taken to them stay valid.
const std::vector<ExpectedBagProp>& expectedAppProps() {
  // Written by hand and not generated from APP_PROPS_TABLE, so that a change to that table shows
  // up as a failure. The position of a row counts: row k is compared with the k-th declared
  // property and the k-th signal. A property added to the bag needs a row at the same place here,
  // and the count of 128 has to be raised in both spots that use it.
  static const std::vector<ExpectedBagProp> rows = {
      {"headless", QMetaType::Bool, QVariant(false)},
      {"mainWndMaximized", QMetaType::Bool, QVariant(false)},
      {"currentTool", QMetaType::Int, QVariant(int(0))},
      {"toolGroupSelect", QMetaType::Bool, QVariant(false)},
      {"useLocalSpace", QMetaType::Bool, QVariant(false)},
      {"saveCamInConfig", QMetaType::Bool, QVariant(true)},
      {"numTestAASamples", QMetaType::Int, QVariant(int(1))},
      {"featureTestMode", QMetaType::Bool, QVariant(false)},
      {"skipHomeScreen", QMetaType::Bool, QVariant(false)},
      {"pauseOnLostFocus", QMetaType::Bool, QVariant(true)},
      {"pauseOnSamplesReached", QMetaType::Bool, QVariant(true)},
      {"pauseSampleThreshold", QMetaType::Int, QVariant(int(4000))},
      {"safeAllocations", QMetaType::Bool, QVariant(true)},
      {"pngQuickSaveAlpha", QMetaType::Bool, QVariant(false)},
      {"interactiveResponsiveDesktop", QMetaType::Bool, QVariant(false)},
      {"dropBehavior", QMetaType::Int, QVariant(int(0))},
      {"importGeometry", QMetaType::Bool, QVariant(true)},
      {"importMaterials", QMetaType::Bool, QVariant(true)},
      {"importLights", QMetaType::Bool, QVariant(true)},
      {"importCameras", QMetaType::Bool, QVariant(true)},
      {"importWithLoopedAnimation", QMetaType::Bool, QVariant(true)},
      {"selectionOutlining", QMetaType::Bool, QVariant(true)},
      {"selectionHighlighting", QMetaType::Bool, QVariant(false)},
      {"selectionShadowing", QMetaType::Bool, QVariant(true)},
      {"selectionInnerContours", QMetaType::Bool, QVariant(true)},
      {"selectionHighlightMoves", QMetaType::Bool, QVariant(false)},
      {"selectionColor", QMetaType::QColor, QVariant(QColor(0, 255, 0, 255))},
      {"selectionHighlightColor", QMetaType::QColor, QVariant(QColor(0, 255, 255, 255))},
      {"selectionOpacity", QMetaType::Int, QVariant(int(25))},
      {"camTransitionTime", QMetaType::Float, QVariant(1.0f)},
      {"autoExposureTime", QMetaType::Float, QVariant(1.0f)},
      {"mouseSensitivity", QMetaType::Float, QVariant(1.0f)},
      {"navigationPreset", QMetaType::Int, QVariant(int(0))},
      {"navigationPivotType", QMetaType::Int, QVariant(int(0))},
      {"resolutionFilter", QMetaType::Int, QVariant(int(5))},
      {"rollSnapAngleDeg", QMetaType::Float, QVariant(1.0f)},
      {"autoTrimCamera", QMetaType::Bool, QVariant(true)},
      {"snapshotCameraTypeDefault", QMetaType::Int, QVariant(int(0))},
      {"snapshotOrthoWidthDefault", QMetaType::Float, QVariant(1000.0f)},
      {"snapshotOrthoWidth", QMetaType::Float, QVariant(1000.0f)},
      {"snapshotResDefault", QMetaType::QSize, QVariant(QSize(1920, 1080))},
      {"snapshotRes", QMetaType::QSize, QVariant(QSize(1920, 1080))},
      {"snapshotSamplesDefault", QMetaType::Int, QVariant(int(100))},
      {"snapshotSamples", QMetaType::Int, QVariant(int(100))},
      {"qualityPresetRenderDialogDefault", QMetaType::Int, QVariant(int(4))},
      {"qualityPresetRenderDialog", QMetaType::Int, QVariant(int(4))},
      {"sequenceFPS", QMetaType::Float, QVariant(24.0f)},
      {"sequenceOutputTypesDefault", QMetaType::Int, QVariant(int(0))},
      {"snapshotFovXDefault", QMetaType::Float, QVariant(360.0f)},
      {"snapshotFovX", QMetaType::Float, QVariant(360.0f)},
      {"snapshotFovYDefault", QMetaType::Float, QVariant(180.0f)},
      {"snapshotFovY", QMetaType::Float, QVariant(180.0f)},
      {"snapshotEyeDistMMDefault", QMetaType::Int, QVariant(int(65))},
      {"snapshotEyeDistMM", QMetaType::Int, QVariant(int(65))},
      {"snapshotRotFocusDefault", QMetaType::Bool, QVariant(false)},
      {"snapshotRotFocus", QMetaType::Bool, QVariant(false)},
      {"snapshotTopBottomDefault", QMetaType::Bool, QVariant(false)},
      {"snapshotTopBottom", QMetaType::Bool, QVariant(false)},
      {"snapshotAutoExpDefault", QMetaType::Bool, QVariant(false)},
      {"snapshotAutoExp", QMetaType::Bool, QVariant(false)},
      {"snapshotDenoiseDefault", QMetaType::Bool, QVariant(true)},
      {"snapshotDenoise", QMetaType::Bool, QVariant(true)},
      {"snapshotDenoiserTypeDefault", QMetaType::Int, QVariant(int(0))},
      {"snapshotDenoiserType", QMetaType::Int, QVariant(int(0))},
      {"snapshotDenoiseIntermediateDefault", QMetaType::Bool, QVariant(true)},
      {"snapshotDenoiseIntermediate", QMetaType::Bool, QVariant(true)},
      {"snapshotTemporalDefault", QMetaType::Bool, QVariant(true)},
      {"snapshotTemporal", QMetaType::Bool, QVariant(true)},
      {"snapshotLightCacheDefault", QMetaType::Bool, QVariant(true)},
      {"snapshotLightCache", QMetaType::Bool, QVariant(true)},
      {"snapshotMoblurDefault", QMetaType::Bool, QVariant(false)},
      {"snapshotMoblur", QMetaType::Bool, QVariant(false)},
      {"snapshotPngSaveAlpha", QMetaType::Bool, QVariant(false)},
      {"snapshotPngSaveAlphaDefault", QMetaType::Bool, QVariant(false)},
      {"snapshotMultiFileElementSave", QMetaType::Bool, QVariant(false)},
      {"snapshotMultiFileElementSaveDefault", QMetaType::Bool, QVariant(false)},
      {"snapshotResponsiveDesktop", QMetaType::Bool, QVariant(false)},
      {"snapshotResponsiveDesktopDefault", QMetaType::Bool, QVariant(false)},
      {"snapshotAutoClose", QMetaType::Bool, QVariant(false)},
      {"snapshotRenderElements", QMetaType::UInt, QVariant(0u)},
      {"snapshotRenderElementsDefault", QMetaType::UInt, QVariant(0u)},
      {"snapshotFirstFrame", QMetaType::Int, QVariant(int(0))},
      {"captureVideoFramerate", QMetaType::Int, QVariant(int(30))},
      {"captureAudio", QMetaType::Bool, QVariant(false)},
      {"enableAV1", QMetaType::Bool, QVariant(true)},
      {"denoiserChoice", QMetaType::Int, QVariant(int(6))},
      {"denoiserSwitchSamples", QMetaType::Int, QVariant(int(10))},
      {"denoiserOptixLegacy", QMetaType::Bool, QVariant(false)},
      {"upscaleInteractive", QMetaType::Bool, QVariant(false)},
      {"upscaleDlssPreset", QMetaType::Int, QVariant(int(0))},
      {"virtualReality", QMetaType::Int, QVariant(int(0))},
      {"displacementVariableTessellation", QMetaType::Int, QVariant(int(1))},
      {"displacementTessellationLevel", QMetaType::Int, QVariant(int(2))},
      {"displacementEmulate2D", QMetaType::Bool, QVariant(false)},
      {"hdrOn", QMetaType::Bool, QVariant(false)},
      {"hdrWhiteLevel", QMetaType::Float, QVariant(120.0f)},
      {"hdrMaxLuminance", QMetaType::Float, QVariant(10000.0f)},
      {"viewportUpscaleSharpness", QMetaType::Float, QVariant(0.25f)},
      {"showTabsOnHover", QMetaType::Bool, QVariant(false)},
      {"iconSize", QMetaType::Int, QVariant(int(24))},
      {"showAllLights", QMetaType::Bool, QVariant(false)},
      {"alwaysOnTop", QMetaType::Bool, QVariant(false)},
      {"enlargeFont", QMetaType::Bool, QVariant(false)},
      {"advCamParamsDialogs", QMetaType::Bool, QVariant(false)},
      {"startLiveLinkServerWithApp", QMetaType::Bool, QVariant(true)},
      {"liveLinkPort", QMetaType::Int, QVariant(int(20701))},
      {"liveLinkPortOverride", QMetaType::Int, QVariant(int(0))},
      {"lastVersionCheckTime", QMetaType::LongLong, QVariant(qlonglong(0))},
      {"lastVersionClickTime", QMetaType::LongLong, QVariant(qlonglong(0))},
      {"untestedDriverWarned", QMetaType::QString, QVariant(QString())},
      {"amdExperimentalWarned", QMetaType::Bool, QVariant(false)},
      {"assimpExperimentalWarned", QMetaType::Bool, QVariant(false)},
      {"disableIntegratedGpuWarning", QMetaType::Bool, QVariant(false)},
      {"telemetryEnabled", QMetaType::Bool, QVariant(false)},
      {"autoSaveIniFile", QMetaType::Bool, QVariant(true)},
      {"consoleStatusEnabled", QMetaType::Bool, QVariant(false)},
      {"snapVertexEnabled", QMetaType::Bool, QVariant(false)},
      {"snapTranslationEnabled", QMetaType::Bool, QVariant(false)},
      {"snapRotationEnabled", QMetaType::Bool, QVariant(false)},
      {"snapScaleEnabled", QMetaType::Bool, QVariant(false)},
      {"snapTranslationValue", QMetaType::Float, QVariant(0.0f)},
      {"snapRotationValue", QMetaType::Float, QVariant(0.0f)},
      {"snapScaleValue", QMetaType::Float, QVariant(0.0f)},
      {"placeLightsOrientMode", QMetaType::Int, QVariant(int(0))},
      {"placeLightsDistance", QMetaType::Float, QVariant(1.0f)},
      {"placeLightsRotation", QMetaType::Float, QVariant(0.0f)},
      {"placeLightsSnapOn", QMetaType::Bool, QVariant(false)},
      {"placeLightsSnapDistance", QMetaType::Float, QVariant(10.0f)},
  };
  return rows;
}

const std::vector<ExpectedBagProp>& expectedSceneProps() {
  // The numbers with fractions are Double here, where the application rows use Float, and the
  // types are compared exactly, so a default must be written as 75.0 and not as 75.0f or 75. The
  // six rows with an empty label are the ones counted by the label check; giving one of them a
  // label changes that count as well.
  static const std::vector<ExpectedBagProp> rows = {
      {"renderMetersScale", QMetaType::Double, QVariant(0.01), "Scene Meters Scale"},
      {"camType", QMetaType::Int, QVariant(int(0)), "Camera Type"},
      {"camOrthoWidth", QMetaType::Double, QVariant(1000.0), "Camera Orthographic Width"},
      {"camUseFov", QMetaType::Bool, QVariant(true), "Camera Use Field of View"},
      {"camFov", QMetaType::Double, QVariant(75.0), "Camera Field of View"},
      {"camFilmGateMM", QMetaType::Double, QVariant(36.0), "Camera Film Gate"},
      {"camFocalLengthMM", QMetaType::Double, QVariant(35.0), "Camera Focal Length"},
      {"camZoomFactor", QMetaType::Double, QVariant(1.0), "Camera Zoom Factor"},
      {"camVertTiltCorrection", QMetaType::Bool, QVariant(false), "Camera Vertical Tilt Correction"},
      {"camVertTilt", QMetaType::Double, QVariant(0.0), "Camera Vertical Tilt"},
      {"camHorTilt", QMetaType::Double, QVariant(0.0), "Camera Horizontal Tilt"},
      {"camVertShift", QMetaType::Double, QVariant(0.0), "Camera Vertical Shift"},
      {"camHorShift", QMetaType::Double, QVariant(0.0), "Camera Horizontal Shift"},
      {"camMoveSpeed", QMetaType::Double, QVariant(1.4), "Camera Move Speed"},
      {"camCollisionsUI", QMetaType::Bool, QVariant(false), "Camera Collisions"},
      {"camCollisionsCORE", QMetaType::Bool, QVariant(false), ""},
      {"camAvatarHeight", QMetaType::Double, QVariant(1.8), "Eye Height"},
      {"camStepHeightRatio", QMetaType::Double, QVariant(0.16), "Collision Step Height Ratio"},
      {"camHeightTolerance", QMetaType::Double, QVariant(0.1), "Collision Height Tolerance"},
      {"camGravity", QMetaType::Double, QVariant(9.81), "Gravity"},
      {"camDof", QMetaType::Bool, QVariant(false), "Camera Depth of Field"},
      {"camApertureSizeOverride", QMetaType::Bool, QVariant(false), "Camera Aperture Size Override"},
      {"camApertureSizeMM", QMetaType::Double, QVariant(10.0), "Camera Aperture Size"},
      {"camFocusDistance", QMetaType::Double, QVariant(10.0), "Camera Focus Distance"},
      {"camFNumber", QMetaType::Double, QVariant(8.0), "F-Number"},
      {"camISO", QMetaType::Double, QVariant(200.0), "ISO"},
      {"camShutterSpeed", QMetaType::Double, QVariant(200.0), "Shutter Speed"},
      {"camExposureMode", QMetaType::Int, QVariant(int(0)), "Exposure Mode"},
      {"camExposureValue", QMetaType::Double, QVariant(8.0), "Exposure Value"},
      {"camWhiteBalance", QMetaType::QColor, QVariant(QColor(255, 255, 255, 255)), "Camera Balance"},
      {"camDofCenterBias", QMetaType::Double, QVariant(0.0), "Camera DoF Center Bias"},
      {"camDofAniso", QMetaType::Double, QVariant(0.0), "Camera DoF Anisotropy"},
      {"camDofPolygonal", QMetaType::Bool, QVariant(false), "Camera DoF Polygonal"},
      {"camDofNumSides", QMetaType::Int, QVariant(int(5)), "Camera DoF Polygon Sides"},
      {"camDofRotation", QMetaType::Double, QVariant(0.0), "Camera DoF Polygon Rotation"},
      {"camClipEnabled", QMetaType::Bool, QVariant(false), "Camera Clipping"},
      {"camClipNear", QMetaType::Double, QVariant(0.0), "Camera Near Clipping Plane"},
      {"camClipFar", QMetaType::Double, QVariant(0.0), "Camera Far Clipping Plane"},
      {"isTestScene", QMetaType::Bool, QVariant(false), ""},
      {"filenameScene", QMetaType::QString, QVariant(QString()), ""},
      {"filenameMainZVScene", QMetaType::QString, QVariant(QString()), ""},
      {"mainSceneLoopAnimation", QMetaType::Bool, QVariant(false), ""},
      {"autoUpdateDynamicObjects", QMetaType::Bool, QVariant(true), ""},
  };
  return rows;
}

// Lets the same checks run over both bags. The class name picks the bag to create and is also
// compared with the name in its meta-object.
struct BagUnderTest {
  const char* className;
  const std::vector<ExpectedBagProp>* rows;
  // Kept apart from the size of rows on purpose of checking: a property dropped from the bag and
  // from its rows together would otherwise go unnoticed.
  int count;
};

// Initialised before main, so the rows may hold just values that need no application object, as
// QColor, QSize and QString do.
const BagUnderTest kBagsUnderTest[] = {{"AppProps", &expectedAppProps(), 128},
                                       {"SceneProps", &expectedSceneProps(), 43}};

// The test application is set up before a bag is built. Each call gives a new bag that still has
// its defaults, which the checks of default values and silent writes rely on. A name other than
// SceneProps yields an AppProps.
std::unique_ptr<ToviraPropsBase> makeBagNamed(const char* className) {
  testsupport::testApplication();
  if (std::string(className) == "SceneProps") return std::make_unique<SceneProps>(nullptr);
  return std::make_unique<AppProps>(nullptr);
}

// Turns camFov into CamFov. The cast to unsigned char is needed because toupper is undefined for a
// negative char value. An empty name comes back unchanged.
std::string capitalised(const char* name) {
  std::string s(name);
  s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// A value of the property's type that differs from `v`.
QVariant otherValue(const QVariant& v) {
  // The result keeps the exact type of the input, so that a write by name needs no conversion and
  // the emitted argument can be compared with it directly.
  switch (v.userType()) {
    case QMetaType::Bool:
      return QVariant(!v.toBool());
    case QMetaType::Int:
      return QVariant(v.toInt() + 7);
    case QMetaType::UInt:
      return QVariant(v.toUInt() + 7u);
    case QMetaType::LongLong:
      // Adds 2^40, or 1099511627776, which does not fit into 32 bits. An accessor or signal that
      // narrowed the value to int would lose the whole difference from a default of 0.
      return QVariant(v.toLongLong() + (qlonglong(1) << 40));
    case QMetaType::Float:
      // 1.5 has an exact binary form, so the sums for the defaults in the rows, such as 10000 +
      // 1.5, are exact in float and compare equal after the round trip.
      return QVariant(v.toFloat() + 1.5f);
    case QMetaType::Double:
      return QVariant(v.toDouble() + 1.5);
    case QMetaType::QString:
      return QVariant(v.toString() + QStringLiteral("/other"));
    case QMetaType::QSize:
      // Width and height grow by different amounts, 1920 x 1080 becoming 1921 x 1082, so a mix-up
      // of the two would show.
      return QVariant(v.toSize() + QSize(1, 2));
    case QMetaType::QColor:
      // A fixed colour that ignores the input. It differs from the defaults because those have an
      // alpha of 255 and this one has 78; a row with this very colour as its default would break
      // the promise of a different value.
      return QVariant(QColor(12, 34, 56, 78));
    default:
      // A row of a type without a case here fails at once, instead of going on unnoticed with a
      // value that is no different.
      ADD_FAILURE() << "no other value for type " << v.typeName();
      return v;
  }
}

// Works on the meta-object for the declarations and on a new bag for the defaults. The counts are
// asserted before the loop, because the loop indexes the rows, the properties and the methods by
// the same k.
TEST(PropsTable, EveryPropertyInOrderWithTypeDefaultAndSignalK) {
  for (const BagUnderTest& b : kBagsUnderTest) {
    SCOPED_TRACE(b.className);
    auto bag = makeBagNamed(b.className);
    const QMetaObject* meta = bag->metaObject();
    EXPECT_STREQ(meta->className(), b.className);
    ASSERT_EQ(int(b.rows->size()), b.count);
    // One more than the rows, for the objectName that QObject declares. The offset of 1 checked
    // below also shows that the common base class adds no property of its own.
    ASSERT_EQ(meta->propertyCount(), b.count + 1);
    EXPECT_STREQ(meta->property(0).name(), "objectName");
    EXPECT_EQ(meta->propertyOffset(), 1);
    // Signals, and nothing else, follow the base's methods: signal k is property k's.
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), b.count);
    for (int k = 0; k < b.count; ++k) {
      const ExpectedBagProp& row = (*b.rows)[size_t(k)];
      SCOPED_TRACE(row.name);
      // Skips objectName: row 0 is property 1, row 1 is property 2, and so on.
      const QMetaProperty property = meta->property(k + 1);
      EXPECT_STREQ(property.name(), row.name);
      EXPECT_EQ(property.userType(), row.type) << property.typeName();
      // These are the attributes a property has when its declaration gives no others; the next
      // check covers the ones that would have to be asked for.
      EXPECT_TRUE(property.isReadable() && property.isWritable() && property.isDesignable() &&
                  property.isScriptable() && property.isStored());
      EXPECT_FALSE(property.isResettable() || property.isUser() || property.isConstant() ||
                   property.isFinal());
      ASSERT_TRUE(property.hasNotifySignal());
      // Methods inherited from the base classes come before methodOffset, so the bag's own signal
      // for row 1, mainWndMaximizedChanged, is found at methodOffset + 1. The notify index is
      // counted over the whole class as well, which is why it is compared with methodIndex and not
      // with k.
      const QMetaMethod signal = meta->method(meta->methodOffset() + k);
      EXPECT_EQ(property.notifySignalIndex(), signal.methodIndex());
      EXPECT_EQ(signal.methodType(), QMetaMethod::Signal);
      EXPECT_EQ(signal.name(), QByteArray(row.name) + "Changed");
      ASSERT_EQ(signal.parameterCount(), 1);
      // The signal carries the new value in the property's own type, so a receiver gets it without
      // a conversion.
      EXPECT_EQ(signal.parameterType(0), row.type);
      // The default, read by name and with its exact type.
      const QVariant value = bag->property(row.name);
      // The type is checked apart from the value, because QVariant's equality converts between
      // numeric types: an int 1 would pass for a float 1.0.
      EXPECT_EQ(value.userType(), row.type);
      EXPECT_EQ(value, row.defaultValue) << value.toString().toStdString();
    }
  }
}

// Each table row's write accessor is set<Name>: the row's own setter column.
struct SetterSpelling {
  const char* name;
  const char* setter;
};
// Takes the name and setter columns of a table row and drops the remaining ones through the
// variadic part. The # operator turns the tokens into strings as they are written, and the
// trailing comma lets the rows follow one another in an initialiser.
#define PROPS_TABLE_TEST_SPELLING(T, name, setter, ...) {#name, #setter},
// The application rows come first and the scene rows follow directly, since both expansions land
// in one array.
const SetterSpelling kSetterSpellings[] = {APP_PROPS_TABLE(PROPS_TABLE_TEST_SPELLING)
                                               SCENE_PROPS_TABLE(PROPS_TABLE_TEST_SPELLING)};
#undef PROPS_TABLE_TEST_SPELLING

TEST(PropsTable, WriteAccessorsAreSetAndTheCapitalisedName) {
  // 128 application rows and 43 scene rows make 171. The count guards the loop below, which would
  // pass without complaint over a table that had lost rows.
  ASSERT_EQ(std::size(kSetterSpellings), size_t(128 + 43));
  // The right-hand side is a std::string, so the text is compared and not two pointers. For camFov
  // the expected setter is setCamFov.
  for (const SetterSpelling& s : kSetterSpellings) EXPECT_EQ(s.setter, "set" + capitalised(s.name));
  // A few through the typed accessors, so that the names compile as written.
  testsupport::testApplication();
  AppProps app(nullptr);
  SceneProps scene(nullptr);
  // The four values written differ from the defaults, false, 10, 0.01 and true, so reading them
  // back shows that the setters took effect.
  app.setHeadless(true);
  app.setPlaceLightsSnapDistance(2.0f);
  scene.setRenderMetersScale(1.0);
  scene.setAutoUpdateDynamicObjects(false);
  EXPECT_TRUE(app.headless());
  EXPECT_EQ(app.placeLightsSnapDistance(), 2.0f);
  EXPECT_EQ(scene.renderMetersScale(), 1.0);
  EXPECT_FALSE(scene.autoUpdateDynamicObjects());
}

// The steps for one row build on each other: write the default, a different value, the same value
// again and, for floating types, NaN twice. The counts of the spies add up through the whole loop
// and are not cleared between rows.
TEST(PropsTable, SetPropertyByNameEmitsOnlyOnChangeAndAlwaysForNaN) {
  for (const BagUnderTest& b : kBagsUnderTest) {
    SCOPED_TRACE(b.className);
    auto bag = makeBagNamed(b.className);
    const QMetaObject* meta = bag->metaObject();
    // Every signal of the bag is watched: a write signals its own property only
    // (snapshotRes and snapshotResDefault, camCollisionsUI and camCollisionsCORE
    // are independent).
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // The spies are made in row order, so spies[k] watches the property of row k. They are
    // declared after the bag and destroyed before it.
    for (const ExpectedBagProp& row : *b.rows)
      spies.push_back(std::make_unique<QSignalSpy>(
          bag.get(), meta->property(meta->indexOfProperty(row.name)).notifySignal()));
    // The signals counted for the rows already finished, which is what the other spies may show in
    // sum.
    int total = 0;
    // Compares the sum of the other spies with that of the finished rows. After a Bool row with 1
    // signal and a Float row with 3, total is 4; if writing the third row also signalled another
    // property, the sum would be 5. Later rows are included in the sum, so a stray signal is
    // caught in either direction.
    auto othersSilent = [&](size_t self) {
      int others = 0;
      for (size_t i = 0; i < spies.size(); ++i)
        if (i != self) others += spies[i]->count();
      return others == total;
    };
    for (size_t k = 0; k < b.rows->size(); ++k) {
      const ExpectedBagProp& row = (*b.rows)[k];
      SCOPED_TRACE(row.name);
      QSignalSpy& spy = *spies[k];
      // Writing the value a new bag already holds succeeds but must stay silent, so setProperty's
      // result says nothing about whether a change took place.
      ASSERT_TRUE(bag->setProperty(row.name, row.defaultValue));
      EXPECT_EQ(spy.count(), 0);
      const QVariant other = otherValue(row.defaultValue);
      ASSERT_TRUE(bag->setProperty(row.name, other));
      ASSERT_EQ(spy.count(), 1);
      // The first argument of the first emission, which has to be the new value and not the old
      // one.
      EXPECT_EQ(spy.at(0).at(0), other);
      EXPECT_EQ(bag->property(row.name), other);
      ASSERT_TRUE(bag->setProperty(row.name, other));
      EXPECT_EQ(spy.count(), 1);
      if (row.type == QMetaType::Float || row.type == QMetaType::Double) {
        // The NaN is made in the row's own type, so a Float property is not handed a double.
        const QVariant nan = row.type == QMetaType::Float
                                 ? QVariant(std::numeric_limits<float>::quiet_NaN())
                                 : QVariant(std::numeric_limits<double>::quiet_NaN());
        bag->setProperty(row.name, nan);
        bag->setProperty(row.name, nan);
        // NaN compares unequal even to itself, so a setter that tests for a difference sees a
        // change both times: 1 signal from before plus 2 makes 3. A shortcut that treated two NaNs
        // as equal would stop at 2.
        EXPECT_EQ(spy.count(), 3);
        EXPECT_TRUE(std::isnan(bag->property(row.name).toDouble()));
      }
      EXPECT_TRUE(othersSilent(k));
      // Added after the check, so that the row's own signals count as expected ones from the next
      // row on.
      total += spy.count();
    }
  }
}

// The first-read flags are per process: run in a fresh one.
void checkSceneLabelsAfterOneRead() {
  // Has to run in a process where no scene property has been read yet, because a label recorded
  // earlier would fail the check made before the read. Its expectations are reported in that
  // process, and the caller turns them into an exit code.
  testsupport::testApplication();
  SceneProps bag(nullptr);
  int unlabelled = 0;
  for (const ExpectedBagProp& row : expectedSceneProps()) {
    EXPECT_TRUE(bag.propertyLabel(row.name).isEmpty()) << row.name << ": recorded before any read";
    (void)bag.property(row.name);
    // The label is looked up through the class's own translation context, and an empty one is not
    // looked up at all but expected as an empty string. The next check compares with the plain
    // text, which holds as long as no translator is installed.
    const QString expected = *row.label ? SceneProps::staticMetaObject.tr(row.label, nullptr) : QString();
    EXPECT_EQ(bag.propertyLabel(row.name), expected) << row.name;
    EXPECT_EQ(bag.propertyLabel(row.name), QString::fromLatin1(row.label)) << row.name;  // no translator here
    unlabelled += *row.label ? 0 : 1;
  }
  EXPECT_EQ(unlabelled, 6);
}

TEST(PropsTable, SceneLabelsAreRecordedByOneReadAndEmptyForTheSixUnlabelled) {
  // The threadsafe style starts the test program afresh for the child and runs this test there.
  // The fast style would fork the current process, and the child would inherit the labels that
  // earlier tests had already recorded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child do not reach the parent by themselves, so the child exits
  // with 1 if it had any and with 0 otherwise, and the parent accepts just 0. The statement has to
  // end the process itself; returning from it would count as a failure.
  EXPECT_EXIT(
      {
        checkSceneLabelsAfterOneRead();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
