#pragma once
// The side panels' furniture: a strip of icon tabs that selects a page of a
// stacked panel, pins the panel into the window's grid on a double click and
// otherwise lets it float over the viewport, where an auto-hider puts it
// away once the mouse and the focus have left it. ToviraTab is the page
// widget of those panels: a header above a stack of scrolled grid pages.
#include <QIcon>
#include <QMap>
#include <QTabBar>
#include <QTimer>
#include <QVector>
#include <QWidget>

class QGridLayout;
class QStackedWidget;

class ToviraWidgetAutoHider : public QObject {
  Q_OBJECT

 public:
  static constexpr int kHideDelayMs = 600;

  ToviraWidgetAutoHider(QWidget* watched, QObject* parent);

  bool pinned() const { return m_pinned; }
  void setPinned(bool pinned) { m_pinned = pinned; }
  bool mouseInside() const { return m_mouseInside; }
  QTimer& timer() { return m_timer; }

 signals:
  void timedOut();

 public slots:
  void onAppFocusChanged(QWidget* old, QWidget* now);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_watched;
  QTimer m_timer;
  bool m_pinned = false;
  bool m_mouseInside = false;
  bool m_watchFocus = true;
};

class ToviraSideBar : public QTabBar {
  Q_OBJECT

 public:
  static constexpr int kHoverDelayMs = 200;

  struct SideTab {
    int position = 0;
    int pageIndex = -1;  // negative: no page
    QIcon icon;
    QString text;
    QString toolTip;
  };

  ToviraSideBar(QStackedWidget* panel, bool rightSide, QWidget* parent = nullptr);

  void addSideTab(const QIcon& icon, const QString& text, int pageIndex, const QString& toolTip, const QString& id);
  void restoreSideTab(const QString& id);
  int sideTabIndex(const QString& id) const;
  void togglePinned();
  // 0 hides the selected tab's marker; 1 (opened) and 2 (pinned) show it.
  void setSelectedTabStyle(int mode);

  void setGrid(QGridLayout* grid) { m_grid = grid; }
  void setHoverOpens(bool on) { m_hoverOpens = on; }
  bool hoverOpens() const { return m_hoverOpens; }
  bool pinned() const { return m_autoHider->pinned(); }
  bool selectionHidden() const { return m_selectionHidden; }
  QStackedWidget* panel() const { return m_panel; }
  ToviraWidgetAutoHider* autoHider() const { return m_autoHider; }
  const QTimer& hoverTimer() const { return m_hoverTimer; }
  void stopHoverTimer() { m_hoverTimer.stop(); }

 signals:
  void hoveredTabChanged(int index);

 public slots:
  void onHoverTimeout();
  void onChange(int index);
  void onHoverChange(int index);
  void onPinUnpin(int index);

 protected:
  bool event(QEvent* event) override;

 private:
  // The record of the tab at index, or null (unknown id or no page).
  const SideTab* pageRecord(int index) const;
  void insertRecordedTab(int at, const SideTab& tab, const QString& id);

  QMap<QString, SideTab> m_tabs;
  QStackedWidget* m_panel;
  QGridLayout* m_grid = nullptr;
  ToviraWidgetAutoHider* m_autoHider = nullptr;
  QTimer m_hoverTimer;
  bool m_rightSide;
  bool m_hoverOpens = false;
  bool m_ignoreNextClick = false;
  int m_hoveredIndex = -1;
  bool m_selectionHidden = true;
};

class ToviraTab : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraTab(bool tight, QWidget* parent = nullptr);

  QGridLayout* addPage();
  QGridLayout* contentLayout() const { return m_contentGrids.first(); }
  QGridLayout* headerLayout() const { return m_headerGrid; }
  void setPage(int index);
  QStackedWidget* pages() const { return m_pages; }

 private:
  QVector<QGridLayout*> m_contentGrids;
  QGridLayout* m_headerGrid;
  QStackedWidget* m_pages;
  bool m_tight;
};
