#pragma once
// The drop-down menu of a recent-files list whose entries are previewed
// while the pointer rests on them: it remembers the path that was current
// when it was filled and whether an entry was then chosen, so that a menu
// closed without a choice can take its previews back.
#include <QMenu>
#include <QString>

class ToviraMenuWithHover : public QMenu {
  Q_OBJECT

 public:
  using QMenu::QMenu;

  // Set when the menu is filled.
  QString currentPath;
  // Cleared when the menu is filled, set by a choice.
  bool chosen = false;
};
