// The log manager with its clock under the test's control: file lines, the
// records, the HTML view with its filter, and the counters.
#include "app/shell/log_manager.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/tovira_app.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"

namespace {

// Month and day differ (3 and 5), so the expected "03/05/2024" proves the month comes first, and
// the three-digit milliseconds fill the stamp to its full 12 characters.
const QDateTime kNoon(QDate(2024, 3, 5), QTime(12, 34, 56, 789));

// One parsed entry of the log's record buffer: a level byte, two length digits, then the block.
// The raw digits are kept beside the decoded length so a test can check the encoding itself.
struct LogRecord {
  int level;
  int length;
  signed char lengthBytes[2];
  std::string block;
};

// Walks the packed records from the front, stepping 3 header bytes plus the block length each
// time, so a 255-byte block moves it on by 258. A log without text gives an empty vector.
std::vector<LogRecord> parseRecords(const LogManager& log) {
  std::vector<LogRecord> out;
  const char* p = log.records.text();
  const char* end = p ? p + log.records.length() : p;
  // Only the header is checked against the end. The block's size comes from its own digits, so the
  // walk relies on the buffer ending with a whole record.
  while (p && p + 3 <= end) {
    LogRecord r{static_cast<unsigned char>(p[0]),
                LogManager::decodeLength(p + 1),
                {static_cast<signed char>(p[1]), static_cast<signed char>(p[2])},
                {}};
    // The block is copied by count because the next record's level byte follows it directly, with
    // no terminator between them.
    r.block.assign(p + 3, size_t(r.length));
    out.push_back(r);
    p += 3 + r.length;
  }
  return out;
}

// A null text becomes "", since a std::string must not be built from a null pointer.
std::string viewText(const LogManager& log) { return log.view.text() ? log.view.text() : ""; }

// Lets Qt parse the view as HTML, so escaped characters come back as typed while real tags vanish
// into formatting. Markup that was left unescaped in a message would therefore be missing from the
// result.
QString viewPlainText(const LogManager& log) {
  QTextDocument document;
  document.setHtml(QString::fromUtf8(viewText(log).c_str()));
  return document.toPlainText();
}

class LogManagerTest : public ::testing::Test {
 protected:
  LogManagerTest() {
    // Captures the fixture rather than a time, so assigning to now between two writes moves the
    // log's clock.
    log.clock = [this] { return now; };
    file.open(QIODevice::WriteOnly);
  }
  std::string fileText() const { return file.data().toStdString(); }

