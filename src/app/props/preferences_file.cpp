#include "app/props/preferences_file.h"

#include <QColor>
#include <QMetaProperty>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/props/app_props.h"

QString preferencesFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/solvane.ini");
}

const QMap<QByteArray, int>& preferenceTypes() {
  static const QMap<QByteArray, int> types = [] {
    QMap<QByteArray, int> m;
    for (const char* name : {"saveCamInConfig",
                             "importGeometry",
                             "importMaterials",
                             "importLights",
                             "importCameras",
                             "importWithLoopedAnimation",
                             "selectionOutlining",
                             "selectionHighlighting",
                             "selectionShadowing",
                             "selectionInnerContours",
                             "selectionHighlightMoves",
                             "snapshotAutoExpDefault",
                             "snapshotDenoiseDefault",
                             "snapshotTemporalDefault",
                             "snapshotLightCacheDefault",
                             "snapshotMoblurDefault",
                             "snapshotPngSaveAlphaDefault",
                             "snapshotRotFocusDefault",
                             "snapshotTopBottomDefault",
                             "snapshotResponsiveDesktopDefault",
                             "pngQuickSaveAlpha",
                             "showTabsOnHover",
                             "pauseOnLostFocus",
                             "pauseOnSamplesReached",
                             "safeAllocations",
                             "interactiveResponsiveDesktop",
                             "upscaleInteractive",
                             "showAllLights",
                             "startLiveLinkServerWithApp",
                             "amdExperimentalWarned",
                             "disableIntegratedGpuWarning",
                             "assimpExperimentalWarned",
                             "alwaysOnTop",
                             "enlargeFont",
                             "advCamParamsDialogs",
                             "denoiserOptixLegacy",
                             "hdrOn",
                             "displacementVariableTessellation",
                             "displacementEmulate2D",
                             "enableAV1"})
      m.insert(name, QMetaType::Bool);
    for (const char* name :
         {"dropBehavior", "selectionOpacity", "snapshotSamplesDefault", "snapshotDenoiserTypeDefault",
          "snapshotCameraTypeDefault", "snapshotEyeDistMMDefault", "snapshotRenderElementsDefault",
          "sequenceOutputTypesDefault", "iconSize", "pauseSampleThreshold", "navigationPreset",
          "navigationPivotType", "resolutionFilter", "upscaleDlssPreset", "liveLinkPort", "denoiserChoice",
          "denoiserSwitchSamples", "displacementTessellationLevel"})
      m.insert(name, QMetaType::Int);
    for (const char* name : {"camTransitionTime", "autoExposureTime", "mouseSensitivity",
                             "snapshotFovXDefault", "snapshotFovYDefault", "rollSnapAngleDeg",
                             "hdrWhiteLevel", "hdrMaxLuminance", "viewportUpscaleSharpness"})
      m.insert(name, QMetaType::Float);
    m.insert("selectionColor", QMetaType::QColor);
    m.insert("selectionHighlightColor", QMetaType::QColor);
    m.insert("snapshotResDefault", QMetaType::QSize);
    m.insert("lastVersionCheckTime", QMetaType::LongLong);
    m.insert("lastVersionClickTime", QMetaType::LongLong);
    m.insert("untestedDriverWarned", QMetaType::QString);
    return m;
  }();
  return types;
}

QVariant readSetting(QSettings& settings, const QString& key, const QVariant& fallback) {
  try {
    return settings.value(key, fallback);
  } catch (const std::bad_alloc&) {
    return fallback;
  }
}

bool settingsReadable(QSettings& settings) {
  try {
    settings.allKeys();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

QVector<int> storedArrayEntries(const QSettings& settings, int size) {
  QVector<int> entries;
  for (const QString& group : settings.childGroups()) {
    bool ok = false;
    const int n = group.toInt(&ok);
    // Only the plain decimal names the writer gives entries.
    if (ok && n >= 1 && n <= size && group == QString::number(n)) entries.append(n - 1);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool convertPreferenceValue(QVariant& value, int type) {
  if (type == QMetaType::QColor && value.userType() == QMetaType::QColor) {
    // The model is the colour's first member; read it as a plain int, since
    // loading it as the enum is what must not happen.
    int model = 0;
    std::memcpy(&model, value.constData(), sizeof model);
    if (model < int(QColor::Rgb) || model > int(QColor::ExtendedRgb)) return false;
  }
  if (!value.convert(type)) return false;
  if (type != QMetaType::QColor) return true;
  // An invalid colour (from a text that names none), or an extended one with
  // a component that is no number, is no colour to draw with.
  const QColor c = value.value<QColor>();
  return c.isValid() && std::isfinite(c.redF()) && std::isfinite(c.greenF()) && std::isfinite(c.blueF()) &&
         std::isfinite(c.alphaF());
}

void readPreferenceValues(QSettings& settings, AppProps& props) {
  const QMap<QByteArray, int>& types = preferenceTypes();
  settings.beginGroup(QStringLiteral("Preferences"));
  const QVariant legacyAlpha = readSetting(settings, QStringLiteral("pngSaveAlpha"), QVariant());
  if (legacyAlpha.isValid()) props.setPngQuickSaveAlpha(legacyAlpha.toBool());
  const QMetaObject* meta = props.metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    const auto type = types.constFind(QByteArray(property.name()));
    if (type == types.constEnd()) continue;
    QVariant value = readSetting(settings, QString::fromLatin1(property.name()), QVariant());
    if (!value.isValid()) continue;
    // A text such as "abc" does not convert to a number: the default stays.
    if (!convertPreferenceValue(value, *type)) continue;
    property.write(&props, value);
  }
  settings.endGroup();
}

void writePreferenceValues(QSettings& settings, const AppProps& props) {
  const QMap<QByteArray, int>& types = preferenceTypes();
  settings.beginGroup(QStringLiteral("Preferences"));
  const QMetaObject* meta = props.metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (!types.contains(QByteArray(property.name()))) continue;
    const QVariant value = property.read(&props);
    if (value.isValid()) settings.setValue(QString::fromLatin1(property.name()), value);
  }
  settings.endGroup();
}
