#pragma once
// Layout pieces of panels and dialogs: collapsible rollout groups under a
// header button, one-pixel separator lines, and the group box with its
// standard margins and a title that can be hidden.
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QString>
#include <QToolButton>

// The header of a rollout: checked shows the group. Without an icon of its
// own it shows a right arrow, and a down arrow while checked.
class ToviraRolloutButton : public QToolButton {
  Q_OBJECT

 public:
  explicit ToviraRolloutButton(const QIcon& icon = QIcon(), QWidget* parent = nullptr);
};

// A header titled `title` for `group`, made here (a widget with a grid) when
// it is null, else laid out with its grid. The group starts hidden; with
// `toggles` checking the header shows it. The caller places both.
ToviraRolloutButton* addRolloutGroup(QWidget*& group, const QString& title, bool toggles, const QIcon& icon = QIcon());

class ToviraHSeparator : public QFrame {
  Q_OBJECT

 public:
  explicit ToviraHSeparator(QWidget* parent = nullptr);
};

class ToviraVSeparator : public QFrame {
  Q_OBJECT

 public:
  explicit ToviraVSeparator(QWidget* parent = nullptr);
};

// A separator over both columns of the row.
ToviraHSeparator* addSeparatorRow(QGridLayout* layout, int row);

// A grid with the margins of a titled group box.
class ToviraGroupBoxLayout : public QGridLayout {
  Q_OBJECT

 public:
  explicit ToviraGroupBoxLayout(QWidget* parent = nullptr);
};

class ToviraGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  using QGroupBox::QGroupBox;

  // Hiding keeps the title shown first, so that showing restores it however
  // often it was hidden; the margins follow.
  void setTitleVisible(bool visible);

 private:
  QString m_savedTitle;
};
