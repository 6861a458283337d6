// libFuzzer target: the render queue of a project file, with the bytes read
// once as a whole project file and once as the value of its
// "render_settings". Whatever they hold, the reader does not crash, keeps
// the rows already queued, adds every job with the checks skipped, and
// warns once for each element of "render_tasks" it drops. The jobs it
// read, saved and read into a fresh queue, come back field by field
// without a warning.
#include <QPixmap>

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/fuzz_expect.h"
#include "support/fuzz_gui_application.h"
#include "support/fuzz_scratch.h"
#include "support/log_capture.h"
#include "support/render_queue_project.h"
#include "zvdx/options/json_file.h"

namespace {

using fuzzsupport::expect;

std::string scratch(const char* name) {
  static const std::string folder = [] {
    const std::string file = fuzzsupport::scratchFile("fuzz_project_render_tasks_", "x");
    return file.substr(0, file.size() - 2);
  }();
  return folder + "/" + name;
}

void writeFile(const std::string& path, const std::string& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

testsupport::RenderQueueSlots& cameraSlots() {
  static testsupport::RenderQueueSlots* app = [] {
    auto* a = new testsupport::RenderQueueSlots;
    QPixmap thumbnail(4, 4);
    thumbnail.fill(Qt::red);
    a->addSlot(QStringLiteral("Cam"), thumbnail);
    a->addSlot(QStringLiteral(""));
    return a;
  }();
  return *app;
}

int warnings(const testsupport::LogCapture& log) {
  int n = 0;
  for (const auto& line : log.lines)
    n += line.second.find("It is going to be removed from the task queue.") != std::string::npos;
  return n;
}

void check(const std::string& bytes) {
  const std::string in = scratch("in.solvane");
  writeFile(in, bytes);
  rapidjson::Document doc;
  ZUtils::ErrorCode error;
  zvdx::loadRapidJSONDocFromFile(error, doc, in.c_str());
  int elements = 0;
  if (error.isEmpty() && doc.IsObject() && doc.HasMember("render_settings") &&
      doc["render_settings"].IsObject() && doc["render_settings"].HasMember("render_tasks") &&
      doc["render_settings"]["render_tasks"].IsArray())
    elements = int(doc["render_settings"]["render_tasks"].Size());

  testsupport::RecordingQueue read;
  auto queued = testsupport::newRenderTask();
  read.queue.push_back(queued);
  read.checksSkipped.push_back(false);
  {
    testsupport::LogCapture log;
    testsupport::loadRenderQueue(in, read, cameraSlots());
    const int added = int(read.queue.size()) - 1;
    expect(read.queue[0] == queued, "a queued row stays first");
    expect(added + warnings(log) == elements, "every element is added or dropped with a warning");
    for (size_t i = 1; i < read.checksSkipped.size(); ++i)
      expect(read.checksSkipped[i], "checks are skipped");
    for (size_t i = 1; i < read.queue.size(); ++i)
      expect(read.queue[i] && read.queue[i]->task && read.queue[i]->task->taskId == -1,
             "a row has a new record");
  }
  read.queue.erase(read.queue.begin());

  const std::string once = scratch("once.solvane");
  expect(testsupport::saveRenderQueue(read.queue, once), "the queue always saves");
  testsupport::RecordingQueue again;
  testsupport::LogCapture log;
  testsupport::loadRenderQueue(once, again, cameraSlots());
  expect(warnings(log) == 0, "a saved queue reads without a warning");
  expect(again.queue.size() == read.queue.size(), "every saved job reads back");
  for (size_t i = 0; i < read.queue.size(); ++i) {
    const std::string difference = testsupport::renderTaskDifference(*read.queue[i], *again.queue[i]);
    if (!difference.empty()) std::fprintf(stderr, "job %zu: %s\n", i, difference.c_str());
    expect(difference.empty(), "a saved job reads back field by field");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::startGuiApplication();
  cameraSlots();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  check("{\"render_settings\":" + bytes + "}");
  return 0;
}
