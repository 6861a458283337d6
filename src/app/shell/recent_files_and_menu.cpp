/*
 * Fills a menu with files to choose from: a "Clear" entry, the recent files, the files beside the
 * current or a recent one, and the built-in ones. buildRecentMenu empties the menu and fills it
 * anew on each call, leaving out sections that have nothing to list. Hovering over or triggering a
 * file entry passes its path and the section it came from to the caller's callbacks. Long paths
 * are shortened for display only; the callbacks get them whole.
 */
#include "app/shell/recent_files_and_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QVector>

namespace {

// Both the longest path shown unchanged and the least length of a shortened one.
constexpr int kElideLength = 30;

bool isSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

QString menuText(const char* text) { return QCoreApplication::translate("QMenu", text); }

// Canonical paths see through symbolic links but are empty for a missing folder, so unless both
// exist the cleaned absolute paths are compared instead.
bool sameFolder(const QString& a, const QString& b) {
  const QFileInfo fa(a), fb(b);
  if (fa.exists() && fb.exists()) return fa.canonicalFilePath() == fb.canonicalFilePath();
  return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

// Subfolders and hidden files count too, and no name filter applies, so a folder that passes here
// can still yield no section in addFolderEntries.
bool folderHoldsSomething(const QString& folder) {
  const QDir dir(folder);
  return dir.exists() &&
         !dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

// What every entry of one menu shares.
struct MenuFill {
  // These references hold only while buildRecentMenu runs, so whatever outlives it must take
  // copies.
  const QStringList& nameFilters;
  const RecentMenuCallback& onHover;
  const RecentMenuCallback& onChoose;
  // The current file when it exists, else empty.
  QString currentFile;
};

// The lambdas copy the callback and the path, because they run long after `fill` is gone. `owner`
// is the context object: its destruction ends the connections.
void connectEntry(QAction* entry, QMenu* owner, const MenuFill& fill, const QString& path,
                  RecentMenuFrom from) {
  QObject::connect(entry, &QAction::triggered, owner, [choose = fill.onChoose, path, from] {
    if (choose) choose(path, from);
  });
  QObject::connect(entry, &QAction::hovered, owner, [hover = fill.onHover, path, from] {
    if (hover) hover(path, from);
  });
}

void markCurrent(QAction* entry, const MenuFill& fill, const QString& path) {
  // The empty check comes first because a missing file's canonical path is empty as well and would
  // otherwise match when there is no current file.
  if (fill.currentFile.isEmpty() || QFileInfo(path).canonicalFilePath() != fill.currentFile) return;
  entry->setCheckable(true);
  entry->setChecked(true);
}

// One folder section: a header, then its files, moved into nested "More..."
// submenus from entry `firstBreak` on and after each further `step` entries.
void addFolderEntries(QMenu* menu, const MenuFill& fill, const QString& title, const QDir& folder,
                      int firstBreak, int step, RecentMenuFrom from) {
  const QFileInfoList files =
      folder.entryInfoList(fill.nameFilters, QDir::Files, QDir::Name | QDir::IgnoreCase);
  if (files.isEmpty()) return;
  QAction* header = menu->addAction(QIcon(QStringLiteral(":/res/icons/browse.svg")), title);
  header->setEnabled(false);
  menu->addSeparator();
  QMenu* current = menu;
  for (int i = 0; i < files.size(); ++i) {
    // With 15 and 25, files 0 to 14 stay in the menu itself and new submenus open at indexes 15,
    // 40 and 65, each inside the one before. Zeros keep the list flat.
    if (firstBreak > 0 && step > 0 && (i == firstBreak || (i > firstBreak && (i - firstBreak) % step == 0)))
      current = current->addMenu(QStringLiteral("More..."));
    const QString path = files[i].absoluteFilePath();
    QAction* entry = current->addAction(files[i].fileName());
    entry->setShortcut(QKeySequence());
    connectEntry(entry, menu, fill, path, from);
    markCurrent(entry, fill, path);
  }
  menu->addSeparator();
}

}  // namespace

ToviraMenuWithHover& RecentFilesAndMenu::menu() {
  if (!m_menu) m_menu = std::make_unique<ToviraMenuWithHover>();
  return *m_menu;
}

// Keeps the path up to its second run of separators and the shortest tail that brings the result
// to 30 characters or more. For "/home/user/projects/scenes/kitchen/final.tov" the prefix is
// "/home/"; the tails from "/final.tov" and "/kitchen" give 19 and 27 characters, the one from
// "/scenes" gives 34, hence "/home/.../scenes/kitchen/final.tov". If no tail is long enough, the
// path comes back whole.
QString elidePath(const QString& path) {
  if (path.size() <= kElideLength) return path;
  // The starts and ends of the runs of separators.
  QVector<int> runStarts, runEnds;
  for (int i = 0; i < path.size();) {
    if (!isSeparator(path[i])) {
      ++i;
      continue;
    }
    runStarts.append(i);
    while (i < path.size() && isSeparator(path[i])) ++i;
    runEnds.append(i);
  }
  if (runStarts.size() < 2) return path;
  const int prefixEnd = runEnds[1];
  const QString prefix = path.left(prefixEnd);
  // Tails begin at a run of separators that a component follows.
  for (int r = int(runStarts.size()) - 1; r >= 2; --r) {
    if (runEnds[r] == path.size()) continue;
    const int tailStart = runStarts[r];
    // Three dots in place of a single character would only lengthen the text.
    if (tailStart - prefixEnd < 2) return path;
    const QString result = prefix + QStringLiteral("...") + path.mid(tailStart);
    if (result.size() >= kElideLength) return result;
  }
  return path;
}

// `path` names a file, whose parent folder is tested. An empty `folderToAvoid` rules nothing out.
bool isOtherNonEmptyFolder(const QString& folderToAvoid, const QString& path) {
  if (path.isEmpty()) return false;
  const QString folder = QFileInfo(path).absolutePath();
  if (!folderHoldsSomething(folder)) return false;
  return folderToAvoid.isEmpty() || !sameFolder(folderToAvoid, folder);
}

void buildRecentMenu(ToviraMenuWithHover* menu, RecentFilesAndMenu* recent, const QString& builtInFolder,
                     const QStringList& nameFilters, const QString& currentPath,
                     const RecentMenuCallback& onHover, const RecentMenuCallback& onChoose) {
  // The "More..." submenus of the last filling are children of the menu,
  // which clearing it leaves.
  for (QMenu* more : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete more;
  menu->clear();
  menu->chosen = false;
  menu->currentPath = currentPath;
  const QFileInfo current(currentPath);
  const MenuFill fill{nameFilters, onHover, onChoose,
                      !currentPath.isEmpty() && current.isFile() ? current.canonicalFilePath() : QString()};

  if (!currentPath.isEmpty()) {
    QAction* clear = menu->addAction(QIcon(QStringLiteral(":/res/icons/trash_icon.svg")), menuText("Clear"));
    clear->setShortcut(QKeySequence());
    // An empty path tells the callback that the choice was cleared.
    QObject::connect(clear, &QAction::triggered, menu, [onChoose] {
      if (onChoose) onChoose(QString(), RecentMenuFrom::Clear);
    });
    menu->addSeparator();
  }

  const QStringList files = recent ? recent->files() : QStringList();
  if (!files.isEmpty()) {
    QAction* header =
        menu->addAction(QIcon(QStringLiteral(":/res/icons/recent_icon.svg")), menuText("Recent"));
    header->setEnabled(false);
    menu->addSeparator();
    for (int i = 0; i < files.size(); ++i) {
      QAction* entry = menu->addAction(elidePath(files[i]));
      entry->setShortcut(QKeySequence());
      // The entry at this place when the signal comes: the list may change
      // while the menu is open (a neighbouring file chosen adds one).
      auto at = [recent, i](const RecentMenuCallback& callback) {
        // An index past the end of a list that has since shrunk does nothing. `recent` is held as
        // a plain pointer and must outlive these entries.
        if (callback && i < recent->files().size()) callback(recent->files()[i], RecentMenuFrom::RecentList);
      };
      QObject::connect(entry, &QAction::triggered, menu, [at, onChoose] { at(onChoose); });
      QObject::connect(entry, &QAction::hovered, menu, [at, onHover] { at(onHover); });
      markCurrent(entry, fill, files[i]);
    }
    menu->addSeparator();
  }

  // The current file's folder is preferred, then that of the first recent file that qualifies. The
  // built-in folder is passed over because it has its own section below.
  QString neighbour;
  if (isOtherNonEmptyFolder(builtInFolder, currentPath)) {
    neighbour = current.absolutePath();
  } else {
    for (const QString& entry : files)
      if (isOtherNonEmptyFolder(builtInFolder, entry)) {
        neighbour = QFileInfo(entry).absolutePath();
        break;
      }
  }
  if (!neighbour.isEmpty())
    addFolderEntries(menu, fill, menuText("From ") + elidePath(neighbour), QDir(neighbour), 15, 25,
                     RecentMenuFrom::RecentFolder);
  if (!builtInFolder.isEmpty())
    addFolderEntries(menu, fill, menuText("Built-in"), QDir(builtInFolder), 0, 0,
                     RecentMenuFrom::BuiltInFolder);

  // Reached with no entries when there is no current path, no recent file and no matching file in
  // either folder; the disabled line keeps the menu from opening blank.
  if (menu->actions().isEmpty())
    menu->addAction(QStringLiteral("No recent files to show."))->setEnabled(false);
}
