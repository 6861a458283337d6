#pragma once
// Table rows for the enable rules of the option classes: the options are
// reset to their defaults (which runs every rule), then written in order; the
// listed options must then be enabled or disabled as given.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "zvdx/options/property.h"
#include "zvdx/options/variant.h"

namespace zvdx::testsupport {

using EnabledList = std::vector<std::pair<const char*, bool>>;

struct RuleCase {
  const char* name;
  std::vector<std::pair<const char*, Variant>> writes;
  EnabledList enabled;
};

// Applies a row's writes to `options` (an option object with a property
// list) and checks the enabled states it lists.
template <class Options>
void checkRuleCase(Options& options, const RuleCase& c) {
  options.properties->resetToDefaults();
  for (const auto& [key, value] : c.writes) {
    Property* p = options.properties->find(key);
    ASSERT_NE(p, nullptr) << key;
    p->setValue(value);
  }
  for (const auto& [key, on] : c.enabled) {
    const Property* p = options.properties->find(key);
    ASSERT_NE(p, nullptr) << key;
    EXPECT_EQ(p->isEnabled(), on) << key;
  }
}

inline EnabledList all(std::initializer_list<const char*> keys, bool on) {
  EnabledList r;
  for (const char* k : keys) r.emplace_back(k, on);
  return r;
}

inline EnabledList operator+(EnabledList a, const EnabledList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace zvdx::testsupport
