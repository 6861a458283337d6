// libFuzzer target: the preferences reader of "solvane.ini". Whatever the
// file holds, each preference ends with the stored value when that converts
// to the preference's type (the legacy pngSaveAlpha stands in for a missing
// pngQuickSaveAlpha) and keeps its default otherwise; what is then written
// reads back equal; a recent list keeps only non-empty names of files.
#include <QAtomicInt>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QSettings>

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/props/app_props.h"
#include "app/props/preferences_file.h"
#include "app/props/recent_files_list.h"

namespace {

void expect(bool ok, const char* what, const char* name = "") {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s %s\n", what, name);
  std::abort();
}

// A fresh name per input: QSettings caches files by name.
QString freshPath() {
  static int counter = 0;
  return QDir::tempPath() + QStringLiteral("/fuzz_prefs_%1_%2.ini").arg(getpid()).arg(++counter);
}

bool isNan(const QVariant& v) {
  return (v.userType() == QMetaType::Float && std::isnan(v.toFloat())) ||
         (v.userType() == QMetaType::Double && std::isnan(v.toDouble()));
}

// The property's value in its preference type.
QVariant asStored(const AppProps& props, const char* name, int type) {
  QVariant v = props.property(name);
  v.convert(type);
  return v;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

// A damaged stored value can claim a size no allocation meets: the reader
// is to survive that, so allocations fail instead of ending the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// A stored font value starts fontconfig, whose caches live until the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = (qInstallMessageHandler(quiet), true);
  (void)silenced;
  // Stored values may name image types, which need the application object
  // the program always has.
  static int argc = 1;
  static char name[] = "fuzz_preferences";
  static char* argv[] = {name, nullptr};
  static const bool platform = (qputenv("QT_QPA_PLATFORM", "offscreen"), true);
  (void)platform;
  // Kept for the process's life: reachable, so never counted as a leak.
  static QGuiApplication* application = new QGuiApplication(argc, argv);
  (void)application;
  const QString path = freshPath();
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  AppProps defaults(nullptr);
  AppProps props(nullptr);
  {
    QSettings settings(path, QSettings::IniFormat);
    readPreferenceValues(settings, props);
    RecentFilesList recent(QStringLiteral("RecentFiles"));
    recent.load(settings);
    for (const QString& f : recent.files())
      expect(!f.isEmpty() && QFileInfo(f).isFile(), "recent entries exist");
  }

  QSettings plain(path, QSettings::IniFormat);
  plain.beginGroup(QStringLiteral("Preferences"));
  const QMap<QByteArray, int>& types = preferenceTypes();
  for (auto it = types.begin(); it != types.end(); ++it) {
    const char* name = it.key().constData();
    QVariant expected = readSetting(plain, QString::fromLatin1(name), QVariant());
    bool fromFile = expected.isValid() && convertPreferenceValue(expected, it.value());
    if (!fromFile && it.key() == "pngQuickSaveAlpha") {
      const QVariant legacy = readSetting(plain, QStringLiteral("pngSaveAlpha"), QVariant());
      if (legacy.isValid()) {
        expected = QVariant(legacy.toBool());
        fromFile = true;
      }
    }
    if (!fromFile) expected = asStored(defaults, name, it.value());
    // The property's own type may be narrower (an int read as bool, a uint
    // read as int): compare in the property's type.
    QVariant want = expected;
    want.convert(props.property(name).userType());
    want.convert(it.value());
    const QVariant got = asStored(props, name, it.value());
    if (isNan(want) || isNan(got)) continue;
    expect(got == want, "preference holds the stored or default value", name);
  }
  plain.endGroup();

  const QString again = freshPath();
  {
    QSettings out(again, QSettings::IniFormat);
    writePreferenceValues(out, props);
  }
  AppProps reread(nullptr);
  {
    QSettings in(again, QSettings::IniFormat);
    readPreferenceValues(in, reread);
  }
  for (auto it = types.begin(); it != types.end(); ++it) {
    const char* name = it.key().constData();
    const QVariant a = props.property(name);
    const QVariant b = reread.property(name);
    if (isNan(a)) continue;
    expect(a == b, "written preferences read back equal", name);
  }
  QFile::remove(path);
  QFile::remove(again);
  return 0;
}
