/*
 * Exercises a cache of boxes keyed by time and interval together. get() runs the caller's function
 * only when the key is not found and keeps the result, while insert() and find() reach the same
 * entries directly.
 */
#include "utils/mesh/alembic_box_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ZUtils::AlembicBox;
using ZUtils::AlembicBoxCache;

// A cube of half size v, so one number tells which computation a returned box came from.
AlembicBox boxOf(float v) { return AlembicBox{{-v, -v, -v, v, v, v}}; }

TEST(AlembicBoxCache, ASecondQueryOfOneTimeAndIntervalIsAnsweredFromTheCache) {
  AlembicBoxCache cache;
  int computed = 0;
  const auto query = [&](double time, float interval, float v) {
    return cache.get(time, interval, [&] {
      ++computed;
      return boxOf(v);
    });
  };
  const struct {
    const char* what;
    double time;
    float interval;
    float value;
    // Running total of computations; it stays the same on a hit, and the answer is then the older
    // value.
    int computedAfter;
    float answered;
  } steps[] = {
      {"first query", 0.5, 1.0f / 24, 1, 1, 1},
      {"same key", 0.5, 1.0f / 24, 2, 1, 1},
      {"another interval", 0.5, 1.0f / 48, 3, 2, 3},
      {"another time", 0.75, 1.0f / 24, 4, 3, 4},
      {"time 0", 0.0, 0.0f, 5, 4, 5},
      {"negative zero is the same key", -0.0, -0.0f, 6, 4, 5},
      {"NaN time is computed", std::nan(""), 0.0f, 7, 5, 7},
      {"and computed again", std::nan(""), 0.0f, 8, 6, 8},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const AlembicBox box = query(s.time, s.interval, s.value);
    EXPECT_EQ(computed, s.computedAfter);
    EXPECT_EQ(box.v[3], s.answered);
    EXPECT_EQ(box.v[0], -s.answered);
  }
  // Six computations leave four entries, because the two with a NaN time are not kept.
  EXPECT_EQ(cache.count(), 4u);
}

TEST(AlembicBoxCache, ManyKeysStayFindable) {
  AlembicBoxCache cache;
  for (int i = 0; i < 1000; ++i) cache.insert(i / 24.0, 1.0f / 24, boxOf(float(i)));
  EXPECT_EQ(cache.count(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    AlembicBox box;
    ASSERT_TRUE(cache.find(i / 24.0, 1.0f / 24, box)) << i;
    EXPECT_EQ(box.v[3], float(i));
  }
  AlembicBox box;
  EXPECT_FALSE(cache.find(1000 / 24.0, 1.0f / 24, box));
}

}  // namespace
