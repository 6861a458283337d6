#pragma once
// One row of the render queue: a check mark that takes the job in or out,
// a thumbnail, a four-line summary with a tooltip of all settings, and
// buttons that ask the dialog to load, overwrite or remove the job. The row
// itself changes nothing of the job but its `enabled` flag.
#include <QGroupBox>

#include <memory>

class QLabel;
class QToolButton;
class ToviraDeleteToolButton;
struct RenderTaskUiData;

class RenderQueueItemWidget : public QGroupBox {
  Q_OBJECT

 public:
  // No parent: the dialog's list layout adopts the row. The job's `task`
  // must be set.
  explicit RenderQueueItemWidget(std::shared_ptr<RenderTaskUiData> task);
  ~RenderQueueItemWidget() override;

  // Rebuilds title, check mark, thumbnail, summary and tooltip from the job.
  void updateView();
  // The title elided in the middle to the width the shown row gives it
  // (at least 120 pixels of the row's font; 120 before it is shown).
  void setElidedTitle(const QString& title);

  std::shared_ptr<RenderTaskUiData> task;
  QLabel* thumbnailLabel;
  QLabel* summaryLabel;
  QToolButton* editButton;
  QToolButton* updateButton;
  ToviraDeleteToolButton* deleteButton;

 signals:
  void loadTask(std::shared_ptr<RenderTaskUiData> task);
  void storeTask(std::shared_ptr<RenderTaskUiData> task);
  void deleteTask(std::shared_ptr<RenderTaskUiData> task);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void elideTitle();
  QString m_fullTitle;
};
