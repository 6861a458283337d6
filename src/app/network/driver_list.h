#pragma once
// The driver list the configuration server sends ("drivers.json"): a JSON
// object whose entries the driver check reads by name.
#include <QByteArray>
#include <QJsonDocument>

// True, with the document in `out`, when `body` is a JSON object in UTF-8
// whose objects name each key once; `out` is left alone otherwise.
bool parseDriverList(const QByteArray& body, QJsonDocument& out);
