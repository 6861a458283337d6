#pragma once
// HRESULT codes of the device layer and the system texts that go with them.
#include <cstdint>

using HRESULT = int32_t;

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003);
inline constexpr HRESULT E_ABORT = HRESULT(0x80004004);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005);
inline constexpr HRESULT E_HANDLE = HRESULT(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);

inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = HRESULT(0x887A0001);
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = HRESULT(0x887A0002);
inline constexpr HRESULT DXGI_ERROR_MORE_DATA = HRESULT(0x887A0003);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = HRESULT(0x887A0004);
inline constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = HRESULT(0x887A0005);
inline constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = HRESULT(0x887A0006);
inline constexpr HRESULT DXGI_ERROR_DEVICE_RESET = HRESULT(0x887A0007);
inline constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = HRESULT(0x887A000A);
inline constexpr HRESULT DXGI_ERROR_DRIVER_INTERNAL_ERROR = HRESULT(0x887A0020);
inline constexpr HRESULT D3D12_ERROR_ADAPTER_NOT_FOUND = HRESULT(0x887E0001);
inline constexpr HRESULT D3D12_ERROR_DRIVER_VERSION_MISMATCH = HRESULT(0x887E0002);

// HRESULT_FROM_WIN32: facility 7 with the Win32 code in the low 16 bits.
inline constexpr HRESULT HRESULT_FROM_WIN32(uint32_t code) {
  return HRESULT(code) <= 0 ? HRESULT(code) : HRESULT((code & 0xFFFF) | 0x80070000u);
}

namespace d3d12 {

// The system message table's text for `hr`, as FormatMessageA with
// FORMAT_MESSAGE_FROM_SYSTEM gives it: the text followed by "\r\n", cut to
// fit `size` bytes with the terminator. Answers the characters written
// without the terminator, or 0 (with "" written when size > 0) when the table
// has no text for the code.
uint32_t formatHResultMessage(HRESULT hr, char* buffer, uint32_t size);

}  // namespace d3d12