  // Declared before log and so destroyed after it, which keeps the clock's source alive as long as
  // the log.
  QDateTime now = kNoon;
  LogManager log;
  QBuffer file;
};

// A length is two base-255 digits, high first. Digits 0 to 127 are stored minus 128 and digits 128
// to 254 minus 127, which skips the zero byte: 127 gives low byte -1, 128 gives 1.
TEST(LogLengthDigits, NoHeaderByteIsZeroAndEveryLengthComesBack) {
  struct Case {
    int length;
    signed char high, low;
  };
  // The cases sit on the edges: both sides of the skipped zero (127, 128), the carry into the high
  // digit (254, 255), and the largest length, 254 * 255 + 254 = 65024.
  const Case cases[] = {{0, -128, -128},  {1, -128, -127},   {127, -128, -1},   {128, -128, 1},
                        {254, -128, 127}, {255, -127, -128}, {256, -127, -127}, {65024, 127, 127}};
  for (const Case& c : cases) {
    char bytes[2];
    LogManager::encodeLength(c.length, bytes);
    EXPECT_EQ(static_cast<signed char>(bytes[0]), c.high) << c.length;
    EXPECT_EQ(static_cast<signed char>(bytes[1]), c.low) << c.length;
    EXPECT_EQ(LogManager::decodeLength(bytes), c.length);
  }
}

// 255 is the first length that carries: high digit 1 is stored as -127 and low digit 0 as -128.
// The message's closing newline appears in the block as "<br>".
TEST_F(LogManagerTest, BlockOf255BytesIsStoredWithLengthBytesMinus127AndMinus128) {
  // stamp (12) + tag (7) + part + "<br>" (4) = 255
  log.write((std::string(232, 'x') + "\n").c_str(), &file, 2);
  const std::vector<LogRecord> records = parseRecords(log);
  ASSERT_EQ(records.size(), 2u);  // the day header first
  EXPECT_EQ(records[1].length, 255);
  EXPECT_EQ(records[1].lengthBytes[0], -127);
  EXPECT_EQ(records[1].lengthBytes[1], -128);
  EXPECT_EQ(records[1].block, "12:34:56.789 [inf] " + std::string(232, 'x') + "<br>");
}

TEST_F(LogManagerTest, OtherLevelsWriteNothingAnywhere) {
  QSignalSpy counts(&log, &LogManager::sceneWarningOrErrorChange);
  // A level has to be exactly one of the bits 1, 2, 4 and 8: here are none, two combinations (1|2
  // and 8|1) and a bit beyond them.
  for (unsigned level : {0u, 3u, 16u, 9u}) log.write("ignored\n", &file, level);
  EXPECT_TRUE(file.data().isEmpty());
  EXPECT_EQ(log.records.length(), 0);
  EXPECT_EQ(log.view.length(), 0);
  // A rejected line must not set the date either, or the next accepted line would go without its
  // day header.
  EXPECT_TRUE(log.lastDate.isNull());
  EXPECT_EQ(counts.count(), 0);
}

TEST_F(LogManagerTest, FirstLineOfARunIsTheDayHeader) {
  log.write("hello\n", &file, 1);
  // The header carries the [inf] tag whatever the level of the line that caused it, here [dev].
  EXPECT_EQ(fileText(), "12:34:56.789 [inf] === 03/05/2024 ===\n12:34:56.789 [dev] hello\n");
}

TEST_F(LogManagerTest, ThreeLineErrorIsOneStampedFileLineAndThreeRedViewLines) {
  // This line uses up the day header, so that the error below is alone in the file.
  log.write("x\n", &file, 2);
  file.buffer().clear();
  // Emptying the array does not move the device's position. Without the seek the next write would
  // land at the old offset instead of at the start.
  file.seek(0);
  QSignalSpy counts(&log, &LogManager::sceneWarningOrErrorChange);
  log.write("first\nsecond\nthird\n", &file, 8);

  // The file takes the message as it came, with one stamp in front, while the view repeats stamp
  // and tag on each line inside a single red span.
  EXPECT_EQ(fileText(), "12:34:56.789 [ERR] first\nsecond\nthird\n");
  const std::string view = viewText(log);
  const std::string red = "<span style='white-space: pre; color: rgb(255, 0, 0)'>";
  const size_t span = view.find(red);
  ASSERT_NE(span, std::string::npos);
  EXPECT_EQ(view.substr(span + red.size()),
            "12:34:56.789 [ERR] first<br>12:34:56.789 [ERR] second<br>12:34:56.789 [ERR] third<br></span>");
  // The count goes by write calls, not by lines.
  EXPECT_EQ(log.errors.size(), 1);
  ASSERT_EQ(counts.count(), 1);
  // The signal carries the number of warnings first, then the number of errors.
  EXPECT_EQ(counts.at(0).at(0).toInt(), 0);
  EXPECT_EQ(counts.at(0).at(1).toInt(), 1);
}

TEST_F(LogManagerTest, AConsoleErrorsReasonIsTheFirstErrorAfterItsMark) {
  EXPECT_EQ(log.firstErrorSince(0), QString());
  log.write("earlier\n", &file, 8);
  // The serial counts errors and is 1 here, so firstErrorSince(mark) passes over "earlier" and
  // starts with the second error.
  const quint64 mark = log.errorSerial;
  EXPECT_EQ(log.firstErrorSince(mark), QString());
  log.write("a warning\n", &file, 4);
  log.write("Parser error at x.zvscene:19:\n  expected '='\n", &file, 8);
  log.write("Error loading scene\n", &file, 8);
  // One line, the first error after the mark; warnings and the counters' reset do not count.
  log.clearCounters();
  // The two-line message comes back as one line, its newline and indent reduced to a single space.
  EXPECT_EQ(log.firstErrorSince(mark), QStringLiteral("Parser error at x.zvscene:19: expected '='"));
  EXPECT_EQ(log.firstErrorSince(0), QStringLiteral("earlier"));
  // The second argument narrows the search to errors containing that text, so the two earlier ones
  // are passed over.
  EXPECT_EQ(log.firstErrorSince(0, QStringLiteral("loading")), QStringLiteral("Error loading scene"));
  EXPECT_EQ(log.firstErrorSince(0, QStringLiteral("absent")), QString());
  EXPECT_EQ(log.errorSerial, 3u);
  // Past the kept reasons, the oldest kept one stands in.
  for (int i = 0; i < LogManager::kKeptReasons; ++i) log.write(("e" + std::to_string(i) + "\n").c_str(), &file, 8);
  // As many new errors as the list can hold push out all three from before, so the one that
  // followed the mark is gone and e0 is the oldest left.
  EXPECT_EQ(log.recentErrors.size(), LogManager::kKeptReasons);
  EXPECT_EQ(log.firstErrorSince(mark), QStringLiteral("e0"));
}

// A reason already contained in the text is not repeated, as with "No writer". For C error numbers
// it is the one before the brackets that counts (30, 28), and the system's words go at the very
// end, even after a closing square bracket.
TEST(ConsoleErrorLine, TheReasonFollowsUnlessEmptyOrRepeated) {
  const struct {
    const char* text;
    const char* reason;
    const char* line;
  } cases[] = {
      {"Failed to load scene file \"a\"!", "", "ERROR: Failed to load scene file \"a\"!"},
      {"Failed to load scene file \"a\"!", "Parser error at a:3: expected '='",
       "ERROR: Failed to load scene file \"a\"! Reason: Parser error at a:3: expected '='"},
      {"No writer (known: png)", "No writer", "ERROR: No writer (known: png)"},
      // C error numbers get the system's words.
      {"Failed to save output to file \"/r/o.png\"!", "Failed to write file /r/o.png: Failed to open file: 30 (19) (1)",
       "ERROR: Failed to save output to file \"/r/o.png\"! Reason: Failed to write file /r/o.png: Failed to open file: "
       "30 (19) (1): Read-only file system"},
      {"Failed to save 2 output file(s)!", "Failed to write file asynchronously: o.png [Failed to write file: 28 (112) (7)]",
       "ERROR: Failed to save 2 output file(s)! Reason: Failed to write file asynchronously: o.png [Failed to write "
       "file: 28 (112) (7)]: No space left on device"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(consoleErrorLine(QString::fromUtf8(c.text), QString::fromUtf8(c.reason)).toStdString(), c.line)
        << c.reason;
}

// The two lines are only 2 ms apart, so it is the change of date, not the time passed, that brings
// the header. It has the new day's stamp and stays [inf] before a warning, which is why only one
// warning is counted.
TEST_F(LogManagerTest, MidnightBetweenTwoLinesPutsADayHeaderBetweenThem) {
  now = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999));
  log.write("last\n", &file, 2);
  now = QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 1));
  log.write("first\n", &file, 4);
  EXPECT_EQ(fileText(),
            "23:59:59.999 [inf] === 12/31/2024 ===\n23:59:59.999 [inf] last\n"
            "00:00:00.001 [inf] === 01/01/2025 ===\n00:00:00.001 [Wrn] first\n");
  EXPECT_EQ(log.warnings.size(), 1);
}

