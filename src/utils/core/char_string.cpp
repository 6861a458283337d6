/*
 * Implements a copy-on-write string on top of a reference-counted block. Copying only raises the
 * count, and release frees text and block when the last holder lets go. Writers first go through
 * reserve or makeUnique, which leave the string as the only holder, and then write through
 * m_block->text. Either allocation can fail, so both the block and its text are tested before each
 * write.
 */
#include "utils/core/char_string.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

#include "utils/core/c_string.h"

namespace ZUtils {

// Zero-filled block with count 1; the text (bytes > 0) is left uninitialised
// for the caller to write. Null when the block itself cannot be allocated.
CharStringBlock* CharString::createBlock(int64_t bytes) {
  void* mem = zorv::allocate(sizeof(CharStringBlock));
  if (!mem) return nullptr;
  std::memset(mem, 0, sizeof(CharStringBlock));
  auto* block = new (mem) CharStringBlock{zorv::reallocateFunction(), zorv::freeFunction(), nullptr, {1}};
  // A failed text allocation still returns a block, with a null text.
  if (bytes > 0) block->text = static_cast<char*>(block->reallocate(nullptr, size_t(bytes)));
  return block;
}

void CharString::release(CharStringBlock* block) noexcept {
  if (!block) return;
  // Only the holder that takes the count from 1 to 0 goes on to free. The acquire-release order
  // makes what other threads did with the block before their release visible here.
  if (block->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Copied out because the block that stores this pointer is itself freed with it.
  zorv::FreeFn freeFn = block->free;
  if (block->text) freeFn(block->text);
  block->text = nullptr;
  block->count.store(0, std::memory_order_relaxed);
  block->~CharStringBlock();
  freeFn(block);
}

CharString::CharString(const char* s) {
  if (!s) return;
  const size_t len = std::strlen(s);
  m_block = createBlock(int64_t(len) + 1);
  if (m_block && m_block->text) std::memcpy(m_block->text, s, len + 1);
}

CharString::CharString(const char* s, int n) {
  if (!s || n == 0) return;
  m_block = createBlock(int64_t(n) + 1);
  if (m_block && m_block->text) copyStringN(m_block->text, s, n + 1);
}

CharString::CharString(const CharString& other) noexcept : m_block(other.m_block) {
  if (m_block) m_block->count.fetch_add(1, std::memory_order_relaxed);
}

CharString& CharString::operator=(const CharString& other) noexcept {
  // Covers self-assignment and strings that already share a block: the count is right as it is.
  if (m_block == other.m_block) return *this;
  if (other.m_block) other.m_block->count.fetch_add(1, std::memory_order_relaxed);
  release(m_block);
  m_block = other.m_block;
  return *this;
}

CharString& CharString::operator=(CharString&& other) noexcept {
  // When both strings share a block, each keeps its own reference and other is not emptied.
  if (m_block == other.m_block) return *this;
  release(m_block);
  m_block = other.m_block;
  other.m_block = nullptr;
  return *this;
}

CharString& CharString::operator=(const char* s) {
  if (!s) {
    reset();
    return *this;
  }
  if (s == ptr()) return *this;
  const size_t len = std::strlen(s);
  const char* text = ptr();
  if (text && s > text && s <= text + length()) {
    // s lies inside the own text, which reserve may move or overwrite.
    *this = CharString(s);
    return *this;
  }
  reserve(int(len), false);
  if (char* dst = m_block ? m_block->text : nullptr) std::memcpy(dst, s, len + 1);
  return *this;
}

void CharString::set(const char* s, int n) {
  if (!s || n == 0) {
    reset();
    return;
  }
  const char* text = ptr();
  if (text && s >= text && s <= text + length()) {
    *this = CharString(s, n);
    return;
  }
  reserve(n, false);
  if (char* dst = m_block ? m_block->text : nullptr) copyStringN(dst, s, n + 1);
}

int CharString::length() const {
  const char* text = ptr();
  return text ? int(std::strlen(text)) : 0;
}

void CharString::reset() noexcept {
  release(m_block);
  m_block = nullptr;
}

// Works in place when this string is the only holder, otherwise moves to a fresh block. The size
// is computed in 64 bits because n + 1 could overflow an int.
void CharString::reserve(int n, bool keepText) {
  const int64_t bytes = int64_t(n) + 1;
  if (!m_block) {
    m_block = createBlock(bytes);
    if (m_block && m_block->text) m_block->text[0] = 0;
    return;
  }
  if (m_block->count.load(std::memory_order_relaxed) < 2) {
    char* old = m_block->text;
    if (bytes <= 0) {
      if (old) m_block->free(old);
      m_block->text = nullptr;
      return;
    }
    char* text = static_cast<char*>(m_block->reallocate(old, size_t(bytes)));
    if (!text) {
      // The old text is still allocated when reallocation fails.
      if (old) m_block->free(old);
      m_block->text = nullptr;
      return;
    }
    // A shorter size cuts the text; a fresh text starts empty.
    if (old) {
      // The text may have been longer than n, or its terminator may lie beyond the new size, so
      // one is set at the end of the new block.
      text[n] = 0;
    } else {
      text[0] = 0;
    }
    m_block->text = text;
    return;
  }
  // Other strings still use the old block, so it is left untouched and only this string's
  // reference to it is dropped.
  CharStringBlock* fresh = createBlock(bytes);
  if (fresh && fresh->text) {
    if (keepText) {
      copyStringN(fresh->text, m_block->text, int(bytes));
    } else {
      fresh->text[0] = 0;
    }
  }
  release(m_block);
  m_block = fresh;
}

void CharString::truncate(int n, char fill) {
  if (n < 1) {
    reset();
    return;
  }
  const int len = length();
  if (n == len) return;
  reserve(n, true);
  char* text = m_block ? m_block->text : nullptr;
  if (!text) return;
  // With length 3, n = 5 and fill 'x', bytes 3 and 4 become 'x' and the terminator goes to byte 5.
  if (n > len && fill) std::memset(text + len, fill, size_t(n - len));
  text[n] = 0;
}

void CharString::append(const CharString& other) { append(other.ptr()); }

void CharString::append(const char* src) {
  if (!src) return;
  const int otherLen = int(std::strlen(src));
  if (!m_block) {
    reserve(otherLen, false);
    if (char* dst = m_block ? m_block->text : nullptr) std::memcpy(dst, src, size_t(otherLen) + 1);
    return;
  }
  const int ownLen = length();
  // A text taken from the own one: the extra reference keeps the old text
  // alive and makes reserve copy it instead of moving it.
  CharString keep;
  const char* own = m_block->text;
  if (own && src >= own && src <= own + ownLen) keep = *this;
  const int64_t total = int64_t(ownLen) + otherLen;
  // A total that would not fit an int together with its terminator leaves the string unchanged.
  if (total > INT32_MAX - 1) return;
  reserve(int(total), true);
  // For "abc" with src at its 'b', lengths 3 and 2 give "abcbc"; src is then read from the old
  // block held by keep.
  if (char* dst = m_block ? m_block->text : nullptr) std::memcpy(dst + ownLen, src, size_t(otherLen) + 1);
}

char* CharString::makeUnique() {
  if (!m_block) return nullptr;
  if (m_block->count.load(std::memory_order_relaxed) > 1) {
    const int len = length();
    CharStringBlock* fresh = createBlock(int64_t(len) + 2);
    if (fresh && fresh->text) copyStringN(fresh->text, m_block->text, len + 1);
    release(m_block);
    m_block = fresh;
    if (!m_block) return nullptr;
  }
  return m_block->text;
}

CharString CharString::toLower() const {
  CharString result(*this);
  // The copy above raised the count to at least 2 for a non-null string, so this makes a new block
  // and the source keeps its text.
  char* text = result.makeUnique();
  if (!text) return result;
  for (int i = int(std::strlen(text)) - 1; i >= 0; --i) {
    // tolower is undefined for negative values other than EOF, which bytes above 127 would be with
    // a signed char.
    text[i] = char(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return result;
}

CharString operator+(const CharString& a, const CharString& b) {
  const int lenB = b.length();
  if (lenB == 0) return a;
  const int lenA = a.length();
  if (int64_t(lenA) + lenB > INT32_MAX - 1) return a;
  CharString result;
  result.m_block = CharString::createBlock(int64_t(lenA) + lenB + 1);
  if (char* dst = result.m_block ? result.m_block->text : nullptr) {
    if (lenA) std::memcpy(dst, a.ptr(), size_t(lenA));
    // The extra byte brings b's terminator along.
    std::memcpy(dst + lenA, b.ptr(), size_t(lenB) + 1);
  }
  return result;
}

}  // namespace ZUtils
