/*
 * Fills the function table with entries that do no work: creation returns null, setters and
 * releases ignore their arguments, and the error query gives a fixed answer. Handles are not
 * dereferenced, so the null from a failed creation can go through the later calls.
 */
#include "platform/intel/oidn.h"

namespace oidn {

namespace {

int physicalDevices() { return 0; }
int physicalInt(int, const char*) { return 0; }
const char* physicalString(int, const char*) { return nullptr; }
// The size is zeroed too, so the caller does not read a leftover count beside the null pointer.
const void* physicalData(int, const char*, size_t* bytes) {
  if (bytes) *bytes = 0;
  return nullptr;
}
OIDNDevice newDevice(int) { return nullptr; }
OIDNDevice newCudaDevice(const int*, CUstream_st* const*, int) { return nullptr; }
OIDNDevice newDeviceById(int) { return nullptr; }
void setErrorFunction(OIDNDevice, OIDNErrorFunction, void*) {}
OIDNError deviceError(OIDNDevice, const char** message) {
  if (message) *message = "unsupported hardware";
  return OIDN_ERROR_UNSUPPORTED_HARDWARE;
}
void commitDevice(OIDNDevice) {}
OIDNFilter newFilter(OIDNDevice, const char*) { return nullptr; }
void setBool(OIDNFilter, const char*, bool) {}
void setInt(OIDNFilter, const char*, int) {}
void setImage(OIDNFilter, const char*, OIDNBuffer, int, size_t, size_t, size_t, size_t, size_t) {}
void setSharedImage(OIDNFilter, const char*, void*, int, size_t, size_t, size_t, size_t, size_t) {}
void unsetImage(OIDNFilter, const char*) {}
void filterCall(OIDNFilter) {}
OIDNBuffer sharedBuffer(OIDNDevice, int, void*, const void*, size_t) { return nullptr; }
void releaseBuffer(OIDNBuffer) {}
void releaseFilter(OIDNFilter) {}
void releaseDevice(OIDNDevice) {}

}  // namespace

const Library& shippedLibrary() {
  // Filled by position, so the order must follow the struct's fields. newDevice and newDeviceById
  // have the same signature, and a swap would still compile. filterCall serves commit, execute and
  // asynchronous execute.
  static const Library library{physicalDevices, physicalInt,    physicalString, physicalData,  newDevice,
                               newCudaDevice,   newDeviceById,  setErrorFunction, deviceError, commitDevice,
                               newFilter,       setBool,        setInt,         setImage,      setSharedImage,
                               unsetImage,      filterCall,     filterCall,     filterCall,    sharedBuffer,
                               releaseBuffer,   releaseFilter,  releaseDevice};
  return library;
}

}  // namespace oidn
