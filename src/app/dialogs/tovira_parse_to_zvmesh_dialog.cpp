/*
 * Builds the window from a table of thirteen converter switches and runs the converter with those
 * the user chose. The constructor derives a format flag from the file's extension, fills the table
 * and lets buildWindow lay out the rows whose formats include that flag. On "Convert and Import",
 * convert turns the controls into an argument list, waits for the process and reports a failure.
 * Rows are addressed by index throughout, so the table, the layout, collectArguments and convert
 * must agree on the order. The caller learns the outcome from result and outputPath, which convert
 * sets before it starts anything.
 */
#include "app/dialogs/tovira_parse_to_zvmesh_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <cmath>
#include <memory>

#include "app/dialogs/dialogs_application.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/work_in_progress_popup.h"
#include "utils/core/file_system.h"
#include "utils/core/paths.h"
#include "zvdx/device/log_handler.h"

namespace {

using Dialog = ToviraParseToZVmeshDialog;

// Short names for the option table in the constructor, which combines these flags row by row.
constexpr uint16_t kGeo = Dialog::kFormatGeo;
constexpr uint16_t kAbc = Dialog::kFormatAbc;

// An empty name for a null widget matches none of the class names compared below, so an option
// without a control counts as unchecked and has no value.
const char* className(const QWidget* w) { return w ? w->metaObject()->className() : ""; }

// The helpers create their controls without a parent; the constructor adopts them right after the
// table is built.
QCheckBox* checkBox(const QString& text) { return new QCheckBox(text); }

QComboBox* comboBox(const QStringList& items) {
  auto* box = new QComboBox;
  box->addItems(items);
  return box;
}

// The lower bound is 0, so no negative frame or level reaches the converter. The frame box passes
// 2147483647, the largest int, as its maximum.
QSpinBox* intSpinBox(int maximum) {
  auto* box = new ToviraSpinBoxT<int, QSpinBox>;
  box->setRange(0, maximum);
  box->setValue(0);
  return box;
}

// Free functions have no tr() of their own, so the title names the dialog's translation context
// explicitly. Without a dialogs application no message appears; convert writes the same text to
// the log before it calls this.
void alert(QWidget* parent, const QString& text) {
  if (DialogsApplication* app = dialogsApplication())
    app->showDialogMessage(parent, QCoreApplication::translate("ToviraParseToZVmeshDialog", "Conversion failed!"),
                           text, int(QMessageBox::Ok), 3);
}

}  // namespace

// Picks the cast by the exact class name from the meta-object. This also works for the
// ToviraSpinBoxT boxes: a class template cannot have a Q_OBJECT of its own, so they report the
// name of a base class. A control subclassed with its own Q_OBJECT would match no branch and lose
// its value.
QString optionValueText(const Dialog::ConverterOption& option) {
  const QByteArray name = className(option.widget);
  if (name == "QComboBox") {
    const auto* box = static_cast<const QComboBox*>(option.widget);
    // The map-borders items are left untranslated because their text itself becomes the argument:
    // "Internal" is passed as "internal". The other combo box has translated items and passes its
    // index, 1 for Houdini, so the language does not matter.
    return option.argument == QLatin1String("-preserveMapBordersMode") ? box->currentText().toLower()
                                                                        : QString::number(box->currentIndex());
  }
  if (name == "QSpinBox") return QString::number(static_cast<const QSpinBox*>(option.widget)->value());
  // The angle box shows three decimals, but a whole number is passed on: 44.6 becomes "45".
  if (name == "QDoubleSpinBox")
    return QString::number(std::lround(static_cast<const QDoubleSpinBox*>(option.widget)->value()));
  return QString();
}

// Several extensions share a flag, geo with hclassic and bgeo with bhclassic, and so get the same
// options. The extension is expected without its dot.
uint16_t Dialog::formatOfExtension(const std::string& extension) {
  const QString e = QString::fromStdString(extension).toLower();
  static const struct {
    const char* extension;
    uint16_t flag;
  } table[] = {{"ply", kFormatPly},      {"obj", kFormatObj}, {"bin", kFormatBin},
               {"geo", kFormatGeo},      {"hclassic", kFormatHclassic}, {"bgeo", kFormatBgeo},
               {"bhclassic", kFormatBhclassic}, {"abc", kFormatAbc}, {"prt", kFormatPrt}};
  for (const auto& row : table)
    if (e == QLatin1String(row.extension)) return row.flag;
  // With flag 0, offered accepts only rows whose formats are 0. The table has none, so an unknown
  // extension gives a window without options and a call without switches.
  return 0;
}

