/*
 * Reads the text form of a scene and builds its plug-ins and their parameters in a ZorvScene. Both
 * entry points set up one Reader, a recursive-descent parser whose methods share one cursor and
 * line counter: files hold blocks and includes, blocks hold parameters, parameters hold values. A
 * value is fitted to its parameter's type code before it is stored, while references are only
 * noted and are bound by resolve() after the last file. The first error is thrown as a Fault, and
 * finish() then removes the plug-ins this parse added; lesser problems become warnings and the
 * parse goes on.
 */
#include "platform/zorv/runtime/zvscene_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/zorv/runtime/zorv_log.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_runtime_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "platform/zorv/runtime/zvscene_text.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/progress_callback.h"

namespace zorv {
namespace {

using ZUtils::ZorvSceneParser;

// The first fault of a parse; thrown to unwind the recursion.
struct Fault {
  std::string file;
  int line;
  std::string message;
};


// Words for error messages. The numbers are the kinds that value() stores in Value::kind, so a new
// kind there needs a case here too, or messages call it just "value".
const char* kindName(int kind) {
  switch (kind) {
    case 0: return "int";
    case 1: return "float";
    case 2: return "double";
    case 3: return "bool";
    case 4: return "vector";
    case 5: return "color";
    case 6: return "acolor";
    case 7: return "matrix";
    case 8: return "transform";
    case 9: return "string";
    case 10: return "ref";
    case 12: return "list";
    default: return "value";
  }
}

bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
// What may follow a number.
bool isDelimiter(char c) {
  // Anything else right after a number is an error, so "1.5f", "1,2" and the bool "10" are refused
  // instead of being split into two tokens. '#' and '/' are here so that a comment may touch the
  // number.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ']' || c == ')' || c == ';' || c == ':' ||
         c == '#' || c == '/';
}

// A growing buffer that becomes an exact-size PtrArray.
template <class T>
PtrArray<T> exactArray(std::vector<T>& items) {
  // Arrays count in int32_t, so the caller must keep the size within that range.
  PtrArray<T> a(int32_t(items.size()));
  // Trivially copyable elements are copied in one go and the source vector keeps its contents and
  // capacity, which lets the scratch vectors be reused. Other elements are moved out, leaving the
  // vector with emptied items.
  if constexpr (std::is_trivially_copyable_v<T>) {
    // An empty vector may return a null data(), which must not be passed to memcpy even for zero
    // bytes.
    if (!items.empty()) std::memcpy(static_cast<void*>(a.data()), items.data(), sizeof(T) * items.size());
  } else {
    for (size_t i = 0; i < items.size(); ++i) a[int32_t(i)] = std::move(items[i]);
  }
  return a;
}

// The exact conversions: an integer for a float (when the float holds it) or
// a double, a colour for an acolor with alpha 1.
bool intFitsFloat(int32_t i) { return double(float(i)) == double(i); }

// The parser and all its state for one parse, included files too. A method that reads a token
// skips blanks and comments first and leaves p just after what it took, so the methods can be
// chained without further care. A Reader is used for one parse and then dropped: after a Fault its
// stack and cursor are not restored.
struct Reader {
  ZUtils::ZorvScene& scene;
  PluginManager* manager;
  ZUtils::ProgressCallback* progress;
  ZorvSceneParser& state;
  bool allowIncludes = true;

  // The file being read.
  std::string file;
  // Empty, or ends in '/', so an include path can be appended directly.
  std::string folder;
  const char* p = nullptr;
  // Start of the part of this file not yet counted in bytesDone. It is the start of the file only
  // until the first include, after which it moves forward.
  const char* begin = nullptr;
  const char* end = nullptr;
  int line = 1;

  // Holds only the chain of files now open, not all files seen, so it catches a file that includes
  // itself but not one included twice in a row.
  std::vector<std::string> stack;  // canonical paths of the files being read
  // Names of all blocks met, in every file, including blocks that were skipped. byName has only
  // those for which a plug-in was made; the difference lets a reference to a skipped block end as
  // a warning and null.
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, ZUtils::ZorvPlugin*> byName;
  // A reference waiting for its plug-in. The pointer leads into a value already held by a
  // parameter, so that value must not be moved, converted or replaced before resolve() has run.
  struct Pending {
    Ref* ref;
    // Index into fileNames, kept instead of a string so that each reference stays small.
    size_t file;
    int line;
  };
  std::vector<Pending> pending;
  std::vector<std::string> fileNames;  // of pending references
  // Grows as included files are opened, so the total reported to the progress callback can rise
  // during the parse.
  uint64_t bytesTotal = 0;
  uint64_t bytesDone = 0;

  // Scratch of the number lists, kept between lists.
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<int32_t> ints;

  Reader(ZUtils::ZorvScene& s, ZUtils::ProgressCallback* pr, ZorvSceneParser& st)
      : scene(s), manager(s.getPluginManager()), progress(pr), state(st) {}

  [[noreturn]] void fail(const std::string& message) { throw Fault{file, line, message}; }
  [[noreturn]] void failAt(int atLine, const std::string& message) { throw Fault{file, atLine, message}; }

  void warn(int atLine, const std::string& message) {
    if (progress)
      progress->log(ZUtils::kLogLevelWarning, "%s:%d: %s", file.c_str(), atLine, message.c_str());
    else
      zorv::log(ZUtils::kLogLevelWarning, "%s:%d: %s", file.c_str(), atLine, message.c_str());
    state.addWarning({file, atLine, message});
  }

