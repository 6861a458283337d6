/*
 * Builds the question box for a scene brought into the open one and hands the answer back through
 * `choice` and the accept or reject result. The constructor makes the widgets for both modes;
 * `dragDropImport` selects the texts, the layout and the buttons that are on view. Clicks then
 * take two paths. Filter and loop boxes write straight to the AppProps object, while the answer
 * buttons share one lambda that sets `choice`, stores the remembered behaviour if asked to, and
 * closes the dialog. The AppProps object is held by plain pointer, so it must outlive the dialog.
 */
#include "app/dialogs/tovira_import_zvscene_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QIcon>

#include "app/props/app_props.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_rollouts.h"

namespace {

// The stored behaviour numbers merging and placing the other way round.
int dropBehaviorOfChoice(int choice) {
  // Place is choice 2 but stored as 3, and Merge is choice 3 but stored as 2. Choice 0, a
  // cancelled dialog, gives -1, which the caller takes as nothing to store.
  switch (choice) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 2;
    default: return -1;
  }
}

ToviraGroupBoxLayout* filterLayout(QGroupBox* box) {
  auto* layout = new ToviraGroupBoxLayout(box);
  layout->setContentsMargins(10, 35, 10, 10);
  layout->setSpacing(8);
  return layout;
}

QPushButton* actionButton(const QString& text, const char* objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(QLatin1String(objectName));
  return button;
}

}  // namespace

ToviraImportZVsceneDialog::ToviraImportZVsceneDialog(QWidget* parent, AppProps* props, bool dragDropImport)
    : ToviraDarkDialog(parent), m_props(props) {
  setWindowTitle(dragDropImport ? tr("Open or merge scene?") : tr("Import scene?"));

  // The widgets from here on are made without a parent. They get one when their layout joins the
  // grid, which is set on the dialog, so a widget left out of the grid needs a parent of its own.
  auto* header = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(QIcon(QStringLiteral(":/res/icons/message_question_icon.svg")).pixmap(32, 32));
  auto* description = new QLabel(
      dragDropImport ? tr("Press <b>Open</b> to discard the current scene<br/>and open the dropped scene. Press "
                          "<b>Place</b> to<br/>merge the dropped scene at the drop position.<br/>Press "
                          "<b>Merge</b> to include the dropped scene at<br/>the origin of the current scene.")
                     : tr("Press <b>Import</b> to include the chosen scene at<br/>the origin of the current scene."));
  description->setObjectName(QStringLiteral("descriptionText"));
  description->setTextFormat(Qt::RichText);
  header->addWidget(icon);
  header->addWidget(description);

  auto* filters = new QGroupBox(dragDropImport ? tr("Merge/Place filtering") : tr("Import filtering"));
  ToviraGroupBoxLayout* filterGrid = filterLayout(filters);
  auto* cameras = new QCheckBox(tr("Cameras"));
  auto* geometry = new QCheckBox(tr("Geometry"));
  auto* lights = new QCheckBox(tr("Lights"));
  auto* materials = new QCheckBox(tr("Materials"));
  cameras->setChecked(props->importCameras());
  geometry->setChecked(props->importGeometry());
  lights->setChecked(props->importLights());
  materials->setChecked(props->importMaterials());
  filterGrid->addWidget(cameras, 0, 0);
  filterGrid->addWidget(geometry, 0, 1);
  filterGrid->addWidget(lights, 1, 0);
  filterGrid->addWidget(materials, 1, 1);

  auto* options = new QGroupBox(tr("Scene options"));
  auto* loop = new QCheckBox(tr("Loop animation"));
  loop->setChecked(props->importWithLoopedAnimation());
  filterLayout(options)->addWidget(loop, 0, 0);

  auto* doNotAsk = new QCheckBox(tr("Do not ask again"));
  auto* open = actionButton(tr("Open"), "primaryButton");
  auto* place = actionButton(tr("Place"), "primaryButton");
  auto* merge = actionButton(dragDropImport ? tr("Merge") : tr("Import"), "primaryButton");
  auto* cancel = actionButton(tr("Cancel"), "secondaryButton");

  auto* grid = new QGridLayout(this);
  grid->setSpacing(8);
  grid->addLayout(header, 0, 0, 1, 4);
  grid->addWidget(filters, 1, 0, 1, 4);
  grid->addWidget(options, 2, 0, 1, 4);
  if (dragDropImport) {
    grid->addWidget(doNotAsk, 3, 0, 1, 4);
    grid->addWidget(open, 4, 0);
    grid->addWidget(place, 4, 1);
    grid->addWidget(merge, 4, 2);
    grid->addWidget(cancel, 4, 3);
  } else {
    grid->addWidget(doNotAsk, 3, 0, 1, 2);
    grid->addWidget(merge, 3, 2);
    grid->addWidget(cancel, 3, 3);
    // Not in the layout and never shown: import mode has one action.
    open->setParent(this);
    // The dialog as parent deletes these two buttons; no layout does it for them here.
    place->setParent(this);
    open->hide();
    place->hide();
  }

  // These react to clicked, which only the user's action emits. A setChecked from code, such as
  // the one the geometry box makes on the materials box, therefore writes no property.
  connect(cameras, &QCheckBox::clicked, this, [props](bool on) { props->setImportCameras(on); });
  connect(lights, &QCheckBox::clicked, this, [props](bool on) { props->setImportLights(on); });
  connect(materials, &QCheckBox::clicked, this, [props](bool on) { props->setImportMaterials(on); });
  connect(loop, &QCheckBox::clicked, this, [props](bool on) { props->setImportWithLoopedAnimation(on); });
  // Geometry brings its materials along: the box shows that without
  // touching the stored materials filter.
  connect(geometry, &QCheckBox::clicked, this, [props, materials](bool on) {
    props->setImportGeometry(on);
    if (on) materials->setChecked(true);
    materials->setEnabled(!on);
  });
  // The order matters: saveDropChoice reads `choice`, so it must be set first. Import mode answers
  // 3 as well, so with the box checked it stores behaviour 2, the same as Merge.
  auto answer = [this, doNotAsk](int value) {
    choice = value;
    saveDropChoice(doNotAsk);
    accept();
  };
  connect(open, &QPushButton::clicked, this, [answer] { answer(1); });
  connect(place, &QPushButton::clicked, this, [answer] { answer(2); });
  connect(merge, &QPushButton::clicked, this, [answer] { answer(3); });
  connect(cancel, &QPushButton::clicked, this, [this] {
    // Clears an answer left from an earlier showing of the same dialog. The "Do not ask again" box
    // is ignored on this path.
    choice = 0;
    reject();
  });
  // Asking for winId makes Qt create the native window now, so the title bar is set before the
  // first show.
  setDarkTitleBar(uintptr_t(winId()));
}

void ToviraImportZVsceneDialog::saveDropChoice(QAbstractButton* doNotAskAgain) {
  const int behavior = dropBehaviorOfChoice(choice);
  if (!doNotAskAgain || !doNotAskAgain->isChecked() || behavior < 0) return;
  m_props->setDropBehavior(behavior);
}
