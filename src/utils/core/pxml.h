#pragma once
// PXML: a small strict XML reader. The whole input is read into memory and
// turned into a flat table of element nodes in document order, each with its
// name, its attributes and the text that stood right before its closing tag.
// It knows elements, attributes in either quote, the five named entities,
// comments and processing instructions (skipped) and nothing else: no
// DOCTYPE, CDATA, numeric references, namespaces or encoding conversion.
// Seven independent checks, chosen per call, turn malformed input into errors
// that carry a byte offset.
#include <cstddef>
#include <cstdint>

#include "utils/core/error_code.h"
#include "utils/core/table.h"

class PStream;

class PXML {
 public:
  enum StrictFlags : uint32_t {
    CheckOpenInTag = 0x01,      // '<' inside a tag
    CheckClosingName = 0x02,    // a closing tag names the last opened element
    CheckEofInTag = 0x04,       // end of data inside a tag
    CheckMultipleRoots = 0x08,  // a second top-level element
    CheckRootClosed = 0x10,     // an element still open at the end
    CheckTagNameChars = 0x20,   // forbidden characters in tag names
    CheckAttrNameChars = 0x40,  // forbidden characters in attribute names
    StrictAll = 0x7F,
  };

  // Attribute strings of one element, carved from 256-byte blocks; requests
  // larger than a block get a block of their own.
  class StringPool {
   public:
    StringPool() = default;
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;
    ~StringPool() { freeAll(); }

    // A copy of n bytes of s, zero-terminated.
    char* copy(const char* s, size_t n);
    char* allocate(size_t n);
    void freeAll();

    static constexpr uint32_t kBlockSize = 256;
    uint32_t used = 0;  // bytes taken from the current (last) block
    ZUtils::Table<char*, 8> blocks;
  };

  struct Attribute {
    const char* name = nullptr;
    const char* value = nullptr;
    StringPool* pool = nullptr;
  };

  // The attributes of one element in document order, duplicates kept.
  class AttributeList {
   public:
    AttributeList() = default;
    AttributeList(const AttributeList& other);
    AttributeList& operator=(const AttributeList&) = delete;

    void add(const char* name, size_t nameLength, const char* value, size_t valueLength);
    // Frees the strings and both tables' storage; the list stays usable
    // and empty. Harmless when already released.
    void release() noexcept;
    int32_t count() const { return attributes.count; }
    const Attribute& operator[](int32_t i) const { return attributes.items[i]; }

    ZUtils::Table<Attribute, 20> attributes;
    StringPool pool;
  };

  // One element. A parent always has a smaller index than its children.
  struct Node {
    Node() = default;
    Node(const Node& other) { copyFrom(other); }
    Node& operator=(const Node& other);
    Node& operator=(Node&& other) noexcept;
    ~Node() { release(); }

    AttributeList* attributes = nullptr;
    char* text = nullptr;  // null while open, for unclosed elements and for elements with children
    char* name = nullptr;
    int32_t index = 0;
    int32_t parent = -1;
    int32_t textLength = 0;  // decoded length; 1 with an empty text for a self-closing element

    // Frees the name, then the text, then the attribute list, and leaves
    // the three pointers null; the destructor runs the same.
    void release() noexcept;

   private:
    void copyFrom(const Node& other);
  };

  PXML() = default;
  PXML(const PXML&) = delete;
  PXML& operator=(const PXML&) = delete;
  virtual ~PXML();
  // Overridable hook; nothing in the library calls it.
  virtual int32_t hook() { return 0; }

  // Parses a whole file as new top-level content.
  ZUtils::ErrorCode ParseFileStrict(const char* path, uint32_t flags);
  // Parses the whole content of a stream and appends the elements found under
  // node `parent` (-1: top level). Nodes already in the table remain.
  ZUtils::ErrorCode ParseAndInsertStreamStrict(PStream* stream, int32_t parent, uint32_t flags);
  ZUtils::ErrorCode ParseStreamStrict(PStream* stream, uint32_t flags) {
    return ParseAndInsertStreamStrict(stream, -1, flags);
  }

  // The smallest index above `after` whose node has the given parent and name
  // (exact bytes); -1 when none.
  int32_t findChild(int32_t parent, const char* name, int32_t after) const;
  // Appends the indices of the children of `parent` to `out` in index order.
  int32_t getChildren(int32_t parent, ZUtils::Table<int32_t>* out) const;
  // Resolves names separated by '/' (one leading '/' ignored) from the level
  // of `start`, looking only at nodes after `start`; a name not found keeps
  // the level and gives -1. Returns the index found for the last name.
  int32_t findPath(const char* path, int32_t start, ZUtils::Table<int32_t>* out) const;

  ZUtils::Table<Node, -1> nodes;

 private:
  ZUtils::ErrorCode parseBuffer(char* data, size_t size, int32_t parent, uint32_t flags);
  int32_t findChildN(int32_t parent, const char* name, size_t length, int32_t after) const;
  // Index past the last node that may be a child of `parent`.
  int32_t childScanEnd(int32_t parent, int32_t from) const;

  // True while every parse went to the top level: the table is then in
  // document order and each subtree is one run of nodes, so child scans stop
  // at the end of the parent's run.
  bool m_preorder = true;
};
