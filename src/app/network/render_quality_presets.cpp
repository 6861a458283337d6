/*
 * Keeps the renderer options, the preset files and the slider in step. The download refreshes the
 * cached file and collects option names from one preset; those names then decide which property
 * changes count as preset changes and which values are saved as the user's own. Until they are
 * loaded, no option counts as preset-controlled, so the download has to come before the saving and
 * switching. Choosing a preset saves the user's values if they are current, applies the chosen
 * values, then updates the index, the slider and the listeners.
 */
#include "app/network/render_quality_presets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

#include <rapidjson/document.h>

#include "app/network/configuration_server.h"
#include "app/network/quality_presets_reply.h"
#include "app/props/tovira_widgets.h"
#include "utils/core/atomic_file_save.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/precise_sleep.h"
#include "zvdx/options/json_file.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"

namespace {

constexpr qint64 kPresetsMaxAgeSeconds = 14400;
constexpr qint64 kDownloadTimeoutMs = 5000;

QString appDataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

// The folder is created first because it may not exist yet. A failure is logged here, so callers
// need only the result.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  const ZUtils::ErrorCode error = ZUtils::saveFileContents(path.toUtf8().constData(), bytes.constData(), size_t(bytes.size()));
  if (error) logWarning("%s", error.record()->message);
  return !error;
}

// Errors are returned unlogged, since a missing file is an ordinary case for the callers. The
// document is usable only when the error is empty.
ZUtils::ErrorCode loadDoc(const QString& path, rapidjson::Document& doc) {
  ZUtils::ErrorCode error;
  zvdx::loadRapidJSONDocFromFile(error, doc, path.toUtf8().constData());
  return error;
}

// The preset's member when it is an object; a missing preset otherwise.
const rapidjson::Value* presetMember(const rapidjson::Document& doc, const QString& name) {
  // FindMember requires an object, so a file holding an array or a number is turned away first.
  // The returned pointer lives inside the document and must not outlast it.
  if (!doc.IsObject()) return nullptr;
  const QByteArray key = name.toUtf8();
  const auto m = doc.FindMember(key.constData());
  return m != doc.MemberEnd() && m->value.IsObject() ? &m->value : nullptr;
}

}  // namespace

QMap<int, QString> defaultQualityPresetNames() {
  return {{0, QStringLiteral("Low")},
          {1, QStringLiteral("Medium")},
          {2, QStringLiteral("High")},
          {3, QStringLiteral("Ultra")},
          {4, QStringLiteral("Custom")}};
}

QString qualityPresetsFilePath() { return appDataFolder() + QStringLiteral("/render_quality_presets.json"); }

QString customQualityPresetFilePath() { return appDataFolder() + QStringLiteral("/custom_quality_preset.json"); }

// The name map is borrowed and must outlive this object; its names are also the keys in the preset
// files. The options are asked for at each use, so they may appear or vanish in between.
RenderQualityPresets::RenderQualityPresets(const QMap<int, QString>* presetNames, OptionsSource options,
                                           QObject* parent)
    : QObject(parent), m_presetNames(presetNames), m_options(std::move(options)) {}

void RenderQualityPresets::downloadQualityPresets() {
  const QString path = qualityPresetsFilePath();
  const QFileInfo cached(path);
  // Age is the file's modification time: 14400 seconds is still fresh, 14401 is stale.
  const bool stale =
      !cached.exists() || cached.lastModified().secsTo(QDateTime::currentDateTime()) > kPresetsMaxAgeSeconds;
  // An empty URL skips the download and leaves the cached file to be read below.
  const QUrl url = stale ? configurationServerUrl(readConfigurationServerAddress(),
                                                  QStringLiteral("solvane/render_quality_presets.json"))
                         : QUrl();
  if (!url.isEmpty()) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    QElapsedTimer waited;
    waited.start();
    // Timers and repaints go on while the caller waits.
    while (!reply->isFinished() && waited.elapsed() < kDownloadTimeoutMs) {
      // The reply can only finish while events are processed. User input is held back, so a click
      // cannot start another preset change in the middle of this one.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      zvdx::preciseSleep(0.01);
    }
    // After a timeout or a network error nothing is written, and an older cache still serves.
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError) {
      const QByteArray body = reply->readAll();
      // Only a set of presets replaces the cache; anything else leaves it.
      if (isQualityPresetsReply(body)) writeFile(path, body);
    }
    reply->deleteLater();
  }

  rapidjson::Document doc;
  if (!loadDoc(path, doc).isEmpty()) return;
  // Preset 1 stands for all of them: an option that only another preset sets is not treated as
  // preset-controlled.
  if (const rapidjson::Value* medium = presetMember(doc, m_presetNames->value(1))) {
    for (auto it = medium->MemberBegin(); it != medium->MemberEnd(); ++it)
      m_optionNames.insert(QString::fromUtf8(it->name.GetString(), int(it->name.GetStringLength())));
  }
}

