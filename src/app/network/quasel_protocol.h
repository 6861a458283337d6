#pragma once
// What the client reads from and writes to the agent's messages, apart from
// the connection: the import request it waits with, the import requests it
// accepts, and the state it logs.
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

#include "app/network/quasel_client_impl.h"
#include "quasel/v1beta2/application_state_api.pb.h"
#include "quasel/v1beta2/import_api.pb.h"

struct QuaselImporterIdentity {
  QString name;
  QByteArray id;
  uint32_t processId = 0;
};

// The request the worker's import stream starts with.
content::v1beta2::WaitForImportRequest quaselWaitForImportRequest(const QuaselImporterIdentity& importer,
                                                                 const QuaselClientSettings& settings,
                                                                 bool customAssets);

// "ZVDX_QUASEL_CUSTOM_ASSET" holds a non-zero decimal integer; read once
// per process.
bool quaselCustomAssetsEnabled();
// That rule for one value of the variable (null: not set).
bool quaselCustomAssetsFrom(const char* value);

// The import a response asks of this process: none unless it names our
// process id and a package id that is a UUID (with or without braces, not
// the null one). The echo of an announced import is the caller's test.
std::optional<QuaselImportUserParameters> quaselImportRequestOf(const content::v1beta2::WaitForImportResponse& response,
                                                                uint32_t processId);

// The log lines of the agent's state, absent parts read as their defaults.
QStringList quaselApplicationStateLines(const content::v1beta2::GetApplicationStateResponse& response);

// An agent whose version begins with "2020" speaks an older protocol.
bool isIncompatibleQuaselAgent(const content::v1beta2::GetApplicationStateResponse& response);