  // Passes on bytes read against bytes known so far, both capped at INT_MAX because the callback
  // takes int. It is also where an abort is noticed: the request becomes a Fault, so an aborted
  // parse is undone like a failed one. Long stretches of work must therefore call it now and then.
  void reportProgress() {
    if (!progress) return;
    progress->setTotal(int(std::min<uint64_t>(bytesTotal, INT_MAX)));
    progress->setProgress(int(std::min<uint64_t>(bytesDone + uint64_t(p - begin), INT_MAX)));
    if (progress->getAbort()) fail("the parse was aborted");
  }

  // ---- tokens ----------------------------------------------------------

  void skip() {
    while (p < end) {
      const char c = *p;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p;
      } else if (c == '\n') {
        ++line;
        ++p;
      } else if (c == '#' || (c == '/' && p + 1 < end && p[1] == '/')) {
        // Stops at the newline rather than after it, so the branch above counts the line.
        const void* nl = std::memchr(p, '\n', size_t(end - p));
        p = nl ? static_cast<const char*>(nl) : end;
      } else {
        break;
      }
    }
  }

  bool atEnd() {
    skip();
    return p >= end;
  }

  // The result points into the file's buffer. It stays valid across includes, since the buffer of
  // the including file lives in its readFile() frame until that file is done.
  std::string_view ident() {
    skip();
    if (p >= end || !isIdentStart(*p)) fail(p >= end ? "unexpected end of file" : "expected a name");
    const char* s = p;
    while (p < end && isIdentChar(*p)) ++p;
    return std::string_view(s, size_t(p - s));
  }

  bool peek(char c) {
    skip();
    return p < end && *p == c;
  }

  void expect(char c) {
    skip();
    if (p >= end) fail(std::string("expected '") + c + "' before the end of the file");
    if (*p != c) fail(std::string("expected '") + c + "'");
    ++p;
  }

