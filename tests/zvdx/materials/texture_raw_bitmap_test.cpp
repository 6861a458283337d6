// RawBitmapBuffer plug-ins: conversion of their pixel lists, their slots and
// the live-link records of those slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_type_parts.h"
#include "support/image_oracles.h"
#include "support/zorv_text_scene.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/materials/texture_manager_threads.h"

namespace zvdx {
namespace {

// The bytes packed into the list's 32-bit words, little end first.
std::string rawWords(const std::vector<uint8_t>& bytes, size_t dropWords = 0) {
  // Padding to whole words lets the loop copy four bytes at a time: 18 bytes grow to 20 and give 5
  // words.
  std::vector<uint8_t> padded = bytes;
  padded.resize((bytes.size() + 3) / 4 * 4, 0);
  std::string out;
  // dropWords cuts words off the end to make a list that is too short: 16 bytes with dropWords 1
  // stop after i = 8, which gives three words.
  for (size_t i = 0; i + dropWords * 4 < padded.size(); i += 4) {
    int32_t w;
    // memcpy keeps the bit pattern, so a word whose last byte is 128 or more is printed as a
    // negative number.
    std::memcpy(&w, padded.data() + i, 4);
    out += (out.empty() ? "" : " ") + std::to_string(w);
  }
  return out;
}

// Copies the floats' bit patterns, so that rawWords can write them as integers and nothing is
// rounded on the way through the text.
std::vector<uint8_t> rawFloats(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::string rawPlugin(const char* name, int type, int w, int h, const std::string& words) {
  return std::string("RawBitmapBuffer \"") + name + "\" { pixels_type = int " + std::to_string(type) +
         "; width = int " + std::to_string(w) + "; height = int " + std::to_string(h) + "; pixels = ints [" + words +
         "]; }\n";
}

class TextureRawBitmap : public ::testing::Test {
 protected:
  // Parses the text and runs the conversion directly, without a TextureManager. The result is the
  // error text, empty on success, and the data. The plug-in is looked up in the local scene, so
  // the request must not be used after this call. If "raw" is not found, no conversion runs and
  // the data stay as reset.
  std::pair<std::string, TextureData> convert(const std::string& text) {
    testsupport::TextScene scene(rows, text);
    EXPECT_FALSE(scene.error);
    TextureLoadRequest request;
    request.rawBitmap = scene.find("raw");
    std::pair<std::string, TextureData> out;
    out.second.reset(0);
    if (request.rawBitmap) TextureManagerLoadThread::convertRawBitmap(out.first, out.second, request);
    return out;
  }
  testsupport::RowsManager rows{zorv::catalogue::textureTypes()};
};

TEST_F(TextureRawBitmap, ThreeByteRowsGoBottomUpAsRGBA) {
  // Two rows of 3 pixels, 3 bytes each, follow one another without row padding, so the second row
  // starts at the 10th byte, value 11.
  const std::vector<uint8_t> bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  const auto [error, data] = convert(rawPlugin("raw", 4, 3, 2, rawWords(bgr)));
  ASSERT_EQ(error, "");
  // 3 pixels take 12 bytes once alpha is added. The pitch is rounded up to 256, so the second
  // stored row starts at byte 256.
  EXPECT_EQ(data.rowPitch[0], 256);
  EXPECT_EQ(data.channels, 4);
  EXPECT_EQ(data.dxgiFormat, 28);
  EXPECT_EQ(data.flags, 2u | kTextureSRGB);
  const uint8_t lastRow[12] = {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255};
  const uint8_t firstRow[12] = {13, 12, 11, 255, 16, 15, 14, 255, 19, 18, 17, 255};
  EXPECT_EQ(std::memcmp(data.pixels8.data() + 256, lastRow, 12), 0) << "the list's first row is stored last";
  EXPECT_EQ(std::memcmp(data.pixels8.data(), firstRow, 12), 0);
}

TEST_F(TextureRawBitmap, FloatsWithinTheUnitRangeBecomeBytes) {
  auto [error, data] = convert(rawPlugin("raw", 1, 2, 1, rawWords(rawFloats({0, 0.5f, 1, 1, 0.25f, 0.75f, 0, 1}))));
  ASSERT_EQ(error, "");
  EXPECT_EQ(data.dxgiFormat, 28);
  EXPECT_EQ(data.bitsPerChannel, 8);
  // 0.75 becomes 192, which fits scaling by 256 with 1 capped at 255; scaling by 255 and rounding
  // would give 191.
  const uint8_t bytes[8] = {0, 128, 255, 255, 64, 192, 0, 255};
  EXPECT_EQ(std::memcmp(data.pixels8.data(), bytes, 8), 0) << "no channel swap for float data";
  // One value above 1 is enough to keep the whole image as 32-bit floats. Two pixels of 16 bytes
  // take 32 bytes, so the pitch is still 256.
  std::tie(error, data) = convert(rawPlugin("raw", 1, 2, 1, rawWords(rawFloats({0, 0.5f, 1.5f, 1, 0, 0, 0, 1}))));
  ASSERT_EQ(error, "");
  EXPECT_EQ(data.dxgiFormat, 2);
  EXPECT_EQ(data.bitsPerChannel, 32);
  EXPECT_EQ(data.rowPitch[0], 256);
}

TEST_F(TextureRawBitmap, BadParametersFailWithTheirTexts) {
  // 16 bytes are exactly a 2 x 2 image of four-byte pixels. The 16385 x 1 case would need far
  // more, yet it expects the text about the dimensions, so that limit has to be checked before the
  // length of the list.
  const std::vector<uint8_t> bgra(16, 7);
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {rawPlugin("raw", 0, 2, 2, rawWords(bgra, 1)), "Invalid pixel data in RawBitmapBuffer"},
      {rawPlugin("raw", 0, 2, 2, ""), "Invalid pixel data in RawBitmapBuffer"},
      {rawPlugin("raw", 2, 2, 2, rawWords(bgra)), "Unsupported value for RawBitmapBuffer::pixels_type"},
      {rawPlugin("raw", 0, 0, 2, rawWords(bgra)), "Invalid bitmap size in RawBitmapBuffer"},
      {rawPlugin("raw", 0, 16385, 1, rawWords(bgra)),
       "One or both image dimensions (16385 x 1) exceed the maximum allowed (16384)"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.text).first, c.error) << c.text;
}

struct RawBitmapRecorder : MaterialLiveLinkBinding {
  void recordPlugin(ZUtils::ZorvPlugin*, int32_t kind, int32_t index) override { records.emplace_back(kind, index); }
  void forgetPlugin(int32_t kind, int32_t index) override { forgotten.emplace_back(kind, index); }
  std::vector<std::pair<int32_t, int32_t>> records, forgotten;
};

TEST_F(TextureRawBitmap, SlotsAreKeyedTrackedAndDecodedAheadOfFiles) {
  const std::vector<uint8_t> grey(4, 9);
  testsupport::TextScene scene(rows, rawPlugin("raw", 7, 2, 2, rawWords(grey)) +
                                         rawPlugin("other", 7, 2, 2, rawWords(grey)));
  ASSERT_FALSE(scene.error);
  ZUtils::Table<Device*, 100> devices;
  TextureManager manager(devices, nullptr);  // decodes on the waiting thread, in queue order
  testsupport::ScratchDir scratch;
  const std::string bytes = testsupport::readBytes(testsupport::assimpModel("glTF2/textureTransform/UV.png"));
  std::vector<TextureHandle> files;
  for (int i = 0; i < 10; ++i) {
    const std::string path = scratch.file("f" + std::to_string(i) + ".png");
    testsupport::writeBytes(path, bytes);
    files.push_back(manager.getTextureFromFile(path.c_str(), nullptr, {}));
  }
  RawBitmapRecorder recorder;
  MaterialContext context;
  context.sceneId = 3;
  context.liveLink = &recorder;
  TextureHandle raw = manager.getTextureFromRawBitmap(scene.find("raw"), context, {});
  ASSERT_FALSE(raw.empty());
  ASSERT_EQ(recorder.records.size(), 1u);
  EXPECT_EQ(recorder.records[0], std::make_pair(8, raw.index));
  // The same plug-in gives the same slot but a second handle, and both must be released before the
  // slot is forgotten.
  TextureHandle again = manager.getTextureFromRawBitmap(scene.find("raw"), context, {});
  EXPECT_EQ(again.index, raw.index);
  EXPECT_TRUE(manager.getTextureFromRawBitmap(nullptr, context, {}).empty());

  manager.waitWhileBusy();
  EXPECT_EQ(manager.pendingRawBitmaps.load(), 0);
  EXPECT_EQ(manager.queuedRequests(), 10) << "the plug-in went first, the files still wait";
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(raw.index, data));
  EXPECT_EQ(data.dxgiFormat, 61);