void RenderQualityPresets::onRenderQualityPresetChange(int index) {
  // Also ends the echo when the slider reports an index that is already current.
  if (index == m_current || index < 0 || index > kCustom) return;
  // Must run before the new values are applied and before the index changes: going from 4 to 2,
  // the options still hold the user's values here, and saving works only while 4 is current.
  if (m_current == kCustom) saveCustomQualityPreset();
  const QString path = index == kCustom ? customQualityPresetFilePath() : qualityPresetsFilePath();
  rapidjson::Document doc;
  ZUtils::ErrorCode error = loadDoc(path, doc);
  if (!error.isEmpty()) {
    if (index == kCustom) {
      // The index is not yet "Custom", so this only creates a missing file as "{}". The second
      // load then finds no preset in it and the options stay as they are.
      saveCustomQualityPreset();
    } else {
      downloadQualityPresets();
    }
    error = loadDoc(path, doc);
  }
  if (!error.isEmpty()) {
    logError("%s", error.toString().ptr());
  } else if (const rapidjson::Value* preset = presetMember(doc, m_presetNames->value(index))) {
    if (zvdx::PropertyOwner* options = m_options ? m_options() : nullptr) options->properties.readJSON(*preset);
  }
  // Set after the values are applied, so the chosen index stands even if a change reported
  // meanwhile moved it to "Custom". It is also set when no preset could be loaded.
  m_current = index;
  showOnSlider(index);
  emit qualityPresetChanged(index);
}

void RenderQualityPresets::showOnSlider(int index) {
  if (!m_slider) return;
  // Without the block, setValue could report the change back. The earlier blocking state is
  // restored, not simply cleared.
  const bool blocked = m_slider->blockSignals(true);
  m_slider->showPreset(index);
  m_slider->setValue(index);
  m_slider->blockSignals(blocked);
}

void RenderQualityPresets::saveCustomQualityPreset() {
  const QString path = customQualityPresetFilePath();
  const QByteArray path8 = path.toUtf8();
  rapidjson::Document doc;
  if (const ZUtils::ErrorCode error = loadDoc(path, doc)) {
    // A file the user may mend (a byte-order mark, a trailing comma) is
    // theirs: only a missing one is made anew.
    if (QFileInfo::exists(path)) {
      logWarning("The custom quality preset file %s cannot be read and is kept as it is: %s", path8.constData(),
                 error.record()->message);
      return;
    }
    // The new file is read back so that the rest can go on with a valid document.
    if (!writeFile(path, QByteArrayLiteral("{}")) || !loadDoc(path, doc).isEmpty()) return;
  }
  // While another preset is current the options hold its values, and writing them would replace
  // the user's own.
  if (m_current != kCustom) return;
  zvdx::PropertyOwner* options = m_options ? m_options() : nullptr;
  if (!options) return;
  // A file of another shape holds no "Custom" to keep.
  if (!doc.IsObject()) doc.SetObject();
  const QByteArray name = m_presetNames->value(kCustom).toUtf8();
  auto member = doc.FindMember(name.constData());
  if (member == doc.MemberEnd()) {
    // Passing the allocator copies the key into the document, which then does not depend on the
    // local byte array.
    doc.AddMember(rapidjson::Value(name.constData(), doc.GetAllocator()), rapidjson::Value(rapidjson::kObjectType),
                  doc.GetAllocator());
    // Adding a member may move the others in memory, so the iterator is looked up again.
    member = doc.FindMember(name.constData());
  }
  rapidjson::Value& custom = member->value;
  // Emptied first, so an option back at its default leaves the file. Other top-level members are
  // kept.
  custom.SetObject();
  const zvdx::PropertyList& list = options->properties;
  for (int32_t i = 0; i < list.count(); ++i) {
    const zvdx::Property& p = *list[i];
    const uint32_t flags = p.desc->flags;
    // ReadOnly and NotSerialized win over AlwaysSave. Otherwise an unmodified option is written
    // only if it is marked AlwaysSave.
    const bool saved = !(flags & (zvdx::PropertyDesc::ReadOnly | zvdx::PropertyDesc::NotSerialized)) &&
                       (p.isModified() || (flags & zvdx::PropertyDesc::AlwaysSave));
    if (saved && isQualityPresetOption(p)) p.desc->writeJSON(custom, doc.GetAllocator(), p.value);
  }
  ZUtils::ErrorCode error;
  zvdx::saveRapidJSONDocToFile(error, path8.constData(), doc);
  if (!error.isEmpty()) logWarning("%s", error.toString().ptr());
}

bool RenderQualityPresets::isQualityPresetOption(const zvdx::Property& property) const {
  const zvdx::PropertyOwner* options = m_options ? m_options() : nullptr;
  // The owner is compared as well, because another object may have a property of the same name.
  return options && property.owner == options && m_optionNames.contains(QString::fromUtf8(property.desc->name.ptr()));
}

bool RenderQualityPresets::switchQualityToCustom(const zvdx::Property& property) {
  if (!isQualityPresetOption(property)) return false;
  if (m_current != kCustom) {
    // Set before the slider moves, as the early return in onRenderQualityPresetChange depends on
    // it. That return also means qualityPresetChanged is not emitted for this switch.
    m_current = kCustom;
    if (m_slider) {
      m_slider->showPreset(kCustom);
      // The slider's change comes back to onRenderQualityPresetChange, which
      // finds "Custom" current already.
      m_slider->setValue(kCustom);
    }
  }
  // True even if "Custom" was already current: the result tells what kind of property it is, not
  // whether anything moved.
  return true;
}