  // Reads a quoted string and decodes its escapes. A raw line break ends in an error, so a missing
  // quote is reported on its own line; a break inside the text must be written as \n or \r. Zero
  // bytes are refused in both raw and escaped form because callers pass the result on through
  // c_str(), which would cut it there.
  std::string string() {
    skip();
    if (p >= end || *p != '"') fail("expected a string");
    ++p;
    std::string out;
    for (;;) {
      if (p >= end || *p == '\n' || *p == '\r') fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        break;
      }
      if (c == '\\') {
        if (p + 1 >= end) fail("unterminated string");
        const char e = p[1];
        // Steps over the backslash and the escape letter together; the \x case then finds its two
        // digits at p[0] and p[1].
        p += 2;
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'x': {
            auto hex = [](char h) -> int {
              if (h >= '0' && h <= '9') return h - '0';
              if (h >= 'a' && h <= 'f') return h - 'a' + 10;
              if (h >= 'A' && h <= 'F') return h - 'A' + 10;
              return -1;
            };
            const int hi = p < end ? hex(p[0]) : -1;
            const int lo = p + 1 < end ? hex(p[1]) : -1;
            if (hi < 0 || lo < 0) fail("malformed \\x escape in a string");
            if (hi == 0 && lo == 0) fail("a string may not hold a zero byte");
            // Exactly two digits are taken: \xE9 gives 14 * 16 + 9 = 233. The byte is not checked
            // as UTF-8, so this is the way to write text in another encoding.
            out.push_back(char(hi * 16 + lo));
            p += 2;
            break;
          }
          default:
            fail("unknown escape in a string");
        }
        continue;
      }
      if (c < 0x80) {
        if (c == 0) fail("a string may not hold a zero byte");
        out.push_back(char(c));
        ++p;
        continue;
      }
      // Takes one whole multi-byte character at a time; a length of 0 is treated as an invalid
      // sequence.
      const int n = utf8Length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (n == 0) fail("a string holds bytes that are not UTF-8 (write them as \\xHH)");
      out.append(p, size_t(n));
      p += n;
    }
    return out;
  }

  // ---- numbers ---------------------------------------------------------

  void afterNumber(const char* q) {
    // Moves the cursor only once the character after the number is accepted, so the error is
    // raised with p still at the number.
    if (q < end && !isDelimiter(*q)) fail("malformed number");
    p = q;
  }

  // inf, -inf, nan, nan(0xHEX) of a float (bits 32) or double (bits 64).
  template <class T, class U>
  bool special(T& out) {
    // Called with p < end and works on a copy of p, so returning false leaves the cursor alone.
    // "-nan" matches neither form and is reported by the caller as malformed; a negative nan has
    // to be written by its bits.
    const char* q = p;
    bool negative = false;
    if (*q == '-') {
      negative = true;
      ++q;
    }
    if (end - q >= 3 && std::memcmp(q, "inf", 3) == 0) {
      out = negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
      afterNumber(q + 3);
      return true;
    }
    if (end - q >= 3 && std::memcmp(q, "nan", 3) == 0 && !negative) {
      q += 3;
      if (q < end && *q == '(') {
        // Four characters are the least that can follow: "(0x" and one digit. The prefix is
        // checked by hand because from_chars does not accept it.
        if (end - q < 4 || q[1] != '0' || q[2] != 'x') fail("malformed nan payload");
        q += 3;
        U bits = 0;
        const auto r = std::from_chars(q, end, bits, 16);
        // At most two digits per byte are allowed, 8 for a float and 16 for a double, so leading
        // zeros cannot make the payload longer than the type.
        if (r.ec != std::errc() || r.ptr == q || r.ptr - q > int(2 * sizeof(U)) || r.ptr >= end || *r.ptr != ')')
          fail("malformed nan payload");
        std::memcpy(&out, &bits, sizeof out);
        // Bits that form an ordinary number or an infinity are refused: for a float, 0x7fc00001 is
        // a nan, but 0x7f800000 is infinity and fails.
        if (!std::isnan(out)) fail("a nan payload must be a nan's bit pattern");
        afterNumber(r.ptr + 1);
        return true;
      }
      out = std::numeric_limits<T>::quiet_NaN();
      afterNumber(q);
      return true;
    }
    return false;
  }

  template <class T, class U>
  T number() {
    skip();
    return numberHere<T, U>();
  }

  // The number at p (whitespace already skipped).
  template <class T, class U>
  T numberHere() {
    if (p >= end) fail("expected a number before the end of the file");
    T v;
    const char c = *p;
    // Words starting with i or n go to special(), so from_chars never applies its own, looser
    // rules for "infinity" and nan spellings.
    if (c == 'i' || c == 'n' || (c == '-' && p + 1 < end && (p[1] == 'i' || p[1] == 'n'))) {
      if (special<T, U>(v)) return v;
      fail("malformed number");
    }
    // from_chars is bounded by end and ignores the locale. Both matter: the buffer has no closing
    // zero, and a decimal comma must not change what a file means. It takes no leading '+', so
    // "+1.5" is malformed, unlike the integer "+1".
    const auto r = std::from_chars(p, end, v);
    if (r.ec == std::errc::result_out_of_range) fail("number out of range");
    if (r.ec != std::errc()) fail("malformed number");
    afterNumber(r.ptr);
    return v;
  }
  float f32() { return number<float, uint32_t>(); }
  double f64() { return number<double, uint64_t>(); }

  int32_t i32() {
    skip();
    return i32Here();
  }

  int32_t i32Here() {
    if (p >= end) fail("expected an integer before the end of the file");
    const char* q = p;
    // from_chars does not take a '+', so it is stepped over here. The check below then refuses
    // "+-5", which would otherwise read as -5; it looks at *q only when the conversion worked, so
    // q cannot be at the end.
    if (*q == '+') ++q;
    int32_t v;
    const auto r = std::from_chars(q, end, v);
    if (r.ec == std::errc::result_out_of_range) fail("integer out of range");
    if (r.ec != std::errc() || (q != p && *q == '-')) fail("malformed integer");
    afterNumber(r.ptr);
    return v;
  }

  int32_t boolean() {
    skip();
    if (p < end && (*p == '0' || *p == '1')) {
      const int32_t v = *p - '0';
      afterNumber(p + 1);
      return v;
    }
    fail("a bool is 0 or 1");
  }

  // ---- values ----------------------------------------------------------

  // Reads "[ n* ]" of one width into the scratch vector.
  // An upper bound of the elements of the list that starts at p: each
  // takes at least two bytes up to the next ']' (or the end of the file), so
  // the scratch never grows while the list is read. (Sized by the text, not
  // by a number read from it.)
  size_t listBound() const {
    const void* close = std::memchr(p, ']', size_t(end - p));
    const size_t bytes = size_t((close ? static_cast<const char*>(close) : end) - p);
    // For "1 2 3]" the five bytes before ']' give 5 / 2 + 1 = 3. The extra one stands for the last
    // number, which needs no blank after it.
    return bytes / 2 + 1;
  }

  template <class T>
  void numberList(std::vector<T>& out) {
    expect('[');
    out.clear();
    out.reserve(listBound());
    size_t sinceProgress = 0;
    for (;;) {
      skip();
      if (p >= end) fail("expected ']' before the end of the file");
      if (*p == ']') {
        ++p;
        return;
      }
      // Checks the first character so that a stray word or quote gets an error about the list, not
      // about a malformed number. '+' is let through for integers; for float and double lists it
      // still fails in numberHere().
      if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == 'i' || *p == 'n'))
        fail("expected a number or ']'");
      // Keeps the element count far inside int32_t, the type PtrArray counts in.
      if (out.size() >= size_t(INT32_MAX / 16)) fail("a list too long for the runtime");
      if constexpr (std::is_same_v<T, float>) {
        out.push_back(numberHere<float, uint32_t>());
      } else if constexpr (std::is_same_v<T, double>) {
        out.push_back(numberHere<double, uint64_t>());
      } else {
        out.push_back(i32Here());
      }
      // A single list can make up most of a file, so progress and abort are also checked after
      // every 1048576 numbers, not only between blocks.
      if (++sinceProgress == (1u << 20)) {
        sinceProgress = 0;
        reportProgress();
      }
    }
  }

  // Reads a list of elements made of `per` floats each. Six numbers with per = 3 give two
  // elements; five leave a remainder of 2 and fail. The numbers are copied as raw bytes, so E must
  // be exactly `per` floats with no padding, in the order in which the text gives them.
  template <class E>
  Value flatList(int kind, size_t per, const char* what) {
    numberList(floats);
    if (floats.size() % per != 0)
      fail(std::string("a ") + what + " list needs " + std::to_string(per) + " numbers per element");
    PtrArray<E> a(int32_t(floats.size() / per));
    if (!floats.empty()) std::memcpy(static_cast<void*>(a.data()), floats.data(), floats.size() * sizeof(float));
    Value v;
    v.kind = kind;
    v.shape = Value::kTypedList;
    v.data = std::move(a);
    return v;
  }

  // Sets kind and data but not shape, so the result keeps the shape a new Value starts with. The
  // type held in d must match the kind, because later code picks it with std::get; int and bool
  // both use int32_t.
  static Value scalar(int kind, Value::Data d) {
    Value v;
    v.kind = kind;
    v.data = std::move(d);
    return v;
  }

  // Reads "name" or "name":"output". The plug-in is not looked up here, since its block may come
  // later in the text; collectRefs() and resolve() do that.
  Ref refBody() {
    Ref r;
    r.target = CharString(string().c_str());
    if (peek(':')) {
      ++p;
      r.output = CharString(string().c_str());
    }
    return r;
  }

  // Reads one value: a kind word and then its body. The plural words read typed lists, whose
  // elements carry no kind word of their own, while "list" reads elements that each have one.
  // depth counts the enclosing lists only. param() handles "anim" itself before it calls this, so
  // one met here sits inside a key or an element and is refused.
  Value value(int depth, bool allowAnim) {
    const int at = line;
    const std::string_view k = ident();
    if (k == "int") return scalar(0, i32());
    if (k == "float") return scalar(1, f32());
    if (k == "double") return scalar(2, f64());
    if (k == "bool") return scalar(3, boolean());
    if (k == "vector" || k == "color") {
      expect('(');
      float c[3];
      for (float& f : c) f = f32();
      expect(')');
      return k == "vector" ? scalar(4, Vector(c[0], c[1], c[2])) : scalar(5, Color(c[0], c[1], c[2]));
    }
    if (k == "acolor") {
      expect('(');
      float c[4];
      for (float& f : c) f = f32();
      expect(')');
      return scalar(6, AColor(c[0], c[1], c[2], c[3]));
    }
    if (k == "matrix") {
      expect('(');
      Matrix m;
      // The nine numbers go in order through c[0], c[1] and c[2]: i = 5 lands in c[1][2].
      for (int i = 0; i < 9; ++i) m.c[i / 3][i % 3] = f32();
      expect(')');
      return scalar(7, m);
    }
    if (k == "transform") {
      expect('(');
      TransformD t;
      // The nine matrix numbers are read as float but the offset as double, so large positions
      // keep their precision.
      for (int i = 0; i < 9; ++i) t.m.c[i / 3][i % 3] = f32();
      expect(';');
      for (double& d : t.offset) d = f64();
      expect(')');
      return scalar(8, t);
    }
    if (k == "string") return scalar(9, CharString(string().c_str()));
    if (k == "ref") return scalar(10, refBody());
    if (k == "null") return scalar(10, Ref());
    if (k == "ints" || k == "bools") {
      const bool isBool = k == "bools";
      if (isBool) {
        // Bools have their own loop because numberList() would let through any integer, while
        // boolean() accepts only 0 and 1.
        expect('[');
        ints.clear();
        for (;;) {
          skip();
          if (p >= end) fail("expected ']' before the end of the file");
          if (*p == ']') {
            ++p;
            break;
          }
          ints.push_back(boolean());
        }
      } else {
        numberList(ints);
      }
      Value v;
      v.kind = isBool ? 3 : 0;
      v.shape = Value::kTypedList;
      v.data = exactArray(ints);
      return v;
    }
    if (k == "floats") return flatList<float>(1, 1, "floats");
    if (k == "vectors") return flatList<Vector>(4, 3, "vectors");
    if (k == "colors") return flatList<Color>(5, 3, "colors");
    if (k == "acolors") return flatList<AColor>(6, 4, "acolors");
    if (k == "matrices") return flatList<Matrix>(7, 9, "matrices");
    if (k == "doubles") {
      numberList(doubles);
      Value v;
      v.kind = 2;
      v.shape = Value::kTypedList;
      v.data = exactArray(doubles);
      return v;
    }
    if (k == "transforms") {
      expect('[');
      // Elements mix float and double, so they cannot go through one scratch vector. There is no
      // ';' between the two parts here, unlike in a single transform.
      std::vector<TransformD> items;
      for (;;) {
        skip();
        if (p >= end) fail("expected ']' before the end of the file");
        if (*p == ']') {
          ++p;
          break;
        }
        TransformD t;
        for (int i = 0; i < 9; ++i) {
          skip();
          // A ']' is fine only before the first number of an element. Testing for it at each
          // number gives an error about the count, where the number reader would just say
          // "malformed number".
          if (p < end && *p == ']') fail("a transforms list needs 12 numbers per element");
          t.m.c[i / 3][i % 3] = f32();
        }
        for (double& d : t.offset) {
          skip();
          if (p < end && *p == ']') fail("a transforms list needs 12 numbers per element");
          d = f64();
        }
        items.push_back(t);
      }
      Value v;
      v.kind = 8;
      v.shape = Value::kTypedList;
      v.data = exactArray(items);
      return v;
    }
    if (k == "strings") {
      expect('[');
      std::vector<CharString> items;
      // peek() is also false at the end of the file, so the loop is entered once more and the test
      // inside reports the missing bracket.
      while (!peek(']')) {
        if (p >= end) fail("expected ']' before the end of the file");
        items.emplace_back(string().c_str());
      }
      ++p;
      Value v;
      v.kind = 9;
      v.shape = Value::kTypedList;
      v.data = exactArray(items);
      return v;
    }
    if (k == "refs") {
      expect('[');
      std::vector<Ref> items;
      for (;;) {
        skip();
        if (p >= end) fail("expected ']' before the end of the file");
        if (*p == ']') {
          ++p;
          break;
        }
        if (*p == '"') {
          items.push_back(refBody());
        } else {
          if (ident() != "null") fail("expected a plug-in name or null");
          items.emplace_back();
        }
      }
      Value v;
      v.kind = 10;
      v.shape = Value::kTypedList;
      v.data = exactArray(items);
      return v;
    }
    if (k == "list") {
      // Each level of nesting is one more call of value(), so the limit keeps a deeply nested file
      // from using up the stack.
      if (depth >= kMaxListDepth) fail("lists nest deeper than " + std::to_string(kMaxListDepth));
      expect('[');
      std::vector<Value> items;
      for (;;) {
        skip();
        if (p >= end) fail("expected ']' before the end of the file");
        if (*p == ']') {
          ++p;
          break;
        }
        items.push_back(value(depth + 1, false));
      }
      Value v;
      v.kind = ZUtils::kZorvParamList;
      v.shape = Value::kMixedList;
      v.data = exactArray(items);
      // Inner lists were normalized by their own call. "list [ int 1 int 2 ]" becomes the same
      // value as "ints [ 1 2 ]", while a list that holds lists stays mixed.
      normalize(v);
      return v;
    }
    if (k == "anim") {
      if (!allowAnim) failAt(at, "anim is only a parameter's whole value, not an element or a key");
      fail("internal: anim");
    }
    failAt(at, "unknown value kind '" + std::string(k) + "'");
  }

  // A mixed list whose elements are all scalars of one kind becomes the
  // typed list of that kind, so that one list reads one way.
  static void normalize(Value& v) {
    if (v.shape != Value::kMixedList) return;
    const auto& items = std::get<PtrArray<Value>>(v.data);
    const int n = items.count();
    if (n == 0) return;
    const int kind = items[0].kind;
    // One element of another kind, a nested list or an empty value leaves the whole list as it is.
    // An empty list also stays mixed, because it has no kind to take.
    for (int i = 0; i < n; ++i)
      if (items[i].shape != Value::kScalar || items[i].kind != kind || items[i].empty()) return;
    Value out;
    out.kind = kind;
    out.shape = Value::kTypedList;
    // The tag argument only carries the element type. The new array is filled completely before v
    // is replaced, since items refers into v. As this copies references to new places, it must run
    // before collectRefs() takes their addresses.
    auto gather = [&](auto tag) {
      using T = decltype(tag);
      PtrArray<T> a(n);
      for (int i = 0; i < n; ++i) a[i] = std::get<T>(items[i].data);
      out.data = std::move(a);
    };
    switch (kind) {
      case 0:
      case 3: gather(int32_t()); break;
      case 1: gather(float()); break;
      case 2: gather(double()); break;
      case 4: gather(Vector()); break;
      case 5: gather(Color()); break;
      case 6: gather(AColor()); break;
      case 7: gather(Matrix()); break;
      case 8: gather(TransformD()); break;
      case 9: gather(CharString()); break;
      case 10: gather(Ref()); break;
      default: return;
    }
    v = std::move(out);
  }

  // ---- fitting values to type codes -------------------------------------

  // The kind a code's constants have, and whether it takes references.
  static int constantKind(int code, bool& takesRef) {
    takesRef = ZUtils::isTextureParamType(code) || code == ZUtils::kZorvParamPlugin;
    switch (code) {
      case 11: return 6;
      case 13: return 1;
      case 14: return 0;
      case 15: return 4;
      case 16: return 7;
      case 17: return 8;
      case 10: return -1;
      default: return code >= 0 && code <= 9 ? code : -1;
    }
  }

  // Converts a value of kind `from` to kind `to` in place when the
  // conversion is exact; false otherwise.
  static bool convertScalar(Value& v, int to) {
    if (v.kind == to) return true;
    if (v.kind == 0 && to == 1) {
      const int32_t i = std::get<int32_t>(v.data);
      if (!intFitsFloat(i)) return false;
      v = scalar(1, float(i));
      return true;
    }
    if (v.kind == 0 && to == 2) {
      v = scalar(2, double(std::get<int32_t>(v.data)));
      return true;
    }
    if (v.kind == 5 && to == 6) {
      v = scalar(6, AColor(std::get<Color>(v.data), 1.0f));
      return true;
    }
    return false;
  }

  // The list form of convertScalar(), with the same conversions. One integer that a float cannot
  // hold refuses the whole list; v is replaced only at the end, so it is then unchanged.
  static bool convertList(Value& v, int to) {
    if (v.kind == to) return true;
    if (v.kind == 0 && (to == 1 || to == 2)) {
      const auto& a = std::get<PtrArray<int32_t>>(v.data);
      Value out;
      out.kind = to;
      out.shape = Value::kTypedList;
      if (to == 1) {
        PtrArray<float> f(a.count());
        for (int32_t i = 0; i < a.count(); ++i) {
          if (!intFitsFloat(a[i])) return false;
          f[i] = float(a[i]);
        }
        out.data = std::move(f);
      } else {
        PtrArray<double> d(a.count());
        for (int32_t i = 0; i < a.count(); ++i) d[i] = double(a[i]);
        out.data = std::move(d);
      }
      v = std::move(out);
      return true;
    }
    if (v.kind == 5 && to == 6) {
      const auto& a = std::get<PtrArray<Color>>(v.data);
      PtrArray<AColor> c(a.count());
      for (int32_t i = 0; i < a.count(); ++i) c[i] = AColor(a[i], 1.0f);
      Value out;
      out.kind = 6;
      out.shape = Value::kTypedList;
      out.data = std::move(c);
      v = std::move(out);
      return true;
    }
    return false;
  }

  // Tells whether a value suits a type code and converts it in place on the way. Shape is not
  // compared with the code: a scalar and a list of the right kind both pass. An untyped parameter
  // takes the value exactly as written.
  static bool fits(Value& v, int code) {
    if (code == ZUtils::kZorvParamUntyped) return true;
    bool takesRef = false;
    const int kind = constantKind(code, takesRef);
    if (v.shape == Value::kMixedList) {
      // Each element is fitted by itself and the list is then normalized again, as the conversions
      // may have made the kinds equal. For a float parameter, "list [ int 1 float 2.5 ]" becomes
      // the float list 1, 2.5. An empty mixed list has nothing to refuse and fits every code.
      auto& items = std::get<PtrArray<Value>>(v.data);
      for (int32_t i = 0; i < items.count(); ++i)
        if (!fits(items[i], code)) return false;
      normalize(v);
      return true;
    }
    if (v.kind == ZUtils::kZorvParamPlugin) return takesRef;
    if (kind < 0) return false;
    return v.shape == Value::kScalar ? convertScalar(v, kind) : convertList(v, kind);
  }

  static std::string describe(const Value& v) {
    if (v.shape == Value::kMixedList) return "list";
    std::string s = kindName(v.kind);
    if (v.shape == Value::kTypedList) s += " list";
    return s;
  }

  // ---- blocks ------------------------------------------------------------

  void collectRefs(Value& v, size_t fileIndex, int atLine) {
    std::visit(
        [&](auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, Ref>) {
            pending.push_back({&d, fileIndex, atLine});
          } else if constexpr (std::is_same_v<T, PtrArray<Ref>>) {
            for (int32_t i = 0; i < d.count(); ++i) pending.push_back({&d[i], fileIndex, atLine});
          } else if constexpr (std::is_same_v<T, PtrArray<Value>>) {
            for (int32_t i = 0; i < d.count(); ++i) collectRefs(d[i], fileIndex, atLine);
          }
        },
        v.data);
  }

  size_t fileIndex() {
    // Adds an entry only when the file differs from the last one. Coming back from an include adds
    // the outer file again, giving a, b, a; entries are never removed, so indexes handed out
    // earlier stay valid.
    if (fileNames.empty() || fileNames.back() != file) fileNames.push_back(file);
    return fileNames.size() - 1;
  }

  // Reads "name = value;" and sets it on the plug-in. With a null plugin the text is still parsed
  // in full, so a skipped block must be well formed and its end is found correctly. The name is
  // looked up only after the ';' for the same reason: an unknown parameter then costs a warning
  // and nothing else.
  void param(ZUtils::ZorvPlugin* plugin, const char* typeName) {
    const int at = line;
    const std::string name(ident());
    expect('=');
    skip();
    const int valueLine = line;
    // anim [ t: v ... ]
    bool animated = false;
    std::vector<double> times;
    std::vector<Value> keys;
    Value constant;
    {
      // Looks one word ahead for "anim". If it is another word, both p and line go back so that
      // value() can read it; line matters because ident() may have skipped newlines.
      const char* save = p;
      const int saveLine = line;
      const std::string_view k = ident();
      if (k == "anim") {
        animated = true;
        expect('[');
        for (;;) {
          skip();
          if (p >= end) fail("expected ']' before the end of the file");
          if (*p == ']') {
            ++p;
            break;
          }
          const int keyLine = line;
          const double t = f64();
          if (!std::isfinite(t)) failAt(keyLine, "a key time must be finite");
          // Keys are kept in file order and never sorted, so the times 0, 1, 1 fail at the third
          // key.
          if (!times.empty() && !(t > times.back())) failAt(keyLine, "key times must increase strictly");
          expect(':');
          times.push_back(t);
          keys.push_back(value(0, false));
        }
        if (keys.empty()) failAt(valueLine, "an animated value needs at least one key");
      } else {
        p = save;
        line = saveLine;
        constant = value(0, false);
      }
    }
    expect(';');
    if (!plugin) return;
    const ZUtils::ZorvParameterListDesc* defs = plugin->getParameterListDesc();
    const int index = defs->findParamDefIndex(name.c_str());
    if (index < 0) {
      warn(at, "plug-in type " + std::string(typeName) + " has no parameter '" + name + "'; value skipped");
      return;
    }
    const ZUtils::ZorvParameterListDesc::ParamDef* def = defs->getParamDef(index);
    auto check = [&](Value& v) {
      if (!fits(v, def->type))
        failAt(valueLine, "a " + describe(v) + " does not fit parameter '" + name + "' of type code " +
                              std::to_string(def->type));
    };
    // Each block makes its own plug-in, so a parameter that is already present can only have been
    // set earlier in this block.
    if (plugin->getParameterList()->getParam(index)) failAt(at, "parameter '" + name + "' is set twice in one block");
    RuntimeParameter* made;
    if (animated) {
      // All keys are fitted before they are compared. On a float parameter, "int 1" and "float
      // 2.5" both end as floats and agree; on an untyped one nothing is converted and the same two
      // keys fail.
      for (Value& k : keys) check(k);
      for (const Value& k : keys)
        if (k.kind != keys[0].kind || k.shape != keys[0].shape)
          failAt(valueLine, "the keys of parameter '" + name + "' differ in kind");
      made = new RuntimeParameter(def->name, def->type, std::move(times), std::move(keys));
      plugin->setOwnedParameter(index, made);
      const size_t fi = fileIndex();
      // References are collected from the stored keys, not from the local vector, whose contents
      // were moved away. The const is cast off because resolve() writes the plug-in into them.
      for (const Value& k : made->keys()) collectRefs(const_cast<Value&>(k), fi, valueLine);
    } else {
      check(constant);
      made = new RuntimeParameter(def->name, def->type, std::move(constant));
      plugin->setOwnedParameter(index, made);
      collectRefs(const_cast<Value&>(made->constant()), fileIndex(), valueLine);
    }
  }

  // Reads one block after its type word. An unknown type or one that is no ZorvPlugin gives a
  // warning, and the body is parsed with a null plugin. Unnamed blocks are allowed, but no
  // reference can reach them.
  void block(std::string_view type) {
    const int at = line;
    std::string name;
    bool named = false;
    if (peek('"')) {
      name = string();
      named = true;
    }
    expect('{');
    // Done before the type is looked up, so a name used twice is an error even if one of the
    // blocks is skipped.
    if (named && !names.insert(name).second) failAt(at, "a plug-in named \"" + name + "\" is already defined");
    const std::string typeName(type);
    ZUtils::ZorvPlugin* plugin = nullptr;
    PluginDesc* desc = manager->getPluginDescByName(typeName.c_str());
    if (!desc) {
      warn(at, "unknown plug-in type " + typeName + "; block skipped");
    } else {
      Plugin* made = manager->newPlugin(desc->getPluginID(), nullptr, 0);
      plugin = ZUtils::ZorvPlugin::fromObject(made);
      if (!plugin) {
        if (made) manager->deletePlugin(made);
        warn(at, "plug-in type " + typeName + " is not a type of the runtime; block skipped");
      } else {
        if (named) {
          plugin->setName(name.c_str());
          byName.emplace(name, plugin);
        }
        // The scene takes the plug-in before its parameters are read, so that a fault in the body
        // finds it among those finish() deletes.
        scene.adoptPlugin(plugin);
      }
    }
    for (;;) {
      skip();
      if (p >= end) fail("expected '}' before the end of the file");
      if (*p == '}') {
        ++p;
        break;
      }
      param(plugin, typeName.c_str());
    }
    reportProgress();
  }

  // ---- files ---------------------------------------------------------

  void body(int depth) {
    // Includes are recognised only here, between blocks. The ';' is consumed before include()
    // runs, so reading goes on after the whole statement.
    while (!atEnd()) {
      const int at = line;
      const std::string_view word = ident();
      if (word == "include") {
        const std::string target = string();
        expect(';');
        include(target, at, depth);
      } else {
        block(word);
      }
    }
  }

  // Reads another file in the middle of this one and then restores the cursor, so its blocks land
  // in the scene at the place of the include. Names are shared with the including file, so a file
  // with named blocks cannot be included twice.
  void include(std::string target, int at, int depth) {
    if (!allowIncludes) failAt(at, "includes are not read here");
    std::replace(target.begin(), target.end(), '\\', '/');
    if (target.empty()) failAt(at, "include of an empty path");
    // Relative paths start from the folder of the including file, not the working directory:
    // "parts/b" named in "scenes/a" opens "scenes/parts/b".
    const std::string path = target[0] == '/' ? target : folder + target;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) failAt(at, "included file \"" + path + "\" does not exist");
    if (S_ISDIR(st.st_mode)) failAt(at, "included path \"" + path + "\" is a folder, not a file");
    // Checked before the file is opened, because opening a named pipe for reading would wait for a
    // writer.
    if (!S_ISREG(st.st_mode)) failAt(at, "included path \"" + path + "\" is not a regular file");
    if (depth + 1 > kMaxIncludeDepth) failAt(at, "includes nest deeper than " + std::to_string(kMaxIncludeDepth));
    // Resolves links and "..", so one file reached by two spellings is still recognised in the
    // stack. If that fails, the path itself is compared.
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string canonical = real ? real : path;
    std::free(real);
    if (std::find(stack.begin(), stack.end(), canonical) != stack.end())
      failAt(at, "\"" + path + "\" includes itself");
    // Progress: what was read of this file so far is counted before the
    // included file, and this file's count goes on from here afterwards.
    bytesDone += uint64_t(p - begin);
    const std::string saveFile = file, saveFolder = folder;
    const char *saveP = p, *saveEnd = end;
    const int saveLine = line;
    readFile(path, canonical, depth + 1);
    file = saveFile;
    folder = saveFolder;
    p = saveP;
    // Set to the resume point, not the file's start, because the part before it is already in
    // bytesDone. With 100 bytes, an include ending at 40 and an included file of 50, the count
    // goes 40, 90 and then 90 + 60 = 150, the same as bytesTotal.
    begin = saveP;
    end = saveEnd;
    line = saveLine;
  }

  void readFile(const std::string& path, const std::string& canonical, int depth) {
    file = path;
    const size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // The whole file, read with plain read() into a block that is not
    // cleared first (the file is its size's worth of bytes).
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw Fault{path, 0, "cannot open the file: " + std::string(std::strerror(errno))};
      struct stat st;
      // Asked again on the open descriptor, since the path could have come to mean something else
      // after the earlier check. The size is taken from here too.
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Fault{path, 0, "not a regular file"};
      }
      size = size_t(st.st_size);
      bytes.reset(new (std::nothrow) char[size ? size : 1]);
      if (!bytes) {
        ::close(fd);
        throw Fault{path, 0, "not enough memory to read the file"};
      }
      size_t done = 0;
      while (done < size) {
        const ssize_t n = ::read(fd, bytes.get() + done, size - done);
        // A read interrupted by a signal is tried again. Any other error, or an early end because
        // the file shrank, leaves done short of size and is reported below.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
      }
      ::close(fd);
      if (done != size) throw Fault{path, 0, "cannot read the file"};
    }
    bytesTotal += size;
    stack.push_back(canonical);
    run(bytes.get(), size, depth);
    stack.pop_back();
  }

  void run(const char* data, size_t size, int depth) {
    // Checked for included files as well; file is already set to the new path, so the fault names
    // the right one.
    if (!zorv::startsLikeZVScene(data, size)) throw Fault{file, 0, "not a scene file"};
    begin = p = data;
    end = data + size;
    line = 1;
    body(depth);
    bytesDone += uint64_t(p - begin);
    // Without this the report below would count the file twice, once in bytesDone and once as p -
    // begin.
    begin = p;
    reportProgress();
  }

  // Binds the noted references by name. It runs once after all files, so a block may refer to one
  // that comes later or sits in another file. A name without a plug-in is only a warning, and the
  // reference keeps no plug-in.
  void resolve() {
    for (const Pending& r : pending) {
      if (!r.ref->target.ptr()) continue;  // 'null'
      auto it = byName.find(r.ref->target.ptr());
      if (it != byName.end()) {
        r.ref->plugin = it->second;
        continue;
      }
      const std::string where = fileNames[r.file];
      const std::string saveFile = file;
      // warn() reports the current file, so the file of the reference is put in its place for the
      // call.
      file = where;
      warn(r.line, std::string("reference to undefined plug-in \"") + r.ref->target.ptr() + "\"; it reads as null");
      file = saveFile;
    }
  }
};

