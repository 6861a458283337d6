// libFuzzer target: the networking layer's HTTP head reader, which the
// live-link version 2 server and the command server read every request
// with. The first byte chooses a request head (even) or a response head
// (odd); the rest is the head. The oracle is RFC 9112's grammar written out
// here on its own: the reader takes exactly the heads the grammar takes,
// refuses the others with the status a server owes them, reads the same
// parts, and a head written back from what it read reads the same again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/networking/http_head.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;
using namespace Morva::Networking;

// An independent model of the grammar judges the head first, then the reader's verdict and parts
// are compared with it. Requests and responses share the splitting into start line and fields; the
// request side goes on to the Host field and the body framing, while the response side stops at
// the status line. A model result holds a status and a head, and the head is compared only when
// the status is 0. An accepted head is then serialised and read again, which must give the same
// parts.
const std::string kAlpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kDigit = "0123456789";
const std::string kHex = kDigit + "abcdefABCDEF";
const std::string kTchar = "!#$%&'*+-.^_`|~" + kDigit + kAlpha;
const std::string kUnreserved = kAlpha + kDigit + "-._~";
const std::string kSubDelims = "!$&'()*+,;=";

bool in(const std::string& set, char c) { return c != '\0' && set.find(c) != std::string::npos; }
// An empty string passes, so callers that need at least one character test for that themselves; an
// empty port after a colon relies on it.
bool allIn(const std::string& set, const std::string& s) {
  for (char c : s)
    if (!in(set, c)) return false;
  return true;
}
// field-vchar, SP and HTAB: VCHAR is 0x21 to 0x7E, obs-text 0x80 to 0xFF.
bool valueChar(char c) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and fail the range
  // tests.
  const auto u = static_cast<unsigned char>(c);
  return u == ' ' || u == '\t' || (u >= 0x21 && u <= 0x7e) || u >= 0x80;
}
std::string lower(std::string s) {
  // Only ASCII letters change, whatever the locale, so other bytes in a name or coding stay as
  // they are.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}
std::string stripOws(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}
// %XX escapes and the characters of `set`.
bool uriText(const std::string& set, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must exist before they are read: "%4" at the end has i + 2 equal to the size
      // and is refused, while "%4F" passes and the loop skips its digits.
      if (i + 2 >= s.size() || !in(kHex, s[i + 1]) || !in(kHex, s[i + 2])) return false;
      i += 2;
    } else if (!in(set, s[i])) {
      return false;
    }
  }
  return true;
}
// HTTP-version = "HTTP/" DIGIT "." DIGIT
bool version(const std::string& s, int& major, int& minor) {
  // The length test comes first, so the fixed indexes below it are in range. It also refuses
  // "HTTP/1.10" and "HTTP/2".
  if (s.size() != 8 || s.substr(0, 5) != "HTTP/" || !in(kDigit, s[5]) || s[6] != '.' || !in(kDigit, s[7]))
    return false;
  major = s[5] - '0';
  minor = s[7] - '0';
  return true;
}

struct Expected {
  int status = 0;  // 0 taken, else the status owed
  HttpHead head;
};

// start-line CRLF *( field-line CRLF ) CRLF, nothing after; at most 100
// field lines. 0 when taken, the start line in `start`.
int fieldSection(const std::string& text, std::string& start, Headers& fields) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    const size_t crlf = text.find("\r\n", pos);
    if (crlf == std::string::npos) return 400;
    lines.push_back(text.substr(pos, crlf - pos));
    pos = crlf + 2;
    // The blank line ends the section, but an empty start line does not: it is kept and left for
    // the caller to refuse.
    if (lines.size() > 1 && lines.back().empty()) break;
  }
  if (pos != text.size()) return 400;
  start = lines.front();
  // The last entry is the blank terminator, so the loop stops before it.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    // The count is tested before the line's syntax, so one field too many gives 431 even when that
    // line is malformed, whereas a malformed line before it gives 400.
    if (fields.size() == kMaxHeaderFields) return 431;
    const std::string& line = lines[i];
    const size_t colon = line.find(':');
    // A blank before the colon or at the start of a folded line is not a token character, so both
    // are refused here.
    if (colon == std::string::npos || colon == 0 || !allIn(kTchar, line.substr(0, colon))) return 400;
    const std::string value = stripOws(line.substr(colon + 1));
    for (char c : value)
      if (!valueChar(c)) return 400;
    fields.emplace_back(lower(line.substr(0, colon)), value);
  }
  return 0;
}

