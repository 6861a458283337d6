// libFuzzer target: the map's tile server setting of "solvane.ini". Whatever
// the file holds, the address the map gets is empty or one the outside-server
// rule takes (https, or plain http to this machine) with the tiles' place
// after it.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUrl>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/dialogs/tovira_map_dialog.h"
#include "app/network/configuration_server.h"

namespace {

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

// A damaged stored value can claim a size no allocation meets: the reader
// is to survive that, so allocations fail instead of ending the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = (qInstallMessageHandler(quiet), true);
  (void)silenced;
  // A fresh name per input: QSettings caches files by name.
  static int counter = 0;
  const QString path = QDir::tempPath() + QStringLiteral("/fuzz_map_%1_%2.ini").arg(getpid()).arg(++counter);
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  {
    QSettings settings(path, QSettings::IniFormat);
    const QString address = mapTileServerAddress(settings);
    if (!address.isEmpty()) {
      expect(address == address.trimmed(), "no surrounding space");
      expect(configurationServerRefusal(QUrl(address, QUrl::TolerantMode)) == nullptr,
             "an address the rule takes");
      expect(address.endsWith(QLatin1Char('/')) || address.contains(QLatin1String("%x")),
             "the tiles' place follows");
    }
  }
  QFile::remove(path);
  return 0;
}
