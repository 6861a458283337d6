/*
 * Tests the search for the temperature whose blackbody colour best matches a given colour. Colours
 * are generated from known temperatures with blackbodyColor and then searched for, in each of
 * three colour spaces. A lookup may be built first, which fills a table for one space, or searched
 * unbuilt with the same answer. Once built, it can be searched from several threads.
 */
#include "utils/core/temperature_lookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "utils/core/color_space.h"

namespace {

using ZUtils::blackbodyColor;
using ZUtils::Color;
using ZUtils::TemperatureLookup;

TEST(TemperatureLookup, StartsInSrgbWithoutTable) {
  TemperatureLookup lookup;
  EXPECT_EQ(lookup.colorSpace, 1);
  EXPECT_EQ(lookup.table, nullptr);
}

TEST(TemperatureLookup, BuildFillsOncePerSpace) {
  TemperatureLookup lookup;
  lookup.build(1);
  ASSERT_NE(lookup.table, nullptr);
  const Color first = blackbodyColor(1000.0f, 1), last = blackbodyColor(14999.0f, 1);
  EXPECT_EQ(lookup.table[0], first.r);
  // Entries are three floats, one per whole kelvin from 1000, so entry 13999 is 14999 K and + 2
  // selects its blue channel.
  EXPECT_EQ(lookup.table[3 * 13999 + 2], last.b);

  // Same space: untouched (a marker survives); another space: refilled in the same storage.
  float* storage = lookup.table;
  lookup.table[0] = -1.0f;
  lookup.build(1);
  EXPECT_EQ(lookup.table[0], -1.0f);
  lookup.build(2);
  EXPECT_EQ(lookup.table, storage);
  EXPECT_EQ(lookup.colorSpace, 2);
  EXPECT_EQ(lookup.table[0], blackbodyColor(1000.0f, 2).r);
}

TEST(TemperatureLookup, FindsTheTemperatureOfABlackbodyColour) {
  for (int space = 0; space < 3; ++space) {
    TemperatureLookup lookup;
    lookup.build(space);
    for (float kelvin : {1500.0f, 3200.0f, 5600.0f, 9000.0f}) {
      float found = 0.0f;
      const Color c = lookup.findTemperature(blackbodyColor(kelvin, space), &found);
      // The tolerance grows with temperature, from 6 K at 1500 to 21 K at 9000, as neighbouring
      // colours become harder to tell apart.
      EXPECT_NEAR(found, kelvin, kelvin * 0.002f + 3.0f) << "space " << space;
      EXPECT_EQ(found, std::floor(found));
      // The returned colour belongs to the temperature found, not to the input.
      EXPECT_EQ(c, blackbodyColor(found, space));
    }
    // Brightness does not matter: the colour is normalised first.
    float scaled = 0.0f;
    const Color c3200 = blackbodyColor(3200.0f, space);
    lookup.findTemperature(Color(c3200.r * 40, c3200.g * 40, c3200.b * 40), &scaled);
    EXPECT_NEAR(scaled, 3200.0f, 10.0f);
  }
}

TEST(TemperatureLookup, BlackAndOutOfRangeColoursStayFinite) {
  TemperatureLookup lookup;
  lookup.build(1);
  // Inputs that strain the normalisation: black has no brightness to divide by, the channels of
  // (1, -1, 0) cancel to zero, and 1e30 would overflow a float if squared.
  for (const Color& c :
       {Color(0, 0, 0), Color(1, -1, 0), Color(1e30f, 0, 0), Color(0, 0, 1), Color(1, 0, 0)}) {
    float kelvin = -1.0f;
    const Color r = lookup.findTemperature(c, &kelvin);
    EXPECT_GE(kelvin, 1000.0f);
    EXPECT_LT(kelvin, 15000.0f);
    EXPECT_TRUE(std::isfinite(r.r) && std::isfinite(r.g) && std::isfinite(r.b));
  }
  float red = 0.0f, blue = 0.0f;
  lookup.findTemperature(Color(1, 0, 0), &red);
  lookup.findTemperature(Color(0, 0, 1), &blue);
  EXPECT_LT(red, 1100.0f);
  EXPECT_GT(blue, 14000.0f);
}

TEST(TemperatureLookup, UnbuiltLookupAnswersLikeABuiltOne) {
  TemperatureLookup built, unbuilt;
  built.build(1);
  float a = 0.0f, b = 0.0f;
  built.findTemperature(blackbodyColor(4321.0f, 1), &a);
  unbuilt.findTemperature(blackbodyColor(4321.0f, 1), &b);
  EXPECT_EQ(a, b);
  // Searching leaves an unbuilt lookup unbuilt; it does not create the table as a side effect.
  EXPECT_EQ(unbuilt.table, nullptr);
  // The temperature is optional.
  EXPECT_EQ(built.findTemperature(blackbodyColor(4321.0f, 1), nullptr), blackbodyColor(a, 1));
}

TEST(TemperatureLookup, ConcurrentSearchesAgree) {
  TemperatureLookup lookup;
  lookup.build(2);
  // Sized before the threads start, so the elements never move, and each thread writes only its
  // own one. The lookup is built beforehand too and is only searched from then on.
  std::vector<float> results(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k)
        lookup.findTemperature(blackbodyColor(2000.0f + 1000.0f * i, 2), &results[i]);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(results[i], 2000.0f + 1000.0f * i, 30.0f);
}

}  // namespace
