/*
 * Parses and edits key=value metadata held in a shared list of pairs. Copies can share one list
 * because set() builds a new list instead of changing the old one, and empty metadata needs no
 * list.
 */
#include "platform/alembic/metadata.h"

namespace Alembic::AbcCoreAbstract {

// The first of two equal keys wins, and a piece without "=" is skipped: "a=1;b;a=2" gives only
// a=1. A value may itself contain "=", as only the first one splits.
MetaData MetaData::parse(std::string_view text) {
  auto pairs = std::make_shared<Pairs>();
  while (!text.empty()) {
    const size_t end = text.find(';');
    const std::string_view pair = text.substr(0, end);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = pair.substr(0, eq);
      bool seen = false;
      for (const auto& kv : *pairs) seen = seen || kv.first == key;
      if (!seen) pairs->emplace_back(key, pair.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  MetaData out;
  if (!pairs->empty()) out.pairs_ = std::move(pairs);
  return out;
}

const MetaData::Pairs& MetaData::pairs() const {
  static const Pairs none;
  return pairs_ ? *pairs_ : none;
}

std::string MetaData::get(std::string_view key) const {
  for (const auto& [k, v] : pairs())
    if (k == key) return v;
  return {};
}

bool MetaData::has(std::string_view key) const {
  for (const auto& pair : pairs())
    if (pair.first == key) return true;
  return false;
}

void MetaData::set(std::string_view key, std::string_view value) {
  auto pairs = std::make_shared<Pairs>(this->pairs());
  bool found = false;
  for (auto& [k, v] : *pairs)
    if (k == key) {
      v = value;
      found = true;
      break;
    }
  if (!found) pairs->emplace_back(key, value);
  pairs_ = std::move(pairs);
}

void MetaData::mergeFrom(const MetaData& over) {
  if (over.empty()) return;
  // Nothing to override, so the other list is shared rather than copied.
  if (empty()) {
    pairs_ = over.pairs_;
    return;
  }
  for (const auto& [k, v] : over.pairs()) set(k, v);
}

}  // namespace Alembic::AbcCoreAbstract
