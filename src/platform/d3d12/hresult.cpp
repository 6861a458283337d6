/*
 * Turns an HRESULT into message text in a caller's buffer. A fixed table is searched first, then
 * codes that wrap a Win32 error go to the Win32 message lookup, and a code neither knows gives an
 * empty string and 0.
 */
#include "platform/d3d12/hresult.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/win32_error.h"

namespace d3d12 {
namespace {

struct HResultText {
  HRESULT code;
  const char* text;
};

constexpr HResultText kTexts[] = {
    {S_OK, "The operation completed successfully."},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {DXGI_ERROR_INVALID_CALL,
     "The application made a call that is invalid for its parameters or for the state of an object."},
    {DXGI_ERROR_NOT_FOUND, "The object was not found."},
    {DXGI_ERROR_MORE_DATA,
     "The buffer supplied by the application is not big enough to hold the requested data."},
    {DXGI_ERROR_UNSUPPORTED, "The requested functionality is not supported by the device or the driver."},
    {DXGI_ERROR_DEVICE_REMOVED, "The GPU device instance has been suspended."},
    {DXGI_ERROR_DEVICE_HUNG, "The GPU will not respond to more commands."},
    {DXGI_ERROR_DEVICE_RESET, "The GPU will not respond to more commands, because of an invalid command."},
    {DXGI_ERROR_WAS_STILL_DRAWING,
     "The GPU was busy at the moment when a call was made to perform an operation."},
    {DXGI_ERROR_DRIVER_INTERNAL_ERROR,
     "An internal issue prevented the driver from carrying out the specified operation."},
    {D3D12_ERROR_ADAPTER_NOT_FOUND,
     "The specified cached pipeline state object was created on a different adapter."},
    {D3D12_ERROR_DRIVER_VERSION_MISMATCH,
     "The specified cached pipeline state object was created on a different driver version."},
};

// The Win32 texts of facility-7 codes, or empty when the table has none.
std::string win32Text(HRESULT hr) {
  // Only codes with 0x8007 in the upper half carry a Win32 code; 0x80070005 gives 5.
  if ((uint32_t(hr) & 0xFFFF0000u) != 0x80070000u) return {};
  const win32::DWORD code = uint32_t(hr) & 0xFFFF;
  char unknown[48];
  // Rebuilds the placeholder for an unknown code, so that a lookup answering with exactly this
  // text counts as having none.
  std::snprintf(unknown, sizeof unknown, "Unknown error (0x%x)", code);
  std::string text = win32::systemMessage(code);
  return text == unknown ? std::string() : text;
}

}  // namespace

uint32_t formatHResultMessage(HRESULT hr, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  std::string text;
  for (const HResultText& t : kTexts)
    if (t.code == hr) text = t.text;
  // The table wins over the Win32 text, which matters for E_OUTOFMEMORY, itself a 0x8007 code.
  if (text.empty()) text = win32Text(hr);
  if (text.empty()) return 0;
  text += "\r\n";
  // One byte is kept for the terminator, and size is at least 1 here, so the subtraction cannot
  // wrap. The line ending is cut like other text: E_NOTIMPL with size 16 gives the 15 characters
  // of "Not implemented" and no "\r\n".
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return uint32_t(n);
}

}  // namespace d3d12
