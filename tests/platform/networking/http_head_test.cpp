// The HTTP head reader against RFC 9112's grammar: what it takes, what it
// refuses and with which status a server answers the refusal.
#include "platform/networking/http_head.h"

#include <gtest/gtest.h>

#include "support/http_head_cases.h"

namespace {

using namespace Morva::Networking;

// Both readers get the same text, so the verdict and the bool cannot drift apart: a table status
// of 0 must go with a successful parse, any other number with a failed one.
TEST(HttpHead, RequestHeadsOutsideTheGrammarAreRefusedWithTheirStatus) {
  for (const testsupport::HttpHeadCase& c : testsupport::httpHeadCases()) {
    HttpHead head;
    EXPECT_EQ(int(readRequestHead(c.head, head)), c.status) << c.what;
    EXPECT_EQ(parseRequestHead(c.head, head), c.status == 0) << c.what;
  }
}

TEST(HttpHead, ARequestHeadReadsIntoItsPartsAndItsBodyFraming) {
  HttpHead head;
  // The name HOST is found as "host", the blanks around its value are dropped, and the list "24,
  // 24" reads as one length because its members agree.
  ASSERT_EQ(readRequestHead("POST /command?a=1 HTTP/1.1\r\nHOST:  localhost:20703 \r\nContent-Length: 24, 24\r\n"
                            "X-Empty:\r\n\r\n",
                            head),
            HeadVerdict::kOk);
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.target, "/command?a=1");
  EXPECT_EQ(head.minorVersion, 1);
  ASSERT_NE(head.header("host"), nullptr);
  EXPECT_EQ(*head.header("host"), "localhost:20703");
  ASSERT_NE(head.header("x-empty"), nullptr);
  EXPECT_EQ(*head.header("x-empty"), "");
  EXPECT_FALSE(head.chunked);
  EXPECT_EQ(head.contentLength, 24u);
  // The same object is read a second time, so chunked has to change from false to true. The
  // coding's name matches in any letter case.
  ASSERT_EQ(readRequestHead("POST / HTTP/1.1\r\nHost: [::1]:1\r\nTransfer-Encoding: Chunked\r\n\r\n", head),
            HeadVerdict::kOk);
  EXPECT_TRUE(head.chunked);
  EXPECT_EQ(readRequestHead("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET", head), HeadVerdict::kBadRequest)
      << "nothing may follow the empty line";
}

TEST(HttpHead, AResponseHeadNeedsHttp1AndAThreeDigitStatus) {
  const struct {
    const char* head;
    // The blank after the code is required even when no reason follows: "403 " is taken, "200"
    // directly before the line end is not.
    int status;  // -1: refused
  } cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: morva-pump\r\n\r\n", 101},
      {"HTTP/1.0 403 \r\n\r\n", 403},
      {"HTTP/1.1 200 OK\r\n\r\n", 200},
      {"HTTP/1.1 2000 OK\r\n\r\n", -1},
      {"HTTP/1.1 20 OK\r\n\r\n", -1},
      {"HTTP/1.1 200\r\n\r\n", -1},
      {"HTTP/1.1 2x0 OK\r\n\r\n", -1},
      {"HTTP/1.9x 200 OK\r\n\r\n", -1},
      {"HTTP/2.0 200 OK\r\n\r\n", -1},
      {"HTTP/1.1 200 O\x01K\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", -1},
  };
  for (const auto& c : cases) {
    HttpHead head;
    EXPECT_EQ(parseResponseHead(c.head, head), c.status >= 0) << c.head;
    // What a refused head leaves in status is not pinned down here.
    if (c.status >= 0) {
      EXPECT_EQ(head.status, c.status) << c.head;
    }
  }
}

}  // namespace
