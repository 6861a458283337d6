/*
 * Maps each outcome code to a fixed text for messages; the strings are literals, so callers never
 * free them, and a value outside the enumeration yields "unknown status".
 */
#include "platform/d3d12/raytracing/raytracing_status.h"

namespace d3d12::rt {

const char* statusText(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::InvalidArgument:
      return "invalid argument";
    case Status::InvalidAddress:
      return "address outside any resource";
    case Status::NotSupported:
      return "not supported";
    case Status::OutOfMemory:
      return "out of memory";
    case Status::InvalidInstanceReference:
      return "instance names no bottom-level acceleration structure";
  }
  return "unknown status";
}

}  // namespace d3d12::rt
