#pragma once
// The telemetry thread's side: posts each serialised message to the metrics
// sink over HTTPS with Qt's default TLS configuration and certificate checks.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslError>

#include "app/network/tovira_telemetry.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace detail {

// XXH64 of the bytes with the seed, as "X-Content-Hash" carries it.
quint64 telemetryContentHash(const QByteArray& data, quint64 seed);

class TelemetryWorker : public QObject {
  Q_OBJECT

 public:
  // Made on the GUI thread, then moved to the telemetry thread.
  explicit TelemetryWorker(const TelemetryEndpoint& endpoint);

 public slots:
  // Opens the encrypted connection the first post will use.
  void preconnect();
  void send(int msgId, QByteArray data);
  void onFinished(QNetworkReply* reply);
  void onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
  // On the telemetry thread as it ends: the manager goes with its thread.
  void shutdown();

 private:
  struct Pending {
    int messageId = -1;
    QByteArray body;
  };
  TelemetryEndpoint m_endpoint;
  QNetworkAccessManager* m_manager = nullptr;  // child
  QHash<QNetworkReply*, Pending> m_pending;
};

}  // namespace detail
