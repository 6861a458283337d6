#pragma once
// The in-memory database a material file is read into: one asset record
// (id 0), plug-in records and parameter records with typed value arrays.
// Strings, records and values live in an arena of 1 MiB blocks, released all
// at once by clear() or destruction. It knows nothing about the renderer.
#include <cstddef>
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/table.h"

namespace ZUtils {
namespace ZVMatParser {

// Record keys; each is one bit with a fixed text slot.
enum Keys : uint32_t {
  KeyFormatVersion = 1,  // asset: layout version as a one-character text ("" for 0)
  KeyCategory = 2,       // asset: the root's category (version 1)
  KeyPreview = 4,        // asset: text of a preview element
  KeyFormatName = 8,     // asset: name of the root element; "zvmat" after clear
  KeySourcePath = 16,    // asset: the file the data came from (set by the loader)
  KeyPluginName = 32,
  KeyPluginType = 64,
  KeyPluginCategory = 128,
  KeyPluginVersion = 256,  // a one-character text holding the version's low 8 bits
  KeyParamName = 512,
  KeyParamType = 1024,
  KeyIsUserData = 2048,  // "\x01" when set
  KeyIsFilePath = 4096,  // "\x01" when set
};

enum RecordMask : uint32_t {
  AssetRecordMask = 0x1F,
  PluginRecordMask = 0x1E0,
  ParamRecordMask = 0x1E00,
};

enum ValueFlags : uint32_t {
  ValueFloat = 1,
  ValueInt = 2,
  ValueText = 4,
  ValueKindMask = 7,
  ValueComponents1 = 8,
  ValueComponents3 = 16,
  ValueComponents4 = 32,
  ValueComponents9 = 64,
  ValueComponents12 = 128,
  ValueComponentsMask = 0xF8,
  ValueSingle = 0x100,
  ValueList = 0x200,
  ValueListMask = 0x300,
  ValueInvalid = 0x8000,
};

// Numbers per element of a components class (0 for none).
int componentCount(uint32_t flags);

class DataContainer {
 public:
  class Record {
   public:
    // The key's text, or null when the key is not one of this record's.
    const char* get(uint32_t key) const;
    // Stores a copy (null clears); false when the key is not one of this record's.
    bool set(uint32_t key, const char* text);
    uint32_t mask() const { return m_mask; }

   private:
    friend class DataContainer;
    const char* m_slots[5];
    uint32_t m_mask;
    DataContainer* m_container;
  };

  struct ValueInfo {
    uint32_t paramId = 0;
    uint32_t kind = 0;
    uint32_t components = 0;  // the components class (8, 16, 32, 64, 128)
    uint32_t listBits = 0;
    uint32_t count = 0;
    const void* data = nullptr;  // null for an invalid value or an empty list
  };

  // Walks plug-in records, the parameters of a plug-in (newest first) or the
  // elements of one parameter's value.
  class Iterator {
   public:
    enum Mode : int32_t { Ended = 0, Plugins = 1, Children = 2, Values = 3 };

    void next();
    bool ended() const { return mode == Ended; }

    int32_t mode = Ended;
    uint32_t id = 0;
    // The value of the parameter the iterator stands on.
    uint32_t kind = 0;
    uint32_t components = 0;
    uint32_t listBits = 0;
    uint32_t count = 0;
    uint32_t index = 0;
    const void* element = nullptr;

   private:
    friend class DataContainer;
    void describe(uint32_t paramId);
    bool settlePlugin();

    const DataContainer* m_container = nullptr;
    uint32_t m_slot = 0;                      // Plugins: slot in the record map
    const Table<uint32_t>* m_only = nullptr;  // Plugins: ids to keep, or all
    const void* m_node = nullptr;             // Children: the current list node
  };

  DataContainer();
  DataContainer(const DataContainer&) = delete;
  DataContainer& operator=(const DataContainer&) = delete;
  virtual ~DataContainer();

  void clear();

  uint32_t newPlugin();
  // 0 when pluginId is not a plug-in record.
  uint32_t newParameter(uint32_t pluginId);
  Record* getRecord(uint32_t id);
  const Record* getRecord(uint32_t id) const;
  bool removeParameter(uint32_t paramId);
  // The owning plug-in of a parameter, 0 when none.
  uint32_t getOwner(uint32_t paramId) const;

  // Stores a value (see the material-file notes); the stored data, or null
  // when nothing (or nothing valid) was stored.
  const void* setValue(uint32_t paramId, uint32_t flags, const void* data, uint32_t count, bool fromText);
  // setValue from texts; count = textCount / components.
  const void* setValueTexts(uint32_t paramId, uint32_t flags, const char* const* texts, uint32_t textCount);
  uint32_t getValueFlags(uint32_t paramId) const;
  bool getValueInfo(ValueInfo& info) const;
  // Texts of a text value, relative ones joined to the folder of the asset's
  // KeySourcePath; false when the parameter has no text value.
  bool getStringValues(uint32_t paramId, CharString* out, int n) const;

  Iterator plugins(const Table<uint32_t>* only = nullptr) const;
  Iterator children(uint32_t pluginId) const;
  Iterator values(uint32_t paramId) const;

  // A copy of text in the arena (null for null).
  const char* copyText(const char* text);

  static constexpr uint32_t kArenaBlockSize = 0x100000;

 private:
  struct ChildNode {
    uint32_t id;
    ChildNode* next;
  };
  struct ValueRecord {
    uint32_t flags;
    uint32_t count;
    // data follows
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
  };

  void* arenaAllocate(size_t bytes);
  void freeArena(bool keepFirst);
  Record* newRecord(uint32_t id, uint32_t mask);
  bool isParameter(uint32_t id) const;

  HashMap<uint32_t, Record*> m_records;
  HashMap<uint32_t, ChildNode*> m_children;
  HashMap<uint32_t, uint32_t> m_owners;
  HashMap<uint32_t, ValueRecord*> m_values;

  uint32_t m_arenaUsed = 0;
  uint32_t m_arenaBlockSize = kArenaBlockSize;
  Table<unsigned char*, 8> m_arenaBlocks;
  int32_t m_lastId = 0;
};

}  // namespace ZVMatParser
}  // namespace ZUtils
