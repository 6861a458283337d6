#pragma once
// Metadata: "key=value" pairs separated by ";". The first "=" of a pair
// splits it, a pair without "=" carries nothing, and a repeated key keeps
// its first value. Copies share their pairs until one of them is changed.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Alembic::AbcCoreAbstract {

class MetaData {
 public:
  MetaData() = default;
  static MetaData parse(std::string_view text);

  // The value of `key`, empty when absent.
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const;
  // Sets `key`, replacing a value it had.
  void set(std::string_view key, std::string_view value);
  // Every pair of `over` is set on this one: a later layer's values win.
  void mergeFrom(const MetaData& over);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs& pairs() const;
  bool empty() const { return !pairs_ || pairs_->empty(); }

 private:
  std::shared_ptr<const Pairs> pairs_;
};

}  // namespace Alembic::AbcCoreAbstract
