// The .zvscene writer: every value through the parameter's virtual getters.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/zorv/runtime/zorv_log.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugins_exporter.h"
#include "platform/zorv/runtime/zvscene_text.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/progress_callback.h"

namespace ZUtils {

// Both strings are constant literals, so the pointers stay valid for the life of the program and
// nobody frees them.
const char* getZVSceneTitleString() { return "Solvane scene (.zvscene)"; }
const char* getVersionString() { return "Solvane 0.1.0, zorv runtime 1"; }

namespace {

// ASCII only and independent of the locale: "fov_2" passes, "2fov" and "a-b" do not. Null and the
// empty string both fail on the first test, as the terminator is no letter.
bool isIdent(const char* s) {
  if (!s || !((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || *s == '_')) return false;
  for (++s; *s; ++s)
    if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') || *s == '_'))
      return false;
  return true;
}

// Output through a buffer flushed to the file in large pieces.
class Out {
 public:
  // m_p points into m_buf, so a copied Out would write into the buffer of its source; pass it by
  // reference.
  explicit Out(std::FILE* f) : m_file(f), m_buf(kSize + kSlack) { m_p = m_buf.data(); }

  bool ok() const { return m_ok; }
  int error() const { return m_errno; }

  // After this call the fill is below kSize, so more than kSlack (256) bytes are free. The number
  // and escape writers rely on that: they call room() once and then write a short piece without a
  // further check.
  void room() {
    if (m_p - m_buf.data() >= std::ptrdiff_t(kSize)) flush();
  }
  // The fill is dropped even when the write fails, so after an error the writers go on without
  // overrunning the buffer and the output is discarded. m_ok also keeps later flushes from
  // replacing the errno of the first failure.
  void flush() {
    const size_t n = size_t(m_p - m_buf.data());
    if (n && m_ok && std::fwrite(m_buf.data(), 1, n, m_file) != n) {
      m_ok = false;
      m_errno = errno;
    }
    m_p = m_buf.data();
  }
  void put(char c) {
    room();
    *m_p++ = c;
  }
  void put(const char* s, size_t n) {
    // Long text goes out in pieces. With 1,048,500 bytes in the buffer and n = 1000, the space is
    // 332: those are copied, the next room() flushes, and the other 668 follow.
    while (n) {
      room();
      const size_t space = kSize + kSlack - size_t(m_p - m_buf.data());
      const size_t k = n < space ? n : space;
      std::memcpy(m_p, s, k);
      m_p += k;
      s += k;
      n -= k;
    }
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(const std::string& s) { put(s.data(), s.size()); }

  void i32(int v) {
    room();
    // The longest int, -2147483648, takes 11 characters, so 16 are enough. to_chars writes no
    // terminator and ignores the locale.
    m_p = std::to_chars(m_p, m_p + 16, v).ptr;
  }
  // Without a precision, to_chars gives the shortest text that reads back to the same float, so
  // 0.1f becomes 0.1 and not 0.100000001. NaNs are handled apart because that text would lose
  // their payload bits.
  void f32(float v) {
    room();
    if (std::isnan(v)) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      // Only the positive quiet NaN with no payload is written as plain "nan". Another pattern
      // keeps its bits: 0xFFC00000 becomes nan(0xFFC00000).
      if (bits == 0x7FC00000u) {
        std::memcpy(m_p, "nan", 3), m_p += 3;
      } else {
        m_p += std::snprintf(m_p, 24, "nan(0x%08X)", unsigned(bits));
      }
      return;
    }
    m_p = std::to_chars(m_p, m_p + 48, v).ptr;
  }
  // As f32, with the 64-bit pattern: here the plain "nan" stands for 0x7FF8000000000000, and the
  // longest other form, 23 characters and a terminator, fits the 32 given to snprintf.
  void f64(double v) {
    room();
    if (std::isnan(v)) {
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      if (bits == 0x7FF8000000000000ull) {
        std::memcpy(m_p, "nan", 3), m_p += 3;
      } else {
        m_p += std::snprintf(m_p, 32, "nan(0x%016llX)", static_cast<unsigned long long>(bits));
      }
      return;
    }
    m_p = std::to_chars(m_p, m_p + 48, v).ptr;
  }
  // Writes a quoted string with escapes; null is written as the empty string.
  void str(const char* s) {
    put('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s ? s : "");
    const auto* end = p + std::strlen(reinterpret_cast<const char*>(p));
    while (p < end) {
      const unsigned char c = *p;
      // One check per character is enough: the longest output for one step is a four-character
      // escape plus the terminator snprintf adds.
      room();
      if (c == '"' || c == '\\') {
        *m_p++ = '\\';
        *m_p++ = char(c);
        ++p;
      } else if (c == '\n') {
        *m_p++ = '\\', *m_p++ = 'n', ++p;
      } else if (c == '\r') {
        *m_p++ = '\\', *m_p++ = 'r', ++p;
      } else if (c == '\t') {
        *m_p++ = '\\', *m_p++ = 't', ++p;
      } else if (c < 0x20 || c == 0x7F) {
        m_p += std::snprintf(m_p, 8, "\\x%02X", unsigned(c));
        ++p;
      } else if (c < 0x80) {
        *m_p++ = char(c);
        ++p;
      } else if (const int n = zorv::utf8Length(p, end)) {
        // A valid sequence is copied whole, so readable non-ASCII text stays readable in the file.
        std::memcpy(m_p, p, size_t(n));
        m_p += n;
        p += n;
      } else {
        // A byte that starts no valid sequence is escaped alone, and decoding resumes at the very
        // next byte. C3 28 becomes \xC3 followed by "(", so no byte of a damaged string is lost.
        m_p += std::snprintf(m_p, 8, "\\x%02X", unsigned(c));
        ++p;
      }
    }
    put('"');
  }

 private:
  static constexpr size_t kSize = 1 << 20;
  // Room past the flush mark for one unchecked short write; a new writer that may put out more
  // than this in one go has to use put(s, n).
  static constexpr size_t kSlack = 256;
  std::FILE* m_file;
  std::vector<char> m_buf;
  char* m_p;
  bool m_ok = true;
  int m_errno = 0;
};

// Writes one scene. The path is copied, but info and progress are kept as plain pointers and have
// to outlive the export.
class Exporter final : public ZorvPluginsExporterBaseExt {
 public:
  Exporter(SceneInfoWithPlugMan* info, const char* path, ProgressCallback* progress)
      : m_info(info), m_path(path), m_progress(progress) {}

  int exportPlugins(int, double time, double start, double end, int) override;

 private:
  void writePlugin(Out& out, ZorvPlugin* plugin, double time, double start, double end);
  void writeValue(Out& out, ZorvPluginParameter* p, double time);
  void writeScalar(Out& out, ZorvPluginParameter* p, int type, int element, double time);
  void writeList(Out& out, ZorvPluginParameter* p, int count, double time, int depth);
  void writeRef(Out& out, ZorvPluginParameter* p, int element, double time);

  SceneInfoWithPlugMan* m_info;
  std::string m_path;
  ProgressCallback* m_progress;
  // The name of each plug-in in the file, and at the same time the set of plug-ins being exported:
  // a reference to one that is not a key here is written as null.
  std::unordered_map<const ZorvPlugin*, std::string> m_names;
  // The most numbers on one line of a typed list, unless the export parameters give a positive
  // count.
  int m_perLine = 12;
};

// Writes "name", or "name":"output" when the reference picks an output. No object, an object that
// is no ZorvPlugin, and a plug-in outside the export all end as null. The word "ref" is left to
// the caller, since a refs list gives the kind once for all its elements.
void Exporter::writeRef(Out& out, ZorvPluginParameter* p, int element, double time) {
  const char* output = nullptr;
  PluginBase* object = p->getObject(element, time, &output);
  ZorvPlugin* plugin = ZorvPlugin::fromObject(object);
  auto it = plugin ? m_names.find(plugin) : m_names.end();
  if (it == m_names.end()) {
    out.put("null");
    return;
  }
  out.str(it->second.c_str());
  if (output) {
    out.put(':');
    out.str(output);
  }
}

// Writes one value with its kind in front, as in "float 0.5" or "vector (1 2 3)". The codes 0 to
// 10 are the same ones that index kNames and kNumbers in writeList, so a new kind has to be added
// in both places.
void Exporter::writeScalar(Out& out, ZorvPluginParameter* p, int type, int e, double t) {
  switch (type) {
    case 0:
      out.put("int ");
      out.i32(p->getInt(e, t));
      return;
    case 1:
      out.put("float ");
      out.f32(p->getFloat(e, t));
      return;
    case 2:
      out.put("double ");
      out.f64(p->getDouble(e, t));
      return;
    case 3:
      out.put(p->getBool(e, t) ? "bool 1" : "bool 0");
      return;
    case 4: {
      Vector v;
      p->getVector(v, e, t);
      out.put("vector (");
      out.f32(v.x), out.put(' '), out.f32(v.y), out.put(' '), out.f32(v.z), out.put(')');
      return;
    }
    case 5: {
      Color c;
      p->getColor(c, e, t);
      out.put("color (");
      out.f32(c.r), out.put(' '), out.f32(c.g), out.put(' '), out.f32(c.b), out.put(')');
      return;
    }
    case 6: {
      AColor c;
      p->getAColor(c, e, t);
      out.put("acolor (");
      for (int i = 0; i < 4; ++i) {
        if (i) out.put(' ');
        out.f32(c[i]);
      }
      out.put(')');
      return;
    }
    case 7: {
      Matrix m;
      p->getMatrix(m, e, t);
      out.put("matrix (");
      for (int i = 0; i < 9; ++i) {
        if (i) out.put(' ');
        out.f32(m.element(i));
      }
      out.put(')');
      return;
    }
    case 8: {
      TransformD x;
      p->getTransform(x, e, t);
      out.put("transform (");
      for (int i = 0; i < 9; ++i) {
        if (i) out.put(' ');
        out.f32(x.m.element(i));
      }
      out.put(" ;");
      // The offset is written in double precision, unlike the nine matrix elements before it, so
      // positions far from the origin keep their digits.
      for (double d : x.offset) out.put(' '), out.f64(d);
      out.put(')');
      return;
    }
    case 9:
      out.put("string ");
      out.str(p->getString(e, t));
      return;
    case 10: {
      const char* output = nullptr;
      ZorvPlugin* plugin = ZorvPlugin::fromObject(p->getObject(e, t, &output));
      // The target is tested before "ref " is put out; left to writeRef alone, a missing target
      // would come out as "ref null" instead of "null".
      if (!plugin || !m_names.count(plugin)) {
        out.put("null");
        return;
      }
      out.put("ref ");
      writeRef(out, p, e, t);
      return;
    }
    default:
      // No kind to write (an untyped value): a reference to nothing keeps
      // the file readable.
      out.put("null");
      return;
  }
}

// Writes the list that p currently stands in. Elements of one kind from 0 to 10 give a typed list,
// where the kind is named once; otherwise each element carries its own kind, so 1, 2, 0.5 with
// mixed types becomes list [int 1 int 2 float 0.5].
void Exporter::writeList(Out& out, ZorvPluginParameter* p, int count, double t, int depth) {
  // A typed list when every element has the same kind.
  int kind = p->getType(0, t);
  bool typed = kind != 12 && kind != 10000 && kind >= 0 && kind <= 10;
  for (int i = 1; i < count && typed; ++i) typed = p->getType(i, t) == kind;
  if (!typed) {
    out.put("list [");
    for (int i = 0; i < count; ++i) {
      out.put(i ? " " : "");
      const int k = p->getType(i, t);
      // enterList moves p into the nested list, so the getters then index that list until
      // leaveList. It is tested last so that each successful entry meets its leaveList. A list
      // nested past the depth limit, or one that cannot be entered, goes to writeScalar, which has
      // no case for 12 and writes null.
      if (k == 12 && depth < 64 && p->enterList(i, t)) {
        const int n = p->getCount(t);
        if (n >= 0) {
          writeList(out, p, n, t, depth + 1);
        } else {
          // The entered element turned out to hold a single value, not a list; it is read at index
          // 0.
          writeScalar(out, p, p->getType(0, t), 0, t);
        }
        p->leaveList();
      } else {
        writeScalar(out, p, k, i, t);
      }
    }
    out.put(']');
    return;
  }
  static const char* const kNames[] = {"ints", "floats", "doubles", "bools", "vectors", "colors",
                                       "acolors", "matrices", "transforms", "strings", "refs"};
  // Numbers per element, in the order of kNames. Strings and refs count as one whatever their
  // length.
  static const int kNumbers[] = {1, 1, 1, 1, 3, 3, 4, 9, 12, 1, 1};
  out.put(kNames[kind]);
  out.put(" [");
  int onLine = 0;
  const int per = kNumbers[kind];
  // Puts the separator before element i and breaks the line only between elements. With vectors (3
  // numbers) and a limit of 12, elements 0 to 3 fill a line; at element 4, 12 + 3 exceeds 12, so a
  // new line starts. An element larger than the limit still gets a line of its own.
  auto sep = [&](int i) {
    if (i && onLine + per > m_perLine) {
      out.put("\n    ");
      onLine = 0;
    } else if (i) {
      out.put(' ');
    }
    onLine += per;
  };
  switch (kind) {
    case 0:
    // Bools come through the int list as well; they differ only in the fallback getter and in
    // being written as 0 or 1.
    case 3: {
      PtrArray<int> a;
      p->getIntList(a, t);
      // The bulk copy is used only when it holds exactly the expected number of elements.
      // Otherwise each element is asked for by index, so a[i] is not read past the end. The other
      // kinds with a bulk getter follow the same rule.
      const bool whole = a.count() == count;
      for (int i = 0; i < count; ++i) {
        sep(i);
        const int v = whole ? a[i] : (kind == 3 ? p->getBool(i, t) : p->getInt(i, t));
        if (kind == 3) {
          out.put(v ? '1' : '0');
        } else {
          out.i32(v);
        }
      }
      break;
    }
    case 1: {
      PtrArray<float> a;
      p->getFloatList(a, t);
      const bool whole = a.count() == count;
      for (int i = 0; i < count; ++i) {
        sep(i);
        out.f32(whole ? a[i] : p->getFloat(i, t));
      }
      break;
    }
    case 2:
      for (int i = 0; i < count; ++i) {
        sep(i);
        out.f64(p->getDouble(i, t));
      }
      break;
    case 4: {
      PtrArray<Vector> a;
      p->getVectorList(a, t);
      const bool whole = a.count() == count;
      for (int i = 0; i < count; ++i) {
        sep(i);
        Vector v;
        if (whole) {
          v = a[i];
        } else {
          p->getVector(v, i, t);
        }
        // A typed list has no parentheses around its elements, as the kind fixes how many numbers
        // each takes: two vectors are vectors [1 2 3 4 5 6].
        out.f32(v.x), out.put(' '), out.f32(v.y), out.put(' '), out.f32(v.z);
      }
      break;
    }
    case 5: {
      PtrArray<Color> a;
      p->getColorList(a, t);
      const bool whole = a.count() == count;
      for (int i = 0; i < count; ++i) {
        sep(i);
        Color c;
        if (whole) {
          c = a[i];
        } else {
          p->getColor(c, i, t);
        }
        out.f32(c.r), out.put(' '), out.f32(c.g), out.put(' '), out.f32(c.b);
      }
      break;
    }
    case 6:
      for (int i = 0; i < count; ++i) {
        sep(i);
        AColor c;
        p->getAColor(c, i, t);
        for (int k = 0; k < 4; ++k) {
          if (k) out.put(' ');
          out.f32(c[k]);
        }
      }
      break;
    case 7:
      for (int i = 0; i < count; ++i) {
        sep(i);
        Matrix m;
        p->getMatrix(m, i, t);
        for (int k = 0; k < 9; ++k) {
          if (k) out.put(' ');
          out.f32(m.element(k));
        }
      }
      break;
    case 8: {
      PtrArray<TransformD> a;
      p->getTransformList(a, t);
      const bool whole = a.count() == count;
      for (int i = 0; i < count; ++i) {
        sep(i);
        TransformD x;
        if (whole) {
          x = a[i];
        } else {
          p->getTransform(x, i, t);
        }
        for (int k = 0; k < 9; ++k) {
          if (k) out.put(' ');
          out.f32(x.m.element(k));
        }
        // Neither parentheses nor the semicolon of the single form appear here; each transform is
        // a plain run of 12 numbers.
        for (double d : x.offset) out.put(' '), out.f64(d);
      }
      break;
    }
    case 9:
      for (int i = 0; i < count; ++i) {
        sep(i);
        out.str(p->getString(i, t));
      }
      break;
    case 10:
      for (int i = 0; i < count; ++i) {
        sep(i);
        // A target that cannot be named still takes its place as null, so the later elements keep
        // their indices.
        writeRef(out, p, i, t);
      }
      break;
    default:
      break;
  }
  out.put(']');
}

// A negative count marks a value that is no list; a count of 0 is an empty list and goes to
// writeList.
void Exporter::writeValue(Out& out, ZorvPluginParameter* p, double t) {
  const int count = p->getCount(t);
  if (count >= 0) {
    writeList(out, p, count, t, 0);
  } else {
    writeScalar(out, p, p->getType(0, t), 0, t);
  }
}

// Writes one block: the type, the quoted name, then "parameter = value;" for each parameter.
// Definitions and parameters are matched by index, so the loop stops at the shorter of the two; a
// plug-in without definitions gets an empty block.
void Exporter::writePlugin(Out& out, ZorvPlugin* plugin, double time, double start, double end) {
  out.put(plugin->getTypeName());
  out.put(' ');
  out.str(m_names[plugin].c_str());
  out.put(" {\n");
  const ZorvParameterListDesc* defs = plugin->getParameterListDesc();
  ZorvParameterList* list = plugin->getParameterList();
  for (int i = 0; defs && i < defs->getNumParamDefs() && i < list->getNumParams(); ++i) {
    ZorvPluginParameter* p = list->getParam(i);
    if (!p) continue;
    const char* name = defs->getParamDef(i)->name;
    // The name is written bare, without quotes or escapes, so one that is no identifier would
    // break the syntax of the block. The parameter is left out with a warning and the export goes
    // on.
    if (!isIdent(name)) {
      zorv::log(kLogLevelWarning, "Parameter name \"%s\" of %s cannot be written; skipped.", name ? name : "",
                plugin->getTypeName());
      continue;
    }
    out.put("  ");
    out.put(name);
    out.put(" = ");
    auto* keys = static_cast<ZorvKeyTimesInterface*>(p->newInterface(ZORV_KEY_TIMES_INTERFACE_ID));
    std::vector<double> times;
    if (keys)
      for (int k = 0; k < keys->getKeyCount(); ++k) {
        const double t = keys->getKeyTime(k);
        // Both ends of the range count. With keys at 0, 10 and 20 and a range of 5 to 15, only 10
        // is written.
        if (t >= start && t <= end) times.push_back(t);
      }
    // Not animated, or no key inside the range: a single value taken at the export time stands for
    // the parameter.
    if (times.empty()) {
      writeValue(out, p, time);
    } else {
      out.put("anim [");
      for (double t : times) {
        out.put("\n    ");
        out.f64(t);
        out.put(": ");
        writeValue(out, p, t);
      }
      out.put("\n  ]");
    }
    out.put(";\n");
  }
  out.put("}\n\n");
}

// Collects the plug-ins, names them all, then writes them one by one. The names have to be
// complete before the first block, because a block may refer to a plug-in that is written later.
// Returns 1 when the whole file was written and closed, else 0 after logging the reason.
int Exporter::exportPlugins(int, double time, double start, double end, int) {
  PluginManager* manager = m_info ? m_info->manager : nullptr;
  if (!manager) {
    zorv::log(kLogLevelError, "Export to %s: no plug-in manager.", m_path.c_str());
    return 0;
  }
  if (m_info->params && m_info->params->numbersPerLine > 0) m_perLine = m_info->params->numbersPerLine;

  struct Collect : EnumPluginCallback {
    int process(Plugin* plugin) override {
      if (ZorvPlugin* z = ZorvPlugin::fromObject(plugin)) plugins.push_back(z);
      return 1;
    }
    std::vector<ZorvPlugin*> plugins;
  } collect;
  manager->enumPlugins(&collect);  // in id order

  // Names: the plug-ins' own, then one generated for each unnamed plug-in,
  // unique in the file.
  std::unordered_set<std::string> taken, used;
  // All own names are reserved first, so a generated name cannot clash with the own name of a
  // plug-in that comes later.
  for (ZorvPlugin* z : collect.plugins)
    if (z->getName()) taken.insert(z->getName());
  for (ZorvPlugin* z : collect.plugins) {
    // Of several plug-ins with the same name the first keeps it, and the others are named like
    // unnamed ones. A second "lamp" of type LightX with id 7 becomes LightX@7, or LightX@8 if that
    // is taken.
    if (z->getName() && used.insert(z->getName()).second) {
      m_names[z] = z->getName();
      continue;
    }
    std::string name;
    for (uint64_t n = z->pluginID;; ++n) {
      name = std::string(z->getTypeName()) + "@" + std::to_string(n);
      if (taken.insert(name).second) break;
    }
    m_names[z] = name;
  }

  std::FILE* f = std::fopen(m_path.c_str(), "wb");
  if (!f) {
    zorv::log(kLogLevelError, "Export to %s: cannot open the file: %s", m_path.c_str(), std::strerror(errno));
    return 0;
  }
  Out out(f);
  // The header comments are on when there are no parameters to say otherwise; bit 0 of the first
  // flag word turns them on even when the parameters do not.
  const bool comments = !m_info->params || m_info->params->comments || (m_info->flags[0] & 1);
  if (comments) {
    auto line = [&](const char* text) {
      if (!text || !text[0]) return;
      out.put("# ");
      // A line break inside the text would put the rest of it outside the "#" line, into the scene
      // itself, so it becomes a space.
      for (const char* c = text; *c; ++c) out.put(*c == '\n' || *c == '\r' ? ' ' : *c);
      out.put('\n');
    };
    ZorvSettingsHolder fallback;
    const ZorvSettingsHolder* holder = m_info->holder ? m_info->holder : &fallback;
    line(holder->getZVSceneTitleString());
    line(holder->getVersionString());
    if (m_info->params) line(m_info->params->text.ptr());
    out.put('\n');
  }
  if (m_progress) m_progress->setTotal(int(collect.plugins.size()));
  int done = 0;
  for (ZorvPlugin* z : collect.plugins) {
    writePlugin(out, z, time, start, end);
    if (m_progress) m_progress->setProgress(++done);
    // Output is buffered, so a failure shows only at a flush, perhaps several plug-ins after the
    // data was put; stopping here saves evaluating the rest.
    if (!out.ok()) break;
  }
  // The last piece is still in the buffer, so ok() says nothing final before this flush.
  out.flush();
  const bool written = out.ok();
  const int writeErrno = out.error();
  // stdio may hold data until the close, so fclose can be the call that fails. The errno of a
  // failed write was saved earlier because fclose may overwrite it.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    zorv::log(kLogLevelError, "Export to %s failed: %s", m_path.c_str(),
              std::strerror(written ? errno : writeErrno));
    return 0;
  }
  return 1;
}

}  // namespace

ZorvPluginsExporterBase* ZorvPluginsExporterBaseExt::newZorvPluginsExporter(SceneInfoWithPlugMan* info,
                                                                          const char* path, int,
                                                                          ProgressCallback* progress) {
  // The result is null for missing info, for a missing or empty path, and when memory runs out.
  if (!info || !path || !path[0]) return nullptr;
  return new (std::nothrow) Exporter(info, path, progress);
}

}  // namespace ZUtils