// Joins the comma-separated items of all fields with this name, in order, dropping empty ones:
// "7,, 8" gives "7" and "8". The name must be in lower case, as fieldSection stores it.
std::vector<std::string> members(const Headers& fields, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& field : fields) {
    if (field.first != name) continue;
    std::string item;
    // The index runs one past the end so that the last item is stored without a trailing comma.
    for (size_t i = 0; i <= field.second.size(); ++i) {
      if (i == field.second.size() || field.second[i] == ',') {
        if (!stripOws(item).empty()) out.push_back(stripOws(item));
        item.clear();
      } else {
        item += field.second[i];
      }
    }
  }
  return out;
}

// uri-host [ ":" port ] with uri-host an IP literal or a reg-name.
bool hostValue(const std::string& value) {
  std::string rest = value;
  // For "[::1]:80" the bracket closes at index 4, "::1" is checked and ":80" is left for the port
  // test. "[]" is refused, yet an empty value passes.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close == 1 || !allIn(kHex + ":.", rest.substr(1, close - 1))) return false;
    rest = rest.substr(close + 1);
  } else {
    const size_t colon = rest.find(':');
    if (!uriText(kUnreserved + kSubDelims, rest.substr(0, colon))) return false;
    rest = colon == std::string::npos ? std::string() : rest.substr(colon);
  }
  return rest.empty() || (rest[0] == ':' && allIn(kDigit, rest.substr(1)));
}

Expected expectRequest(const std::string& text) {
  Expected e;
  std::string start;
  if ((e.status = fieldSection(text, start, e.head.headers)) != 0) return e;
  // From here 400 is the standing answer: an early return refuses with it unless a more specific
  // status was set, and only the end of the function clears it.
  e.status = 400;
  std::vector<std::string> parts;
  size_t from = 0;
  // Splitting at every single space makes a doubled space yield an empty part, so "GET  /
  // HTTP/1.1" has four parts and is refused.
  for (size_t i = 0; i <= start.size(); ++i) {
    if (i == start.size() || start[i] == ' ') {
      parts.push_back(start.substr(from, i - from));
      from = i + 1;
    }
  }
  int major = 0, minor = 0;
  if (parts.size() != 3 || parts[0].empty() || !allIn(kTchar, parts[0]) || parts[1].empty() ||
      !uriText(kUnreserved + kSubDelims + ":@/?[]", parts[1]) || !version(parts[2], major, minor))
    return e;
  // This follows the syntax check, so 505 is owed only for a well-formed line such as one ending
  // in "HTTP/2.0".
  if (major != 1) {
    e.status = 505;
    return e;
  }
  e.head.method = parts[0];
  e.head.target = parts[1];
  e.head.minorVersion = minor;
  int hosts = 0;
  for (const auto& field : e.head.headers) {
    if (field.first != "host") continue;
    ++hosts;
    if (!hostValue(field.second)) return e;
  }
  // A later 1.x is read as 1.1, the highest minor version known.
  if (hosts > 1 || (hosts == 0 && minor >= 1)) return e;
  bool hasLength = false, hasCoding = false;
  for (const auto& field : e.head.headers) {
    hasLength = hasLength || field.first == "content-length";
    hasCoding = hasCoding || field.first == "transfer-encoding";
  }
  if (hasCoding) {
    // Two framings at once, or a transfer coding in a 1.0 request, leave the body's length
    // ambiguous and are refused before the codings are looked at.
    if (hasLength || minor == 0) return e;
    const std::vector<std::string> codings = members(e.head.headers, "transfer-encoding");
    if (codings.empty()) return e;
    // Only a single "chunked" is taken. "gzip, chunked" stops at its first item with 501,
    // "chunked, gzip" gives 400 because chunked is not last, and an item that is no token gives
    // 400.
    for (size_t i = 0; i < codings.size(); ++i) {
      if (lower(codings[i]) != "chunked") {
        e.status = allIn(kTchar, codings[i]) ? 501 : 400;
        return e;
      }
      if (i + 1 < codings.size()) return e;
    }
    e.head.chunked = true;
  } else if (hasLength) {
    const std::vector<std::string> lengths = members(e.head.headers, "content-length");
    if (lengths.empty()) return e;
    // 1*DIGIT each, all of one value ("7, 007" names one length).
    for (size_t i = 0; i < lengths.size(); ++i) {
      // Eighteen digits always fit in 64 bits, so std::stoull cannot overflow. Longer items are
      // refused even if they are only padded with zeros.
      if (lengths[i].size() > 18 || !allIn(kDigit, lengths[i])) return e;
      if (i > 0 && std::stoull(lengths[i]) != std::stoull(lengths.front())) return e;
    }
    e.head.contentLength = std::stoull(lengths.front());
  }
  e.status = 0;
  return e;
}

