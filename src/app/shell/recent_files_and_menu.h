#pragma once
// A recent-files list with the drop-down menu a file-path property opens on
// it: "Clear", the recent entries, files of a neighbouring folder and files
// of the built-in folder, each previewed while the pointer rests on it.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/props/recent_files_list.h"
#include "ui/widgets/tovira_menu_with_hover.h"

// Where a menu entry comes from.
enum class RecentMenuFrom { RecentList = 0, RecentFolder = 1, BuiltInFolder = 2, Clear = 3 };

// The list's scene folder is `browseFolder`, its built-in folder
// `builtInFolder` (both of RecentFilesList).
class RecentFilesAndMenu : public RecentFilesList {
 public:
  using RecentFilesList::RecentFilesList;

  // Created on first use, without parent; it holds the path that was
  // current when it was filled and whether an entry was then chosen.
  ToviraMenuWithHover& menu();

 private:
  std::unique_ptr<ToviraMenuWithHover> m_menu;
};

using RecentMenuCallback = std::function<void(const QString& path, RecentMenuFrom from)>;

// Fills `menu` before it is shown: "Clear" while there is a current path,
// the list's entries, the files matching `nameFilters` of a neighbouring
// folder (the current file's, else the first usable one of the list; never
// the built-in folder), then those of `builtInFolder`; "No recent files to
// show." when nothing else is there. Clears the menu's chosen flag and
// stores `currentPath` in it. `onHover` runs while the pointer rests on an
// entry, `onChoose` when one is taken (an empty path for "Clear").
void buildRecentMenu(ToviraMenuWithHover* menu, RecentFilesAndMenu* recent, const QString& builtInFolder,
                     const QStringList& nameFilters, const QString& currentPath,
                     const RecentMenuCallback& onHover, const RecentMenuCallback& onChoose);

// The text shown for a path: a long one keeps its first two components and
// enough of its end to reach 30 characters, with "..." between.
QString elidePath(const QString& path);

// True when `path` is not empty, its folder exists and holds something, and
// `folderToAvoid` is empty or another folder.
bool isOtherNonEmptyFolder(const QString& folderToAvoid, const QString& path);
