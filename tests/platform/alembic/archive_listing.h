/*
 * Turns an open Alembic archive into text lines, marked O for an object, C for a compound, P for a
 * property and S for a sample. Starting from listing, listObject writes an object's line, then its
 * properties through listProperties, then its children, depth first. All of them append to one
 * vector, so the order of the archive becomes part of what is compared.
 */
#pragma once
// The reader's archive as the lines that abc_list.py prints, so that the
// tests compare the two readers and the fixture writer's values.
#include <Imath/half.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive_walk.h"

namespace alembictest {

// Encodes each code point in one to four bytes, six bits to each continuation byte. For example
// 0xe9 gives 0xc0 | 3 and 0x80 | 0x29, the bytes c3 a9.
inline std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += char(0xe0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    } else {
      out += char(0xf0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3f));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// Values are joined with spaces, so the quotes keep a string with spaces in one piece, and the
// backslash keeps a quote inside it from ending it early.
inline std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string formatted(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

inline std::string sampleValues(const abca::ArraySample& s) {
  std::vector<std::string> words;
  const abca::PlainOldDataType pod = s.dataType().pod;
  if (pod == abca::kStringPOD) {
    for (const std::string& v : s.strings()) words.push_back(quoted(v));
  } else if (pod == abca::kWstringPOD) {
    for (const std::u32string& v : s.wstrings()) words.push_back(quoted(utf8(v)));
  } else if (pod == abca::kFloat16POD) {
    // Half floats are handled here because values() has no case for them and would return an empty
    // list. The stored 16 bits are taken as they are and widened to float for printing.
    const auto* p = static_cast<const uint16_t*>(s.data());
    for (uint64_t i = 0; i < s.numBytes() / 2; ++i) {
      Imath::half h;
      h.setBits(p[i]);
      words.push_back(formatted("%.9g", float(h)));
    }
  } else {
    // Nine significant digits identify a float and seventeen a double, so two different stored
    // values never print alike. Integers pass through double and are exact up to 2^53.
    for (double v : values(s))
      words.push_back(pod == abca::kFloat32POD   ? formatted("%.9g", v)
                      : pod == abca::kFloat64POD ? formatted("%.17g", v)
                                                 : formatted("%.0f", v));
  }
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

inline void listProperties(const abca::CompoundPropertyReader& c, const std::string& owner,
                           const std::string& prefix, std::vector<std::string>& out) {
  for (size_t i = 0; i < c.numProperties(); ++i) {
    const abca::PropertyHeader& h = *c.propertyHeader(i);
    const std::string path = prefix + h.name;
    if (h.isCompound()) {
      out.push_back("C " + owner + " " + path);
      // The prefix grows by the compound's name and a slash, so P inside .geom is listed as
      // .geom/P.
      listProperties(*c.compound(i), owner, path + "/", out);
      continue;
    }
    const abca::PropertyReaderPtr p = c.property(i);
    // The type name is cut at "_t", so float64_t becomes float64. When there is no "_t", find
    // returns npos and substr keeps the whole name.
    out.push_back("P " + owner + " " + path + (h.isScalar() ? " scalar " : " array ") +
                  std::string(abca::podName(h.dataType.pod))
                      .substr(0, std::string(abca::podName(h.dataType.pod)).find("_t")) +
                  " x" + std::to_string(h.dataType.extent) + " n=" + std::to_string(h.numSamples) +
                  " ts=" + std::to_string(h.timeSamplingIndex));
    for (uint64_t s = 0; s < h.numSamples; ++s) {
      const abca::ArraySamplePtr sample = p->sample(s);
      // An unreadable sample gets a line of its own and the listing goes on, so it shows up as a
      // difference in the comparison.
      if (!sample) {
        out.push_back("S " + owner + " " + path + " " + std::to_string(s) + " unread");
        continue;
      }
      std::string dims;
      for (uint64_t d : sample->dimensions()) dims += (dims.empty() ? "" : ",") + std::to_string(d);
      out.push_back("S " + owner + " " + path + " " + std::to_string(s) + " [" + dims + "] " +
                    sampleValues(*sample));
    }
  }
}

inline std::string metadataText(const abca::MetaData& m) {
  std::string out;
  for (const auto& [k, v] : m.pairs()) out += (out.empty() ? "" : ";") + k + "=" + v;
  return out;
}

inline void listObject(const abca::ObjectReader& o, std::vector<std::string>& out) {
  // The top object gets no O line, but its properties are still listed, with "/" as their owner.
  if (o.fullName() != "/") out.push_back("O " + o.fullName() + " " + metadataText(o.metadata()));
  listProperties(*o.properties(), o.fullName(), "", out);
  for (size_t i = 0; i < o.numChildren(); ++i) listObject(*o.child(i), out);
}

inline std::vector<std::string> listing(const abca::ArchiveReader& archive) {
  std::vector<std::string> out;
  if (archive.top()) listObject(*archive.top(), out);
  return out;
}

}  // namespace alembictest