Expected expectResponse(const std::string& text) {
  Expected e;
  std::string start;
  // The response reader answers only yes or no, so 431 is folded into 400 here.
  if (fieldSection(text, start, e.head.headers) != 0) {
    e.status = 400;
    return e;
  }
  int major = 0, minor = 0;
  e.status = 400;
  // The shortest line is 13 characters, as in "HTTP/1.1 200 " with an empty reason; the space
  // after the code is still required.
  if (start.size() < 13 || !version(start.substr(0, 8), major, minor) || major != 1 || start[8] != ' ' ||
      !allIn(kDigit, start.substr(9, 3)) || start[12] != ' ')
    return e;
  for (size_t i = 13; i < start.size(); ++i)
    if (!valueChar(start[i])) return e;
  // The framing members keep their defaults, so expectSame also demands that the response reader
  // leaves them at those values.
  e.head.minorVersion = minor;
  e.head.status = std::stoi(start.substr(9, 3));
  e.head.reason = start.substr(13);
  e.status = 0;
  return e;
}

void expectSame(const HttpHead& got, const HttpHead& want) {
  expect(got.method == want.method && got.target == want.target, "the request line's parts");
  expect(got.status == want.status && got.reason == want.reason, "the status line's parts");
  expect(got.minorVersion == want.minorVersion, "the version");
  expect(got.headers == want.headers, "the fields, names in lower case and values without blanks around them");
  expect(got.chunked == want.chunked && got.contentLength == want.contentLength, "the body's framing");
}

std::string written(const HttpHead& head, bool request) {
  // Adding 1000 and dropping the first digit keeps the status at three digits: 7 becomes "1007"
  // and then "007".
  std::string text = request ? head.method + " " + head.target + " HTTP/1." + std::to_string(head.minorVersion)
                             : "HTTP/1." + std::to_string(head.minorVersion) + " " +
                                   std::to_string(1000 + head.status).substr(1) + " " + head.reason;
  text += "\r\n";
  for (const auto& [name, value] : head.headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool request = (data[0] & 1) == 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  HttpHead head;
  if (request) {
    const Expected want = expectRequest(text);
    const HeadVerdict verdict = readRequestHead(text, head);
    // The verdict's number is compared directly with the status owed, so a refusal for the wrong
    // reason fails as well.
    expect(int(verdict) == want.status, "the grammar's verdict and status");
    if (verdict != HeadVerdict::kOk) return 0;
    expectSame(head, want.head);
    HttpHead again;
    expect(readRequestHead(written(head, true), again) == HeadVerdict::kOk, "a head written back reads");
    expectSame(again, head);
  } else {
    const Expected want = expectResponse(text);
    const bool ok = parseResponseHead(text, head);
    expect(ok == (want.status == 0), "the grammar's verdict");
    if (!ok) return 0;
    expectSame(head, want.head);
    HttpHead again;
    expect(parseResponseHead(written(head, false), again), "a head written back reads");
    expectSame(again, head);
  }
  return 0;
}
