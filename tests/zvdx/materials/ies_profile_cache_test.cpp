#include "zvdx/materials/ies_profile_cache.h"

#include <gtest/gtest.h>

namespace zvdx {
namespace {

TEST(IESProfileCache, EntriesAreSharedByNameAndFreedAtZero) {
  IESProfileCache cache(nullptr, nullptr);
  EXPECT_TRUE(cache.texture.empty());
  const int a = cache.acquire("a.ies");
  const int b = cache.acquire("b.ies");
  EXPECT_NE(a, b);
  EXPECT_EQ(cache.acquire("a.ies"), a);
  EXPECT_EQ(cache.entries[a]->refCount, 2);

  cache.release(a);
  ASSERT_NE(cache.entries[a], nullptr);
  cache.release(a);
  EXPECT_EQ(cache.entries[a], nullptr);
  EXPECT_FALSE(cache.byName.contains("a.ies"));
  cache.release(a);   // already freed
  cache.release(-1);  // never existed
  cache.release(42);

  // The freed index is reused; b is left for the destructor.
  EXPECT_EQ(cache.acquire("c.ies"), a);
  EXPECT_EQ(cache.entries[b]->refCount, 1);
}

}  // namespace
}  // namespace zvdx
