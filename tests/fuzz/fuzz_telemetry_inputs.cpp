// libFuzzer target: what telemetry reads from outside the program. The first
// byte (even or odd) chooses the reader, the rest is its text:
// - the hardware UUID as the management shell printed it: the machine id is
//   "sha256:" and 44 Base64 characters exactly when the text is a UUID other
//   than the nil one, else empty; the same text gives the same id;
// - the "MetricsHost" setting: a host read is never empty, its port is 1 to
//   65535, and the host and port written back as "host:port" read back the
//   same.
#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/network/tovira_telemetry.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

bool isBase64(const QByteArray& text) {
  for (const char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return false;
  return true;
}

void uuidText(const QByteArray& text) {
  const QByteArray id = machineIdOfUuidText(text);
  const bool uuid = !QUuid::fromString(QLatin1String(text)).isNull();
  expect(id.isEmpty() == !uuid, "an id exactly for a UUID that is not nil");
  if (id.isEmpty()) return;
  expect(id.startsWith("sha256:") && id.size() == 7 + 44, "the id is the prefix and 44 characters");
  expect(isBase64(id.mid(7)) && id.endsWith('='), "the digest in standard Base64 with its padding");
  expect(machineIdOfUuidText(text) == id, "the same text gives the same id");
}

void metricsHost(const QByteArray& text) {
  QString host;
  quint16 port = 0;
  if (!parseMetricsHost(QString::fromUtf8(text), host, port)) return;
  expect(!host.isEmpty(), "a host read is never empty");
  expect(port >= 1, "a port read is 1 to 65535");
  const QString again = (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
                        QLatin1Char(':') + QString::number(port);
  QString host2;
  quint16 port2 = 0;
  expect(parseMetricsHost(again, host2, port2), "host and port written back read again");
  expect(host2 == host && port2 == port, "and read the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray text(reinterpret_cast<const char*>(data + 1), int(size - 1));
  if (data[0] % 2 == 0)
    uuidText(text);
  else
    metricsHost(text);
  return 0;
}
