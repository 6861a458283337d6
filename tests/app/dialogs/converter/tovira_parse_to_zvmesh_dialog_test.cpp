// The mesh conversion dialog and the converter it runs from the program's
// folder: a recording stand-in there writes its arguments, and later the
// real tool takes its place. One process, since they share that folder.
#include "app/dialogs/tovira_parse_to_zvmesh_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>

#include "../dialogs_test_application.h"
#include "ply2zvmesh_tool_path.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "ui/widgets/work_in_progress_popup.h"
#include "zvdx/device/log_handler.h"

namespace {

namespace fs = std::filesystem;

std::string converterPath() { return (QCoreApplication::applicationDirPath() + "/ply2zvmesh").toStdString(); }

// A file that cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes its arguments, one a line, to $RECORD, "converted" into the output
// argument, waits $WAIT seconds and exits with $RC.
void installRecordingConverter() {
  const std::string path = converterPath();
  // The path may still hold the real tool or an earlier script; removing a missing file is no
  // error.
  fs::remove(path);
  // The unnamed stream closes at the end of this statement, so the script is complete before it is
  // run. It records its arguments before it waits or fails, so they can be checked after a failure
  // too.
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD\"\necho converted > \"$2\"\n"
                         "[ -n \"$WAIT\" ] && sleep \"$WAIT\"\nexit ${RC:-0}\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

QPushButton* button(QWidget& dialog, const QString& text) {
  for (QPushButton* b : dialog.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Log lines of the renderer's log, kept while the fixture lives.
struct LogLines {
  // The handler is global and the callback captures nothing, so it finds its object through
  // userData. That is set before the callback, and the destructor clears the two in reverse, so
  // the callback does not run with a stale pointer. Keep one LogLines at a time: the destructor
  // leaves no handler rather than an earlier one.
  LogLines() {
    zvdx::logHandler.userData = this;
    zvdx::logHandler.callback = [](void* self, const char* text, int level, int) {
      static_cast<LogLines*>(self)->lines.push_back({level, text ? text : ""});
    };
  }
  ~LogLines() {
    zvdx::logHandler.callback = nullptr;
    zvdx::logHandler.userData = nullptr;
  }
  bool has(int level, const std::string& text) const {
    for (const auto& l : lines)
      if (l.first == level && l.second.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::pair<int, std::string>> lines;
};

class ConversionDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application comes first, since converterPath asks for its folder. The script is written
    // again for each test because others delete it or put the real tool there.
    testsupport::testApplication();
    installRecordingConverter();
    record = (fs::path(folder.path()) / "arguments.txt").string();
    // Set in this process and inherited by the converter it starts. RC and WAIT are cleared
    // because a value from an earlier test would otherwise stay.
    qputenv("RECORD", record.c_str());
    qunsetenv("RC");
    qunsetenv("WAIT");
  }
  std::string in(const char* name) const { return (fs::path(folder.path()) / name).string(); }
  QStringList recorded() const {
    // The script ends each argument with a newline, so "a\nb\n" splits into a, b and an empty last
    // part, which is dropped. A missing record gives an empty list.
    QStringList out = QString::fromStdString(readText(record)).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.back().isEmpty()) out.removeLast();
    return out;
  }
  QStringList groups(QWidget& dialog) const {
    QStringList out;
    for (QGroupBox* g : dialog.findChildren<QGroupBox*>()) out << g->title();
    return out;
  }
  QStringList offered(ToviraParseToZVmeshDialog& dialog) const {
    QStringList out;
    // isVisibleTo asks whether the control would show if the dialog did, so it works on a dialog
    // that was never shown. An option without an argument of its own is listed as (frame).
    for (const auto& o : dialog.options)
      if (o.widget->isVisibleTo(&dialog))
        out << (o.argument.isEmpty() ? QStringLiteral("(frame)") : o.argument);
    return out;
  }

  testsupport::TempFolder folder;
  dialogstest::RecordingDialogsApplication app;
  std::string record;
};

TEST_F(ConversionDialog, TheConverterGetsBothPathsThenTheOptionsOfTheFormatInOrder) {
  const std::string tree = in("tree.obj");
  {
    ToviraParseToZVmeshDialog dialog(nullptr, tree);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Convert tree.obj to .zvmesh?"));
    EXPECT_EQ(dialog.inputFormat, ToviraParseToZVmeshDialog::kFormatObj);
    // Options are picked by their place in dialog.options: 0 smoothing, 1 its angle, 3 -flipYZ, 4
    // the frame switch, 5 the frame number, 11 and 12 the border options. The casts are unchecked,
    // so a reordering there must be followed here.
    static_cast<QCheckBox*>(dialog.options[0].widget)->setChecked(true);
    static_cast<QDoubleSpinBox*>(dialog.options[1].widget)->setValue(30.0);
    static_cast<QCheckBox*>(dialog.options[3].widget)->setChecked(true);
    dialog.show();
    QTest::mouseClick(button(dialog, QStringLiteral("Convert and Import")), Qt::LeftButton);
    EXPECT_EQ(recorded(), (QStringList{QString::fromStdString(tree), QString::fromStdString(in("tree.zvmesh")),
                                       "-smoothNormals", "-smoothAngle", "30", "-flipYZ"}));
    EXPECT_EQ(dialog.outputPath, QString::fromStdString(in("tree.zvmesh")));
    EXPECT_EQ(dialog.result, 0);
    // The dialog's own result member hides QDialog::result(), hence the qualified call. The member
    // tells the choice: 0 for converting, 1 for Import, 2 for Cancel or closing.
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);
  }
  // The padding is the number of digits in the frame: 12 gives 2, and 0 still gives 1.
  struct Frame {
    int frame;
    QString padding;
    const char* output;
  } frames[] = {{12, "2", "anim.12.zvmesh"}, {0, "1", "anim.0.zvmesh"}};
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.frame);
    // The script writes anim.zvmesh, its second argument, and the first pass leaves that file
    // behind. The second pass still has to run the converter, so it is the name with the frame
    // number that counts as existing output.
    fs::remove(in(f.output));
    ToviraParseToZVmeshDialog dialog(nullptr, in("anim.abc"));
    static_cast<QCheckBox*>(dialog.options[4].widget)->setChecked(true);
    static_cast<QSpinBox*>(dialog.options[5].widget)->setValue(f.frame);
    dialog.convert(in("anim.abc"));
    EXPECT_EQ(recorded(), (QStringList{QString::fromStdString(in("anim.abc")),
                                       QString::fromStdString(in("anim.zvmesh")), "-frame",
                                       QString::number(f.frame), "-alembicMode", "0", "-padding", f.padding}));
    EXPECT_EQ(dialog.outputPath, QString::fromStdString(in(f.output)));
  }
}

