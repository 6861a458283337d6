/*
 * Presents a set of bit flags as check boxes. Each element box carries its flag as a dynamic
 * property, and elementFlags() rebuilds the set from the checked boxes, so no second copy can
 * drift from what is shown. A toggle of an element box, by the user or by code, emits changed()
 * with the whole set, while the links between the group box and its components listen to clicks
 * alone. setElementFlags() goes the other way and loads a set into the boxes.
 */
#include "app/dialogs/tovira_render_elements_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "utils/core/env_var_int.h"

namespace {

const char* const kFlagProperty = "RE_flag";

QCheckBox* elementBox(const QString& text, uint flag) {
  auto* box = new QCheckBox(text);
  box->setProperty(kFlagProperty, flag);
  return box;
}

QGroupBox* elementGroup(const QString& title, QVBoxLayout** layout) {
  auto* group = new QGroupBox(title);
  *layout = new QVBoxLayout(group);
  (*layout)->setContentsMargins(10, 35, 10, 10);
  return group;
}

}  // namespace

ToviraRenderElementsDialog::ToviraRenderElementsDialog(QWidget* parent) : ToviraDarkDialog(parent) {
  setWindowTitle(tr("Render Elements"));

  backToBeautyBox = new QCheckBox(tr("Back-to-beauty (group)"));
  lightingBox = elementBox(tr("Lighting"), 0x0008);
  specularBox = elementBox(tr("Specular"), 0x0010);
  globalIlluminationBox = elementBox(tr("Global Illumination"), 0x0020);
  reflectionBox = elementBox(tr("Reflection"), 0x0040);
  refractionBox = elementBox(tr("Refraction"), 0x0080);
  atmosphereBox = elementBox(tr("Atmosphere"), 0x0200);
  selfIlluminationBox = elementBox(tr("Self-Illumination"), 0x0100);
  backgroundBox = elementBox(tr("Background"), 0x0400);
  diffuseFilterBox = elementBox(tr("Diffuse Filter"), 0x0800);
  bumpedNormalsBox = elementBox(tr("Bumped Normals"), 0x0001);
  zDepthBox = elementBox(tr("Z-Depth"), 0x0002);
  velocityBox = elementBox(tr("Velocity"), 0x0004);
  objectMaskBox = elementBox(tr("Object Mask"), 0x1000);
  materialMaskBox = elementBox(tr("Material Mask"), 0x2000);
  multiMattesBox = elementBox(tr("Multi Mattes (0)"), 0x4000);
  rawRgbaBox = elementBox(tr("Raw RGBA"), 0x8000);
  sampleCountBox = elementBox(tr("Sample Count"), 0x10000);
  closeButton = new QPushButton(tr("Close"));
  closeButton->setObjectName(QStringLiteral("primaryButton"));
  // A box left out of this list would neither report its changes nor count in elementFlags(). The
  // order matters too: the first eight become the beauty components below.
  elementBoxes = {
      lightingBox,         specularBox,   globalIlluminationBox, reflectionBox,    refractionBox,
      selfIlluminationBox, atmosphereBox, backgroundBox,         diffuseFilterBox, bumpedNormalsBox,
      zDepthBox,           velocityBox,   objectMaskBox,         materialMaskBox,  multiMattesBox,
      rawRgbaBox,          sampleCountBox};
  const QList<QCheckBox*> components = elementBoxes.mid(0, 8);

  QVBoxLayout* beautyLayout = nullptr;
  QGroupBox* beauty = elementGroup(tr("Beauty"), &beautyLayout);
  beautyLayout->addWidget(backToBeautyBox);
  auto* indented = new QGridLayout;
  indented->setContentsMargins(19, 0, 0, 0);
  for (int row = 0; row < components.size(); ++row) indented->addWidget(components[row], row, 0);
  beautyLayout->addLayout(indented);
  beautyLayout->addWidget(diffuseFilterBox);

  QVBoxLayout* geometryLayout = nullptr;
  QGroupBox* geometry = elementGroup(tr("Geometry"), &geometryLayout);
  for (QCheckBox* box : {bumpedNormalsBox, zDepthBox, velocityBox}) geometryLayout->addWidget(box);
  QVBoxLayout* maskLayout = nullptr;
  QGroupBox* mask = elementGroup(tr("Mask"), &maskLayout);
  for (QCheckBox* box : {objectMaskBox, materialMaskBox, multiMattesBox}) maskLayout->addWidget(box);
  QVBoxLayout* rawLayout = nullptr;
  QGroupBox* raw = elementGroup(tr("Raw"), &rawLayout);
  rawLayout->addWidget(rawRgbaBox);
  rawLayout->addWidget(sampleCountBox);

  auto* grid = new QGridLayout(this);
  grid->setSpacing(5);
  grid->addWidget(beauty, 0, 0, 10, 1);
  grid->addWidget(geometry, 0, 1);
  grid->addWidget(mask, 1, 1);
  grid->addWidget(raw, 2, 1);
  // Takes up the spare height, which keeps the button in row 100 at the bottom; the unused rows
  // between cost no space.
  grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 50, 0);
  grid->addWidget(closeButton, 100, 1);

  for (QCheckBox* box : elementBoxes)
    connect(box, &QCheckBox::toggled, this, [this] { emit changed(elementFlags()); });
  // Clicks only: boxes set by the program leave the group box alone.
  connect(backToBeautyBox, &QCheckBox::clicked, this, [components](bool checked) {
    // Setting a box by code still emits toggled, so changed() goes out once for each component
    // that flips, but it emits no clicked, so the handler below stays quiet.
    for (QCheckBox* box : components) box->setChecked(checked);
  });
  for (QCheckBox* box : components)
    connect(box, &QCheckBox::clicked, this, [this](bool checked) {
      // Clearing one component clears the group box but not the other components, because
      // setChecked() emits no clicked.
      if (!checked) backToBeautyBox->setChecked(false);
    });
  connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

  // Read at each construction, so the switch counts as the process has it.
  EnvVarInt experimental("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", 0);
  if (experimental.get() != 0) setMinimumSize(kExperimentalMinimumWidth, kExperimentalMinimumHeight);
}

// Joins the flags by OR: Lighting (0x0008) and Z-Depth (0x0002) checked give 0x000A.
uint ToviraRenderElementsDialog::elementFlags() const {
  uint flags = 0;
  for (const QCheckBox* box : elementBoxes)
    if (box->isChecked()) flags |= box->property(kFlagProperty).toUInt();
  return flags;
}

void ToviraRenderElementsDialog::setElementFlags(uint flags, uint count) {
  if (flags != elementFlags()) {
    // Everything goes off before the new set comes on, and listeners see the steps between: going
    // from 0x0008 to 0x0002 reports 0 first and 0x0002 at the end.
    for (QCheckBox* box : elementBoxes) box->setChecked(false);
    // Reports the empty set even when no box was checked before, in which case the loop above
    // emitted nothing.
    emit changed(elementFlags());
    for (QCheckBox* box : elementBoxes)
      if (box->property(kFlagProperty).toUInt() & flags) box->setChecked(true);
  }
  if (count != multimatteCount) {
    // The count only changes the caption; the check and the flag of the box stay as they are, and
    // changed() is not emitted.
    multimatteCount = count;
    multiMattesBox->setText(tr("Multi Mattes ") + QStringLiteral("(%1)").arg(count));
  }
}