// The class is checked before the cast, so a spin box or combo box passed here yields false.
bool Dialog::isOptionChecked(const ConverterOption& option) {
  return QByteArray(className(option.widget)) == "QCheckBox" && static_cast<QCheckBox*>(option.widget)->isChecked();
}

bool Dialog::offered(const ConverterOption& option) const {
  return option.formats == 0 || (option.formats & inputFormat) != 0;
}

// Gives nothing for a switch the format does not have, the switch alone for a check box, and
// switch and value as two separate arguments for the rest. Callers may therefore add a row without
// testing the format first.
QStringList Dialog::optionArguments(const ConverterOption& option) const {
  if (!offered(option)) return {};
  QStringList out{option.argument};
  const QString value = optionValueText(option);
  if (!value.isEmpty()) out << value;
  return out;
}

// Rows 0, 8 and 11 are check boxes that bring along the value in the next row. An OBJ file with
// "Smooth Normals" checked and an angle of 30 gives -smoothNormals -smoothAngle 30; unchecked, the
// angle is left out too.
QStringList Dialog::collectArguments() const {
  QStringList out;
  auto add = [&](int i) { out << optionArguments(options[i]); };
  if (isOptionChecked(options[0])) add(0), add(1);
  if (isOptionChecked(options[2])) add(2);
  if (isOptionChecked(options[3])) add(3);
  // Row 4 has no switch of its own; its check box decides whether -frame from row 5 is passed.
  if (isOptionChecked(options[4])) add(5);
  if (isOptionChecked(options[6])) add(6);
  // The mode has no check box and is added unconditionally; optionArguments drops it for formats
  // other than Alembic.
  add(7);
  if (isOptionChecked(options[8])) add(8), add(9);
  if (isOptionChecked(options[10])) add(10);
  if (isOptionChecked(options[11])) add(11), add(12);
  return out;
}

Dialog::ToviraParseToZVmeshDialog(QWidget* parent, const std::string& path) : ToviraDarkDialog(parent), m_path(path) {
  // Must be set before buildWindow, which asks offered for each row. The fallback to "" keeps a
  // null pointer out of the std::string constructor.
  inputFormat = formatOfExtension(std::string(ZUtils::getFileExtension(path.c_str()).ptr() ?: ""));
  constexpr uint16_t kObj = kFormatObj, kPly = kFormatPly, kBin = kFormatBin;
  auto* angle = new ToviraSpinBoxT<double, QDoubleSpinBox>;
  angle->setDecimals(3);
  angle->setRange(0.0, 360.0);
  angle->setSuffix(QStringLiteral(" \u00b0"));
  angle->setValue(0.0);
  // The position of a row is its identity: collectArguments, buildWindow and convert use these
  // indices as literals. A row inserted in the middle shifts the later ones and has to be followed
  // up in all three.
  const ConverterOption table[13] = {
      {QStringLiteral("-smoothNormals"), checkBox(tr("Smooth Normals")), uint16_t(kObj | kGeo)},
      {QStringLiteral("-smoothAngle"), angle, uint16_t(kObj | kGeo)},
      {QStringLiteral("-flipNormals"), checkBox(tr("Flip Normals")), uint16_t(kObj | kBin | kGeo | kAbc)},
      {QStringLiteral("-flipYZ"), checkBox(tr("Flip Up Axis Y<->Z")), uint16_t(kPly | kObj | kBin | kGeo)},
      {QString(), checkBox(tr("Frame")), kAbc},
      {QStringLiteral("-frame"), intSpinBox(2147483647), kAbc},
      {QStringLiteral("-oneFramePerFile"), checkBox(tr("One frame per file")), kAbc},
      {QStringLiteral("-alembicMode"), comboBox({tr("Maya"), tr("Houdini")}), kAbc},
      {QStringLiteral("-subdivideAllMeshes"), checkBox(tr("Subdivide")), kAbc},
      {QStringLiteral("-subdivisionLevel"), intSpinBox(10000), kAbc},
      {QStringLiteral("-subdivideUVs"), checkBox(tr("Subdivide UVs")), kAbc},
      {QStringLiteral("-preserveGeomBorders"), checkBox(tr("Geometry borders")), kAbc},
      {QStringLiteral("-preserveMapBordersMode"),
       comboBox({QStringLiteral("None"), QStringLiteral("Internal"), QStringLiteral("All")}), kAbc},
  };
  for (int i = 0; i < 13; ++i) {
    options[i] = table[i];
    // Owned by the dialog even when not offered, and then never laid out.
    options[i].widget->setParent(this);
    // Children without a place in a layout would otherwise show up in the dialog's top left
    // corner. The put helper in buildWindow shows the offered ones again.
    options[i].widget->hide();
  }
  buildWindow();
  setDarkTitleBar(uintptr_t(winId()));
}

