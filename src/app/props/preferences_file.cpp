#include "app/props/preferences_file.h"

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaProperty>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "app/props/app_props.h"
#include "utils/core/atomic_file_save.h"
#include "zvdx/device/log_handler.h"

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

namespace {

// The value text of an ini line as Qt unescapes it, leniently: quotes
// dropped, \x and octal escapes of any length kept to 16 bits, other
// escapes the character itself, commas kept.
QVector<int> unescapedValue(const QByteArray& raw) {
  QVector<int> out;
  for (int i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') continue;
    if (c != '\\' || i + 1 == raw.size()) {
      out.append(static_cast<unsigned char>(c));
      continue;
    }
    const char e = raw[++i];
    int value = 0;
    if (e == 'x') {
      while (i + 1 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])))
        value = (value << 4 | QByteArray(1, raw[++i]).toInt(nullptr, 16)) & 0xffff;
      out.append(value);
    } else if (e >= '0' && e <= '7') {
      value = e - '0';
      while (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7') value = (value << 3 | (raw[++i] - '0')) & 0xffff;
      out.append(value);
    } else {
      out.append(static_cast<unsigned char>(e));
    }
  }
  return out;
}

// Whether Qt may deserialize the value. A "@Variant(" blob goes through
// QDataStream, and a damaged one of an arbitrary type (a polygon claiming
// billions of points) ends the program inside Qt. The file only ever holds
// colours and floats that way, written as \0\0\0\x43 and \0\0\0\x87
// (their stream type ids); any other blob is refused.
bool valueIsSafe(const QByteArray& raw) {
  static const char kVariant[] = "@Variant(";
  const int n = int(sizeof kVariant) - 1;
  const QVector<int> text = unescapedValue(raw);
  for (int i = 0; i + n <= text.size(); ++i) {
    bool match = true;
    for (int k = 0; k < n && match; ++k) match = text[i + k] == kVariant[k];
    if (!match) continue;
    if (i + n + 4 > text.size()) return false;
    const int type = text[i + n + 3];
    if (text[i + n] != 0 || text[i + n + 1] != 0 || text[i + n + 2] != 0 || (type != 0x43 && type != 0x87))
      return false;
  }
  return true;
}

struct ScreenedFile {
  qint64 size = -1;
  QDateTime modified;
  bool readable = true;
};

// Drops the lines whose value Qt must not deserialize, once per version of
// the file, before Qt parses it (Qt parses a whole group on its first read,
// so refusing one key on reading is too late). Each dropped key is named in
// a warning and then reads as absent: its default stays. False when the
// file holds such a value and cannot be rewritten; it is then not read.
bool screenSettingsFile(QSettings& settings) {
  static QHash<QString, ScreenedFile> screened;
  const QString path = settings.fileName();
  const QFileInfo info(path);
  if (!info.isFile()) return true;
  ScreenedFile& seen = screened[path];
  if (seen.size == info.size() && seen.modified == info.lastModified()) return seen.readable;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return true;  // Qt cannot read it either
  const QByteArray data = file.readAll();
  file.close();

  QByteArray kept;
  QByteArray section;
  bool dropped = false;
  int start = 0;
  while (start < data.size()) {
    int end = start;
    // A backslash before the line break continues the line.
    while (end < data.size() && !((data[end] == '\n' || data[end] == '\r') && (end == start || data[end - 1] != '\\')))
      ++end;
    if (end < data.size()) ++end;
    const QByteArray line = data.mid(start, end - start);
    start = end;
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith('[')) section = trimmed.mid(1, trimmed.indexOf(']') - 1);
    const int equals = line.indexOf('=');
    if (equals >= 0 && !trimmed.startsWith(';') && !valueIsSafe(line.mid(equals + 1))) {
      const QByteArray key = (section.isEmpty() ? QByteArray() : section + '/') + line.left(equals).trimmed();
      logWarning("Preferences file %s: the value of %s cannot be read; its default is used.",
                 path.toUtf8().constData(), key.constData());
      dropped = true;
      continue;
    }
    kept += line;
  }
  if (dropped) {
    const ZUtils::ErrorCode error =
        ZUtils::saveFileContents(path.toUtf8().constData(), kept.constData(), size_t(kept.size()));
    if (error) logWarning("%s", error.record()->message);
    seen.readable = !error;
    // Qt read the file when the settings object was made: read it again.
    if (seen.readable) settings.sync();
  }
  const QFileInfo now(path);
  seen.size = now.size();
  seen.modified = now.lastModified();
  return seen.readable;
}

}  // namespace

QVariant readSetting(QSettings& settings, const QString& key, const QVariant& fallback) {
  if (!screenSettingsFile(settings)) return fallback;
  try {
    return settings.value(key, fallback);
  } catch (const std::bad_alloc&) {
    return fallback;
  }
}

bool settingsReadable(QSettings& settings) {
  if (!screenSettingsFile(settings)) return false;
  try {
    settings.allKeys();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

QString readPreferenceText(QSettings& settings, const QString& key) {
  return readSetting(settings, key, QVariant()).toString().trimmed();
}

QString readPreferenceText(const QString& key) {
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  return settingsReadable(settings) ? readPreferenceText(settings, key) : QString();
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
