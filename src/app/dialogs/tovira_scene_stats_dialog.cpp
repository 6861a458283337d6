/*
 * Shows scene statistics as blocks of text in a scrolling column. The constructor builds fixed
 * headings and empty labels; updateStats then turns a geometry record into text, with each number
 * passing through a small helper that groups its digits. The last record is kept, so an unchanged
 * one costs a comparison and no layout work. The load and render time labels are only created here
 * and get no text in this code.
 */
#include "app/dialogs/tovira_scene_stats_dialog.h"

#include <QColor>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "utils/core/c_string.h"
#include "utils/core/format_large_number.h"

namespace {

// Grouped digits: 1234567 as "1,234,567".
struct Grouped {
  // The value passes through int64_t, so it must not exceed the signed 64-bit range. The text
  // lives inside the object: a temporary lasts until the end of the full expression, long enough
  // for the snprintf call it is an argument of, but its pointer must not be kept.
  explicit Grouped(uint64_t value) { ZUtils::formatLargeNumber(text, sizeof text, int64_t(value), 2); }
  // The longest signed 64-bit number has 19 digits, six separators and a sign, 27 characters with
  // the terminator.
  char text[32];
};

}  // namespace

ToviraSceneStatsDialog::ToviraSceneStatsDialog(QWidget* parent) : ToviraDarkDialog(parent) {
  setWindowTitle(tr("Scene stats"));
  loadTimeLabel = new QLabel(this);
  triangleLabel = new QLabel(this);
  invalidMeshLabel = new QLabel(this);
  hairLabel = new QLabel(this);
  invalidHairLabel = new QLabel(this);
  offlineTimeLabel = new QLabel(this);

  // The content needs no parent here: the scroll area takes ownership in setWidget, and the labels
  // move to the content when its layout receives them.
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  // The content cannot get smaller than its labels need, so longer text enlarges it instead of
  // being squeezed.
  column->setSizeConstraint(QLayout::SetMinimumSize);
  const auto header = [&](const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font: bold;"));
    column->addWidget(label, 0);
  };
  header(tr("[Scene load time]"));
  column->addWidget(loadTimeLabel, 0);
  header(tr("[Triangle geometry]"));
  column->addWidget(triangleLabel, 0);
  column->addWidget(invalidMeshLabel, 0);
  header(tr("[Hair geometry]"));
  column->addWidget(hairLabel, 0);
  column->addWidget(invalidHairLabel, 0);
  header(tr("[Offline render time]"));
  column->addWidget(offlineTimeLabel, 0);

  // The area keeps the content at its own size, so long load reports scroll.
  auto* scroll = new QScrollArea(this);
  // The layout is already filled at this point; a layout added after setWidget would leave the
  // content invisible.
  scroll->setWidget(content);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll);

  // name() gives the colour as "#f3712b", the form a style sheet reads. Both labels about invalid
  // geometry use it to stand out.
  const QString orange = QStringLiteral("QLabel {color: %1;}").arg(QColor(243, 113, 43).name());
  invalidMeshLabel->setStyleSheet(orange);
  invalidHairLabel->setStyleSheet(orange);
  resize(420, 550);
}

void ToviraSceneStatsDialog::updateStats(const zvdx::GeometryStats& stats) {
  if (stats == shownStats) return;
  shownStats = stats;
  const zvdx::GeometryStats& s = stats;
  // One buffer serves all the texts in turn, because each QString copies it before the next write.
  char text[1024];

  ZUtils::snprintf(text, sizeof text,
                   "Unique meshes: %s\nInstanced meshes: %s\nUnique triangles: %s\nInstanced triangles: %s",
                   Grouped(uint64_t(s.uniqueMeshes)).text, Grouped(uint64_t(s.instancedMeshes)).text,
                   Grouped(s.uniqueTriangles).text, Grouped(s.instancedTriangles).text);
  triangleLabel->setText(QString::fromUtf8(text));
  if (s.invalidMeshes < 1) {
    invalidMeshLabel->hide();
  } else {
    // Only the mesh word follows the count: "1 mesh" but "2 meshes".
    ZUtils::snprintf(text, sizeof text, "%d mesh%s (%s triangles) without a valid BLAS.", s.invalidMeshes,
                     s.invalidMeshes > 1 ? "es" : "", Grouped(s.invalidTriangles).text);
    invalidMeshLabel->setText(QString::fromUtf8(text));
    // An earlier record without invalid meshes may have hidden the label.
    invalidMeshLabel->show();
  }

  ZUtils::snprintf(text, sizeof text,
                   "Unique hair systems: %s\nInstanced hair systems: %s\nUnique strands: %s\nInstanced strands: "
                   "%s\nUnique segments: %s\nInstanced segments: %s",
                   Grouped(uint64_t(s.uniqueHairSystems)).text, Grouped(uint64_t(s.instancedHairSystems)).text,
                   Grouped(uint64_t(s.uniqueStrands)).text, Grouped(uint64_t(s.instancedStrands)).text,
                   Grouped(uint64_t(s.uniqueSegments)).text, Grouped(uint64_t(s.instancedSegments)).text);
  hairLabel->setText(QString::fromUtf8(text));
  // The same rule as for the meshes: the warning exists only while there is something to report.
  if (s.invalidHairSystems < 1) {
    invalidHairLabel->hide();
  } else {
    ZUtils::snprintf(text, sizeof text, "%d hair system%s (%s segments) without a valid BLAS.",
                     s.invalidHairSystems, s.invalidHairSystems > 1 ? "s" : "",
                     Grouped(uint64_t(s.invalidSegments)).text);
    invalidHairLabel->setText(QString::fromUtf8(text));
    invalidHairLabel->show();
  }
}
