/*
 * Maps the PStream calls onto one Win32 file handle. SetFileName stores name, access, share and
 * flags; Open turns them into a CreateFile call, while Create uses fixed access and sharing. A
 * null m_handle means closed, and m_openCount moves with it. Reads, writes and seeks all work at
 * the file pointer that Windows keeps in the handle, so the class holds no position of its own.
 * Failures come back as an ErrorCode carrying the system's error number and text.
 */
#include "utils/core/p_file_stream.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/win32_file.h"

using ZUtils::ErrorCode;

namespace {

ErrorCode win32Error(const char* where) {
  // The code is fetched before anything else because a later system call could overwrite it.
  const win32::DWORD code = win32::GetLastError();
  return ErrorCode(where, int(code), "%s", ZUtils::getSystemErrorString(code).ptr());
}

win32::DWORD attributesFor(uint32_t flags) {
  win32::DWORD a = win32::FILE_ATTRIBUTE_NORMAL;
  if (flags & PFileStream::kSequentialScan) a |= win32::FILE_FLAG_SEQUENTIAL_SCAN;
  if (flags & PFileStream::kWriteThrough) a |= win32::FILE_FLAG_WRITE_THROUGH;
  return a;
}

}  // namespace

// A destructor cannot report a failed close, so that result is dropped.
PFileStream::~PFileStream() {
  (void)Close();
  std::free(m_name);
}

// An open handle is not touched; the new settings count from the next Open.
ErrorCode PFileStream::SetFileName(const char* name, uint32_t access, uint32_t share, uint32_t flags) {
  std::free(m_name);
  m_name = name ? strdup(name) : nullptr;
  m_access = access;
  m_share = share;
  m_flags = flags;
  return ErrorCode();
}

ErrorCode PFileStream::open(const char* name, uint32_t access, uint32_t share, uint32_t flags) {
  ErrorCode e = SetFileName(name, access, share, flags);
  if (e) return e;
  return Open();
}

ErrorCode PFileStream::Open() {
  if (!m_name || !*m_name) return ErrorCode("PFileStream::Open", -1, "Empty file name");
  if (m_handle) {
    ErrorCode e = Close();
    if (e) return e;
  }
  win32::DWORD disposition;
  // Tested first so that it wins over bits 0-1: flags 18 (16 + 2) gives CREATE_NEW, not
  // OPEN_ALWAYS.
  if (m_flags & kCreateNew) {
    disposition = win32::CREATE_NEW;
  } else {
    switch (m_flags & 3) {
      case kOpenAlways:
        disposition = win32::OPEN_ALWAYS;
        break;
      case kCreateAlways:
        disposition = win32::CREATE_ALWAYS;
        break;
      // Covers kOpenExisting and kAppend, so appending through Open needs a file that is already
      // there.
      default:
        disposition = win32::OPEN_EXISTING;
        break;
    }
  }
  win32::HANDLE h =
      win32::CreateFile(m_name, m_access, m_share, nullptr, disposition, attributesFor(m_flags), nullptr);
  // CreateFile signals failure with INVALID_HANDLE_VALUE, not null. Returning before the
  // assignment keeps null as the one mark of a closed stream.
  if (h == win32::INVALID_HANDLE_VALUE) return win32Error("PFileStream::Open");
  m_handle = h;
  ++m_openCount;
  // The handle is already stored, so if this seek fails, Close or the destructor still releases
  // it.
  if ((m_flags & kCreateNew) == 0 && (m_flags & 3) == kAppend && (m_access & win32::GENERIC_WRITE))
    return seek(0, win32::FILE_END, "PFileStream::Open");
  return ErrorCode();
}

// A null name reuses the stored one. Of the open settings only the flags are replaced; m_access
// and m_share keep their values for a later Open.
ErrorCode PFileStream::Create(const char* name, uint32_t flags) {
  if (name) {
    std::free(m_name);
    m_name = strdup(name);
  }
  if (!m_name || !*m_name) return ErrorCode("PFileStream::Create", -1, "Empty file name");
  if (m_handle) {
    ErrorCode e = Close();
    if (e) return e;
  }
  m_flags = flags;
  // The low bits mean something else here than in Open: flags 1 creates a missing file and
  // appends, and flags 2 empties an existing file, where Open would keep its contents.
  const bool append = (flags & kCreateNew) == 0 && (flags & 3) == kAppend;
  const win32::DWORD disposition = (flags & kCreateNew) ? win32::CREATE_NEW
                                   : append             ? win32::OPEN_ALWAYS
                                                        : win32::CREATE_ALWAYS;
  win32::HANDLE h =
      win32::CreateFile(m_name, win32::GENERIC_READ | win32::GENERIC_WRITE, win32::FILE_SHARE_READ, nullptr,
                        disposition, attributesFor(flags), nullptr);
  if (h == win32::INVALID_HANDLE_VALUE) return win32Error("PFileStream::Create");
  m_handle = h;
  ++m_openCount;
  if (append) return seek(0, win32::FILE_END, "PFileStream::Create");
  return ErrorCode();
}

