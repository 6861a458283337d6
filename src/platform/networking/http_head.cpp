/*
 * Parses the heads of HTTP/1.x requests and responses strictly, and splits query strings. Both
 * head parsers reset the result, let splitHead cut the text into a start line and lower-cased
 * fields, then check the start line themselves. Requests go on to the Host rules and to
 * readFraming, which decides how the body is delimited. A failed parse may leave the head partly
 * filled, so its content counts only after success. The query and text checks at the end work on
 * their own.
 */
#include "platform/networking/http_head.h"

#include <cstring>

namespace Morva::Networking {

// Compares exactly, which works because splitHead stores names in lower case. Returns the first
// match as a pointer into `headers`, so it lasts only as long as that entry stays in place.
const std::string* HttpHead::header(const std::string& lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return &value;
  return nullptr;
}

size_t HttpHead::headerCount(const std::string& lowerName) const {
  size_t count = 0;
  // The comparison adds 0 or 1, so repeated fields are each counted.
  for (const auto& field : headers) count += field.first == lowerName;
  return count;
}

bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also finds the terminating zero of its string, so a NUL must be ruled out first.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// VCHAR and obs-text: what a field value or reason phrase is made of,
// besides its inner blanks.
bool isFieldChar(unsigned char c) { return c > 0x20 && c != 0x7f; }
bool isUnreserved(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_' ||
         c == '~';
}
bool isSubDelim(unsigned char c) { return c != 0 && std::strchr("!$&'()*+,;=", c) != nullptr; }

bool isToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

// Characters of RFC 3986 with "%" always starting an escape: from `allowed`
// plus pct-encoded.
template <class Allowed>
bool isUriText(const std::string& s, Allowed allowed) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must lie inside the text: "%2F" passes, while "%2" fails since 0 + 2 reaches
      // its size of 2.
      if (i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) ||
          !isHex(static_cast<unsigned char>(s[i + 2])))
        return false;
      // Skips the two digits; the loop's own step then passes the last of them.
      i += 2;
    } else if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

// A request target in origin, absolute, authority or asterisk form: the
// characters of a URI without a fragment.
bool isRequestTarget(const std::string& s) {
  if (s.empty()) return false;
  // A "#" is in none of the allowed sets, which keeps fragments out; "%" never reaches this test,
  // as isUriText handles it first.
  return isUriText(s, [](unsigned char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?' || c == '[' ||
           c == ']';
  });
}

// uri-host [ ":" port ], as a Host field's value may be (empty included).
bool isHostValue(const std::string& s) {
  std::string host = s;
  std::string port;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    // The closing bracket must be at index 2 or later, so "[]" is refused.
    if (close == std::string::npos || close < 2) return false;
    for (size_t i = 1; i < close; ++i) {
      const auto c = static_cast<unsigned char>(host[i]);
      // Checks only the characters of the address, not its structure. For "[::1]:8080" this covers
      // "::1", and the port becomes "8080".
      if (!isHex(c) && c != ':' && c != '.') return false;
    }
    const std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // The first colon splits host and port, so a second one lands in the port and fails the digit
    // test.
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      host.resize(colon);
    }
    if (!isUriText(host, [](unsigned char c) { return isUnreserved(c) || isSubDelim(c); })) return false;
  }
  // An empty port passes, as in "host:", and no numeric range is checked.
  for (unsigned char c : port)
    if (!isDigit(c)) return false;
  return true;
}

// "HTTP/" DIGIT "." DIGIT; false for anything else.
bool readVersion(const std::string& s, int& major, int& minor) {
  if (s.size() != 8 || s.compare(0, 5, "HTTP/") != 0 || !isDigit(static_cast<unsigned char>(s[5])) || s[6] != '.' ||
      !isDigit(static_cast<unsigned char>(s[7])))
    return false;
  major = s[5] - '0';
  minor = s[7] - '0';
  return true;
}

