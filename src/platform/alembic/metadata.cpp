#include "platform/alembic/metadata.h"

namespace Alembic::AbcCoreAbstract {

MetaData MetaData::parse(std::string_view text) {
  MetaData out;
  while (!text.empty()) {
    const size_t end = text.find(';');
    const std::string_view pair = text.substr(0, end);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && !out.has(pair.substr(0, eq)))
      out.pairs_.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string MetaData::get(std::string_view key) const {
  for (const auto& [k, v] : pairs_)
    if (k == key) return v;
  return {};
}

bool MetaData::has(std::string_view key) const {
  for (const auto& pair : pairs_)
    if (pair.first == key) return true;
  return false;
}

void MetaData::set(std::string_view key, std::string_view value) {
  for (auto& [k, v] : pairs_)
    if (k == key) {
      v = value;
      return;
    }
  pairs_.emplace_back(key, value);
}

void MetaData::mergeFrom(const MetaData& over) {
  for (const auto& [k, v] : over.pairs_) set(k, v);
}

}  // namespace Alembic::AbcCoreAbstract
