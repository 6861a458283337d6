#pragma once
// A recent-files list with the pop-up menu a file-path property opens on it:
// the recent entries, files beside the most recent one and files of the
// built-in folder, each previewed while the pointer rests on it.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/props/recent_files_list.h"
#include "ui/widgets/tovira_menu_with_hover.h"

// Where a menu entry comes from.
enum class RecentMenuFrom { RecentList = 0, RecentFolder = 1, BuiltInFolder = 2 };

class RecentFilesAndMenu : public RecentFilesList {
 public:
  using RecentFilesList::RecentFilesList;

  // Created on first use, without parent.
  ToviraMenuWithHover& menu();

 private:
  std::unique_ptr<ToviraMenuWithHover> m_menu;
};

using RecentMenuCallback = std::function<void(const QString& path, RecentMenuFrom from)>;

// Rebuilds `menu`: the list's files, then other files matching `filters` in
// the folder of the most recent one, then those of `builtInFolder`; the
// current path is checked. `preview` runs when the pointer rests on an entry,
// `choose` when one is taken.
void fillRecentFilesMenu(QMenu& menu, const RecentFilesList& list, const QString& builtInFolder,
                         const QStringList& filters, const QString& currentPath, const RecentMenuCallback& preview,
                         const RecentMenuCallback& choose);
