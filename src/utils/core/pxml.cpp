/*
 * Parses XML text into a flat table of nodes linked by parent index, and finds nodes by name or
 * path. ParseFileStrict opens a file and hands it to ParseAndInsertStreamStrict, which reads the
 * whole stream into memory for parseBuffer; that loop splits the text into markup items and calls
 * parseTag for opening tags. Nodes own heap copies of their name and text, and an attribute list
 * whose strings live in its StringPool, so the input buffer can be freed after parsing. Lookups
 * scan the table in order and can stop early while m_preorder holds.
 */
#include "utils/core/pxml.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/win32/win32_file.h"
#include "utils/core/p_dyn_buf.h"
#include "utils/core/p_file_stream.h"
#include "utils/core/p_stream.h"

using ZUtils::ErrorCode;

// ---------------------------------------------------------------------------
// StringPool, AttributeList, Node

char* PXML::StringPool::allocate(size_t n) {
  if (n > kBlockSize) {
    // A block of its own, kept in front of the current block so that the
    // current one stays last.
    char* big = static_cast<char*>(std::malloc(n));
    if (!big) throw std::bad_alloc();
    if (blocks.count == 0) {
      blocks.append(big);
      used = kBlockSize;  // the next small request starts a fresh block
    } else {
      char* current = blocks.items[blocks.count - 1];
      // used keeps describing the block that stays last, so its remaining room is still handed
      // out.
      blocks.items[blocks.count - 1] = big;
      blocks.append(current);
    }
    return big;
  }
  if (blocks.count == 0 || used + n > kBlockSize) {
    char* block = static_cast<char*>(std::malloc(kBlockSize));
    if (!block) throw std::bad_alloc();
    blocks.append(block);
    used = 0;
  }
  // Blocks are not reallocated, so strings handed out earlier keep their address until freeAll.
  char* p = blocks.items[blocks.count - 1] + used;
  used += uint32_t(n);
  return p;
}

char* PXML::StringPool::copy(const char* s, size_t n) {
  char* p = allocate(n + 1);
  if (n) std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}

void PXML::StringPool::freeAll() {
  for (int32_t i = 0; i < blocks.count; ++i) std::free(blocks.items[i]);
  blocks.freeMem();
  used = 0;
}

// Entries are added anew rather than copied, because each points into its own list's pool; shared
// pointers would dangle once the source list is released.
PXML::AttributeList::AttributeList(const AttributeList& other) {
  for (int32_t i = 0; i < other.attributes.count; ++i) {
    const Attribute& a = other.attributes.items[i];
    add(a.name, std::strlen(a.name), a.value, std::strlen(a.value));
  }
}

void PXML::AttributeList::release() noexcept {
  pool.freeAll();
  attributes.freeMem();
}

void PXML::AttributeList::add(const char* name, size_t nameLength, const char* value, size_t valueLength) {
  Attribute a;
  a.name = pool.copy(name, nameLength);
  a.value = pool.copy(value, valueLength);
  a.pool = &pool;
  attributes.append(a);
}

namespace {
char* heapCopy(const char* s, size_t n) {
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) throw std::bad_alloc();
  if (n) std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}
// Null stays null, which matters for node text: parseBuffer takes a null text to mean that none
// has been stored yet.
char* heapCopy(const char* s) { return s ? heapCopy(s, std::strlen(s)) : nullptr; }
}  // namespace

// Overwrites the owning pointers without freeing them, so the target must own nothing when this
// runs.
void PXML::Node::copyFrom(const Node& other) {
  attributes = other.attributes ? new AttributeList(*other.attributes) : nullptr;
  text = heapCopy(other.text);
  name = heapCopy(other.name);
  index = other.index;
  parent = other.parent;
  textLength = other.textLength;
}

void PXML::Node::release() noexcept {
  std::free(name);
  name = nullptr;
  std::free(text);
  text = nullptr;
  if (attributes) {
    attributes->release();
    delete attributes;
    attributes = nullptr;
  }
}

