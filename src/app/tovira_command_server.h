#pragma once
// The local HTTP command server as far as the application object builds and
// stops it: the listener and its handlers come with the network services.
#include <QObject>

class QThread;

class ToviraCommandServer : public QObject {
  Q_OBJECT

 public:
  explicit ToviraCommandServer(QObject* parent) : QObject(parent) {}

  // Stops the listen loop when its thread exists and forgets the thread.
  void stop();

  QThread* serverThread = nullptr;
};