// Fills one outer grid from top to bottom, with row as the running counter. For an OBJ file the
// header takes row 0 and "General" row 1, row 2 stays empty and the buttons go to row 3.
void Dialog::buildWindow() {
  const QString fileName = QString::fromUtf8(ZUtils::getFileName(m_path.c_str()).ptr() ?: "");
  setWindowTitle(tr("Convert %1 to .zvmesh?").arg(fileName));
  auto* grid = new QGridLayout(this);
  int row = 0;

  auto* header = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(QIcon(QStringLiteral(":/res/icons/message_question_icon.svg")).pixmap(32, 32));
  auto* description = new QLabel(
      tr("Do you want to <b>convert</b> %1 to a <b>.zvmesh file</b> or <b>import it directly?</b><br/><b>Converting"
         "</b> the model to <b>zvmesh</b>, improves subsequent load speed.<br/> <i> Note: If a .zvmesh file with the "
         "same name already exists in the directory, <br/>it will be loaded instead.</i>")
          .arg(fileName));
  description->setObjectName(QStringLiteral("descriptionText"));
  description->setTextFormat(Qt::RichText);
  header->addWidget(icon);
  header->addWidget(description);
  grid->addLayout(header, row++, 0);

  auto on = [this](int i) { return offered(options[i]); };
  // Skips rows the format lacks, leaving their cells empty. The explicit show is needed because
  // the constructor hid the control explicitly, and such a widget stays hidden when its parent
  // appears.
  auto put = [this, on](QGridLayout* layout, int i, int r, int c, int columns = 1) {
    if (!on(i)) return;
    layout->addWidget(options[i].widget, r, c, 1, columns);
    options[i].widget->show();
  };
  // Takes the next row of the outer grid for each group, so it is called only once a group is
  // known to have at least one control.
  auto group = [&](const QString& title) {
    auto* box = new QGroupBox(title, this);
    grid->addWidget(box, row++, 0);
    return std::make_pair(box, new QGridLayout(box));
  };

  if (on(0) || on(1) || on(2) || on(3)) {
    QGridLayout* g = group(tr("General")).second;
    put(g, 0, 0, 0);
    put(g, 1, 0, 1);
    put(g, 2, 1, 0);
    put(g, 3, 2, 0);
  }
  if (on(4) || on(5) || on(6)) {
    QGridLayout* g = group(tr("Animation")).second;
    put(g, 4, 0, 0);
    put(g, 5, 0, 1);
    put(g, 6, on(4) || on(5) ? 1 : 0, 0);
  }
  if (on(7) || on(8) || on(9) || on(10) || on(11) || on(12)) {
    auto [box, g] = group(tr("Alembic"));
    if (on(7)) g->addWidget(new QLabel(tr("Mode"), box), 0, 0);
    put(g, 7, 0, 1);
    // Without the mode row the rest moves up by one. With it, subdivision sits in row 1, the UV
    // switch in row 2 and "Preserve" in row 3; without it, in rows 0, 1 and 2.
    const int r = on(7) ? 1 : 0;
    put(g, 8, r, 0);
    put(g, 9, r, 1);
    put(g, 10, r + 1, 0);
    if (on(11) || on(12)) {
      auto* preserve = new QGroupBox(tr("Preserve"), box);
      auto* p = new QGridLayout(preserve);
      put(p, 11, 0, 0);
      if (on(12)) p->addWidget(new QLabel(tr("Map borders"), preserve), 1, 0);
      put(p, 12, 1, 1);
      g->addWidget(preserve, on(7) ? 3 : 2, 0, 1, 2);
    }
  }

  ++row;  // an empty row above the buttons
  auto* buttons = new QGridLayout;
  auto* convertButton = new QPushButton(tr("Convert and Import"), this);
  auto* importButton = new QPushButton(tr("Import"), this);
  auto* cancelButton = new QPushButton(tr("Cancel"), this);
  convertButton->setObjectName(QStringLiteral("primaryButton"));
  importButton->setObjectName(QStringLiteral("primaryButton"));
  cancelButton->setObjectName(QStringLiteral("secondaryButton"));
  buttons->addWidget(convertButton, 0, 0);
  buttons->addWidget(importButton, 0, 1);
  buttons->addWidget(cancelButton, 0, 2);
  grid->addLayout(buttons, row, 0);

  // Accepts the dialog even when the conversion failed. The caller has to look at result and check
  // whether outputPath exists, not rely on the accepted state.
  connect(convertButton, &QPushButton::clicked, this, [this] {
    convert(m_path);
    accept();
  });
  // Leaves outputPath empty, as no cache is involved. Cancel touches neither member, so result
  // keeps its initial 2.
  connect(importButton, &QPushButton::clicked, this, [this] {
    result = 1;
    accept();
  });
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Blocks until the converter has ended, while the window keeps repainting. The options are read
// first, then outputPath and result are set, so that each early return leaves both valid for the
// caller.
void Dialog::convert(const std::string& path) {
  QStringList arguments = collectArguments();
  const QString input = QString::fromStdString(path);
  const int dot = int(input.lastIndexOf(QLatin1Char('.')));
  const QString base = dot < 0 ? input : input.left(dot);
  const QString outputArgument = base + QStringLiteral(".zvmesh");
  // For "/scans/rock.abc" and frame 12 the arguments get "-padding 2" and the caller looks for
  // "/scans/rock.12.zvmesh", while the converter is still given "/scans/rock.zvmesh" as its
  // output. The padding equals the number of digits, so the expected name has no leading zeros.
  if (isOptionChecked(options[4])) {
    const QString frame = optionValueText(options[5]);
    arguments << QStringLiteral("-padding") << QString::number(frame.size());
    outputPath = base + QLatin1Char('.') + frame + QStringLiteral(".zvmesh");
  } else {
    outputPath = outputArgument;
  }
  result = 0;
  // An existing cache is taken as it is and the chosen options have no effect on it.
  if (ZUtils::fileExists(outputPath.toUtf8().constData())) return;

  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/ply2zvmesh");
  // Input and output come first, the switches after them. QProcess takes a list, so paths with
  // spaces need no quotes; the joined string below is for the log only.
  const QStringList all = QStringList{input, outputArgument} + arguments;
  logInfo("%s %s", program.toUtf8().constData(), all.join(QLatin1Char(' ')).toUtf8().constData());
  QProcess process;
  process.start(program, all, QIODevice::ReadWrite);
  // Returns before the popup exists, so there is nothing to take down here.
  if (!process.waitForStarted(30000)) {
    const QString text = tr("Failed to run ply2zvmesh!");
    logError("%s", text.toUtf8().constData());
    alert(this, text);
    return;
  }
  auto popup = std::make_unique<WorkInProgressPopup>(tr("Converting file. Please wait..."), this);
  popup->showCentered();
  // The process may end while events are processed between two waits.
  while (process.state() != QProcess::NotRunning && !process.waitForFinished(1000)) {
    // Each round waits up to a second, then logs what the converter has printed since the last
    // one.
    logInfo("%s", process.readAllStandardOutput().trimmed().constData());
    // User input is held back so that a second click on a button cannot start another conversion
    // inside this one, while paint and timer events still run.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // Taken off the screen before a possible error message, which would otherwise appear together
  // with the wait notice.
  popup->hide();
  // A converter that crashed has no exit code of its own; it failed.
  const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  if (code != 0) {
    const QByteArray rest = process.readAllStandardOutput();
    const QString text = tr("Error: ply2zvmesh exited with code %1").arg(code);
    logError("%s", text.toUtf8().constData());
    logInfo("%s", rest.constData());
    alert(this, text);
  }
}
