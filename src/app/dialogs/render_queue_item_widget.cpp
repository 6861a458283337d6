/*
 * Builds one queue row and keeps it in step with its job. The constructor lays out the labels and
 * buttons, fills them through updateView and only then connects the signals, so the first fill
 * runs no handler. updateView reads the shared job afresh and rewrites title, check mark,
 * thumbnail, summary and tooltip. User input goes the other way: the check mark writes the job's
 * enabled flag directly, while the buttons emit signals that carry the job and leave the work to
 * the receiver. Resizing and showing the row elide the title again.
 */
#include "app/dialogs/render_queue_item_widget.h"

#include <QAction>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSpacerItem>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QToolButton>

#include <algorithm>

#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/widget_icons.h"

namespace {

// The action is the button's child and dies with it. Handlers connect to defaultAction(), not to
// the button's own click.
QToolButton* actionButton(const char* icon, const QString& text, QWidget* parent) {
  auto* button = new QToolButton(parent);
  auto* action = new QAction(QIcon(QString::fromLatin1(icon)), text, button);
  button->setDefaultAction(action);
  button->setStyleSheet(QStringLiteral("padding: 2"));
  return button;
}

// A null pointer gives an empty string, which updateView tests to leave out the video line.
QString utf8(const ZUtils::CharString& text) { return QString::fromUtf8(text.ptr() ? text.ptr() : ""); }

// The shortest general form, as the frame rate is shown everywhere.
QString fpsText(float fps) { return QString::number(double(fps), 'g', -1); }

QPixmap sequenceThumbnail() {
  QPixmap picture(144, 81);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  // Centres the 81 pixel icon in the 144 pixel width: (144 - 81) / 2 = 31.5, the same as 144 *
  // 0.21875, cut to 31.
  painter.drawPixmap(int(144 * 0.21875), 0,
                     QIcon(QStringLiteral(":/res/icons/animation_editor.svg")).pixmap(81, 81));
  painter.setPen(toviraPalette().color(QPalette::Dark));
  painter.setBrush(Qt::NoBrush);
  // A one pixel pen covers one pixel more than the given size, so 143 x 80 reaches the last column
  // and row of the 144 x 81 picture.
  painter.drawRect(0, 0, 143, 80);
  return picture;
}

QPixmap stillThumbnail() {
  QPixmap picture(144, 81);
  picture.fill(Qt::black);
  return picture;
}

}  // namespace

RenderQueueItemWidget::RenderQueueItemWidget(std::shared_ptr<RenderTaskUiData> job)
    : QGroupBox(nullptr), task(std::move(job)) {
  registerWidgetIcons();
  setObjectName(QStringLiteral("thumbnail"));
  setCheckable(true);
  thumbnailLabel = new QLabel(this);
  summaryLabel = new QLabel(this);
  editButton = actionButton(":/res/icons/preferences_icon.svg", tr("Edit settings in dialog"), this);
  updateButton = actionButton(":/res/icons/update_icon.svg", tr("Update settings from dialog"), this);
  deleteButton = new ToviraDeleteToolButton(this);
  deleteButton->setToolTip(tr("Delete from the queue."));
  deleteButton->setStyleSheet(QStringLiteral("padding: 2"));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(10, 35, 10, 10);
  grid->setHorizontalSpacing(5);
  grid->setVerticalSpacing(0);
  grid->addWidget(thumbnailLabel, 0, 0, 3, 1);
  grid->addWidget(summaryLabel, 0, 1, 3, 1);
  grid->addWidget(editButton, 0, 2);
  grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Ignored), 0, 2);
  grid->addWidget(updateButton, 1, 2);
  grid->addWidget(deleteButton, 2, 2);

  updateView();

  // The handlers hold their own shared pointer, so the job stays alive for them even if a receiver
  // of deleteTask drops it.
  const std::shared_ptr<RenderTaskUiData> shown = task;
  connect(this, &QGroupBox::toggled, this, [this, shown](bool on) {
    shown->enabled = on;
    // Unchecking a group box disables its children; the row's buttons stay
    // usable on a job left out of the queue.
    editButton->setEnabled(true);
    updateButton->setEnabled(true);
    deleteButton->setEnabled(true);
  });
  connect(editButton->defaultAction(), &QAction::triggered, this, [this, shown] { emit loadTask(shown); });
  connect(updateButton->defaultAction(), &QAction::triggered, this, [this, shown] {
    emit storeTask(shown);
    // Also when the dialog refused to overwrite the job.
    updateView();
  });
  connect(deleteButton, &ToviraDeleteToolButton::deleteTriggered, this, [this, shown] {
    // The row is still inside its button's signal here, so it must not be destroyed at once;
    // deleteLater waits for the event loop.
    emit deleteTask(shown);
    deleteLater();
  });
}

RenderQueueItemWidget::~RenderQueueItemWidget() = default;

void RenderQueueItemWidget::setElidedTitle(const QString& title) {
  m_fullTitle = title;
  elideTitle();
}

