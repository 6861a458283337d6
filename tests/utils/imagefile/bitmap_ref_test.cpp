#include "utils/imagefile/bitmap_ref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// A bitmap that counts its releases; it lives on the stack, so the deleter
// only records that it ran.
struct BitmapRefProbe : ZUtils::RefCountedBitmap {
  int pixelReleases = 0;
  int deletes = 0;
  std::vector<ZUtils::RefCountedBitmap*> deletedObjects;

  BitmapRefProbe() {
    pixels = std::malloc(64);
    releasePixels = [](ZUtils::RefCountedBitmap* b) {
      std::free(b->pixels);
      static_cast<BitmapRefProbe*>(b)->pixelReleases++;
    };
    deleter = [](ZUtils::RefCountedBitmap* b) {
      static_cast<BitmapRefProbe*>(b)->deletes++;
      static_cast<BitmapRefProbe*>(b)->deletedObjects.push_back(b);
    };
  }
};

TEST(BitmapRef, SelfAssignmentKeepsTheCount) {
  BitmapRefProbe probe;
  ZUtils::BitmapRef a(&probe);
  ZUtils::BitmapRef b(a);
  ASSERT_EQ(probe.refCount.load(), 2);
  ZUtils::BitmapRef& alias = a;
  a = alias;
  EXPECT_EQ(probe.refCount.load(), 2);
  a = b;  // another handle of the same object
  EXPECT_EQ(probe.refCount.load(), 2);
  EXPECT_EQ(probe.deletes, 0);
  EXPECT_EQ(a.get(), &probe);
}

TEST(BitmapRef, LastReleaseFreesPixelsAndCallsTheDeleterOnce) {
  BitmapRefProbe first, second;
  {
    ZUtils::BitmapRef a(&first);
    ZUtils::BitmapRef b;
    b = a;
    EXPECT_EQ(first.refCount.load(), 2);
    a = ZUtils::BitmapRef(&second);  // first loses one, second gains one
    EXPECT_EQ(first.refCount.load(), 1);
    EXPECT_EQ(second.refCount.load(), 1);
    EXPECT_EQ(first.deletes, 0);
    b = ZUtils::BitmapRef();  // the last reference of `first`
    EXPECT_EQ(first.deletes, 1);
    EXPECT_EQ(first.pixelReleases, 1);
    EXPECT_EQ(first.deletedObjects, std::vector<ZUtils::RefCountedBitmap*>{&first});
    EXPECT_EQ(first.pixels, nullptr);
    EXPECT_EQ(second.deletes, 0);
  }
  EXPECT_EQ(first.deletes, 1);
  EXPECT_EQ(second.deletes, 1);
  EXPECT_EQ(second.pixelReleases, 1);
}

}  // namespace
