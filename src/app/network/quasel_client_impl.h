#pragma once
// The asset-library client as far as start-up builds it: the import request
// it raises. The connection to the local service comes with the network
// services.
#include <QMetaType>
#include <QObject>
#include <QString>

struct QuaselImportUserParameters {
  QString packageId;
};
Q_DECLARE_METATYPE(QuaselImportUserParameters)

class QuaselClientImpl : public QObject {
  Q_OBJECT

 public:
  explicit QuaselClientImpl(QObject* parent = nullptr) : QObject(parent) {}

 signals:
  void requestImport(QuaselImportUserParameters parameters);
};
