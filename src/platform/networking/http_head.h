#pragma once
// The HTTP/1.1 heads of the pump's opening exchange: a request head read
// by the server, a response head read by the client, and the query's items.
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
  Headers headers;  // names in lower case
  // The value of a header (first of that name), or null.
  const std::string* header(const std::string& lowerName) const;
};

// Parses a head that ends in an empty line; false when it is no HTTP/1.x
// request (or response) head.
bool parseRequestHead(const std::string& text, HttpHead& head);
bool parseResponseHead(const std::string& text, HttpHead& head);

// Splits "a=1&b=2" or "a=1;b=2" into decoded items (percent escapes and '+').
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& query);

// True when the text may stand in a request line or header: printable
// ASCII without spaces for paths and queries, no CR, LF or NUL for values.
bool isSafeRequestTarget(const std::string& text);
bool isSafeHeaderText(const std::string& text);

}  // namespace Morva::Networking