ErrorCode PFileStream::Close() {
  if (!m_handle) return ErrorCode();
  const win32::BOOL ok = win32::CloseHandle(m_handle);
  // Cleared even when CloseHandle failed, so that the same handle is not closed twice and the
  // count stays balanced.
  m_handle = nullptr;
  --m_openCount;
  if (!ok) return win32Error("PFileStream::Close");
  return ErrorCode();
}

ErrorCode PFileStream::Flush() {
  // Windows requires write access on the handle for this call, so a stream opened only for reading
  // gets an error.
  if (!win32::FlushFileBuffers(m_handle)) return win32Error("PFileStream::Flush");
  return ErrorCode();
}

ErrorCode PFileStream::Read(void* data, int32_t size, int32_t* read) {
  if (read) *read = 0;
  if (size <= 0) return ErrorCode();
  win32::DWORD got = 0;
  // At the end of the file ReadFile succeeds with 0 bytes, so callers recognise the end by the
  // count, not by an error.
  const win32::BOOL ok = win32::ReadFile(m_handle, data, win32::DWORD(size), &got, nullptr);
  if (read) *read = int32_t(got);
  if (!ok) return win32Error("PFileStream::Read");
  return ErrorCode();
}

ErrorCode PFileStream::Write(const void* data, int32_t size, int32_t* written) {
  if (written) *written = 0;
  if (size <= 0) return ErrorCode();
  win32::DWORD put = 0;
  const win32::BOOL ok = win32::WriteFile(m_handle, data, win32::DWORD(size), &put, nullptr);
  if (written) *written = int32_t(put);
  if (!ok) return win32Error("PFileStream::Write");
  return ErrorCode();
}

ErrorCode PFileStream::WriteStr(const char* text) {
  // WriteBuffer turns a short write into an error; null text becomes a write of 0 bytes.
  return WriteBuffer(text, text ? int32_t(std::strlen(text)) : 0);
}

ErrorCode PFileStream::seek(int64_t distance, uint32_t method, const char* where) {
  // The distance travels as two 32-bit halves: 4294967301 becomes high 1 and low 5, and -1 sets
  // all bits in both, which keeps the sign.
  win32::LONG high = win32::LONG(uint64_t(distance) >> 32);
  const win32::DWORD low = win32::SetFilePointer(m_handle, win32::LONG(uint32_t(distance)), &high, method);
  // The marker value is also a valid low half, for example at position 4294967295, so only the
  // last error tells failure from success.
  if (low == win32::INVALID_SET_FILE_POINTER && win32::GetLastError() != 0) return win32Error(where);
  return ErrorCode();
}

ErrorCode PFileStream::Seek(int64_t position) {
  return seek(position, win32::FILE_BEGIN, "PFileStream::Seek");
}
ErrorCode PFileStream::SeekOff(int64_t offset) {
  return seek(offset, win32::FILE_CURRENT, "PFileStream::SeekOff");
}
ErrorCode PFileStream::SeekEnd(int64_t offset) {
  return seek(offset, win32::FILE_END, "PFileStream::SeekEnd");
}

int64_t PFileStream::Tell() {
  win32::LONG high = 0;
  const win32::DWORD low = win32::SetFilePointer(m_handle, 0, &high, win32::FILE_CURRENT);
  if (low == win32::INVALID_SET_FILE_POINTER && win32::GetLastError() != 0) return -1;
  // Going through uint32_t keeps the signed high half from being sign-extended over the upper
  // bits.
  return int64_t((uint64_t(uint32_t(high)) << 32) | low);
}

int64_t PFileStream::GetSize() {
  win32::DWORD high = 0;
  const win32::DWORD low = win32::GetFileSize(m_handle, &high);
  if (low == win32::INVALID_FILE_SIZE && win32::GetLastError() != 0) return -1;
  return int64_t((uint64_t(high) << 32) | low);
}

ErrorCode PFileStream::Truncate() {
  // The cut is made at the file pointer; after a seek past the end this lengthens the file
  // instead.
  if (!win32::SetEndOfFile(m_handle)) return win32Error("PFileStream::Truncate");
  return ErrorCode();
}

int64_t PFileStream::QueryFileSize(const char* name) {
  win32::WIN32_FIND_DATA data;
  // The size comes from the directory entry, so the file need not be opened and its sharing mode
  // does not matter.
  win32::HANDLE find = win32::FindFirstFile(name, &data);
  if (find == win32::INVALID_HANDLE_VALUE) return -1;
  win32::FindClose(find);
  return int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}