// The field lines after the start line up to the empty line that ends the
// text; the start line in `first`. 431 for too many fields, 400 for a line
// outside the grammar (obs-fold, a blank before the colon, a control
// character, a bare CR or LF).
HeadVerdict splitHead(const std::string& text, std::string& first, Headers& headers) {
  // No field holds a CRLF: the first empty line is the end, and the text's.
  if (text.size() < 4 || text.find("\r\n\r\n") != text.size() - 4) return HeadVerdict::kBadRequest;
  // Only cuts the start line off; its characters are checked by the two callers.
  size_t pos = text.find("\r\n");
  if (pos == std::string::npos) return HeadVerdict::kBadRequest;
  first = text.substr(0, pos);
  pos += 2;
  for (;;) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) return HeadVerdict::kBadRequest;
    if (end == pos) return end + 2 == text.size() ? HeadVerdict::kOk : HeadVerdict::kBadRequest;
    // Tested before a field is added, so exactly kMaxHeaderFields are accepted and the next one is
    // refused.
    if (headers.size() == kMaxHeaderFields) return HeadVerdict::kTooManyFields;
    const std::string line = text.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return HeadVerdict::kBadRequest;
    std::string name = line.substr(0, colon);
    // Refuses an empty name, a blank before the colon and a folded line, whose leading blank would
    // become part of the name.
    if (!isToken(name)) return HeadVerdict::kBadRequest;
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    size_t a = colon + 1, b = line.size();
    while (a < b && (line[a] == ' ' || line[a] == '\t')) ++a;
    while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t')) --b;
    // The line was cut at CRLF, so a CR or LF found here stands alone and is refused like other
    // control characters.
    for (size_t i = a; i < b; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (!isFieldChar(c) && c != ' ' && c != '\t') return HeadVerdict::kBadRequest;
    }
    // Fields keep their order and duplicates, which the Host count and the framing checks depend
    // on.
    headers.emplace_back(std::move(name), line.substr(a, b - a));
    pos = end + 2;
  }
}

// The comma-separated members of every field of that name, each without
// its blanks; empty members are dropped, as lists allow.
std::vector<std::string> listMembers(const Headers& headers, const char* lowerName) {
  std::vector<std::string> members;
  for (const auto& [name, value] : headers) {
    if (name != lowerName) continue;
    size_t pos = 0;
    // The bound includes the size so that an empty value or a trailing comma ends cleanly; the
    // empty member is then dropped.
    while (pos <= value.size()) {
      size_t end = value.find(',', pos);
      if (end == std::string::npos) end = value.size();
      size_t a = pos, b = end;
      while (a < b && (value[a] == ' ' || value[a] == '\t')) ++a;
      while (b > a && (value[b - 1] == ' ' || value[b - 1] == '\t')) --b;
      if (b > a) members.push_back(value.substr(a, b - a));
      pos = end + 1;
    }
  }
  return members;
}

