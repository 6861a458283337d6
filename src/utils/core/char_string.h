#pragma once
// The library's string: one pointer to a shared, reference-counted block of
// 8-bit text (UTF-8 for paths and user text). Copies share the block; a
// string gets a block of its own before its text is written. The null
// pointer is the empty string.
#include <atomic>
#include <cstdint>

#include "platform/zorv/zorv_alloc.h"

namespace ZUtils {

// The block carries the functions that made it, so a string created in one
// module can be released in any other.
struct CharStringBlock {
  zorv::ReallocateFn reallocate;
  zorv::FreeFn free;
  char* text;  // zero-terminated, or null when its allocation failed
  std::atomic<int32_t> count;
};

class CharString {
 public:
  CharString() noexcept = default;
  // Null s gives the null string; "" gives a block holding an empty text.
  CharString(
      const char* s);  // NOLINT(google-explicit-constructor): strings are built from literals everywhere
  // At most n characters of s (fewer when s ends earlier). Null s or n == 0
  // gives the null string.
  CharString(const char* s, int n);
  CharString(const CharString& other) noexcept;
  CharString(CharString&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
  ~CharString() { reset(); }

  CharString& operator=(const CharString& other) noexcept;
  CharString& operator=(CharString&& other) noexcept;
  // s equal to the own text pointer changes nothing; null s empties.
  CharString& operator=(const char* s);

  // Holds at most n characters of s; null s or n == 0 empties.
  void set(const char* s, int n);

  // The text, or null for the null string (and for a failed allocation).
  const char* ptr() const { return m_block ? m_block->text : nullptr; }
  int length() const;
  bool isEmpty() const { return !m_block || !m_block->text || !m_block->text[0]; }

  void reset() noexcept;

  // Makes the string the only holder of a text of at least n + 1 bytes.
  // With keepText the old text survives (cut to n characters); without it
  // the contents are unspecified but always zero-terminated. On allocation
  // failure the text is null.
  void reserve(int n, bool keepText);

  // n < 1 gives the null string; a longer length is filled with `fill`
  // (a zero fill keeps the old text).
  void truncate(int n, char fill);

  // Appends the other's text; appending a string to itself doubles it.
  void append(const CharString& other);
  // Null adds nothing; a text inside the own one (a part of it) may be
  // appended too. A shared block is copied first.
  void append(const char* s);

  // Gives the string a block of its own and returns its writable text
  // (null for the null string).
  char* makeUnique();

  // A new string with its own block, lowered with the C library's tolower.
  CharString toLower() const;

  // References to the block (0 for the null string), for diagnostics and tests.
  int32_t refCount() const { return m_block ? m_block->count.load(std::memory_order_relaxed) : 0; }

 private:
  friend CharString operator+(const CharString& a, const CharString& b);

  static CharStringBlock* createBlock(int64_t bytes);
  static void release(CharStringBlock* block) noexcept;

  CharStringBlock* m_block = nullptr;
};
static_assert(sizeof(CharString) == sizeof(void*));

// Concatenation; the result shares a's block only when b is empty.
CharString operator+(const CharString& a, const CharString& b);

struct CharStringPair {
  CharString first;
  CharString second;
};

struct CharString4 {
  CharString first;
  CharString second;
  CharString third;
  CharString fourth;
};

}  // namespace ZUtils