ZUtils::ErrorCode finish(Reader& reader, ZUtils::ZorvScene& scene, size_t keep, const Fault* fault) {
  if (!fault) return {};
  // keep is the plug-in count from before the parse, so plug-ins that were already in the scene
  // stay. Warnings given before the fault remain in the parser state.
  scene.deletePluginsAfter(keep);
  reader.state.setError({fault->file, fault->line, fault->message});
  return ZUtils::ErrorCode("ZorvScene::parse", -1, "%s:%d: %s", fault->file.c_str(), fault->line,
                           fault->message.c_str());
}

ZUtils::ErrorCode noManager(ZorvSceneParser& state, const char* name) {
  state.setError({name ? name : "", 0, "the scene has no plug-in manager"});
  return ZUtils::ErrorCode("ZorvScene::parse", -1, "%s:0: the scene has no plug-in manager", name ? name : "");
}

}  // namespace

// A quick test for text against binary data, used before parsing. Control characters other than
// tab and line breaks in the first 4096 bytes mean no; after that the first thing outside blanks
// and comments must be able to start a name, as each statement does. Bytes from 0x80 pass the
// first test, so comments may hold UTF-8, but a leading byte order mark fails the second.
bool startsLikeZVScene(const char* data, size_t size) {
  constexpr size_t kChecked = 4096;
  for (size_t i = 0; i < std::min(size, kChecked); ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
  }
  size_t i = 0;
  while (i < size) {
    const char c = data[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '#' || (c == '/' && i + 1 < size && data[i + 1] == '/')) {
      while (i < size && data[i] != '\n') ++i;
    } else {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
  }
  return true;  // empty, or comments only: a scene of no plug-ins
}

ZUtils::ErrorCode readZVSceneFile(ZUtils::ZorvScene& scene, const char* path, ZUtils::ProgressCallback* progress) {
  ZorvSceneParser& state = *scene.getParser();
  // Clears the errors and warnings of the previous parse before anything can fail, so the state
  // describes this call only.
  state.reset();
  if (!scene.getPluginManager()) return noManager(state, path);
  Reader reader(scene, progress, state);
  // Must be taken before reading starts, as finish() deletes everything the scene gained after it.
  const size_t keep = size_t(scene.getPluginCount());
  const std::string name = path ? path : "";
  try {
    if (name.empty()) throw Fault{name, 0, "no file name"};
    std::string p = name;
    std::replace(p.begin(), p.end(), '\\', '/');
    struct stat st;
    // A failing stat is let through on purpose: readFile() then fails to open the file and reports
    // the system's reason.
    if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw Fault{p, 0, "not a regular file"};
    char* real = ::realpath(p.c_str(), nullptr);
    const std::string canonical = real ? real : p;
    std::free(real);
    reader.readFile(p, canonical, 0);
    reader.resolve();
  } catch (const Fault& f) {
    return finish(reader, scene, keep, &f);
  }
  return finish(reader, scene, keep, nullptr);
}

// Parses text already in memory. The name need not be a real file; it appears in messages, and its
// folder is where relative includes start. The caller's data must stay in place for the length of
// the call, since the cursor runs over it directly.
ZUtils::ErrorCode readZVSceneText(ZUtils::ZorvScene& scene, const char* name, const char* data, size_t size,
                                  ZUtils::ProgressCallback* progress, bool allowIncludes) {
  ZorvSceneParser& state = *scene.getParser();
  state.reset();
  if (!scene.getPluginManager()) return noManager(state, name);
  Reader reader(scene, progress, state);
  reader.allowIncludes = allowIncludes;
  const size_t keep = size_t(scene.getPluginCount());
  try {
    reader.file = name ? name : "";
    const size_t slash = reader.file.find_last_of('/');
    reader.folder = slash == std::string::npos ? std::string() : reader.file.substr(0, slash + 1);
    // readFile() is bypassed here, so the steps it would do are done by hand: setting file and
    // folder, adding the size and entering the name in the stack.
    reader.bytesTotal = size;
    reader.stack.push_back(reader.file);
    reader.run(data, size, 0);
    reader.resolve();
  } catch (const Fault& f) {
    return finish(reader, scene, keep, &f);
  }
  return finish(reader, scene, keep, nullptr);
}

}  // namespace zorv