TEST_F(LogManagerTest, ClosedFileLosesOnlyTheFileLine) {
  QBuffer closed;
  log.write("kept\n", &closed, 4);
  log.write("kept too\n", nullptr, 8);
  // One day header and two messages: the header is recorded once even though neither write had an
  // open file to put it in.
  EXPECT_EQ(parseRecords(log).size(), 3u);
  EXPECT_EQ(log.warnings.size(), 1);
  EXPECT_EQ(log.errors.size(), 1);
}

// The markup mend: message text enters the view escaped, while the records
// and the filter keep the text as it was logged.
TEST_F(LogManagerTest, MessageMarkupIsEscapedInTheViewAndFoundByTheFilter) {
  log.write("a<b&c\n", &file, 8);
  // The message holds a literal "<br>" as well as a newline, so the view has to keep the typed tag
  // apart from its own line breaks.
  log.write("path <br> C:\\x&y\nsecond <i>line</i>\n", &file, 4);
  EXPECT_TRUE(viewPlainText(log).contains(QStringLiteral("12:34:56.789 [ERR] a<b&c")));
  EXPECT_TRUE(viewPlainText(log).contains(QStringLiteral("[Wrn] path <br> C:\\x&y")));
  EXPECT_TRUE(viewPlainText(log).contains(QStringLiteral("[Wrn] second <i>line</i>")));
  EXPECT_EQ(viewText(log).find("<i>"), std::string::npos);
  // Index 1, because the day header is record 0.
  EXPECT_EQ(parseRecords(log)[1].block, "12:34:56.789 [ERR] a<b&c<br>");
  EXPECT_EQ(log.errors[0], QStringLiteral("12:34:56.789 [ERR] a&lt;b&amp;c<br>"));
  EXPECT_TRUE(
      log.warnings[0].contains(QStringLiteral("path &lt;br&gt; C:\\x&amp;y<br>12:34:56.789 [Wrn] second")));

  // Rebuilding from the unescaped records has to give byte for byte what the separate writes had
  // appended.
  const std::string written = viewText(log);
  log.rebuildView();
  EXPECT_EQ(viewText(log), written);

  // Setting the field alone does not touch the view, hence the explicit rebuild. The text matches
  // only if the filter looks at the message before escaping, where "<" is not yet "&lt;".
  log.filterText = QStringLiteral("a<b");
  log.rebuildView();
  EXPECT_TRUE(viewPlainText(log).contains(QStringLiteral("a<b&c")));
  EXPECT_FALSE(viewPlainText(log).contains(QStringLiteral("path")));
  // A write applies the current filter as it appends, so a matching line shows up without a
  // rebuild.
  log.write("another a<b\n", &file, 2);
  EXPECT_TRUE(viewPlainText(log).contains(QStringLiteral("another a<b")));
}

