/*
 * Builds a fresh table of request heads on each call, so that one loop can feed every entry to a
 * reader and compare the outcome with the expected status. Many entries share one Host line that
 * already ends in CRLF; the bare CRLF appended after the last field is then the empty line that
 * closes the head. Heads with many fields get them from a generator of distinct names.
 */
#pragma once
// Request heads at the edges of RFC 9112, with the status a server owes
// each (0: well formed), for the head reader alone and for the servers on
// it. Every head but the last names a loopback Host, so that a server's
// own refusals (a foreign Host, an Origin) do not hide the reader's.
#include <string>
#include <vector>

namespace testsupport {

struct HttpHeadCase {
  const char* what;
  // One entry holds a NUL byte, so pass this on with its size() and not as a C string, which would
  // end there.
  std::string head;  // up to and including the empty line
  int status;
};

// Numbers the names from 0 so that no two are alike, and adds no closing empty line: a count of 2
// gives X-0 and X-1, a count of 0 an empty string.
inline std::string manyHeaderFields(int count) {
  std::string fields;
  for (int i = 0; i < count; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
  return fields;
}

inline std::vector<HttpHeadCase> httpHeadCases() {
  // Counts as a field itself: with manyHeaderFields(99) the head has 100 fields and is accepted,
  // with 100 it has 101 and is owed 431.
  const std::string host = "Host: localhost\r\n";
  // The NUL entry passes the length 10 because a plain literal would be cut at the NUL. The order
  // of transfer codings decides the status: with chunked before gzip the body's end cannot be told
  // (400), while gzip before chunked is framed well but not supported (501).
  return {
      {"a plain GET", "GET /ping HTTP/1.1\r\n" + host + "\r\n", 0},
      {"HTTP/1.0 without Host", "GET /ping HTTP/1.0\r\n\r\n", 0},
      {"blanks around a value", "GET /ping HTTP/1.1\r\nHost: \t localhost \t\r\n\r\n", 0},
      {"obs-text in a value", "GET /ping HTTP/1.1\r\n" + host + "X-A: caf\xc3\xa9\r\n\r\n", 0},
      {"the same length twice", "GET /ping HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 0},
      {"a list of one length", "GET /ping HTTP/1.1\r\n" + host + "Content-Length: 0, 0\r\n\r\n", 0},
      {"HTTP/1.1 without Host", "GET /ping HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET /ping HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"a Host that is no host", "GET /ping HTTP/1.1\r\nHost: local host\r\n\r\n", 400},
      {"a blank before the colon", "GET /ping HTTP/1.1\r\nHost : localhost\r\n\r\n", 400},
      {"obs-fold", "GET /ping HTTP/1.1\r\n" + host + "X-A: a\r\n b\r\n\r\n", 400},
      {"a blank line start", "GET /ping HTTP/1.1\r\n " + host + "\r\n", 400},
      {"a NUL in a value", "GET /ping HTTP/1.1\r\n" + host + std::string("X-A: a\0b\r\n", 10) + "\r\n", 400},
      {"a bare LF", "GET /ping HTTP/1.1\r\n" + host + "X-A: a\nX-B: b\r\n\r\n", 400},
      {"a bare CR", "GET /ping HTTP/1.1\r\n" + host + "X-A: a\rb\r\n\r\n", 400},
      {"a non-token field name", "GET /ping HTTP/1.1\r\n" + host + "H\xffst(x): 1\r\n\r\n", 400},
      {"an empty field name", "GET /ping HTTP/1.1\r\n" + host + ": 1\r\n\r\n", 400},
      {"a non-token method", "G@T /ping HTTP/1.1\r\n" + host + "\r\n", 400},
      {"two blanks in the request line", "GET  /ping HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a blank in the target", "GET /pi ng HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a broken escape in the target", "GET /ping%2 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a lower-case version", "GET /ping http/1.1\r\n" + host + "\r\n", 400},
      {"a version with a tail", "GET /ping HTTP/1.9x\r\n" + host + "\r\n", 400},
      {"a version of two digits", "GET /ping HTTP/1.10\r\n" + host + "\r\n", 400},
      {"no version", "GET /ping\r\n" + host + "\r\n", 400},
      {"two different lengths", "POST /command HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"a list of two lengths", "POST /command HTTP/1.1\r\n" + host + "Content-Length: 5, 6\r\n\r\n", 400},
      {"a signed length", "POST /command HTTP/1.1\r\n" + host + "Content-Length: +23\r\n\r\n", 400},
      {"a hex length", "POST /command HTTP/1.1\r\n" + host + "Content-Length: 0x17\r\n\r\n", 400},
      {"a length and chunks", "POST /command HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunks not last", "POST /command HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"chunks in HTTP/1.0", "POST /command HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a coding not read", "POST /command HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"HTTP/2.0", "GET /ping HTTP/2.0\r\n" + host + "\r\n", 505},
      {"HTTP/0.9", "GET /ping HTTP/0.9\r\n" + host + "\r\n", 505},
      {"100 fields", "GET /ping HTTP/1.1\r\n" + host + manyHeaderFields(99) + "\r\n", 0},
      {"101 fields", "GET /ping HTTP/1.1\r\n" + host + manyHeaderFields(100) + "\r\n", 431},
      {"10,000 fields", "GET /ping HTTP/1.1\r\n" + host + manyHeaderFields(10000) + "\r\n", 431},
  };
}

}  // namespace testsupport
