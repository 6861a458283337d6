/*
 * Turns the XML tree of a material file into records and typed values of a DataContainer. parseXML
 * picks a reader by the root's version attribute, and both readers work alike: create a plug-in
 * record, create a parameter under it, collect text pointers from the tree, and pass them to the
 * container in one call. A parameter whose value cannot be stored is removed again; version 0 then
 * carries on with the next one, while version 1 stops with an error. The collected texts point
 * into the PXML object, so it has to stay alive until they are stored.
 */
#include "utils/core/zvmat_parser.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "utils/core/number_text.h"
#include "utils/core/p_stream.h"
#include "utils/core/pxml.h"

namespace ZUtils {
namespace ZVMatParser {

namespace {

// The byte 1, not the digit '1'. It serves both as the "set" text of the flag keys and as the
// KeyFormatVersion text of version 1.
constexpr const char* kOne = "\x01";

// A type word with its value kind and components class; the single or list bit is added by
// getTypeFlags.
struct TypeEntry {
  const char* name;
  uint32_t flags;
};
// The low three bits are the kind and the rest the components class: 0x81 is ValueFloat with
// ValueComponents12. Words that refer to something else, such as "bitmap" or "plugin", are single
// texts. The search ignores case and stops at the first match, so two names must differ in more
// than case.
constexpr TypeEntry kTypes[] = {
    {"float", 0x09},
    {"double", 0x09},
    {"bool", 0x0A},
    {"integer", 0x0A},
    {"string", 0x0C},
    {"plugin", 0x0C},
    {"bitmap", 0x0C},
    {"material", 0x0C},
    {"light", 0x0C},
    {"BRDF", 0x0C},
    {"texture", 0x0C},
    {"list", 0x0C},
    {"color", 0x11},
    {"vector", 0x11},
    {"acolor", 0x21},
    {"matrix", 0x41},
    {"componentMatrix", 0x41},
    {"transform", 0x81},
    {"componentTransform", 0x81},
};

// Defaults of missing numbers: colours and vectors, and the identity matrix
// with a zero offset (row by row).
const char* const kColorDefaults[4] = {"0", "0", "0", "1"};
// A nine-number matrix uses just the first three rows; a transform also takes the fourth, the
// offset.
const char* const kMatrixDefaults[12] = {"1", "0", "0", "0", "1", "0", "0", "0", "1", "0", "0", "0"};

// A null text gives false, so the result of attr can be passed in directly. Just the beginning
// counts: prefix "1" also accepts "10".
bool startsWith(const char* s, const char* prefix) {
  return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Attribute names compare without regard to case; the last occurrence counts.
const char* attr(const PXML& xml, int32_t node, const char* name) {
  const PXML::AttributeList* list = xml.nodes.items[node].attributes;
  if (!list) return nullptr;
  for (int32_t i = list->count() - 1; i >= 0; --i)
    if (strcasecmp((*list)[i].name, name) == 0) return (*list)[i].value;
  return nullptr;
}

// Gives "" for a nameless node, so callers can compare the result without a null check.
const char* nameOf(const PXML& xml, int32_t node) {
  const char* n = xml.nodes.items[node].name;
  return n ? n : "";
}

const char* textOf(const PXML& xml, int32_t node) { return xml.nodes.items[node].text; }

bool emptyText(const char* t) { return !t || !*t; }

// Direct children in document order.
void childrenOf(const PXML& xml, int32_t node, Table<int32_t>& out) {
  out.setCount(0);
  xml.getChildren(node, &out);
}

int32_t firstChild(const PXML& xml, int32_t node) {
  Table<int32_t> kids;
  childrenOf(xml, node, kids);
  return kids.count ? kids.items[0] : -1;
}

// Returns the full number but writes only its low 8 bits as a character: 257 gives "\x01", and 256
// gives an empty text, just like 0 or a missing attribute.
uint32_t versionText(const char* attribute, char (&out)[2]) {
  const int32_t v = attribute ? parseIntSimple(attribute) : 0;
  out[0] = char(uint8_t(v & 0xFF));
  out[1] = 0;
  return uint32_t(v);
}

// What a parse writes to: the container, the XML and the raw flag.
struct Reader {
  const PXML& xml;
  DataContainer* c;
};

// ---------------------------------------------------------------------------
// Version 0

// Collects the texts of one element for a type with `flags`; false when the
// element cannot hold such a value.
bool collectV0(const Reader& r, int32_t el, uint32_t flags, bool list, std::vector<const char*>& texts) {
  const PXML& xml = r.xml;
  // Animated values: the first entry of the list inside `values`. Followed in
  // a loop, since such values may nest.
  for (;;) {
    // Either child marks the element as animated. Each turn moves el down to values/list/entry, so
    // the loop ends at the depth of the tree. An element with `times` but no `values` is refused
    // below.
    const bool animated = xml.findChild(el, "times", el) >= 0 || xml.findChild(el, "values", el) >= 0;
    if (!animated) break;
    const int32_t values = xml.findChild(el, "values", el);
    const int32_t l = values >= 0 ? xml.findChild(values, "list", values) : -1;
    const int32_t entry = l >= 0 ? xml.findChild(l, "entry", l) : -1;
    if (entry < 0) return false;
    el = entry;
  }
  const int components = componentCount(flags);
  if (components == 1) {
    const char* t = textOf(xml, el);
    // In a list an empty entry is kept as null so that the later entries keep their positions. A
    // single empty value adds no text but still counts as readable.
    if (!emptyText(t)) {
      texts.push_back(t);
    } else if (list) {
      texts.push_back(nullptr);
    }
    return true;
  }
  Table<int32_t> kids;
  childrenOf(xml, el, kids);
  // Refusing an element without children lets readParameterV0 move on to the second word: "acolor
  // texture" with plain text inside fails here as acolor and is then read as texture.
  if (kids.count == 0) return false;
  // Defaults stand in for missing children only, so an acolor with three children gets "1" as its
  // fourth number. A child that exists without text passes on what textOf gives, and surplus
  // children are ignored.
  if (components == 3 || components == 4) {
    for (int i = 0; i < components; ++i)
      texts.push_back(i < kids.count ? textOf(xml, kids.items[i]) : kColorDefaults[i]);
    return true;
  }
  // Matrices and transforms: rows of up to three numbers.
  const int rows = components / 3;
  // Nine components give three rows, twelve give four. Gaps are filled by position: a second row
  // holding one number takes indexes 4 and 5, "1" and "0", from the defaults.
  Table<int32_t> numbers;
  for (int row = 0; row < rows; ++row) {
    // The table is reused for each row. Without this reset a missing row would repeat the numbers
    // of the row before instead of taking the defaults.
    numbers.setCount(0);
    if (row < kids.count) childrenOf(xml, kids.items[row], numbers);
    for (int i = 0; i < 3; ++i)
      texts.push_back(i < numbers.count ? textOf(xml, numbers.items[i]) : kMatrixDefaults[row * 3 + i]);
  }
  return true;
}

// The elements of a list value: the `entry` children of the value's first
// child, which must be a `list`; -1 entries mean the form is wrong.
bool listEntries(const PXML& xml, int32_t value, Table<int32_t>& entries) {
  const int32_t first = firstChild(xml, value);
  if (first < 0 || strcasecmp(nameOf(xml, first), "list") != 0) return false;
  entries.setCount(0);
  // Passing the parent as last argument starts at its first child; passing a child continues after
  // it. An empty list is valid and leaves no entries.
  for (int32_t e = xml.findChild(first, "entry", first); e >= 0; e = xml.findChild(first, "entry", e))
    entries.append(e);
  return true;
}

// Reads the value in the form of one word's type; on success stores it and
// sets KeyParamType.
bool readWordV0(const Reader& r, uint32_t param, const std::string& word, bool list, int32_t value,
                int32_t rawFlag) {
  const PXML& xml = r.xml;
  const uint32_t flags = getTypeFlags(word.c_str(), list);
  // An unknown word fails before anything is stored, so the caller can still try the other word on
  // the same parameter.
  if (flags == 0) return false;
  DataContainer::Record* rec = r.c->getRecord(param);

  // Component types hold named rotation, scale, mirror and offset children instead of rows, so
  // they are computed to floats here and bypass the text path.
  if (strncasecmp(word.c_str(), "component", 9) == 0) {
    const bool isTransform = componentCount(flags) == 12;
    Table<int32_t> elements;
    if (list) {
      if (!listEntries(xml, value, elements)) return false;
    } else {
      elements.append(value);
    }
    bool raw = rawFlag != 0;  // this value's own copy
    std::vector<float> numbers;
    numbers.reserve(size_t(elements.count) * 12);
    for (int32_t e : elements) {
      float m[12];
      if (!readComponentTransform(xml, e, raw, m)) return false;
      // A matrix keeps the first nine numbers and leaves out the last three, the offset.
      numbers.insert(numbers.end(), m, m + (isTransform ? 12 : 9));
    }
    const void* stored = r.c->setValue(param, flags, numbers.data(), uint32_t(elements.count), false);
    // An empty list also comes back as null, so null means failure only when there were elements.
    if (!stored && elements.count > 0) return false;
    // Once composed, the value is an ordinary matrix or transform and is labelled so. Uncomposed
    // numbers keep the component word, which is what tells the two layouts apart later.
    rec->set(KeyParamType, raw ? word.c_str() : (isTransform ? "transform" : "matrix"));
    return true;
  }

  std::vector<const char*> texts;
  if (list) {
    Table<int32_t> entries;
    if (!listEntries(xml, value, entries)) return false;
    for (int32_t e : entries)
      if (!collectV0(r, e, flags, true, texts)) return false;
  } else if (!collectV0(r, value, flags, false, texts)) {
    return false;
  }
  // The count passed is that of texts, not elements: a list of two colors passes 6, and the
  // container divides by 3.
  const void* stored = r.c->setValueTexts(param, flags, texts.data(), uint32_t(texts.size()));
  if (!texts.empty() && !stored) return false;
  // Set only after storing succeeded, so a failed first word leaves no type behind for the second
  // attempt.
  rec->set(KeyParamType, word.c_str());
  return true;
}

// Unknown and empty words give false. The list bit does not matter here, since the kind mask drops
// it.
bool isTextType(const std::string& word) {
  return !word.empty() && (getTypeFlags(word.c_str(), false) & ValueKindMask) == ValueText;
}

// Creates the parameter first and then tries its type words in turn; every path that stores no
// usable type removes it again.
void readParameterV0(const Reader& r, uint32_t plugin, int32_t p, int32_t rawFlag) {
  const PXML& xml = r.xml;
  const char* type = attr(xml, p, "type");
  bool list = false;
  // For a list the `type` attribute only says so; the element type comes from `listType`.
  if (type && strcasecmp(type, "list") == 0) {
    list = true;
    type = attr(xml, p, "listType");
  }
  // Checked before newParameter, so outputs and untyped parameters leave no record.
  if (!type || startsWith(type, "output ")) return;

  const uint32_t param = r.c->newParameter(plugin);
  if (!param) return;
  DataContainer::Record* rec = r.c->getRecord(param);
  rec->set(KeyParamName, attr(xml, p, "name"));
  if (startsWith(attr(xml, p, "isUserData"), "1")) rec->set(KeyIsUserData, kOne);
  const char* handler = attr(xml, p, "handler");
  if (handler && std::strcmp(handler, "FileBrowserHandler") == 0) rec->set(KeyIsFilePath, kOne);

  // Two words: a value of the first word's type, or a reference (the second).
  // Held as strings of any length: the type text is outside input.
  const std::string full =
      strcasecmp(type, "texture") == 0 ? std::string("acolor texture") : std::string(type);
  const size_t blank = full.find(' ');
  // Without a blank this is the whole text. "acolor texture" splits into "acolor" and "texture"; a
  // third word would stay in the second part, which then matches no type.
  const std::string first = full.substr(0, blank);
  const bool twoWords = blank != std::string::npos;
  const std::string second = twoWords ? full.substr(blank + 1) : std::string();

  const int32_t value = xml.findChild(p, "value", p);
  // Without a `value` element only a text type can remain, as a parameter with no elements. The
  // first word is preferred, then the second; with neither, the parameter is dropped.
  if (value < 0) {
    const std::string* word =
        isTextType(first) ? &first : (twoWords && isTextType(second) ? &second : nullptr);
    if (!word) {
      r.c->removeParameter(param);
      return;
    }
    rec->set(KeyParamType, word->c_str());
    r.c->setValue(param, getTypeFlags(word->c_str(), list), nullptr, 0, false);
    return;
  }

  bool tryFirst = true;
  // An empty value of a pair goes straight to the reference. For "float texture", collectV0 would
  // accept the empty element as a float with no texts, and the second word would never be tried.
  if (twoWords && !list && !isTextType(first) && firstChild(xml, value) < 0 && emptyText(textOf(xml, value)))
    tryFirst = false;
  if (tryFirst && readWordV0(r, param, first, list, value, rawFlag)) return;
  if (twoWords && readWordV0(r, param, second, list, value, rawFlag)) return;
  r.c->removeParameter(param);
}

// ---------------------------------------------------------------------------
// Version 1

bool collectV1(const PXML& xml, int32_t el, uint32_t flags, std::vector<const char*>& texts) {
  const int components = componentCount(flags);
  if (components == 1) {
    const char* t = textOf(xml, el);
    // Unlike version 0, an empty text adds nothing even inside a list.
    if (!emptyText(t)) texts.push_back(t);
    return true;
  }
  Table<int32_t> kids;
  childrenOf(xml, el, kids);
  // An element without children adds no texts, and the caller keeps the parameter without a value.
  if (kids.count == 0) return true;
  // Children are one flat run here, not rows, so the defaults are indexed directly: a matrix with
  // four children takes "1" from index 4 as its fifth number.
  const char* const* defaults = components <= 4 ? kColorDefaults : kMatrixDefaults;
  for (int i = 0; i < components; ++i)
    texts.push_back(i < kids.count ? textOf(xml, kids.items[i]) : defaults[i]);
  return true;
}

}  // namespace

// 0 means unknown or null. Any known word has its single or list bit set: "color" gives 0x111
// alone and 0x211 in a list.
uint32_t getTypeFlags(const char* typeName, bool list) {
  if (!typeName) return 0;
  for (const TypeEntry& t : kTypes)
    if (strcasecmp(typeName, t.name) == 0) return t.flags | (list ? ValueList : ValueSingle);
  return 0;
}

// Reads twelve named numbers and either copies them as they are or composes a row-by-row 3x3
// matrix followed by the offset. `raw` works both ways: it asks for the plain copy and comes back
// false when one of the names needed for it is absent.
bool readComponentTransform(const PXML& xml, int32_t element, bool& raw, float out[12]) {
  static const char* const kPlain[12] = {"x_rotation", "y_rotation", "z_rotation", "x_scale",
                                         "y_scale",    "z_scale",    "x_mirror",   "y_mirror",
                                         "z_mirror",   "x_offset",   "y_offset",   "z_offset"};
  static const char* const kRawOffsets[3] = {"x_offset_raw", "y_offset_raw", "z_offset_raw"};
  Table<int32_t> kids;
  childrenOf(xml, element, kids);
  // The named numbers sit in a single wrapper element; none or several make the form wrong.
  if (kids.count != 1) return false;
  const int32_t holder = kids.items[0];

  // Order: rotations, scales, mirrors, offsets. A name that is absent keeps its neutral value,
  // scale 1 and everything else 0.
  float n[12] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) {
    int32_t node = -1;
    if (raw) {
      node = xml.findChild(holder, i >= 9 ? kRawOffsets[i - 9] : kPlain[i], holder);
      if (node < 0) raw = false;  // from here on the plain names, and a matrix
    }
    if (!raw) node = xml.findChild(holder, kPlain[i], holder);
    if (node >= 0) {
      const char* t = textOf(xml, node);
      n[i] = float(strtodC(t ? t : "", nullptr));
    }
  }
  if (raw) {
    std::memcpy(out, n, sizeof n);
    return true;
  }
  // Degrees to radians.
  const double k = 0.017453292;
  const double a = n[0] * k, b = n[1] * k, g = n[2] * k;
  const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sg = std::sin(g),
               cg = std::cos(g);
  // A non-zero mirror number flips the sign of that axis's scale.
  const double sx = n[6] != 0 ? -n[3] : n[3];
  const double sy = n[7] != 0 ? -n[4] : n[4];
  const double sz = n[8] != 0 ? -n[5] : n[5];
  // Rotation about x, then y, then z, with each column multiplied by its axis's scale, so scaling
  // acts before rotation. With only a z rotation of 90 degrees, out[1] becomes -sy, out[3] becomes
  // sx and out[8] stays sz, apart from rounding.
  out[0] = float(cb * cg * sx);
  out[1] = float((sa * sb * cg - ca * sg) * sy);
  out[2] = float((ca * sb * cg + sa * sg) * sz);
  out[3] = float(cb * sg * sx);
  out[4] = float((sa * sb * sg + ca * cg) * sy);
  out[5] = float((ca * sb * sg - sa * cg) * sz);
  out[6] = float(-sb * sx);
  out[7] = float(sa * cb * sy);
  out[8] = float(ca * cb * sz);
  // The offset is neither scaled nor rotated.
  out[9] = n[9];
  out[10] = n[10];
  out[11] = n[11];
  return true;
}

void parseVersion0(const PXML& xml, DataContainer* c, int32_t rawComponents) {
  const Reader r{xml, c};
  DataContainer::Record* asset = c->getRecord(0);
  asset->set(KeyFormatVersion, "");
  asset->set(KeyFormatName, nameOf(xml, 0));

  for (int32_t a = xml.findChild(0, "Asset", 0); a >= 0; a = xml.findChild(0, "Asset", a)) {
    const int32_t plugin = xml.findChild(a, "plugin", a);
    const int32_t zp = plugin >= 0 ? xml.findChild(plugin, "zorvplugin", plugin) : -1;
    // An Asset without this element creates no plug-in but can still supply the preview below.
    if (zp >= 0) {
      const uint32_t id = c->newPlugin();
      DataContainer::Record* rec = c->getRecord(id);
      // The name comes from the Asset's url; the other plug-in keys come from the inner element.
      rec->set(KeyPluginName, attr(xml, a, "url"));
      rec->set(KeyPluginType, attr(xml, zp, "name"));
      rec->set(KeyPluginCategory, attr(xml, zp, "type"));
      char version[2];
      versionText(attr(xml, zp, "version"), version);
      rec->set(KeyPluginVersion, version);
      const int32_t params = xml.findChild(zp, "parameters", zp);
      if (params < 0) continue;  // no preview for such an Asset either
      for (int32_t p = xml.findChild(params, "parameter", params); p >= 0;
           p = xml.findChild(params, "parameter", p))
        readParameterV0(r, id, p, rawComponents);
    }
    const int32_t preview = xml.findChild(a, "preview", a);
    // Each later Asset with a preview overwrites the earlier text, so the last one stays.
    if (preview >= 0) asset->set(KeyPreview, textOf(xml, preview));
  }
}

namespace version1 {

ErrorCode parseXML_parse(const PXML& xml, DataContainer* c) {
  DataContainer::Record* asset = c->getRecord(0);
  asset->set(KeyFormatVersion, kOne);
  asset->set(KeyFormatName, nameOf(xml, 0));
  const int32_t preview = xml.findChild(0, "preview", 0);
  if (preview >= 0) asset->set(KeyPreview, textOf(xml, preview));
  asset->set(KeyCategory, attr(xml, 0, "category"));

  // Every `plugin` child of the root is read, also one that comes first.
  for (int32_t pl = xml.findChild(0, "plugin", 0); pl >= 0; pl = xml.findChild(0, "plugin", pl)) {
    const uint32_t id = c->newPlugin();
    DataContainer::Record* rec = c->getRecord(id);
    rec->set(KeyPluginName, attr(xml, pl, "name"));
    rec->set(KeyPluginType, attr(xml, pl, "type"));
    rec->set(KeyPluginCategory, attr(xml, pl, "class"));
    char version[2];
    versionText(attr(xml, pl, "version"), version);
    rec->set(KeyPluginVersion, version);

    for (int32_t p = xml.findChild(pl, "prop", pl); p >= 0; p = xml.findChild(pl, "prop", p)) {
      const uint32_t param = c->newParameter(id);
      DataContainer::Record* prec = c->getRecord(param);
      const char* type = attr(xml, p, "type");
      prec->set(KeyParamName, attr(xml, p, "name"));
      // Stored as written in the file, before the value is tried; a failure removes the whole
      // record, so no type is left without its value having been accepted.
      prec->set(KeyParamType, type);
      if (startsWith(attr(xml, p, "custom"), "1")) prec->set(KeyIsUserData, kOne);
      if (startsWith(attr(xml, p, "filepath"), "1")) prec->set(KeyIsFilePath, kOne);

      // The presence of an `li` child decides this, not the type word: "float" with `li` children
      // gets 0x209.
      const bool list = xml.findChild(p, "li", p) >= 0;
      const uint32_t flags = getTypeFlags(type, list);
      bool ok = flags != 0;
      std::vector<const char*> texts;
      if (ok) {
        if (list) {
          for (int32_t li = xml.findChild(p, "li", p); li >= 0; li = xml.findChild(p, "li", li))
            collectV1(xml, li, flags, texts);
        } else {
          collectV1(xml, p, flags, texts);
        }
        const void* stored = c->setValueTexts(param, flags, texts.data(), uint32_t(texts.size()));
        // A property with no content is accepted without a value; only texts that could not be
        // stored count as an error.
        ok = texts.empty() || stored;
      }
      if (!ok) {
        // Only the failing parameter is taken out. Plug-ins and parameters read before it remain
        // in the container when the error is returned.
        c->removeParameter(param);
        return ErrorCode("ZUtils::ZVMatParser::version1::parseXML_parse", 2,
                         "Cannot parse a <value> tag with type = %s", type ? type : "");
      }
    }
  }
  return ErrorCode();
}

}  // namespace version1

ErrorCode parseXML(PStream* stream, DataContainer* c, int32_t* rawComponents) {
  if (!c) return ErrorCode("ZUtils::ZVMatParser::parseXML", -1, "No container given");
  PXML xml;
  ErrorCode err = xml.ParseStreamStrict(stream, PXML::StrictAll);
  if (err) return err;
  if (xml.nodes.count == 0) return ErrorCode("ZUtils::ZVMatParser::parseXML", 0, "invalid ZVMat");

  int32_t version = parseIntSimple(attr(xml, 0, "version"));
  if (version < 0) version = 0;

  DataContainer::Record* asset = c->getRecord(0);
  // A root named "Assets" must not replace the format name already held, so a freshly cleared
  // container still says "zvmat" afterwards. The comparison is case-sensitive.
  const bool keepName = std::strcmp(nameOf(xml, 0), "Assets") == 0;
  // Copied into a string because the reader overwrites this key before it is restored.
  const std::string savedName = keepName && asset->get(KeyFormatName) ? asset->get(KeyFormatName) : "";
  // Tells a missing name from an empty one, so that a missing name is restored as null.
  const bool hadName = keepName && asset->get(KeyFormatName);

  ErrorCode result;
  if (version == 0) {
    // Without a flag from the caller, component values are composed into matrices.
    parseVersion0(xml, c, rawComponents ? *rawComponents : 0);
  } else if (version == 1) {
    result = version1::parseXML_parse(xml, c);
  }
  // Runs after a version 1 error too, so the name is restored whatever the result.
  if (keepName) asset->set(KeyFormatName, hadName ? savedName.c_str() : nullptr);
  return result;
}

}  // namespace ZVMatParser
}  // namespace ZUtils
