// libFuzzer target: the object graph's project-file reader. Whatever the
// bytes, reading them as a graph value never crashes; a value saved from
// what was read reads back into a fresh graph without an error, with the
// same savable connections in the same order in every target slot.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fuzz_expect.h"
#include "support/graph_value_callbacks.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/graph.h"

namespace {

using fuzzsupport::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  rapidjson::Document d;
  const std::string json(reinterpret_cast<const char*>(data), size);
  // Iterative: deep nesting must not exhaust the stack.
  d.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
  if (d.HasParseError()) return 0;

  zvdx::Graph read;
  testsupport::IdLoader loader;
  (void)read.loadFromJSONValue(d, loader);  // an error keeps what was added before it

  const auto expected = testsupport::savable(testsupport::connectionSet(read));
  auto orders = testsupport::targetOrders(read);
  for (auto it = orders.begin(); it != orders.end();) {
    std::erase_if(it->second, [&](const testsupport::GraphTuple& t) { return !expected.count(t); });
    it = it->second.empty() ? orders.erase(it) : std::next(it);
  }

  testsupport::IdSaver saver;
  const bool none[zvdx::Graph::kNodeTypeCount] = {};
  rapidjson::Document saved;
  read.saveToJSONValue(saved, saved.GetAllocator(), saver, none);
  zvdx::Graph back;
  const ZUtils::ErrorCode error = back.loadFromJSONValue(saved, loader);
  expect(!error, "a saved value reads back without an error");
  expect(testsupport::connectionSet(back) == expected, "the saved connections read back");
  expect(testsupport::targetOrders(back) == orders, "every target slot keeps its order");
  return 0;
}
