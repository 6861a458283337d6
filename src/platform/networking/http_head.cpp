#include "platform/networking/http_head.h"

#include <cctype>
#include <cstdlib>

namespace Morva::Networking {

const std::string* HttpHead::header(const std::string& lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return &value;
  return nullptr;
}

namespace {

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Splits the head into its first line and header fields.
bool splitHead(const std::string& text, std::string& first, Headers& headers) {
  size_t pos = text.find("\r\n");
  if (pos == std::string::npos) return false;
  first = text.substr(0, pos);
  for (unsigned char c : first)
    if (c < 0x20 || c == 0x7f) return false;
  pos += 2;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) return false;
    if (end == pos) return true;
    const std::string line = text.substr(pos, end - pos);
    // Bare line feeds and other control characters would reach logs.
    for (unsigned char c : line)
      if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string name = line.substr(0, colon);
    for (char& c : name) {
      if (c == ' ' || c == '\t') return false;
      c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    headers.emplace_back(name, trim(line.substr(colon + 1)));
    pos = end + 2;
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

bool parseRequestHead(const std::string& text, HttpHead& head) {
  std::string first;
  if (!splitHead(text, first, head.headers)) return false;
  const size_t a = first.find(' ');
  const size_t b = a == std::string::npos ? a : first.find(' ', a + 1);
  if (b == std::string::npos || first.find(' ', b + 1) != std::string::npos) return false;
  head.method = first.substr(0, a);
  head.target = first.substr(a + 1, b - a - 1);
  const std::string version = first.substr(b + 1);
  return !head.method.empty() && !head.target.empty() && version.rfind("HTTP/1.", 0) == 0;
}

bool parseResponseHead(const std::string& text, HttpHead& head) {
  std::string first;
  if (!splitHead(text, first, head.headers)) return false;
  if (first.rfind("HTTP/1.", 0) != 0 || first.size() < 12 || first[8] != ' ') return false;
  for (int i = 9; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(first[i]))) return false;
  head.status = std::atoi(first.substr(9, 3).c_str());
  head.reason = first.size() > 13 ? first.substr(13) : std::string();
  return true;
}

std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> items;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find_first_of("&;", pos);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(pos, end - pos);
    if (!item.empty()) {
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

bool isSafeRequestTarget(const std::string& text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

bool isSafeHeaderText(const std::string& text) {
  for (unsigned char c : text)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

}  // namespace Morva::Networking
