/*
 * Wraps one libevent buffer per object, and moves bytes between objects by handing over its blocks
 * where it can. A moved-from object holds a null pointer, which the methods test first: it counts
 * as empty and takes no more data.
 */
#include "platform/networking/morva_buffer.h"

#include <event2/buffer.h>

#include <cstring>
#include <new>

namespace Morva {

void internalEvbufferFree(evbuffer* buffer) {
  if (buffer) evbuffer_free(buffer);
}

Buffer::Buffer() : m_buffer(evbuffer_new()) {
  if (!m_buffer) throw std::bad_alloc();
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    internalEvbufferFree(m_buffer);
    m_buffer = other.m_buffer;
    other.m_buffer = nullptr;
  }
  return *this;
}

size_t Buffer::getLength() const { return m_buffer ? evbuffer_get_length(m_buffer) : 0; }

uint8_t* Buffer::pullup(long long size) {
  if (!m_buffer) return nullptr;
  const size_t length = getLength();
  if (length == 0 || (size >= 0 && static_cast<unsigned long long>(size) > length)) return nullptr;
  return evbuffer_pullup(m_buffer, size < 0 ? -1 : static_cast<ev_ssize_t>(size));
}

uint8_t* Buffer::expandToContiguousBlock(size_t size) {
  if (!m_buffer || size == 0) return nullptr;
  const size_t length = getLength();
  // A buffer of 10 bytes asked for 4 keeps its first 4; asked for 16 it gains 6 zero bytes at the
  // end. A failed allocation returns null and leaves the content as it was.
  if (length > size) {
    // Keep the first `size` bytes: move them into a buffer of their own.
    evbuffer* head = evbuffer_new();
    if (!head) return nullptr;
    evbuffer_remove_buffer(m_buffer, head, size);
    evbuffer_free(m_buffer);
    m_buffer = head;
  } else if (length < size) {
    const size_t extra = size - length;
    evbuffer_iovec vec{};
    if (evbuffer_reserve_space(m_buffer, static_cast<ev_ssize_t>(extra), &vec, 1) < 1) return nullptr;
    // One vector holds the whole reservation; commit exactly `extra`.
    if (vec.iov_len < extra) return nullptr;
    // Reserved space holds whatever was in memory before, so it is zeroed before it becomes
    // content.
    std::memset(vec.iov_base, 0, extra);
    vec.iov_len = extra;
    if (evbuffer_commit_space(m_buffer, &vec, 1) != 0) return nullptr;
  }
  return evbuffer_pullup(m_buffer, -1);
}

void Buffer::moveAssign(Buffer& other) {
  if (this == &other) return;
  clear();
  addBuffer(other);
}

bool Buffer::addData(const void* data, size_t size) {
  if (size == 0) return true;
  return m_buffer && evbuffer_add(m_buffer, data, size) == 0;
}

bool Buffer::addBuffer(Buffer& other) {
  if (!m_buffer || !other.m_buffer) return false;
  return evbuffer_add_buffer(m_buffer, other.m_buffer) == 0;
}

// An empty block is refused as well; release is then never called, and the caller keeps the
// memory.
bool Buffer::addReference(const void* data, size_t size, ReleaseReference release, void* user) {
  return m_buffer && size > 0 && evbuffer_add_reference(m_buffer, data, size, release, user) == 0;
}

bool Buffer::copyOut(void* data, size_t size) const {
  if (size == 0) return true;
  if (!m_buffer || getLength() < size) return false;
  return evbuffer_copyout(m_buffer, data, size) == static_cast<ev_ssize_t>(size);
}

size_t Buffer::removeInto(Buffer& to, size_t size) {
  if (!m_buffer || !to.m_buffer || size == 0) return 0;
  // libevent reports the count as an int and a failure as -1, which becomes 0 here.
  const int moved = evbuffer_remove_buffer(m_buffer, to.m_buffer, size);
  return moved > 0 ? size_t(moved) : 0;
}

void Buffer::drain(size_t size) {
  if (m_buffer && size) evbuffer_drain(m_buffer, size);
}

}  // namespace Morva
