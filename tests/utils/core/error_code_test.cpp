/*
 * Exercises ErrorCode as a handle to a linked chain of reference-counted records, newest first,
 * each pointing to its cause. Copying a handle shares the top record, while pushCopy duplicates
 * the records of another chain. A record carries the function that frees it, so records from
 * another allocator can join a chain, and the tests count those frees. toString prints pieces of
 * the form "[where] code: message" joined by " | ". Two further tests cover the helpers that turn
 * system error numbers into text.
 */
#include "utils/core/error_code.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using ZUtils::ErrorCode;
using ZUtils::ErrorRecord;

// Null text gets a visible mark, so it cannot pass for an empty string.
std::string text(const ErrorCode& e) {
  const ZUtils::CharString s = e.toString();
  return s.ptr() ? s.ptr() : "<null>";
}

// Follows the cause links; an empty error has a null record and so depth 0.
int depthOf(const ErrorCode& e) {
  int n = 0;
  for (const ErrorRecord* r = e.record(); r; r = r->cause) ++n;
  return n;
}

// "[f] 3: bad | -1": a record with a name and a message over one without.
ErrorCode badOverBare() { return ErrorCode(ErrorCode(nullptr, -1, nullptr), "f", 3, "%s", "bad"); }

TEST(ErrorCode, ErrorCode_PrintsRecordsNewestFirst) {
  struct Case {
    const char* name;
    std::function<ErrorCode()> make;
    const char* printed;
    std::vector<int> codes;  // code(0), code(1), ...; one past the end must be 0
  };
  // A missing part takes its punctuation along: no name means no brackets, and an empty message
  // means no colon. Code 0 is still printed and still makes a record.
  const Case cases[] = {
      {"empty", [] { return ErrorCode(); }, "No error", {}},
      {"code only", [] { return ErrorCode(nullptr, 7, nullptr); }, "7", {7}},
      {"empty format", [] { return ErrorCode("g", 0, "%s", ""); }, "[g] 0", {0}},
      {"named", [] { return ErrorCode("f", 3, "bad"); }, "[f] 3: bad", {3}},
      {"over a bare cause", badOverBare, "[f] 3: bad | -1", {3, -1}},
      {"formatted",
       [] {
         // Pushed last, printed first: the codes go in as 2, -1, 5 and come out as 5, -1, 2.
         ErrorCode e("PFileStream::Open", 2, "Cannot open \"%s\" (%d)", "a.txt", 42);
         e.push("load", -1, nullptr);
         e.push(nullptr, 5, "%s", "outer");
         return e;
       },
       "5: outer | [load] -1 | [PFileStream::Open] 2: Cannot open \"a.txt\" (42)",
       {5, -1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ErrorCode e = c.make();
    EXPECT_EQ(text(e), c.printed);
    EXPECT_EQ(depthOf(e), int(c.codes.size()));
    for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(e.code(int(i)), c.codes[i]) << i;
    // Indexes outside the chain answer 0, which can also be a real code, as in the "empty format"
    // case; only isEmpty tells an empty error from that.
    EXPECT_EQ(e.code(int(c.codes.size())), 0);
    EXPECT_EQ(e.code(-1), 0);
    EXPECT_EQ(e.isEmpty(), c.codes.empty());
  }
}

TEST(ErrorCode, ErrorCode_MessagesAreCutAtTheirLimit) {
  const std::string longText(700, 'x');
  struct Case {
    const char* name;
    size_t input;
    std::function<ErrorCode(const char*)> make;
    size_t kept;
  };
  // The constructors and push keep 510 characters, makeError keeps 511. An input of 511 sits
  // between the two limits: it loses its last character in the constructor and survives makeError
  // whole.
  const Case cases[] = {
      {"constructor 510", 510, [](const char* s) { return ErrorCode("w", 1, "%s", s); }, 510},
      {"constructor 511", 511, [](const char* s) { return ErrorCode("w", 1, "%s", s); }, 510},
      {"constructor long", 700, [](const char* s) { return ErrorCode("w", 1, "%s", s); }, 510},
      {"cause constructor", 700, [](const char* s) { return ErrorCode(ErrorCode(), "w", 1, "%s", s); }, 510},
      {"push", 700,
       [](const char* s) {
         ErrorCode e;
         e.push("w", 1, "%s", s);
         return e;
       },
       510},
      {"makeError 511", 511,
       [](const char* s) {
         ErrorCode e;
         ErrorCode::makeError(e, "w", 1, "%s", s);
         return e;
       },
       511},
      {"makeError long", 700,
       [](const char* s) {
         ErrorCode e;
         ErrorCode::makeError(e, "w", 1, "%s", s);
         return e;
       },
       511},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = longText.substr(0, c.input);
    const ErrorCode e = c.make(input.c_str());
    ASSERT_NE(e.record(), nullptr);
    EXPECT_EQ(std::string(e.record()->message), longText.substr(0, c.kept));
    EXPECT_EQ(text(e), "[w] 1: " + longText.substr(0, c.kept));
    // A copy keeps all of it, up to the 511 a record holds.
    ErrorCode copy;
    // If copying were held to the 510 of push, a message of 511 from makeError would lose a
    // character here.
    copy.pushCopy(e);
    EXPECT_EQ(std::string(copy.record()->message), longText.substr(0, c.kept));
  }
}

TEST(ErrorCode, ErrorCode_CopiesShareRecordsAndReleaseThem) {
  ErrorCode a = badOverBare();
  // Plain pointers take no reference, so the counts below come from the handles and records alone.
  // They stay valid only while a handle keeps the chain alive.
  const ErrorRecord* top = a.record();
  const ErrorRecord* cause = top->cause;
  EXPECT_EQ(top->refCount.load(), 1);
  EXPECT_EQ(cause->refCount.load(), 1);  // held by the newer record only
  {
    ErrorCode b(a);
    ErrorCode c;
    c = b;
    EXPECT_EQ(b.record(), top);
    // The holders are a, b and c.
    EXPECT_EQ(top->refCount.load(), 3);
    c = c;  // NOLINT: self-assignment must keep the value
    EXPECT_EQ(top->refCount.load(), 3);
    EXPECT_EQ(text(c), "[f] 3: bad | -1");
    ErrorCode moved(std::move(c));
    EXPECT_TRUE(c.isEmpty());  // NOLINT(bugprone-use-after-move): moving empties the source
    // The reference passed from c to moved, so the count stays the same.
    EXPECT_EQ(top->refCount.load(), 3);
    b.reset();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(top->refCount.load(), 2);
  }
  // The end of the scope released moved, which leaves a as the only holder.
  EXPECT_EQ(top->refCount.load(), 1);
  // The cause-taking constructor takes the source's reference, not a new one.
  ErrorCode outer(std::move(a), "outer", 9, nullptr);
  EXPECT_TRUE(a.isEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(outer.record()->cause, top);
  // The reference that a held now belongs to the new record's cause link, so nothing was added or
  // dropped.
  EXPECT_EQ(top->refCount.load(), 1);
}

// A record as another module makes it: its own free function, here counting.
int g_foreignFrees = 0;
// Frees with std::free to match the std::malloc in makeForeignRecord.
void freeForeign(void* record) {
  ++g_foreignFrees;
  std::free(record);
}

ErrorRecord* makeForeignRecord(int code, const char* message) {
  // The memory comes from malloc because freeForeign releases it with free; placement new still
  // constructs the members in it.
  auto* r = new (std::malloc(sizeof(ErrorRecord))) ErrorRecord;
  r->where = "zorv::loadThing";
  std::memset(r->message, 'm', sizeof r->message);  // unterminated: copies and prints must stop at 511
  // The extra byte is the terminator, so message must be shorter than the array.
  std::memcpy(r->message, message, std::strlen(message) + 1);
  r->code = code;
  r->cause = nullptr;
  r->freeRecord = &freeForeign;
  // This one reference is the caller's, to be handed to adopt.
  r->refCount.store(1);
  return r;
}

TEST(ErrorCode, ErrorCode_ForeignRecordsAreFreedByTheirOwnFunctionOnce) {
  g_foreignFrees = 0;
  {
    // adopt takes over the record's existing reference without adding one; otherwise the count
    // would never reach zero and the record would not be freed.
    ErrorCode chain = ErrorCode::adopt(makeForeignRecord(8, "no memory"));
    chain.push("caller", -1, "load failed");
    ErrorCode shared = chain;
    ErrorCode copied;
    copied.pushCopy(chain);
    EXPECT_EQ(text(copied), "[caller] -1: load failed | [zorv::loadThing] 8: no memory");
    chain.reset();
    // The handle shared still holds the chain, so dropping the first handle frees nothing.
    EXPECT_EQ(g_foreignFrees, 0);
    EXPECT_EQ(text(shared), "[caller] -1: load failed | [zorv::loadThing] 8: no memory");
  }
  // One free for one foreign record. The duplicate held by copied must not go through freeForeign,
  // or the count would be 2.
  EXPECT_EQ(g_foreignFrees, 1);

  // A message filling its whole array without a terminator.
  g_foreignFrees = 0;
  {
    ErrorRecord* r = makeForeignRecord(1, "");
    // Overwrites the terminator as well, so printing to a string, copying and printing to a buffer
    // must each limit how far they read.
    std::memset(r->message, 'z', sizeof r->message);
    ErrorCode chain = ErrorCode::adopt(r);
    EXPECT_EQ(text(chain), "[zorv::loadThing] 1: " + std::string(511, 'z'));
    ErrorCode copied;
    copied.pushCopy(chain);
    EXPECT_EQ(std::string(copied.record()->message), std::string(511, 'z'));
    char buffer[1024];
    chain.toString(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "[zorv::loadThing] 1: " + std::string(511, 'z'));
  }
  EXPECT_EQ(g_foreignFrees, 1);
}

TEST(ErrorCode, ErrorCode_PushCopyStacksCopiesInOrder) {
  ErrorCode three("c", 3, "third");
  three.push("b", 2, "second");
  three.push("a", 1, "first");
  ErrorCode target("old", 9, nullptr);
  // Remembered to see who holds the old top record once copies are stacked on it.
  const ErrorRecord* oldTop = target.record();

  target.pushCopy(three);
  EXPECT_EQ(text(target), "[a] 1: first | [b] 2: second | [c] 3: third | [old] 9");
  EXPECT_EQ(depthOf(target), 4);
  // Walks both chains in step and ends with the source, so the old record at the bottom of target
  // is left out.
  for (const ErrorRecord *t = target.record(), *s = three.record(); s; t = t->cause, s = s->cause) {
    EXPECT_NE(t, s);  // copies, not shared records
    EXPECT_EQ(t->refCount.load(), 1);
  }
  EXPECT_EQ(three.record()->refCount.load(), 1);
  // Its single reference passed from the handle to the oldest of the copies.
  EXPECT_EQ(oldTop->refCount.load(), 1);

  ErrorCode self("x", 1, nullptr);
  self.push("y", 2, nullptr);
  // Source and target are one handle, so the copying has to work from the records present at the
  // start; otherwise the chain would feed on its own new records.
  self.pushCopy(self);
  EXPECT_EQ(text(self), "[y] 2 | [x] 1 | [y] 2 | [x] 1");

  ErrorCode unchanged("u", 4, nullptr);
  const ErrorRecord* before = unchanged.record();
  unchanged.pushCopy(ErrorCode());
  // The very same record stays on top, so an empty source causes no rebuilding.
  EXPECT_EQ(unchanged.record(), before);
  ErrorCode fromEmpty;
  fromEmpty.pushCopy(three);
  EXPECT_EQ(text(fromEmpty), "[a] 1: first | [b] 2: second | [c] 3: third");
}

TEST(ErrorCode, ErrorCode_MakeErrorReplacesTheChain) {
  ErrorCode e = badOverBare();
  // The arguments may point into the chain being replaced.
  ErrorCode::makeError(e, "LoadImageFile", 3, "was: %s", e.record()->message);
  // The word "bad" survives only if the new message is formatted before the old record is
  // released.
  EXPECT_EQ(text(e), "[LoadImageFile] 3: was: bad");
  EXPECT_EQ(depthOf(e), 1);
  ErrorCode::makeError(e, nullptr, 4, nullptr);
  EXPECT_EQ(text(e), "4");
}

TEST(ErrorCode, ErrorCode_BufferTextIsCutAtPieceBoundaries) {
  // The full text has 15 characters and needs a buffer of 16. "[f] " and "3: bad" are written
  // whole or not at all, so size 10 still holds just "[f] ". The separator " | " is cut by the
  // character, as "No error" is, and the last code appears only at size 16.
  const ErrorCode chain = badOverBare();  // "[f] 3: bad | -1"
  const ErrorCode bigCode(nullptr, 12345, nullptr);
  struct Case {
    const ErrorCode* error;
    int size;
    const char* expected;  // null: the buffer is not touched
  };
  const ErrorCode empty;
  const Case cases[] = {
      {&empty, 0, nullptr},
      {&empty, 1, ""},
      {&empty, 3, "No"},
      {&empty, 9, "No error"},
      {&chain, 0, nullptr},
      {&chain, 1, ""},
      {&chain, 4, ""},
      {&chain, 5, "[f] "},
      {&chain, 10, "[f] "},
      {&chain, 11, "[f] 3: bad"},
      {&chain, 12, "[f] 3: bad "},
      {&chain, 13, "[f] 3: bad |"},
      {&chain, 14, "[f] 3: bad | "},
      {&chain, 15, "[f] 3: bad | "},
      {&chain, 16, "[f] 3: bad | -1"},
      {&chain, 64, "[f] 3: bad | -1"},
      {&bigCode, 3, ""},
      {&bigCode, 6, "12345"},
  };
  for (const Case& c : cases) {
    char buffer[80];
    // The fill shows where writing stopped: the byte just past the given size must keep its mark.
    // The array is larger than the largest size tried, so that byte exists.
    std::memset(buffer, '#', sizeof buffer);
    c.error->toString(buffer, c.size);
    if (!c.expected) {
      EXPECT_EQ(buffer[0], '#') << c.size;
      continue;
    }
    EXPECT_EQ(std::string(buffer), c.expected) << "size " << c.size;
    EXPECT_EQ(buffer[c.size], '#') << "wrote past " << c.size;
  }
}

TEST(ErrorCode, ErrorCode_SharedChainSurvivesConcurrentCopies) {
  g_foreignFrees = 0;
  ErrorCode chain = ErrorCode::adopt(makeForeignRecord(1, "root"));
  chain.push("top", 2, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&chain] {
      for (int i = 0; i < 20000; ++i) {
        // Each round takes and drops two references on the same top record from four threads at
        // once. If the counting were not atomic, updates would get lost and the record would be
        // freed early or never.
        ErrorCode copy(chain);
        ErrorCode again = copy;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(chain.record()->refCount.load(), 1);
  EXPECT_EQ(g_foreignFrees, 0);
  // The last handle releases the top record, and that in turn releases the foreign root.
  chain.reset();
  EXPECT_EQ(g_foreignFrees, 1);
}

TEST(ErrorCode, ErrorCode_LongChainReleasesWithoutRecursion) {
  // Released on a thread with a small stack, which a release recursing once
  // per record would overflow.
  g_foreignFrees = 0;
  ErrorCode chain = ErrorCode::adopt(makeForeignRecord(1, "root"));
  // The foreign root lies beneath 20000 records, so its one free shows that the release reached
  // the far end.
  for (int i = 0; i < 20000; ++i) chain.push(nullptr, i, nullptr);
  EXPECT_EQ(chain.code(0), 19999);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 64 KiB for 20001 records leaves about 3 bytes for each, far less than a call frame takes.
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* e) -> void* {
                  // The chain arrives as the void pointer because a thread start function cannot
                  // be a capturing lambda.
                  static_cast<ErrorCode*>(e)->reset();
                  return nullptr;
                },
                &chain),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(chain.isEmpty());
  EXPECT_EQ(g_foreignFrees, 1);
}

TEST(ErrorCode, GetSystemErrorString_NumberAndSystemText) {
  // Zero gives null text here, unlike getErrnoString, which answers "(0) ".
  EXPECT_EQ(ZUtils::getSystemErrorString(0).ptr(), nullptr);
  struct Case {
    uint32_t code;
    const char* expected;
  };
  // The number is printed in decimal, so 0xDEAD shows as 57005, and the line end of the system's
  // message is kept.
  const Case cases[] = {
      {2, "(2) The system cannot find the file specified.\r\n"},
      {5, "(5) Access is denied.\r\n"},
      {0xDEAD, "(57005) "},  // no system message: the number alone
  };
  for (const Case& c : cases) EXPECT_STREQ(ZUtils::getSystemErrorString(c.code).ptr(), c.expected);
}

TEST(ErrorCode, GetErrnoString_NumberAndLibraryText) {
  // For zero the library text is left out, but the number and the space after it remain.
  EXPECT_STREQ(ZUtils::getErrnoString(0).ptr(), "(0) ");
  // The tests run in the C locale, where strerror gives the same English texts.
  for (int errnum : {ENOENT, EACCES, ENOMEM, EEXIST, 99999, -1}) {
    const std::string expected = "(" + std::to_string(errnum) + ") " + std::strerror(errnum);
    EXPECT_EQ(std::string(ZUtils::getErrnoString(errnum).ptr()), expected);
  }
}

}  // namespace
