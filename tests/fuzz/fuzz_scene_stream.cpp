// A host's scene stream made the change buffer of its scene file: for any
// stream, split into network blocks of any size, the change buffer has the
// command queue's bytes, the stream is left as it came, and a second
// conversion in the block the first gave back has the same bytes.
// Input: byte 0 is the block size less one, byte 1 the path's length
// (at least 1); then the path, then the stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "livelink/scene_stream.h"
#include "support/fuzz_expect.h"
#include "support/scene_stream_reference.h"

using fuzzsupport::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = size_t(data[0]) + 1;
  const size_t pathLength = std::max<size_t>(data[1], 1);
  if (size < 2 + pathLength) return 0;
  std::string path(reinterpret_cast<const char*>(data + 2), pathLength);
  path = path.c_str();  // up to a zero byte, as the message's text reaches it
  if (path.empty()) path = "x";
  const std::vector<uint8_t> stream(data + 2 + pathLength, data + size);

  const Morva::Buffer chain = testsupport::chainedBuffer(stream.data(), stream.size(), piece);
  auto blocks = std::make_shared<zvdx::SceneStreamBlocks>();
  const std::string expected = testsupport::throughCommandQueue(stream, path.c_str());
  std::string first;
  {
    Morva::Buffer converted = zvdx::sceneChangeBuffer(chain, path.c_str(), *blocks);
    first = testsupport::textOf(converted);
  }
  expect(first == expected, "the change buffer has the command queue's bytes");
  std::string left(chain.getLength(), '\0');
  expect(chain.copyOut(left.data(), left.size()) && left == std::string(stream.begin(), stream.end()),
         "the stream is left as it came");
  expect(blocks->spareCapacity() >= expected.size(), "the spent block is kept for the next stream");
  Morva::Buffer again = zvdx::sceneChangeBuffer(chain, path.c_str(), *blocks);
  expect(testsupport::textOf(again) == expected, "a reused block gives the same bytes");
  return 0;
}
