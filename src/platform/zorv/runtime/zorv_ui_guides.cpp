/*
 * Reads the guide text of a parameter into a list of file kinds and a file mode, and answers
 * queries from them. parse clears the earlier result, lets read walk the text item by item, and
 * clears again on failure, because read stores kinds as it goes and may stop halfway. The queries
 * reflect the last parse only.
 */
#include "platform/zorv/runtime/zorv_ui_guides.h"

#include <cstring>
#include <new>
#include <string_view>

namespace ZUtils {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

class DefaultZorvUIGuides final : public ZorvUIGuides {
 public:
  int parse(const char* text) override {
    m_kinds.clear();
    m_mode = 0;
    if (!read(text ? std::string_view(text) : std::string_view())) {
      m_kinds.clear();
      m_mode = 0;
      return 0;
    }
    return 1;
  }
  int getFileListCount() override { return int(m_kinds.size()); }
  // The pointer is into m_kinds and lasts only until the next parse or the deletion of the guides.
  const char* getFileKind(int index) override {
    return index >= 0 && size_t(index) < m_kinds.size() ? m_kinds[size_t(index)].c_str() : nullptr;
  }
  // The mode counts only beside at least one kind: `file_mode(1)` alone parses, yet answers 0
  // here.
  int getFileMode() override { return m_kinds.empty() ? 0 : m_mode; }

 private:
  bool read(std::string_view s) {
    size_t i = 0;
    auto skip = [&] {
      while (i < s.size() && isSpace(s[i])) ++i;
    };
    bool haveKinds = false, haveMode = false;
    for (;;) {
      skip();
      if (i == s.size()) return true;
      const size_t keyStart = i;
      while (i < s.size() && isKeyChar(s[i])) ++i;
      if (i == keyStart) return false;
      const std::string_view key = s.substr(keyStart, i - keyStart);
      skip();
      if (i >= s.size() || s[i] != '(') return false;
      ++i;
      std::vector<std::string_view> args;
      size_t argStart = i;
      for (;;) {
        if (i >= s.size()) return false;
        const char c = s[i];
        if (c == '(') return false;
        if (c == ',' || c == ')') {
          const std::string_view arg = trim(s.substr(argStart, i - argStart));
          // An empty argument passes only as the whole of `()`. Both `(png,)` and `(,png)` fail,
          // the first because args already holds png when the closing bracket comes.
          if (arg.empty() && !(c == ')' && args.empty())) return false;
          if (!arg.empty()) args.push_back(arg);
          ++i;
          if (c == ')') break;
          argStart = i;
          continue;
        }
        ++i;
      }
      // Unknown keys get this far too, so their brackets and commas must be well formed, but they
      // may repeat. The two known keys may each appear once.
      if (key == "file_kinds") {
        if (haveKinds) return false;
        haveKinds = true;
        for (std::string_view arg : args) m_kinds.emplace_back(arg);
      } else if (key == "file_mode") {
        if (haveMode || args.size() != 1) return false;
        haveMode = true;
        // The text is compared, not converted, so `01` is refused.
        if (args[0] == "0") {
          m_mode = 0;
        } else if (args[0] == "1") {
          m_mode = 1;
        } else {
          return false;
        }
      }
      // An item must be followed by white space or the end.
      if (i < s.size() && !isSpace(s[i])) return false;
    }
  }

  std::vector<std::string> m_kinds;
  int m_mode = 0;
};

}  // namespace

// Answers null when memory runs out, instead of throwing.
ZorvUIGuides* newDefaultZorvUIGuides() { return new (std::nothrow) DefaultZorvUIGuides(); }

void deleteDefaultZorvUIGuides(ZorvUIGuides* guides) { delete guides; }

}  // namespace ZUtils
