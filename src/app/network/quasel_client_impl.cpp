#include "app/network/quasel_client_impl.h"

#include "zvdx/device/log_handler.h"

bool QuaselClientImpl::importPackage(bool, const QString& packageId, unsigned revision,
                                     QuaselImportResult& result) {
  result = QuaselImportResult();
  ::logError(
      "Error: Importing Quasel package \"%s\" not possible - the asset-library service is not available "
      "(rev=%u)",
      packageId.toUtf8().constData(), revision);
  return false;
}