// Starts from m_fullTitle, not from title(), which may already be shortened; a row that grows gets
// its letters back.
void RenderQueueItemWidget::elideTitle() {
  constexpr int kShortest = 120;
  int room = kShortest;
  if (isVisible()) {
    // The row's width less the check mark before the title and the margins.
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const int mark = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this) +
                     style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    // With contents 300 wide, 22 for the check mark and margins of 10, the title gets 300 - 22 -
    // 20 = 258 pixels; a result below 120 is raised to 120.
    room = std::max(kShortest, contentsRect().width() - mark - 2 * layout()->contentsMargins().left());
  }
  const QString shown = QFontMetrics(font()).elidedText(m_fullTitle, Qt::ElideMiddle, room);
  if (shown != title()) setTitle(shown);
}

void RenderQueueItemWidget::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  elideTitle();
}

void RenderQueueItemWidget::showEvent(QShowEvent* event) {
  QGroupBox::showEvent(event);
  elideTitle();
}

void RenderQueueItemWidget::updateView() {
  const OfflineRenderTaskInfo& job = *task->task;
  setElidedTitle(task->taskName);
  {
    // The value comes from the job, so the toggled handler must not run and write it back.
    const QSignalBlocker quiet(this);
    setChecked(task->enabled);
  }
  // Frames 5 to 5 are a still image, 5 to 6 already a sequence.
  const bool sequence = job.firstFrame < job.lastFrame;

  if (!task->thumbnail.isNull())
    thumbnailLabel->setPixmap(task->thumbnail);
  else
    thumbnailLabel->setPixmap(sequence ? sequenceThumbnail() : stillThumbnail());

  // A job without this override gives an invalid variant, mapped to -1 because toInt() would
  // return 0 and show "Perspective". The name then stays empty.
  const QVariant type = job.overrides[kOverrideCameraType];
  QString typeName;
  switch (type.isValid() ? type.toInt() : -1) {
    case 0:
      typeName = tr("Perspective");
      break;
    case 1:
      typeName = tr("Cube 6x1");
      break;
    case 2:
      typeName = tr("Stereo Cube 6x1");
      break;
    case 3:
      typeName = tr("Spherical");
      break;
    case 4:
      typeName = tr("Stereo Spherical");
      break;
    case 5:
      typeName = tr("Orthographic");
      break;
    default:
      break;
  }
  const QString resolution = QStringLiteral("%1x%2")
                                 .arg(job.overrides[kOverrideOutputWidth].toInt())
                                 .arg(job.overrides[kOverrideOutputHeight].toInt());
  QString frames;
  // Frames 1 to 120 at 24 fps read "1-120", then "@ 24 fps" on a line of its own. A frame list
  // takes precedence over the range, and a still image leaves the text empty.
  if (sequence)
    frames = !job.frameList.isEmpty()
                 ? tr("Custom frame list")
                 : QStringLiteral("%1-%2\n@ %3 fps").arg(job.firstFrame).arg(job.lastFrame).arg(fpsText(task->fps));
  summaryLabel->setText(typeName + QLatin1Char('\n') + resolution + QLatin1Char('\n') + task->taskSceneState +
                        QLatin1Char('\n') + frames);

  // Keeps an override that is not set ("N/A") apart from one set to false ("Off").
  auto onOff = [this](const QVariant& value) {
    if (!value.isValid()) return QStringLiteral("N/A");
    return value.toBool() ? tr("On") : tr("Off");
  };
  QStringList lines;
  lines << task->taskName + (sequence ? tr(" [Sequence]") : tr(" [Still image]")) << QString();
  if (sequence) {
    if (!job.frameList.isEmpty())
      lines << tr("Custom frame list ") + QStringLiteral("(%1 %2)").arg(job.frameCount).arg(tr("frames"));
    else
      lines << tr("Frames: ") + QStringLiteral("%1-%2 (%3 %4)")
                                    .arg(job.firstFrame)
                                    .arg(job.lastFrame)
                                    .arg(job.frameCount)
                                    .arg(tr("total"));
    lines << QStringLiteral("FPS: %1").arg(fpsText(task->fps));
  } else {
    // A still image names its camera where a sequence lists frames and rate; without a camera the
    // name stays empty.
    lines << tr("Camera: ") + (task->camera ? task->camera->objectName() : QString());
  }
  lines << tr("Resolution: ") + resolution;
  lines << tr("Scene State: ") + task->taskSceneState;
  lines << tr("Samples: ") + QStringLiteral("%1").arg(job.samples);
  lines << tr("Camera type: ") + typeName;
  lines << tr("Output file: ") + utf8(job.imagePath);
  if (!utf8(job.videoPath).isEmpty()) lines << tr("Video file: ") + utf8(job.videoPath);
  lines << tr("Denoiser: ") + onOff(job.overrides[kOverrideDenoiser]);
  lines << tr("Denoiser anti-flicker: ") + onOff(job.overrides[kOverrideReduceFlickering]);
  lines << tr("Light cache: ") + onOff(job.overrides[kOverrideLightCache]);
  if (sequence) lines << tr("Motion blur: ") + onOff(job.overrides[kOverrideMotionBlur]);
  setToolTip(lines.join(QLatin1Char('\n')));
}