PXML::Node& PXML::Node::operator=(const Node& other) {
  if (this != &other) {
    // The copy is built first; if that throws, this node still has its old contents.
    Node copy(other);
    *this = std::move(copy);
  }
  return *this;
}

PXML::Node& PXML::Node::operator=(Node&& other) noexcept {
  if (this != &other) {
    // Without the self check above, a self-move would free the very strings it is about to keep.
    // The source's pointers are nulled afterwards so that they have one owner.
    release();
    attributes = other.attributes;
    text = other.text;
    name = other.name;
    index = other.index;
    parent = other.parent;
    textLength = other.textLength;
    other.attributes = nullptr;
    other.text = nullptr;
    other.name = nullptr;
  }
  return *this;
}

PXML::~PXML() = default;

// ---------------------------------------------------------------------------
// Parsing

namespace {

inline bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Characters refused in tag and attribute names.
struct NameCharTable {
  bool bad[256] = {};
  constexpr NameCharTable() {
    const char* set = "!\"#$%&'()*+,/;<=>?@[]\\^`{|}~";
    for (const char* p = set; *p; ++p) bad[uint8_t(*p)] = true;
  }
};
constexpr NameCharTable kNameChars;

bool nameCharsValid(const char* s, size_t n) {
  if (n == 0) return true;
  // A dash, dot or digit is refused only in first place: "a-1" passes, "1a" fails. strchr also
  // matches the terminator, so the second test keeps a zero byte from counting as a hit.
  if (std::strchr("-.0123456789", s[0]) && s[0]) return false;
  // The cast matters where char is signed: a byte above 127 would otherwise index before the
  // table. Such bytes are accepted.
  for (size_t i = 0; i < n; ++i)
    if (kNameChars.bad[uint8_t(s[i])]) return false;
  return true;
}

// Decodes the five named entities from s[0, n) into out (room for n + 1);
// returns the decoded length. Any other '&' is copied as is.
size_t decodeEntities(const char* s, size_t n, char* out) {
  static constexpr struct {
    const char* seq;
    size_t len;
    char ch;
  } kEntities[] = {
      {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'}, {"&gt;", 4, '>'}};
  size_t o = 0;
  // Decoded output is not read again, so "&amp;lt;" becomes "&lt;" and stays that way. An entity
  // shrinks to one character, so the result is never longer than the input.
  for (size_t i = 0; i < n;) {
    if (s[i] == '&') {
      bool matched = false;
      for (const auto& e : kEntities) {
        if (n - i >= e.len && std::memcmp(s + i, e.seq, e.len) == 0) {
          out[o++] = e.ch;
          i += e.len;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    out[o++] = s[i++];
  }
  out[o] = 0;
  return o;
}

// Scratch space reused across markup items; grows with 2048 bytes of slack.
char* scratch(PDynBuf& buf, size_t need) {
  // The returned pointer holds only until the next call on the same buffer, since realloc may move
  // it and the old contents are reused.
  if (buf.data == nullptr || size_t(buf.capacity) < need) {
    const size_t capacity = need + 2048;
    void* p = std::realloc(buf.data, capacity);
    if (!p) throw std::bad_alloc();
    buf.data = static_cast<char*>(p);
    buf.capacity = int32_t(capacity);
  }
  buf.length = 0;
  return static_cast<char*>(buf.data);
}

void trim(const char*& b, const char*& e) {
  while (b < e && isSpace(*b)) ++b;
  while (e > b && isSpace(e[-1])) --e;
}

// Parses the trimmed tag content [b, e) into node n.
ErrorCode parseTag(PXML::Node& node, const char* b, const char* e, uint32_t flags) {
  // The name ends at whitespace or a slash, so "br/" gives "br"; the attribute loop then skips the
  // slash like a space.
  const char* p = b;
  while (p < e && !isSpace(*p) && *p != '/') ++p;
  if (p == b) return ErrorCode(nullptr, -1, "Invalid tag name - no name or leading whitespace");
  // Stored before the character check because that check's message prints node.name.
  node.name = heapCopy(b, size_t(p - b));
  if ((flags & PXML::CheckTagNameChars) && !nameCharsValid(b, size_t(p - b)))
    return ErrorCode(nullptr, -1, "Invalid characters in tagname: %s", node.name);

  char* decoded = nullptr;
  size_t decodedCapacity = 0;
  ErrorCode result;
  for (;;) {
    while (p < e && (isSpace(*p) || *p == '/')) ++p;
    if (p >= e) break;
    const char* nameBegin = p;
    while (p < e && !isSpace(*p) && *p != '=') ++p;
    // Reached when the tag ends right after the name, as in <a checked>.
    if (p >= e) {
      result = ErrorCode(nullptr, -1, "Invalid attrib name - length overrun (not possible?)");
      break;
    }
    const size_t nameLength = size_t(p - nameBegin);
    // Messages need the name as C text; names are short.
    auto nameText = [&] { return std::string(nameBegin, nameLength); };
    if ((flags & PXML::CheckAttrNameChars) && !nameCharsValid(nameBegin, nameLength)) {
      result = ErrorCode(nullptr, -1, "Invalid attrib name - invalid characters: %s", nameText().c_str());
      break;
    }
    while (p < e && *p != '"' && *p != '\'') ++p;
    if (p >= e) {
      result = ErrorCode(nullptr, -2, "Missing opening quotation for attribute: %s", nameText().c_str());
      break;
    }
    // What stands between the name and the opening quote has been skipped, so a = "1" reads like
    // a="1". Only the same quote character ends the value; the other kind and slashes may appear
    // inside it.
    const char quote = *p++;
    const char* valueBegin = p;
    while (p < e && *p != quote) ++p;
    if (p >= e) {
      result = ErrorCode(nullptr, -3, "Missing closing quotation for attribute: %s", nameText().c_str());
      break;
    }
    const size_t valueLength = size_t(p - valueBegin);
    // Decoding never lengthens a value, so its raw length plus the terminator is enough. A first
    // value of 10 characters allocates 267 bytes, which then serve values of up to 266.
    if (decodedCapacity < valueLength + 1) {
      decodedCapacity = valueLength + 1 + 256;
      char* grown = static_cast<char*>(std::realloc(decoded, decodedCapacity));
      if (!grown) {
        std::free(decoded);
        throw std::bad_alloc();
      }
      decoded = grown;
    }
    const size_t n = decodeEntities(valueBegin, valueLength, decoded);
    // add copies both strings into the list's pool, so the decoding buffer is free for the next
    // attribute.
    node.attributes->add(nameBegin, nameLength, decoded, n);
    ++p;  // past the closing quote
  }
  // Errors inside the loop break instead of returning so that they reach this free.
  std::free(decoded);
  return result;
}

}  // namespace

// currentParent is the element whose content is being read, lastOpened the newest opening tag. An
// opening tag moves both; a closing tag only steps currentParent up to its parent. For
// <a><b></b></a> at the top level currentParent runs -1, 0, 1, 0, -1. Nodes appended before an
// error stay in the table, and empty input succeeds without adding one.
ErrorCode PXML::parseBuffer(char* data, size_t size, int32_t insertParent, uint32_t flags) {
  const char* const end = data + size;
  const char* pos = data;
  int32_t currentParent = insertParent;
  int32_t lastOpened = -1;  // set by every opening tag of this parse, never reset
  PDynBuf textBuf;
  PDynBuf tagBuf;

  auto lastName = [&]() -> const char* {
    // Callers check lastOpened first: at -1 this would index before the table.
    const char* n = nodes.items[lastOpened].name;
    return n ? n : "";
  };
  auto offsetOf = [&](const char* p) { return int(p - data); };

  while (pos < end) {
    // Without another '<' there is no more markup, and the remaining text is ignored.
    const char* lt = static_cast<const char*>(std::memchr(pos, '<', size_t(end - pos)));
    if (!lt) break;
    const char* textBegin = pos;
    const char* textEnd = lt;
    const size_t rest = size_t(end - lt);

    // Counting starts behind the four opening characters, so their own dashes cannot help to close
    // the comment: <!--> is still open.
    if (rest >= 4 && std::memcmp(lt, "<!--", 4) == 0) {
      // Ends at a '>' after exactly two dashes; a third dash resets the count.
      const char* p = lt + 4;
      int dashes = 0;
      for (; p < end; ++p) {
        if (*p == '-') {
          dashes = dashes == 2 ? 0 : dashes + 1;
        } else if (*p == '>' && dashes == 2) {
          break;
        } else {
          dashes = 0;
        }
      }
      if (p >= end) {
        pos = end;
        break;
      }
      pos = p + 1;
      continue;
    }
    if (rest >= 2 && lt[1] == '?') {
      // Skipped up to the next '?'; the rest ("?>") joins the next text.
      const char* q = static_cast<const char*>(std::memchr(lt + 2, '?', size_t(end - lt - 2)));
      if (!q) {
        pos = end;
        break;
      }
      pos = q;
      continue;
    }

    // A tag: content up to the next '>' (or the end).
    const char* contentBegin = lt + 1;
    // A '>' inside a quoted value ends the tag as well, so values have to write it as &gt;.
    const char* gt = static_cast<const char*>(std::memchr(contentBegin, '>', size_t(end - contentBegin)));
    const char* contentEnd = gt ? gt : end;
    if (flags & CheckOpenInTag) {
      const char* inner =
          static_cast<const char*>(std::memchr(contentBegin, '<', size_t(contentEnd - contentBegin)));
      if (inner) {
        if (lastOpened < 0)
          return ErrorCode(nullptr, 1, "Opening tag at byte %d before root tag is closed", offsetOf(inner));
        return ErrorCode(nullptr, 1, "Opening tag at byte %d before previous tag (<%s>) is closed",
                         offsetOf(inner), lastName());
      }
    }
    // Without this flag a tag cut off by the end of the input is parsed from what is there.
    if (!gt && (flags & CheckEofInTag)) {
      if (lastOpened < 0) return ErrorCode(nullptr, 1, "Reached EOF before closing root tag");
      return ErrorCode(nullptr, 1, "Reached EOF before closing tag <%s>", lastName());
    }

    const char* b = contentBegin;
    const char* e = contentEnd;
    trim(b, e);
    // Zero-terminated copy of the trimmed content for names and messages.
    char* content = scratch(tagBuf, size_t(e - b) + 1);
    std::memcpy(content, b, size_t(e - b));
    content[e - b] = 0;
    const char* ce = content + (e - b);

    if (content[0] == '/') {
      if (lastOpened >= 0) {
        Node& last = nodes.items[lastOpened];
        // Text is stored only for an element without child elements. In <a>x<b>y</b>z</a> the
        // first closing tag gives b the text "y"; at </a> the newest opened node is still b, which
        // now has text, so x and z are not kept.
        if (!last.text) {
          if ((flags & CheckClosingName) && std::strcmp(content + 1, lastName()) != 0)
            return ErrorCode(nullptr, 1,
                             "Closing tag (</%s>) at byte %d doesn't match last opening tag (<%s>)",
                             content + 1, offsetOf(contentEnd), lastName());
          const char* tb = textBegin;
          const char* te = textEnd;
          trim(tb, te);
          char* decoded = scratch(textBuf, size_t(te - tb) + 1);
          const size_t n = decodeEntities(tb, size_t(te - tb), decoded);
          last.text = heapCopy(decoded, n);
          last.textLength = int32_t(n);
        }
      }
      // More closing tags than opening ones at the top level: ignored.
      if (currentParent >= 0) currentParent = nodes.items[currentParent].parent;
    } else {
      // lastOpened lets the first root of this parse through; currentParent back at -1 means that
      // an earlier root has been closed.
      if (lastOpened >= 0 && currentParent == -1 && (flags & CheckMultipleRoots)) {
        const char* first = nodes.items[0].name ? nodes.items[0].name : "";
        return ErrorCode(nullptr, -1, "Multiple root tags: <%s> and then <%s> at byte %d", first, content,
                         offsetOf(lt) + 1);
      }
      const int32_t index = nodes.count;
      nodes.setCount(index + 1);
      // Taken only after setCount, because growing the table may move its items. Links between
      // nodes are indexes for that reason and stay valid.
      Node& node = nodes.items[index];
      node = Node();
      node.index = index;
      node.parent = currentParent;
      node.textLength = 0;
      node.attributes = new AttributeList();
      ErrorCode tagError = parseTag(node, content, ce, flags);
      if (tagError) {
        // With a parent the error is wrapped to name it; a failing root returns its error
        // unchanged.
        if (currentParent == -1) return tagError;
        const Node& parent = nodes.items[currentParent];
        // Read before tagError is moved from, so the wrapping record can repeat the same code.
        const int code = tagError.code(0);
        return ErrorCode(std::move(tagError), nullptr, code, "Tag parent: %s (%d)",
                         parent.name ? parent.name : "", currentParent);
      }
      currentParent = index;
      lastOpened = index;
      // The content is trimmed, so <a/> and <a / > both end in a slash here, while a slash in a
      // quoted value is followed by its quote. The empty but non-null text stops the parent's
      // closing tag from storing its text in this node.
      if (ce > content && ce[-1] == '/') {
        node.text = heapCopy("", 0);
        node.textLength = 1;
        currentParent = node.parent;
      }
    }
    pos = gt ? gt + 1 : end;
  }

  // Every opened element must have been closed again: "<a><b></b>" ends with currentParent 0
  // instead of -1 and is reported for <a>.
  if (currentParent != insertParent && (flags & CheckRootClosed)) {
    const int32_t named = insertParent >= 0 ? insertParent : 0;
    const char* n = named < nodes.count && nodes.items[named].name ? nodes.items[named].name : "";
    return ErrorCode(nullptr, 1, "Root tag (<%s>) never closed", n);
  }
  return ErrorCode();
}

// ---------------------------------------------------------------------------
// Reading

ErrorCode PXML::ParseAndInsertStreamStrict(PStream* stream, int32_t parent, uint32_t flags) {
  if (parent < -1 || parent >= nodes.count)
    return ErrorCode(nullptr, 4, "Trying to insert XML with non-existent parent tag");
  // New nodes go to the end of the table, possibly far from an existing parent, so its descendants
  // may no longer form one run. The lookups must then scan to the end.
  if (parent >= 0) m_preorder = false;
  if (!stream)
    return ErrorCode("PXML::ParseAndInsertStreamStrict", -1, "The provided stream could not be opened");
  // A stream that is already open is used as it is, but it too is closed below, once its size has
  // been asked for.
  if (stream->IsOpen() == 0) {
    ErrorCode err = stream->Open();
    if (err)
      return ErrorCode(std::move(err), "PXML::ParseAndInsertStreamStrict", -1,
                       "The provided stream could not be opened");
  }
  const int64_t size = stream->GetSize();
  // One read call takes at most INT32_MAX bytes; a failed size query is -1.
  if (size < 0 || size > INT32_MAX - 2) {
    stream->Close();
    return ErrorCode(nullptr, 3, "Read data does not match file size (read: %d, file size: %d)", 0,
                     int(size));
  }
  char* buffer = static_cast<char*>(std::malloc(size_t(size) + 2));
  if (!buffer) {
    stream->Close();
    throw std::bad_alloc();
  }
  int32_t read = 0;
  ErrorCode err = stream->Read(buffer, int32_t(size), &read);
  stream->Close();
  if (err) {
    std::free(buffer);
    // The text is taken before err is moved into the new record.
    const ZUtils::CharString text = err.toString();
    return ErrorCode(std::move(err), "PXML::ParseAndInsertStreamStrict", -1,
                     "Error occurred while reading the input stream: %s", text.ptr() ? text.ptr() : "");
  }
  if (read != size) {
    std::free(buffer);
    return ErrorCode(nullptr, 3, "Read data does not match file size (read: %d, file size: %d)", int(read),
                     int(size));
  }
  buffer[size] = 0;
  buffer[size + 1] = 0;
  ErrorCode result;
  // parseBuffer can throw when memory runs out, and the raw buffer has no owner that would free
  // it.
  try {
    result = parseBuffer(buffer, size_t(size), parent, flags);
  } catch (...) {
    std::free(buffer);
    throw;
  }
  std::free(buffer);
  return result;
}

ErrorCode PXML::ParseFileStrict(const char* path, uint32_t flags) {
  if (!path || !*path) return ErrorCode("PXML::ParseFileStrict", -1, "Empty file name");
  PFileStream file;
  ErrorCode err = file.open(path, win32::GENERIC_READ, win32::FILE_SHARE_READ, 0);
  if (err)
    return ErrorCode(std::move(err), "PXML::ParseFileStrict", -1, "Could not open file %s for parsing.",
                     path);
  err = ParseAndInsertStreamStrict(&file, -1, flags);
  if (err) {
    // The outer record repeats the inner code, so a caller sees the parser's code without walking
    // the chain.
    const int code = err.code(0);
    return ErrorCode(std::move(err), "PXML::ParseFileStrict", code, "Failed parsing XML file: %s", path);
  }
  return ErrorCode();
}

// ---------------------------------------------------------------------------
// Lookups

int32_t PXML::childScanEnd(int32_t parent, int32_t from) const {
  // In opening order a node's descendants follow it directly, and their parent indexes are not
  // below its own. With a(0), b(1) in a, c(2) in b and d(3) in a, the scan for b starts at 2 and
  // stops at 3, whose parent 0 is less than 1.
  if (!m_preorder || parent < 0) return nodes.count;
  int32_t i = from;
  while (i < nodes.count && nodes.items[i].parent >= parent) ++i;
  return i;
}

int32_t PXML::findChildN(int32_t parent, const char* name, size_t length, int32_t after) const {
  // A negative after starts at the beginning; otherwise the search resumes behind that node, so
  // passing the last hit finds the next child of the same name.
  int32_t first = after < 0 ? 0 : after + 1;
  if (parent >= 0 && first <= parent) first = parent + 1;  // children follow their parent
  // Stops at the end of the parent's run (see m_preorder); siblings' subtrees
  // in between are scanned through.
  for (int32_t i = first; i < nodes.count; ++i) {
    const Node& n = nodes.items[i];
    if (m_preorder && parent >= 0 && n.parent < parent) break;
    if (n.parent != parent || !n.name) continue;
    // name need not end at length, since findPath passes segments of a longer path. The terminator
    // test rejects mere prefixes: segment "ab" does not match a node called "abc".
    if (std::strncmp(n.name, name, length) == 0 && n.name[length] == 0) return i;
  }
  return -1;
}

int32_t PXML::findChild(int32_t parent, const char* name, int32_t after) const {
  if (!name) return -1;
  return findChildN(parent, name, std::strlen(name), after);
}

int32_t PXML::getChildren(int32_t parent, ZUtils::Table<int32_t>* out) const {
  out->step = -1;
  // A parent of -1 lists the roots. Matches are appended in table order, without clearing what out
  // already holds.
  const int32_t first = parent < 0 ? 0 : parent + 1;
  const int32_t end = childScanEnd(parent, first);
  for (int32_t i = first; i < end; ++i)
    if (nodes.items[i].parent == parent) out->append(i);
  return 0;
}

int32_t PXML::findPath(const char* path, int32_t start, ZUtils::Table<int32_t>* out) const {
  if (out) out->step = -1;
  if (!path || start < -1 || start >= nodes.count) return -1;
  if (*path == '/') ++path;
  // The first segment is sought among the later siblings of start, or among the roots when start
  // is -1.
  int32_t level = start < 0 ? -1 : nodes.items[start].parent;
  int32_t found = -1;
  // Each hit becomes the parent for the next segment. With a(0) and b(1) in a, "/a/b" from -1
  // appends 0 and 1 to out and returns 1.
  for (const char* p = path;;) {
    const char* slash = std::strchr(p, '/');
    const size_t length = slash ? size_t(slash - p) : std::strlen(p);
    found = findChildN(level, p, length, start);
    if (out) out->append(found);
    if (found >= 0) level = found;
    if (!slash) break;
    p = slash + 1;
  }
  return found;
}