TEST_F(ConversionDialog, EachFormatOffersItsOwnOptionsAndAnglesAreRounded) {
  // The upper-case ending of scan.PLY checks that case does not matter when the format is chosen.
  struct Case {
    const char* file;
    QStringList groups;
    QStringList options;
  } cases[] = {
      {"scan.PLY", {"General"}, {"-flipYZ"}},
      {"fluid.bgeo", {}, {}},
      {"points.prt", {}, {}},
      {"points.bin", {"General"}, {"-flipNormals", "-flipYZ"}},
      {"tree.obj", {"General"}, {"-smoothNormals", "-smoothAngle", "-flipNormals", "-flipYZ"}},
      {"smoke.hclassic", {"General"}, {"-smoothNormals", "-smoothAngle", "-flipNormals", "-flipYZ"}},
      {"shot.abc",
       {"General", "Animation", "Alembic", "Preserve"},
       {"-flipNormals", "(frame)", "-frame", "-oneFramePerFile", "-alembicMode", "-subdivideAllMeshes",
        "-subdivisionLevel", "-subdivideUVs", "-preserveGeomBorders", "-preserveMapBordersMode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ToviraParseToZVmeshDialog dialog(nullptr, in(c.file));
    EXPECT_EQ(groups(dialog), c.groups);
    EXPECT_EQ(offered(dialog), c.options);
    // Every switch of every control on: only the format's own are written,
    // and -alembicMode exactly for Alembic.
    for (auto& o : dialog.options)
      if (auto* check = qobject_cast<QCheckBox*>(o.widget)) check->setChecked(true);
    const QStringList arguments = dialog.collectArguments();
    EXPECT_EQ(arguments.contains(QStringLiteral("-alembicMode")), QString(c.file).endsWith(".abc"));
    // Values such as the angle's number have no leading dash and are passed over.
    for (const QString& a : arguments)
      if (a.startsWith('-')) EXPECT_TRUE(c.options.contains(a)) << a.toStdString();
  }
  {
    ToviraParseToZVmeshDialog dialog(nullptr, in("fluid.bgeo"));
    dialog.convert(in("fluid.bgeo"));
    EXPECT_EQ(recorded(), (QStringList{QString::fromStdString(in("fluid.bgeo")),
                                       QString::fromStdString(in("fluid.zvmesh"))}));
  }
  {
    ToviraParseToZVmeshDialog dialog(nullptr, in("shot.abc"));
    static_cast<QComboBox*>(dialog.options[12].widget)->setCurrentIndex(1);
    // Set after option 12 yet written before it: arguments follow the order of the options. The
    // mode at index 1 is written by name, internal.
    static_cast<QCheckBox*>(dialog.options[11].widget)->setChecked(true);
    EXPECT_EQ(dialog.collectArguments(),
              (QStringList{"-alembicMode", "0", "-preserveGeomBorders", "-preserveMapBordersMode", "internal"}));
  }
  ToviraParseToZVmeshDialog dialog(nullptr, in("tree.obj"));
  auto* angle = static_cast<QDoubleSpinBox*>(dialog.options[1].widget);
  EXPECT_EQ(angle->suffix(), QStringLiteral(" \u00b0"));
  EXPECT_EQ(angle->decimals(), 3);
  static_cast<QCheckBox*>(dialog.options[0].widget)->setChecked(false);
  angle->setValue(45.0);
  EXPECT_TRUE(dialog.collectArguments().isEmpty()) << "no smoothing, no angle";
  static_cast<QCheckBox*>(dialog.options[0].widget)->setChecked(true);
  // Halves go up: 30.5 would be 30 if cut off or rounded to even, and 29.4 would be 30 if rounded
  // up.
  for (const auto& [value, text] : {std::pair{30.5, "31"}, std::pair{29.4, "29"}}) {
    angle->setValue(value);
    EXPECT_EQ(dialog.collectArguments(), (QStringList{"-smoothNormals", "-smoothAngle", text}));
  }
}

TEST_F(ConversionDialog, OutputPathsAndTheAnswersOfTheButtons) {
  const std::string plain = in("points");
  {
    ToviraParseToZVmeshDialog dialog(nullptr, plain);
    dialog.convert(plain);
    EXPECT_EQ(recorded().value(1), QString::fromStdString(plain + ".zvmesh"));
  }
  {
    // An output that exists is used as it is: nothing runs.
    std::ofstream(in("ready.zvmesh")) << "mesh";
    // The block above left a record, which would hide that no converter ran.
    fs::remove(record);
    ToviraParseToZVmeshDialog dialog(nullptr, in("ready.ply"));
    dialog.convert(in("ready.ply"));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(dialog.result, 0);
    EXPECT_EQ(dialog.outputPath, QString::fromStdString(in("ready.zvmesh")));
  }
  {
    ToviraParseToZVmeshDialog dialog(nullptr, in("tree.obj"));
    static_cast<QCheckBox*>(dialog.options[3].widget)->setChecked(true);
    dialog.show();
    QTest::mouseClick(button(dialog, QStringLiteral("Import")), Qt::LeftButton);
    EXPECT_EQ(dialog.result, 1);
    EXPECT_TRUE(dialog.outputPath.isEmpty());
  }
  {
    ToviraParseToZVmeshDialog dialog(nullptr, in("tree.obj"));
    dialog.show();
    dialog.close();  // the title bar's close button
    EXPECT_EQ(dialog.result, 2);
  }
  {
    ToviraParseToZVmeshDialog dialog(nullptr, in("tree.obj"));
    dialog.show();
    QTest::mouseClick(button(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_EQ(dialog.result, 2);
  }
}

TEST_F(ConversionDialog, AFailingOrMissingConverterIsReportedAndTheWaitShowsMeanwhile) {
  LogLines log;
  qputenv("RC", "3");
  qputenv("WAIT", "1.5");
  ToviraParseToZVmeshDialog dialog(nullptr, in("part.bin"));
  dialog.show();
  bool popupSeen = false, waitCursorSeen = false;
  QTimer probe;
  // The timer fires only if convert keeps events running while it waits. At 200 ms it gets several
  // looks within the script's 1.5 s, and each flag stays set once seen, as the cursor is gone
  // again by the time of the checks.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* popup = qobject_cast<WorkInProgressPopup*>(w); popup && popup->isVisible()) {
        const auto* label = popup->findChild<QLabel*>();
        popupSeen = popupSeen || (label && label->text() == QStringLiteral("Converting file. Please wait..."));
      }
    waitCursorSeen = waitCursorSeen || (QApplication::overrideCursor() &&
                                        QApplication::overrideCursor()->shape() == Qt::WaitCursor);
  });
  probe.start(200);
  dialog.convert(in("part.bin"));
  probe.stop();
  EXPECT_TRUE(popupSeen);
  EXPECT_TRUE(waitCursorSeen);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone";
  // Also 0 after a failure, so this value does not tell success; the box and the log do.
  EXPECT_EQ(dialog.result, 0);
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0].title, QStringLiteral("Conversion failed!"));
  EXPECT_EQ(app.boxes[0].text, QStringLiteral("Error: ply2zvmesh exited with code 3"));
  EXPECT_EQ(app.boxes[0].kind, 3);
  EXPECT_EQ(app.boxes[0].buttons, 0x400);
  EXPECT_TRUE(log.has(zvdx::kLogError, "Error: ply2zvmesh exited with code 3"));
  EXPECT_TRUE(log.has(zvdx::kLogInfo, "ply2zvmesh " + in("part.bin") + " " + in("part.zvmesh")));

  // With no file to start, the other message is expected; the next SetUp puts the script back.
  fs::remove(converterPath());
  app.boxes.clear();
  ToviraParseToZVmeshDialog missing(nullptr, in("other.bin"));
  missing.convert(in("other.bin"));
  EXPECT_EQ(missing.result, 0);
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0].title, QStringLiteral("Conversion failed!"));
  EXPECT_EQ(app.boxes[0].text, QStringLiteral("Failed to run ply2zvmesh!"));
  EXPECT_TRUE(log.has(zvdx::kLogError, "Failed to run ply2zvmesh!"));
  EXPECT_FALSE(fs::exists(in("other.zvmesh")));
}

TEST_F(ConversionDialog, TheStandInConverterLeavesTheMeshForTheCaller) {
  // copy_file throws if the target exists, so the script has to go first.
  fs::remove(converterPath());
  fs::copy_file(PLY2ZVMESH_TOOL, converterPath());
  const std::string wuson = in("Wuson.ply");
  // Throws, failing the test, where the assimp sample models are not installed. Working on a copy
  // makes the output land in the temporary folder.
  fs::copy_file("/usr/share/assimp/models/PLY/Wuson.ply", wuson);
  ToviraParseToZVmeshDialog dialog(nullptr, wuson);
  dialog.show();
  QTest::mouseClick(button(dialog, QStringLiteral("Convert and Import")), Qt::LeftButton);
  EXPECT_TRUE(app.boxes.empty());
  EXPECT_EQ(dialog.result, 0);
  EXPECT_EQ(dialog.outputPath, QString::fromStdString(in("Wuson.zvmesh")));
  EXPECT_TRUE(fs::exists(in("Wuson.zvmesh")));
  // The script's output would be 10 bytes, "converted" and a newline, so this size shows that the
  // real tool ran.
  EXPECT_GT(fs::file_size(in("Wuson.zvmesh")), 1000u);
}

}  // namespace