  manager.reloadRawBitmap(raw.index, scene.find("other"), context);
  EXPECT_EQ(manager.pendingRawBitmaps.load(), 0) << "another plug-in's name does not match the slot";
  // Cleared so that the 1 expected below comes from the new decode and not from earlier work.
  manager.useChanged.store(0);
  manager.reloadRawBitmap(raw.index, scene.find("raw"), context);
  EXPECT_EQ(manager.pendingRawBitmaps.load(), 1);
  manager.waitForTextureLoads(false, nullptr, nullptr);
  EXPECT_EQ(manager.useChanged.load(), 1) << "the used slot's new decode must reach the GPU with the next pass";

  // Copied first, so that the last check does not depend on what release leaves in the handle.
  const int32_t index = raw.index;
  raw.release();
  EXPECT_TRUE(recorder.forgotten.empty()) << "the other handle still holds it";
  again.release();
  ASSERT_EQ(recorder.forgotten.size(), 1u);
  EXPECT_EQ(recorder.forgotten[0], std::make_pair(8, index));
}

TEST_F(TextureRawBitmap, AChangedPlugInOfTheLiveLinkReloadsItsSlot) {
  testsupport::TextScene scene(rows, rawPlugin("raw", 7, 2, 2, rawWords(std::vector<uint8_t>(4, 9))) +
                                         rawPlugin("changed", 7, 2, 2, rawWords(std::vector<uint8_t>(4, 200))));
  ASSERT_FALSE(scene.error);
  // The live link finds the changed plug-in by its id.
  struct Tracker : RawBitmapRecorder {
    ZUtils::ZorvPlugin* changed = nullptr;
    ZUtils::ZorvPlugin* pluginOf(uint64_t id) override { return id == 77 ? changed : nullptr; }
  } tracker;
  tracker.changed = scene.find("changed");
  ZUtils::Table<Device*, 100> devices;
  // The tracker is declared before the manager and the handle, so it outlives both; dropping the
  // last handle calls forgetPlugin on it.
  TextureManager manager(devices, nullptr);
  MaterialContext context;
  context.liveLink = &tracker;
  TextureHandle raw = manager.getTextureFromRawBitmap(scene.find("raw"), context, {});
  ASSERT_FALSE(raw.empty());
  manager.waitForTextureLoads(false, nullptr, nullptr);
  // Returns -1 for a slot without pixels, a value no byte can have, so the check on `before`
  // proves that the first decode delivered something.
  const auto firstByte = [&] {
    TextureData data;
    EXPECT_TRUE(manager.getTextureData(raw.index, data));
    return data.pixels8.count() > 0 ? int(data.pixels8[0]) : -1;
  };
  const int before = firstByte();
  ASSERT_NE(before, -1);

  manager.updateTextureSource(uint64_t(raw.index), 78);
  EXPECT_EQ(manager.pendingRawBitmaps.load(), 0) << "an id the live link does not know";
  manager.updateTextureSource(uint64_t(raw.index) + 1000, 77);
  EXPECT_EQ(manager.pendingRawBitmaps.load(), 0) << "a slot the manager does not have";
  // Read after the two ignored calls, so the change checked below belongs to the accepted update.
  const auto version = manager.version.load();
  // pluginOf turns id 77 into the plug-in named "changed". That name differs from the slot's
  // "raw", yet a decode is expected: the name check that stops a direct reloadRawBitmap call does
  // not stop this path.
  manager.updateTextureSource(uint64_t(raw.index), 77);
  EXPECT_EQ(manager.pendingRawBitmaps.load(), 1);
  manager.waitForTextureLoads(false, nullptr, nullptr);
  EXPECT_NE(manager.version.load(), version);
  EXPECT_NE(firstByte(), before) << "the slot holds the changed plug-in's pixels";
}

}  // namespace
}  // namespace zvdx