// The filter operations belong to the application object, which holds the lock.
class LogFilterTest : public ::testing::Test {
 protected:
  LogFilterTest() {
    testsupport::testApplication();
    // Both variables are set before the application object is made, so that paths it derives from
    // them while starting fall inside the temporary folder.
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    setenv("TMPDIR", folder.path().c_str(), 1);
    app = std::make_unique<ToviraApp>();
    log().clock = [] { return kNoon; };
  }
  LogManager& log() { return *app->logManager(); }

  // Declared before app, so the application is destroyed while its folder still exists.
  testsupport::TempFolder folder;
  std::unique_ptr<ToviraApp> app;
};

TEST_F(LogFilterTest, TextFilterIsCaseInsensitiveAndACaseOnlyChangeRebuildsTheSameView) {
  log().write("GPU 0 ready\n", nullptr, 2);
  log().write("scene loaded\n", nullptr, 2);

  // The setter only marks the view as stale. The text changes in rebuildView(), which also clears
  // the mark.
  app->setLogFilterText(u"gpu");
  EXPECT_TRUE(log().viewNeedsRebuild);
  log().rebuildView();
  EXPECT_FALSE(log().viewNeedsRebuild);
  const std::string filtered = viewText(log());
  EXPECT_NE(filtered.find("GPU 0 ready"), std::string::npos);
  EXPECT_EQ(filtered.find("scene loaded"), std::string::npos);

  app->setLogFilterText(u"gpu");
  EXPECT_FALSE(log().viewNeedsRebuild);
  // Old and new filter are compared exactly, though matching ignores case, so "gpu" to "GPU" costs
  // a rebuild that yields the same text.
  app->setLogFilterText(u"GPU");
  EXPECT_TRUE(log().viewNeedsRebuild);
  log().rebuildView();
  EXPECT_EQ(viewText(log()), filtered);

  app->setLogFilterText(u"");
  log().rebuildView();
  EXPECT_NE(viewText(log()).find("scene loaded"), std::string::npos);
}

TEST_F(LogFilterTest, LevelSwitchesAskForARebuildOnlyWhenTheMaskChanges) {
  // One call and its outcome: the level bits to switch, on or off, the rebuild flag before, then
  // the mask and flag expected after.
  struct Step {
    quint16 levels;
    bool shown;
    bool rebuildBefore;
    quint16 mask;
    bool rebuildAfter;
  };
  // The steps share one application and build on each other. The mask starts at 15, loses 4 to
  // become 11, loses 8 and 1 to become 2, and gains 4 to become 6.
  const Step steps[] = {
      {2, true, false, 15, false},  // on while on: nothing
      {2, true, true, 15, true},    // ... and a pending rebuild stays pending
      {4, false, false, 11, true},    {4, false, false, 11, false},  // off while off
      {8 | 1, false, false, 2, true}, {4, true, false, 6, true},
  };
  for (const Step& s : steps) {
    // The flag is forced to a known value first, which tells a call that leaves it alone from one
    // that sets or clears it.
    log().viewNeedsRebuild = s.rebuildBefore;
    app->setLogLevelsShown(s.levels, s.shown);
    EXPECT_EQ(log().levelMask, s.mask);
    EXPECT_EQ(log().viewNeedsRebuild, s.rebuildAfter);
  }
}

