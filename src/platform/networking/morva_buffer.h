#pragma once
// A byte buffer of the networking library: a chain of blocks (an event
// buffer of libevent), so that payloads and attachments move between the
// network and the messages without copies.
#include <cstddef>
#include <cstdint>

struct evbuffer;

namespace Morva {

// Frees an event buffer; a null one is ignored.
void internalEvbufferFree(evbuffer* buffer);

class Buffer {
 public:
  Buffer();
  ~Buffer() { internalEvbufferFree(m_buffer); }
  Buffer(Buffer&& other) noexcept : m_buffer(other.m_buffer) { other.m_buffer = nullptr; }
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  size_t getLength() const;
  bool isEmpty() const { return getLength() == 0; }
  // Joins the first `size` bytes (all of them for -1) into one block and
  // returns its start; null when the buffer holds fewer bytes or none.
  uint8_t* pullup(long long size = -1);
  // Makes the buffer exactly `size` bytes long, in one block, and returns
  // its start for writing: bytes already there stay, new ones are zero.
  // Null when `size` is 0 or the memory is not there.
  uint8_t* expandToContiguousBlock(size_t size);
  // Takes the other buffer's bytes, which leaves it empty; ours are dropped.
  void moveAssign(Buffer& other);
  // Appends bytes; false when the memory is not there.
  bool addData(const void* data, size_t size);
  // Appends the other buffer's bytes, which leaves it empty.
  bool addBuffer(Buffer& other);
  // Appends `size` bytes at `data` without copying them; once the buffer
  // lets go of them it calls `release(data, size, user)`. False (nothing
  // appended, `release` not called) when the memory is not there.
  using ReleaseReference = void (*)(const void* data, size_t size, void* user);
  bool addReference(const void* data, size_t size, ReleaseReference release, void* user);
  // Copies the first `size` bytes out without removing them; false when
  // the buffer is shorter.
  bool copyOut(void* data, size_t size) const;
  // Moves the first `size` bytes (fewer when shorter) to the end of `to`,
  // whole blocks without copying; the number moved.
  size_t removeInto(Buffer& to, size_t size);
  void drain(size_t size);
  void clear() { drain(getLength()); }

  // The library's own access to the event buffer.
  evbuffer* raw() const { return m_buffer; }

 private:
  evbuffer* m_buffer;
};

}  // namespace Morva
