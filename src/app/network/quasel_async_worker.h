#pragma once
// The client's worker: on its own thread it waits for the agent, logs its
// state, and serves the import and availability streams until the thread
// is asked to stop, reconnecting whenever a stream fails.
#include <QObject>

class QuaselClientImpl;

namespace detail {

class QuaselAsyncWorker : public QObject {
  Q_OBJECT

 public:
  explicit QuaselAsyncWorker(QuaselClientImpl* client) : m_client(client) {}

 public slots:
  void run();

 private:
  QuaselClientImpl* m_client;
};

}  // namespace detail
