#pragma once
// One card of the home screen: a fixed-width tile with a preview image, a
// bold title and two grey lines. A recent-file card reads its image from
// the project file's saved cameras; a sample-scene card shows its entry of
// the sample-scene manager with a status badge and a progress strip over the
// image. Clicks go to the home window; the context menu acts on the file or
// the entry.
#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QContextMenuEvent;
class QFileInfo;
class QLabel;
class QMenu;
class QMouseEvent;
class QPaintEvent;
class ToviraSampleSceneManager;

class ToviraHomeScreenThumbnail : public QWidget {
  Q_OBJECT

 public:
  // `manager` holds the entry of a sample card; a recent-file card needs none.
  explicit ToviraHomeScreenThumbnail(QWidget* parent, ToviraSampleSceneManager* manager = nullptr);

  // Builds the card's widgets with its two text lines.
  void setupCard(const QString& firstLine, const QString& secondLine);
  // The preview from PNG bytes at the card's screen's pixel ratio; the
  // product icon when the bytes are no PNG.
  QPixmap makePixmap(const QByteArray& bytes) const;
  // Fills a recent-file card: dates, path, image and title.
  void loadRecentFile(const QFileInfo& file);
  // A sample card's badge and progress strip, showing the entry's state.
  void setupStatusOverlay();
  // Shows the state of the card's entry.
  void updateStatus();
  void startSpinner();
  void stopSpinner();
  // The title elided in the middle to twice the image height.
  void setTitle(const QString& text);
  void setImage(const QPixmap& pixmap);

  // The entry's index; -1 for a recent-file card.
  int index = -1;
  // The recent file's absolute path; empty for a sample card.
  QString path;

  QLabel* imageLabel() const { return m_imageLabel; }
  QLabel* titleLabel() const { return m_titleLabel; }
  QLabel* firstLineLabel() const { return m_firstLineLabel; }
  QLabel* secondLineLabel() const { return m_secondLineLabel; }
  QLabel* statusLabel() const { return m_statusLabel; }
  QLabel* progressStripLabel() const { return m_progressStripLabel; }
  QWidget* statusBadge() const { return m_statusBadge; }

  static constexpr int thumbnailHeight = 81;

 signals:
  void clicked();
  void doubleClicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void addSampleActions(QMenu* menu);

  ToviraSampleSceneManager* m_manager;
  QWidget* m_imageHolder = nullptr;
  QLabel* m_imageLabel = nullptr;
  QLabel* m_titleLabel = nullptr;
  QWidget* m_statusBadge = nullptr;
  QWidget* m_progressStrip = nullptr;
  QLabel* m_progressStripLabel = nullptr;
  QLabel* m_statusLabel = nullptr;
  QLabel* m_firstLineLabel = nullptr;
  QLabel* m_secondLineLabel = nullptr;
};
