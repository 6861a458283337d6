/*
 * Checks an exception that formats its text printf-style when built and owns the result, cut to
 * 1023 characters. The last test sees it thrown for real, by a sequence whose allocator refuses
 * memory.
 */
#include "utils/core/exception_msg.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "utils/core/sequence_st.h"

namespace {

TEST(ExceptionMsg, FormatsItsArgumentsPrintfStyle) {
  const ZUtils::ExceptionMsg e("%s %d", "level", 42);
  EXPECT_STREQ(e.what(), "level 42");
  const ZUtils::ExceptionMsg plain("[SequenceDetail::Block] Could not allocate memory");
  EXPECT_STREQ(plain.what(), "[SequenceDetail::Block] Could not allocate memory");
}

TEST(ExceptionMsg, LongTextIsCutTo1023CharactersAndTerminated) {
  const std::string text(2000, 'q');
  const ZUtils::ExceptionMsg e("%s", text.c_str());
  ASSERT_EQ(std::strlen(e.what()), 1023u);
  EXPECT_EQ(std::string(e.what()), text.substr(0, 1023));
  // The constant counts the terminator, hence the 1023 characters of text.
  EXPECT_EQ(ZUtils::ExceptionMsg::maxLength, 1024);
}

TEST(ExceptionMsg, CopyHoldsTheWholeText) {
  // These 1005 characters fit under the limit, so nothing is cut. The "%" catches a copy that
  // would use the text as a format again.
  const std::string text = std::string(1000, 'a') + "%tail";
  auto original = std::make_unique<ZUtils::ExceptionMsg>("%s", text.c_str());
  const ZUtils::ExceptionMsg copy(*original);
  ZUtils::ExceptionMsg assigned("other");
  assigned = *original;
  original.reset();  // the copies own their text
  EXPECT_EQ(std::string(copy.what()), text.substr(0, 1023));
  EXPECT_EQ(std::string(assigned.what()), text.substr(0, 1023));
  try {
    // Throwing copies the object once more, and the handler reaches the text through the base
    // class.
    throw copy;
  } catch (const std::exception& caught) {
    EXPECT_EQ(std::string(caught.what()), text.substr(0, 1023));
  }
}

// Refuses every block, as an exhausted heap does.
struct ExceptionMsgTestNoMemory {
  static void* allocateBlock(size_t) { return nullptr; }
  static void freeBlock(void*) {}
};

TEST(ExceptionMsg, SequenceBlockAllocationFailureThrowsItsMessage) {
  // Built outside the try block, so construction itself must not need a block; the first allocate
  // does.
  ZUtils::SequenceST<int, 16, 0, ExceptionMsgTestNoMemory> sequence;
  try {
    sequence.allocate(1);
    FAIL() << "no exception";
  } catch (const ZUtils::ExceptionMsg& e) {
    EXPECT_STREQ(e.what(), "[SequenceDetail::Block] Could not allocate memory");
  }
}

}  // namespace