// Folds only `a`, so `b` must be given in lower case.
bool sameIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The body framing of a request: Content-Length or chunked, never both.
HeadVerdict readFraming(HttpHead& head) {
  const bool hasLength = head.header("content-length") != nullptr;
  const bool hasCoding = head.header("transfer-encoding") != nullptr;
  if (hasCoding) {
    // A 1.0 peer knows no transfer codings: its framing cannot be trusted.
    if (hasLength || head.minorVersion == 0) return HeadVerdict::kBadRequest;
    const std::vector<std::string> codings = listMembers(head.headers, "transfer-encoding");
    // The field is present but names no coding, for example because it holds only commas.
    if (codings.empty()) return HeadVerdict::kBadRequest;
    for (size_t i = 0; i < codings.size(); ++i) {
      const bool chunked = sameIgnoringCase(codings[i], "chunked");
      if (!chunked && !isToken(codings[i])) return HeadVerdict::kBadRequest;
      // A well-formed coding other than chunked is reported as unsupported, not as malformed:
      // "gzip, chunked" ends here at its first member, while "chunked, gzip" fails below because
      // chunked is not last.
      if (!chunked) return HeadVerdict::kNotImplemented;
      if (i + 1 != codings.size()) return HeadVerdict::kBadRequest;  // chunked twice
    }
    head.chunked = true;
    return HeadVerdict::kOk;
  }
  if (!hasLength) return HeadVerdict::kOk;
  const std::vector<std::string> lengths = listMembers(head.headers, "content-length");
  // An empty Content-Length is an error, unlike a missing one, which leaves the length at its
  // default.
  if (lengths.empty()) return HeadVerdict::kBadRequest;
  for (const std::string& length : lengths) {
    // 18 digits stay below 2^63 whatever they are.
    if (length.size() > 18) return HeadVerdict::kBadRequest;
    uint64_t value = 0;
    for (unsigned char c : length) {
      if (!isDigit(c)) return HeadVerdict::kBadRequest;
      value = value * 10 + uint64_t(c - '0');
    }
    // Repeated lengths must agree in value: "42, 42" gives 42, "42, 43" is refused. The address
    // comparison exempts the first member, which has nothing before it to match.
    if (&length != &lengths.front() && value != head.contentLength) return HeadVerdict::kBadRequest;
    head.contentLength = value;
  }
  return HeadVerdict::kOk;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form text: "+" becomes a blank and "%41" becomes "A". A broken escape is no error and
// stays as written, so "a%2" comes back unchanged.
std::string decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

HeadVerdict readRequestHead(const std::string& text, HttpHead& head) {
  head = HttpHead();
  std::string first;
  const HeadVerdict split = splitHead(text, first, head.headers);
  if (split != HeadVerdict::kOk) return split;
  const size_t a = first.find(' ');
  // Without a first blank, b also becomes npos, so the next test covers both cases.
  const size_t b = a == std::string::npos ? a : first.find(' ', a + 1);
  // Exactly two blanks may stand in the line; a third would leave the borders of the target open
  // to doubt.
  if (b == std::string::npos || first.find(' ', b + 1) != std::string::npos) return HeadVerdict::kBadRequest;
  head.method = first.substr(0, a);
  head.target = first.substr(a + 1, b - a - 1);
  int major = 0, minor = 0;
  if (!isToken(head.method) || !isRequestTarget(head.target) || !readVersion(first.substr(b + 1), major, minor))
    return HeadVerdict::kBadRequest;
  // Comes after the shape check, so "HTTP/2.0" gets its own verdict while a malformed version is a
  // bad request.
  if (major != 1) return HeadVerdict::kVersionNotSupported;
  head.minorVersion = minor;
  const size_t hosts = head.headerCount("host");
  // A second Host is refused even if it equals the first, since hosts are counted and not
  // compared.
  if (hosts > 1 || (hosts == 1 && !isHostValue(*head.header("host")))) return HeadVerdict::kBadRequest;
  // HTTP/1.0 requests may come without a Host; from minor version 1 on it is required.
  if (hosts == 0 && minor >= 1) return HeadVerdict::kBadRequest;
  return readFraming(head);
}

bool parseRequestHead(const std::string& text, HttpHead& head) {
  return readRequestHead(text, head) == HeadVerdict::kOk;
}

bool parseResponseHead(const std::string& text, HttpHead& head) {
  head = HttpHead();
  std::string first;
  if (splitHead(text, first, head.headers) != HeadVerdict::kOk) return false;
  int major = 0, minor = 0;
  // 13 is the length of "HTTP/1.1 200 ", so the blank after the status is required even when no
  // reason follows. Checking it first keeps the fixed indexes below in range.
  if (first.size() < 13 || !readVersion(first.substr(0, 8), major, minor) || major != 1 || first[8] != ' ' ||
      first[12] != ' ')
    return false;
  for (int i = 9; i < 12; ++i)
    if (!isDigit(static_cast<unsigned char>(first[size_t(i)]))) return false;
  for (size_t i = 13; i < first.size(); ++i) {
    const auto c = static_cast<unsigned char>(first[i]);
    if (!isFieldChar(c) && c != ' ' && c != '\t') return false;
  }
  head.minorVersion = minor;
  // Puts the three digits together, 4, 0 and 4 giving 404. Any three digits are accepted, without
  // a check of the status class.
  head.status = (first[9] - '0') * 100 + (first[10] - '0') * 10 + (first[11] - '0');
  head.reason = first.substr(13);
  return true;
}

// Splits at the separators before decoding, so an escaped "&" or "=" stays inside its name or
// value. "a=1&b;c=%41" gives (a, 1), (b, empty) and (c, A); order and duplicates are kept.
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> items;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find_first_of("&;", pos);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(pos, end - pos);
    if (!item.empty()) {
      // Only the first "=" separates, so "a=b=c" has the value "b=c".
      const size_t eq = item.find('=');
      if (eq == std::string::npos)
        items.emplace_back(decode(item), std::string());
      else
        items.emplace_back(decode(item.substr(0, eq)), decode(item.substr(eq + 1)));
    }
    pos = end + 1;
  }
  return items;
}

// Accepts visible ASCII only, 0x21 to 0x7e. It does not check URI grammar, and an empty text
// passes.
bool isSafeRequestTarget(const std::string& text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

// A CR or LF would end the field line early and let the rest be read as further lines. Other
// control characters pass here, though splitHead would refuse most of them.
bool isSafeHeaderText(const std::string& text) {
  for (unsigned char c : text)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

}  // namespace Morva::Networking
