// The records of render jobs without a renderer: custom frame lists and how
// a job walks them, sequence file names, variant conversions, and what the
// command line queues.
#include <gtest/gtest.h>

#include <QSize>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/props/app_props.h"
#include "app/jobs/command_line.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/tovira_app.h"
#include "app/jobs/tovira_tasks.h"
#include "app/props/variant_conversions.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "utils/core/char_string.h"
#include "zvdx/options/variant.h"

namespace {

// Each text goes into a job whose frame fields already hold 40, 41 and step 2, so a rejected list
// shows up as a changed value even if the parser fails halfway through the text.
TEST(RenderJobFrameList, NormalisesListsAndRejectsBrokenOnesWithoutTouchingTheJob) {
  struct Case {
    const char* text;
    bool ok;
    // Broken rows give only the text and the verdict. These defaults fill the other columns, which
    // are not compared for them.
    const char* list = "";
    int first = 0, last = 0, count = 0;
  };
  // Accepted lists come back sorted, merged and without duplicates. In the first row 11 falls
  // inside 10-12, so the frames are 3, 5, 10, 11 and 12 and the count is 5. A reversed range such
  // as 5-3 is turned round. The count 2000000001 in the fourth row still fits a 32-bit int, while
  // 99999999999 does not and is refused.
  const Case cases[] = {
      {"10-12, 3,5,11", true, "3,5,10-12", 3, 12, 5},
      {"5-3", true, "3-5", 3, 5, 3},
      {"7,7,6-8", true, "6-8", 6, 8, 3},
      {"0-2000000000", true, "0-2000000000", 0, 2000000000, 2000000001},
      {"", false},
      {"1,,2", false},
      {"1,", false},
      {"1,a", false},
      {"-3", false},
      {"1-b", false},
      {"99999999999", false},
  };
  for (const Case& c : cases) {
    OfflineRenderTaskInfo job;
    job.firstFrame = 40;
    job.lastFrame = 41;
    job.frameStep = 2;
    ASSERT_EQ(parseFrameList(job, QString::fromUtf8(c.text)), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(job.firstFrame, 40) << c.text;
      EXPECT_EQ(job.lastFrame, 41) << c.text;
      EXPECT_EQ(job.frameStep, 2) << c.text;
      EXPECT_TRUE(job.frameList.isEmpty()) << c.text;
      continue;
    }
    EXPECT_EQ(job.frameList, QString::fromUtf8(c.list)) << c.text;
    EXPECT_EQ(job.firstFrame, c.first) << c.text;
    EXPECT_EQ(job.lastFrame, c.last) << c.text;
    EXPECT_EQ(job.frameCount, c.count) << c.text;
    // The step of 2 set above has to give way to 1, because the list itself now names the frames
    // to render.
    EXPECT_EQ(job.frameStep, 1) << c.text;
  }
}

// Three ways of advancing: along a frame list, over a list that cannot be read, and by a plain
// step when there is no list.
TEST(RenderJobFrameList, AdvancingWalksTheListAndABrokenListJumpsToTheLastFrame) {
  OfflineRenderTaskInfo job;
  ASSERT_TRUE(parseFrameList(job, QStringLiteral("1,3,5-10")));
  job.currentFrame = job.firstFrame;
  std::vector<int> rendered{job.currentFrame};
  // This is the loop shape advanceFrame has to serve: it runs until currentFrame reaches
  // lastFrame. The assertion leaves the test at the first failed step.
  while (job.currentFrame < job.lastFrame) {
    ASSERT_TRUE(job.advanceFrame());
    rendered.push_back(job.currentFrame);
  }
  EXPECT_EQ(rendered, (std::vector<int>{1, 3, 5, 6, 7, 8, 9, 10}));
  // The index counts from 1 and moves with the frame: seven advances after the first of eight
  // frames give 8.
  EXPECT_EQ(job.frameIndex, 8);

  OfflineRenderTaskInfo broken;
  // The list is set directly because parseFrameList refuses text like this. The failed advance
  // still moves currentFrame to lastFrame, so a loop that runs while the current frame is below
  // the last one ends instead of repeating a frame.
  broken.frameList = QStringLiteral("1,x,5");
  broken.currentFrame = 1;
  broken.lastFrame = 5;
  EXPECT_FALSE(broken.advanceFrame());
  EXPECT_EQ(broken.currentFrame, 5);

  // With no frame list the step decides: 0 plus 3 is frame 3, and the index goes from 1 to 2
  // because it counts rendered frames, not frame numbers.
  OfflineRenderTaskInfo range;
  range.firstFrame = range.currentFrame = 0;
  range.lastFrame = 10;
  range.frameStep = 3;
  ASSERT_TRUE(range.advanceFrame());
  EXPECT_EQ(range.currentFrame, 3);
  EXPECT_EQ(range.frameIndex, 2);
}

// The number is padded to five characters and never cut: 123456 keeps its six digits, and -3
// becomes -0003 because the sign takes one place. Only a dot inside the file's own name, neither
// first nor last, starts an extension, and both slash and backslash end a folder. So "room."
// counts as having none and gets ".00004" after its own dot.
TEST(RenderJobFileNames, TheFrameNumberGoesBeforeTheExtensionOrAtTheEnd) {
  const struct {
    const char* path;
    int frame;
    const char* name;
  } cases[] = {
      {"out.png", 0, "out.00000.png"},     {"out.png", 2, "out.00002.png"},
      {"out.jpeg", 7, "out.00007.jpeg"},   {"out.JPG", 7, "out.00007.JPG"},
      {"a/b.c/out.JPEG", 123456, "a/b.c/out.123456.JPEG"},
      // EXR frames are numbered like every other format.
      {"out.exr", 7, "out.00007.exr"},     {"out.EXR", 7, "out.00007.EXR"},
      // Extensions of any length, and none.
      {"room.tiff", 0, "room.00000.tiff"}, {"room.tif", 3, "room.00003.tif"},
      {"o/roomframe", 0, "o/roomframe.00000"}, {"a.b/room", 1, "a.b/room.00001"},
      {"a\\b.c\\room", 1, "a\\b.c\\room.00001"}, {"o/.hidden", 2, "o/.hidden.00002"},
      {"o/.hidden.png", 2, "o/.hidden.00002.png"}, {"room.", 4, "room..00004"},
      {"out.png", -3, "out.-0003.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sequenceFrameFileName(QString::fromUtf8(c.path), c.frame), QString::fromUtf8(c.name)) << c.path;
}

// The same rule for what counts as an extension as in the numbering of sequence files: dots in
// folders, a leading dot and a trailing dot give an empty text. The letter case is kept, so
// callers that compare extensions have to allow for "PNG".
TEST(RenderJobFileNames, TheExtensionIsTheLastDotsTextOfTheFilesOwnName) {
  const std::pair<const char*, const char*> cases[] = {
      {"out.PNG", "PNG"}, {"a/out.tar.tiff", "tiff"}, {"roomframe", ""}, {"a.b/room", ""},
      {"o/.hidden", ""},  {"o/.hidden.exr", "exr"},   {"room.", ""},     {"", ""},
  };
  for (const auto& [path, extension] : cases)
    EXPECT_EQ(imageFileExtension(QString::fromUtf8(path)), QString::fromUtf8(extension)) << path;
}

TEST(RenderJobVariants, ConversionsKeepTheListedKindsOnly) {
  EXPECT_EQ(variantToQVariant(zvdx::Variant(1.5f)), QVariant(1.5f)) << "a float option keeps its value";
  EXPECT_EQ(variantToQVariant(zvdx::Variant(true)), QVariant(true));
  EXPECT_EQ(variantToQVariant(zvdx::Variant(int32_t(7))), QVariant(7));
  EXPECT_EQ(variantToQVariant(zvdx::Variant(2.5)), QVariant(2.5));
  EXPECT_EQ(variantToQVariant(zvdx::Variant("ok")), QVariant(QStringLiteral("ok")));
  ZUtils::Transform placement{};
  placement.offset.x = 4.0f;
  const QVariant transform = variantToQVariant(zvdx::Variant(placement));
  // The type is asserted before the value is read, since value() on a QVariant of an unrelated
  // type returns a default-constructed object and the offset check would then mislead.
  ASSERT_EQ(transform.userType(), transformMetaType());
  EXPECT_EQ(QByteArray(QMetaType::typeName(transform.userType())), QByteArray("ZV::Transform"));
  EXPECT_EQ(transform.value<ZUtils::Transform>().offset.x, 4.0f);

  // The length 3 is given explicitly: one byte for the "a" and two for the UTF-8 accented letter.
  // The comparison below shows that the bytes arrive unchanged.
  const QByteArray bytes("a\xc3\xa9", 3);
  const zvdx::Variant text = qVariantToVariant(QVariant(bytes), 0);
  ASSERT_EQ(text.type, zvdx::Variant::String);
  EXPECT_EQ(std::string(text.payload.string->ptr()), std::string(bytes.constData(), 3));
  // With 0 as the second argument the QVariant's own type decides the result: a byte array gives a
  // String and a double a Double, but a float gives Empty. The way back is therefore not
  // symmetrical, as a float option does become a float QVariant above.
  EXPECT_EQ(qVariantToVariant(QVariant(1.5f), 0).type, zvdx::Variant::Empty);
  EXPECT_EQ(qVariantToVariant(QVariant(1.5), 0).type, zvdx::Variant::Double);
  // A second argument of 3 makes a Float out of the same double. 1.5 has an exact float value, so
  // the plain equality below holds.
  const zvdx::Variant asFloat = qVariantToVariant(QVariant(1.5), 3);
  EXPECT_EQ(asFloat.type, zvdx::Variant::Float);
  EXPECT_EQ(asFloat.floatValue(), 1.5f);
  EXPECT_EQ(qVariantToVariant(QVariant(5), 7).type, zvdx::Variant::Empty);

  // A string value converted into an int lets go of its text.
  const ZUtils::CharString shared("payload");
  zvdx::Variant value(shared);
  // One reference belongs to the local string and one to the variant. After the assignment below
  // the count must be back to 1; a 2 would mean the old text leaked.
  ASSERT_EQ(shared.refCount(), 2);
  value = qVariantToVariant(QVariant(QStringLiteral("12")), 2);
  EXPECT_EQ(value.type, zvdx::Variant::Int);
  EXPECT_EQ(value.intValue(), 12);
  EXPECT_EQ(shared.refCount(), 1);
}

// The command line parsed into a fresh application object, standard output
// captured.
class RenderJobCommandLine : public ::testing::Test {
 protected:
  // The environment is set before the application object is built, so that anything its
  // constructor looks up through these variables lands in the test's own folder.
  RenderJobCommandLine() {
    testsupport::testApplication();
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    setenv("TMPDIR", folder.path().c_str(), 1);
    app = std::make_unique<ToviraApp>();
  }
  // The flag is a global that outlives the test, so it is reset here, where it also runs after an
  // assertion has ended a test early.
  ~RenderJobCommandLine() override { startedFromConsoleWrapper = false; }

  // Returns the parser's result, 0 for an accepted line and 1 for a refused one in these tests,
  // and replaces what the last call left in printed. The flush before the capture keeps earlier
  // buffered text out of it, and the one after brings the parser's own text in.
  int parse(const std::string& line) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int result = app->parseCommandLine(line.c_str());
    std::fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    return result;
  }
  // An empty scene file for the jobs' "-s": a render job needs a scene.
  std::string sceneOption() {
    const std::string scene = folder / "s.zvscene";
    std::fclose(std::fopen(scene.c_str(), "w"));
    return "-s " + scene + " ";
  }
  std::vector<int> kinds() const {
    std::vector<int> out;
    for (const auto& task : app->taskQueue) out.push_back(task->kind);
    return out;
  }

  // Declared before the application so that it is destroyed after it: the folder still exists
  // while the application object is torn down.
  testsupport::TempFolder folder;
  std::unique_ptr<ToviraApp> app;
  std::string printed;
};

TEST_F(RenderJobCommandLine, QueuesTheSceneSettingsAndTheJobLastInOrder) {
  const std::string scene = folder / "my room.zvscene";
  std::fclose(std::fopen(scene.c_str(), "w"));
  ASSERT_EQ(parse("-s \"" + scene + "\" -cam Front -ssName Day -o " + (folder / "out.png") +
                  " -ow 640 -oh 360 -samples 8 -nt 0.25 -denoiser off -frames 3-9 -headless"),
            0);
  // Options do not map one to one to tasks. The width and height share the single snapshotRes
  // task, "-denoiser off" makes two, and the frame range goes into the job. The job comes last, so
  // the settings ahead of it are applied before it starts.
  EXPECT_EQ(kinds(), (std::vector<int>{5, 8, 9, 11, 11, 12, 11, 11, 1}));
  EXPECT_EQ(static_cast<PathTaskInfo&>(*app->taskQueue[0]).path, QString::fromStdString(scene));
  const auto& size = static_cast<NamedValueTaskInfo&>(*app->taskQueue[3]);
  EXPECT_EQ(size.name, QByteArray("snapshotRes"));
  EXPECT_EQ(size.value.toSize(), QSize(640, 360));
  const auto& denoise = static_cast<NamedValueTaskInfo&>(*app->taskQueue[6]);
  EXPECT_EQ(denoise.name, QByteArray("snapshotDenoise"));
  EXPECT_EQ(denoise.value, QVariant(false));
  EXPECT_EQ(static_cast<NamedValueTaskInfo&>(*app->taskQueue[7]).name, QByteArray("snapshotDenoiseIntermediate"));
  const auto& job = static_cast<OfflineRenderTaskInfo&>(*app->taskQueue.back());
  EXPECT_EQ(std::string(job.imagePath.ptr()), folder / "out.png");
  EXPECT_TRUE(job.videoPath.isEmpty());
  EXPECT_EQ(job.state, kJobQueued);
  EXPECT_EQ(job.initiatedFrom, kFromCommandLine);
  EXPECT_EQ(job.firstFrame, 3);
  EXPECT_EQ(job.currentFrame, 3);
  EXPECT_EQ(job.lastFrame, 9);
  EXPECT_EQ(job.frameCount, 7);
  for (size_t i = 0; i < app->taskQueue.size(); ++i) EXPECT_EQ(app->taskQueue[i]->taskId, int(i));
  // These switches act during parsing: no tick has run the queue here, yet the properties already
  // have their values.
  EXPECT_TRUE(app->appProps()->headless());
  EXPECT_TRUE(app->appProps()->skipHomeScreen());
  EXPECT_TRUE(app->appProps()->consoleStatusEnabled());
  EXPECT_FALSE(app->appProps()->snapshotAutoClose());
  EXPECT_EQ(printed, "");
}

// Unlike parseFrameList, the option does not turn a reversed range round, and it refuses a single
// number: one frame is written 3-3, which gives a count of 1.
TEST_F(RenderJobCommandLine, FrameRangesKeepTheirOrderAndOneFrameIsARange) {
  struct Case {
    const char* range;
    int result, first, last;
    const char* printed;
  };
  const Case cases[] = {
      {"0-3", 0, 0, 3, ""},
      {"3-3", 0, 3, 3, ""},
      {"5-2", 1, 0, 0, "ERROR: Invalid value for '--frames': the start frame 5 is after the end frame 2\n"},
      {"2", 1, 0, 0, "ERROR: Invalid value for '--frames', expected startFrame-endFrame (e.g. 0-100)\n"},
      {"-1-4", 1, 0, 0, "ERROR: Invalid value for '--frames', expected startFrame-endFrame (e.g. 0-100)\n"},
      {"99999999999-100000000000", 1, 0, 0,
       "ERROR: Invalid value for '--frames', expected startFrame-endFrame (e.g. 0-100)\n"},
  };
  startedFromConsoleWrapper = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    app = std::make_unique<ToviraApp>();
    ASSERT_EQ(parse(sceneOption() + "-o " + (folder / "f.png") + " -ow 128 -oh 128 -frames " + c.range), c.result);
    EXPECT_EQ(printed, c.printed);
    // A refused row has no job to inspect, and its zeros for first and last are only fillers.
    if (c.result != 0) continue;
    const auto& job = static_cast<OfflineRenderTaskInfo&>(*app->taskQueue.back());
    EXPECT_EQ(job.firstFrame, c.first);
    EXPECT_EQ(job.currentFrame, c.first);
    EXPECT_EQ(job.lastFrame, c.last);
    EXPECT_EQ(job.frameCount, c.last - c.first + 1);
  }
}

TEST_F(RenderJobCommandLine, OutputKindsDevicesAndTheLoneSceneRule) {
  // The option works with one dash or two and with a space or an equals sign. The word and the
  // negative number are dropped without failing the line, which leaves devices 1 and 0 in the
  // order given.
  ASSERT_EQ(parse("-d 1 -d abc -device=-2 --d 0 -q"), 0);
  ASSERT_EQ(app->requestedDevices.count, 2);
  EXPECT_EQ(app->requestedDevices[0], 1);
  EXPECT_EQ(app->requestedDevices[1], 0);
  EXPECT_FALSE(app->appProps()->consoleStatusEnabled());

  app = std::make_unique<ToviraApp>();
  ASSERT_EQ(parse(sceneOption() + "-o " + (folder / "clip.MKV") + " -ow 640"), 0);
  // One side: the job gives the other the scene's shape when it starts; a
  // video without a range records the scene's whole range.
  EXPECT_EQ(printed, "");
  // A width alone queues no size task. It travels in the job's overrides, while the height's entry
  // stays invalid to show that it was not given.
  ASSERT_EQ(kinds(), (std::vector<int>{5, 1}));
  const auto& clip = static_cast<OfflineRenderTaskInfo&>(*app->taskQueue.back());
  EXPECT_EQ(std::string(clip.videoPath.ptr()), folder / "clip.MKV");
  EXPECT_EQ(clip.overrides[12].toInt(), 640);
  EXPECT_FALSE(clip.overrides[13].isValid());
  EXPECT_TRUE(clip.wholeRange);

  app = std::make_unique<ToviraApp>();
  // The extension is recognised whatever its letter case, as with "clip.MKV" above, and an EXR
  // output also selects the job's render elements.
  ASSERT_EQ(parse(sceneOption() + "-o " + (folder / "all.Exr") + " -autoClose yes"), 0);
  EXPECT_EQ(static_cast<OfflineRenderTaskInfo&>(*app->taskQueue.back()).renderElements,
            kExrJobRenderElements);
  EXPECT_TRUE(app->appProps()->snapshotAutoClose());

  // A job takes its scene from -s or from a project, which alone opens
  // with its scene and beside one is laid over it; without either the job
  // is refused and nothing is queued.
  const std::string project = folder / "p.solvane";
  std::fclose(std::fopen(project.c_str(), "w"));
  app = std::make_unique<ToviraApp>();
  ASSERT_EQ(parse("-conf " + project + " -o " + (folder / "p.png")), 0);
  EXPECT_EQ(kinds(), (std::vector<int>{5, 1}));
  EXPECT_EQ(static_cast<PathTaskInfo&>(*app->taskQueue[0]).path, QString::fromStdString(project));
  app = std::make_unique<ToviraApp>();
  ASSERT_EQ(parse(sceneOption() + "-conf " + project + " -o " + (folder / "p.png")), 0);
  EXPECT_EQ(kinds(), (std::vector<int>{5, 6, 1}));
  app = std::make_unique<ToviraApp>();
  ASSERT_EQ(parse("-o " + (folder / "p.png")), 1);
  EXPECT_EQ(kinds(), std::vector<int>{});

  // A lone quoted path with a space loads alone; a lone path that names no
  // file is taken as the scene and refused, not ignored.
  const std::string scene = folder / "two words.zvscene";
  std::fclose(std::fopen(scene.c_str(), "w"));
  app = std::make_unique<ToviraApp>();
  ASSERT_EQ(parse("\"" + scene + "\""), 0);
  ASSERT_EQ(kinds(), std::vector<int>{5});
  EXPECT_EQ(static_cast<PathTaskInfo&>(*app->taskQueue[0]).path, QString::fromStdString(scene));
  app = std::make_unique<ToviraApp>();
  printed.clear();
  ASSERT_EQ(parse(folder / "none.zvscene"), 1);
  EXPECT_TRUE(app->taskQueue.empty());
  EXPECT_NE(printed.find("ERROR: File does not exist: '" + (folder / "none.zvscene") + "'"), std::string::npos)
      << printed;

  // Under the wrapper a job closes the program when it is done.
  startedFromConsoleWrapper = true;
  app = std::make_unique<ToviraApp>();
  // This line has neither a job nor "-autoClose", so the wrapper flag alone turns auto-close on.
  ASSERT_EQ(parse("-lp 70000"), 0);
  EXPECT_EQ(app->appProps()->liveLinkPortOverride(), 70000);
  EXPECT_TRUE(app->appProps()->snapshotAutoClose());
  EXPECT_TRUE(app->appProps()->skipHomeScreen());
}

// joinCommandLine and commandLineArguments have to be exact inverses. The hard cases are an empty
// argument, which would vanish without quotes, a backslash before a quote, and a backslash at the
// end, which must not escape a closing quote.
TEST(RenderJobArguments, JoinedArgumentsSplitBackUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "out put.png"}, {"", "x"}, {"a\\\"b", "tab\there"}, {"ends in \\"}, {"\\"}, {"\"q\""},
  };
  for (std::vector<std::string> args : cases) {
    // The program name goes in before the pointers are collected, because inserting moves the
    // strings and would leave earlier pointers stale. The loop works on a copy, as argv needs
    // writable text.
    args.insert(args.begin(), "solvane");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const std::string line = joinCommandLine(int(argv.size()), argv.data());
    const QStringList back = commandLineArguments(line.c_str());
    ASSERT_EQ(back.size(), int(args.size())) << line;
    for (int i = 1; i < back.size(); ++i) EXPECT_EQ(back[i].toStdString(), args[size_t(i)]) << line;
  }
}

// Words match in any letter case. Of the numbers here only 1 is true; 2 is accepted but means
// false, so ok is what tells a real "false" from unreadable text.
TEST(RenderJobBooleans, WordsAndNumbers) {
  const struct {
    const char* text;
    bool value, ok;
  } cases[] = {{"1", true, true},   {"0", false, true},   {"2", false, true},  {"TRUE", true, true},
               {"On", true, true},  {"yes", true, true},  {"off", false, true}, {"No", false, true},
               {"maybe", false, false}, {"", false, false}};
  for (const auto& c : cases) {
    // Starts as the opposite of the expected result, so the check fails if the function leaves ok
    // unwritten.
    bool ok = !c.ok;
    EXPECT_EQ(parseBooleanWord(QString::fromUtf8(c.text), ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

}  // namespace
