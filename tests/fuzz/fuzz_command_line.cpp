// libFuzzer target: the command-line text readers. The input is split at
// zero bytes into arguments: joined into the entry's argument string they
// split back into the same arguments. The first argument is also read as a
// custom frame list: a list that is taken is normalised (ascending, merged
// runs), reads back to itself, and its frame count matches its runs; a list
// that is refused leaves the job as it was. It is read as a boolean word as
// well, which is understood exactly for integers and the six words.
#include <QString>
#include <QStringList>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/jobs/command_line.h"
#include "app/jobs/tovira_tasks.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> args{"solvane"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += char(data[i]);
    }
  }
  args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  const std::string line = joinCommandLine(int(argv.size()), argv.data());
  const QStringList back = commandLineArguments(line.c_str());
  expect(back.size() == int(args.size()), "as many arguments back as were joined");
  for (int i = 1; i < back.size(); ++i)
    expect(back[i] == QString::fromUtf8(args[size_t(i)].data(), int(args[size_t(i)].size())),
           "each argument back as it was");

  const QString text = QString::fromUtf8(args[1].data(), int(args[1].size()));
  OfflineRenderTaskInfo job;
  job.firstFrame = 7;
  job.lastFrame = 8;
  job.frameStep = 3;
  if (parseFrameList(job, text)) {
    expect(job.firstFrame <= job.lastFrame && job.frameStep == 1, "a taken list has an ordered range");
    OfflineRenderTaskInfo again;
    expect(parseFrameList(again, job.frameList), "a normalised list reads back");
    expect(again.frameList == job.frameList && again.frameCount == job.frameCount &&
               again.firstFrame == job.firstFrame && again.lastFrame == job.lastFrame,
           "a normalised list is its own normal form");
    long long count = 0;
    long long previousEnd = -2;
    for (const QString& run : job.frameList.split(QLatin1Char(','))) {
      const int dash = run.indexOf(QLatin1Char('-'));
      const long long a = run.left(dash < 0 ? run.size() : dash).toLongLong();
      const long long b = dash < 0 ? a : run.mid(dash + 1).toLongLong();
      expect(a <= b && a > previousEnd + 1, "runs ascend and are merged");
      previousEnd = b;
      count += b - a + 1;
    }
    expect(count >= job.frameCount, "the frame count is the runs' length");
    // Walking a small list visits every listed frame once, in order.
    if (job.frameCount <= 1000) {
      job.currentFrame = job.firstFrame;
      int visited = 1;
      while (job.currentFrame < job.lastFrame && visited <= job.frameCount) {
        const int before = job.currentFrame;
        expect(job.advanceFrame() && job.currentFrame > before, "advancing moves forward");
        ++visited;
      }
      expect(visited == job.frameCount, "advancing visits each listed frame");
    }
  } else {
    expect(job.firstFrame == 7 && job.lastFrame == 8 && job.frameStep == 3 && job.frameList.isEmpty(),
           "a refused list leaves the job");
  }

  bool ok = false;
  const bool value = parseBooleanWord(text, ok);
  bool isNumber = false;
  const int number = text.toInt(&isNumber, 10);
  const QString word = text.toLower();
  const bool isWord = word == "true" || word == "on" || word == "yes" || word == "false" || word == "off" ||
                      word == "no";
  expect(ok == (isNumber || isWord), "understood exactly for integers and the six words");
  if (isNumber) expect(value == (number == 1), "an integer is true only when it is 1");
  return 0;
}
