#pragma once
// HTTP/1.1 heads as RFC 9112 writes them: a request head read by a server,
// a response head read by a client, and the query's items. Anything outside
// the grammar is refused, never repaired: a lenient reader and a strict
// peer would disagree on where a message ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Morva::Networking {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpHead {
  // Request: method, target (path and query); response: status code, reason.
  std::string method;
  std::string target;
  int status = 0;
  std::string reason;
  int minorVersion = 1;  // HTTP/1.<minorVersion>
  Headers headers;       // names in lower case, values without surrounding blanks
  // A request's body as its framing fields declare it: chunked, or
  // contentLength bytes (0 without either field).
  bool chunked = false;
  uint64_t contentLength = 0;
  // The value of a header (first of that name), or null.
  const std::string* header(const std::string& lowerName) const;
  // How many fields of that name the head holds.
  size_t headerCount(const std::string& lowerName) const;
};

// What a request head is worth, with the status a server answers it with.
enum class HeadVerdict {
  kOk = 0,
  kBadRequest = 400,
  kTooManyFields = 431,
  kNotImplemented = 501,   // a transfer coding other than chunked
  kVersionNotSupported = 505,
};

// The most header fields a head may carry.
constexpr size_t kMaxHeaderFields = 100;

// Reads a request head that ends in its empty line (nothing after it).
// Beyond the grammar, the message rules for a server: an HTTP/1.1 request
// names exactly one valid Host; Content-Length is digits, its values
// agree, and it never stands beside Transfer-Encoding, whose last coding
// must be chunked.
HeadVerdict readRequestHead(const std::string& text, HttpHead& head);
bool parseRequestHead(const std::string& text, HttpHead& head);
// A response head of HTTP/1.x with a three-digit status code.
bool parseResponseHead(const std::string& text, HttpHead& head);

// RFC 9110's token characters, of which methods and field names are made.
bool isTokenChar(unsigned char c);

// Splits "a=1&b=2" or "a=1;b=2" into decoded items (percent escapes and '+').
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& query);

// True when the text may stand in a request line or header: printable
// ASCII without spaces for paths and queries, no CR, LF or NUL for values.
bool isSafeRequestTarget(const std::string& text);
bool isSafeHeaderText(const std::string& text);

}  // namespace Morva::Networking