TEST_F(LogFilterTest, HiddenLevelsKeepCountingAndComeBackWhenShownAgain) {
  app->setLogLevelsShown(15, false);
  log().write("hidden warning\n", nullptr, 4);
  log().write("hidden error\n", nullptr, 8);
  log().rebuildView();
  // Even the day header is missing, since its own level is hidden too.
  EXPECT_EQ(log().view.length(), 0);
  EXPECT_EQ(log().warnings.size(), 1);
  EXPECT_EQ(log().errors.size(), 1);
  // The warning returns from the records, which are stored whatever the mask says, while the
  // error's bit is still off.
  app->setLogLevelsShown(4, true);
  log().rebuildView();
  EXPECT_NE(viewText(log()).find("hidden warning"), std::string::npos);
  EXPECT_EQ(viewText(log()).find("hidden error"), std::string::npos);

  QSignalSpy counts(&log(), &LogManager::sceneWarningOrErrorChange);
  log().clearCounters();
  EXPECT_TRUE(log().warnings.isEmpty() && log().errors.isEmpty());
  ASSERT_EQ(counts.count(), 1);
  EXPECT_EQ(counts.at(0).at(0).toInt(), 0);
}

// A render job's console gets the logged lines that change its image, and
// only those: failed textures, skipped meshes and nodes, a scene without
// geometry.
TEST(JobConsoleWarning, LinesThatChangeTheImageReachTheConsole) {
  // Text and level decide together: the same words at another level print nothing. The texture
  // failure is logged as an error yet printed as a warning and reworded, while the other printed
  // lines only lose their newline and gain the prefix.
  const struct {
    const char* logged;
    unsigned level;
    const char* printed;  // "" for nothing
  } cases[] = {
      {"Loading '/m/a.png' failed ! Error : cannot open file !\n", 8,
       "WARNING: Failed to load texture file '/m/a.png'! Reason: cannot open file"},
      {"GeomStaticMesh 'mesh_crate' has the face index -7 outside its 24 vertices, skipping it!\n", 4,
       "WARNING: GeomStaticMesh 'mesh_crate' has the face index -7 outside its 24 vertices, skipping it!"},
      {"Node 'n' is missing its geometry or it cannot be loaded, skipping it! (cache: no file)\n", 4,
       "WARNING: Node 'n' is missing its geometry or it cannot be loaded, skipping it! (cache: no file)"},
      {"Scene '/s/cameras.dae' has no geometry to render!\n", 4,
       "WARNING: Scene '/s/cameras.dae' has no geometry to render!"},
      // The same words at another level, and warnings that leave the image be.
      {"Scene '/s/cameras.dae' has no geometry to render!\n", 1, ""},
      {"GeomStaticMesh 'm' has the face index 9 outside its 3 vertices, skipping it!\n", 8, ""},
      {"Graph load: slot 'x' has no integer index, skipping it !\n", 4, ""},
      {"Failed to read Windows version\n", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(jobConsoleWarning(QString::fromUtf8(c.logged), c.level).toStdString(), c.printed);
  }
}

}  // namespace

namespace {

// The logs of ended runs beside other instances stay bounded: the newest
// few are kept, those of running processes and other files always.
TEST(EndedRunLogs, OnlyTheNewestLogsOfEndedRunsStay) {
  testsupport::TempFolder folder;
  std::vector<std::string> ended;
  for (int i = 0; i < 5; ++i) {
    const pid_t child = fork();
    // _exit leaves the child without running the test program's exit handlers or flushing output
    // buffers it shares by copy with the parent.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child keeps its process id as a zombie and could still pass
    // for a running process.
    waitpid(child, nullptr, 0);
    ended.push_back(folder / ("debug_log_pid" + std::to_string(child) + ".txt"));
  }
  // The first two belong to running processes, the parent and this one. The last two have no
  // process number in their names.
  const std::vector<std::string> kept = {folder / ("debug_log_pid" + std::to_string(getppid()) + ".txt"),
                                         folder / ("debug_log_pid" + std::to_string(getpid()) + ".txt"),
                                         folder / "debug_log.txt", folder / "debug_log_pidx.txt"};
  // Creates an empty file whose modification time lies age seconds in the past, so the order by
  // age does not depend on how fast the test runs.
  const auto touch = [](const std::string& path, int age) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const struct timeval times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  };
  // ended[0] is the newest.
  for (size_t i = 0; i < ended.size(); ++i) touch(ended[i], int(i) * 100);
  // These are far older than the logs of ended runs (0 to 400 seconds), so they would be the first
  // to go if age alone decided.
  for (const std::string& path : kept) touch(path, 10000);

  // With a limit of 2 the logs aged 0 and 100 seconds stay, and those aged 200, 300 and 400 are
  // removed.
  pruneEndedRunLogs(QString::fromStdString(folder.path()), 2);
  for (size_t i = 0; i < ended.size(); ++i) EXPECT_EQ(std::filesystem::exists(ended[i]), i < 2) << ended[i];
  for (const std::string& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

}  // namespace
