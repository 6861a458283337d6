/*
 * Interns texts by reference count under one mutex: a hash map leads from text to id, and the id
 * indexes a slot table that owns the text and its count. A name whose count falls to zero leaves
 * the map, and its id goes on a free stack that new names draw from before the table grows.
 */
#include "platform/zorv/string_manager.h"

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ZUtils {
namespace {

class DefaultStringManager final : public StringManager {
 public:
  Name intern(const char* text) override {
    if (!text) return {};  // refused
    const std::string_view key = text;
    std::lock_guard lock(m_mutex);
    if (auto it = m_ids.find(key); it != m_ids.end()) {
      Slot& slot = m_slots[size_t(it->second)];
      ++slot.references;
      return {slot.text->c_str(), it->second};
    }
    int32_t id;
    if (!m_freeIds.empty()) {
      id = m_freeIds.back();
      m_freeIds.pop_back();
    } else {
      if (m_slots.size() >= size_t(INT32_MAX)) return {};  // no id left: refused
      id = int32_t(m_slots.size());
      m_slots.emplace_back();
    }
    // Taken only after the table has grown, since emplace_back can move the slots.
    Slot& slot = m_slots[size_t(id)];
    // The text lives on the heap so that the map's view of it survives the
    // slot table growing.
    slot.text = std::make_unique<std::string>(key);
    slot.references = 1;
    // The key views the slot's own string, not the caller's buffer, which may be gone after the
    // call.
    m_ids.emplace(std::string_view(*slot.text), id);
    ++m_live;
    return {slot.text->c_str(), id};
  }

  bool addReference(int32_t id) override {
    std::lock_guard lock(m_mutex);
    Slot* slot = live(id);
    if (!slot) return false;
    ++slot->references;
    return true;
  }

  void release(int32_t id) override {
    std::lock_guard lock(m_mutex);
    Slot* slot = live(id);
    if (!slot || --slot->references > 0) return;
    // The map entry goes first, because its key views the text that reset() frees.
    m_ids.erase(std::string_view(*slot->text));
    slot->text.reset();
    // Ids are reused from the back: after releasing 3 and then 5, the next new name gets 5.
    m_freeIds.push_back(id);
    --m_live;
  }

  const char* text(int32_t id) const override {
    std::lock_guard lock(m_mutex);
    const Slot* slot = const_cast<DefaultStringManager*>(this)->live(id);
    return slot ? slot->text->c_str() : nullptr;
  }

  int32_t references(int32_t id) const override {
    std::lock_guard lock(m_mutex);
    const Slot* slot = const_cast<DefaultStringManager*>(this)->live(id);
    return slot ? slot->references : 0;
  }

  int32_t liveCount() const override {
    std::lock_guard lock(m_mutex);
    return m_live;
  }

 private:
  struct Slot {
    std::unique_ptr<std::string> text;  // null while the slot is free
    int32_t references = 0;
  };

  // Callers hold m_mutex. Answers null for id 0, negative ids, ids past the table and free slots.
  Slot* live(int32_t id) {
    if (id < 1 || size_t(id) >= m_slots.size() || !m_slots[size_t(id)].text) return nullptr;
    return &m_slots[size_t(id)];
  }

  mutable std::mutex m_mutex;
  std::unordered_map<std::string_view, int32_t> m_ids;
  std::vector<Slot> m_slots = std::vector<Slot>(1);  // slot 0 stays free: id 0 answers a refused text
  std::vector<int32_t> m_freeIds;
  int32_t m_live = 0;
};

}  // namespace

StringManager* newDefaultStringManager() { return new DefaultStringManager(); }

}  // namespace ZUtils
