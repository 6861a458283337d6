#include "app/shell/recent_files_and_menu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

ToviraMenuWithHover& RecentFilesAndMenu::menu() {
  if (!m_menu) m_menu = std::make_unique<ToviraMenuWithHover>();
  return *m_menu;
}

void fillRecentFilesMenu(QMenu& menu, const RecentFilesList& list, const QString& builtInFolder,
                         const QStringList& filters, const QString& currentPath, const RecentMenuCallback& preview,
                         const RecentMenuCallback& choose) {
  menu.clear();
  QStringList listed;
  auto addEntry = [&](const QString& path, RecentMenuFrom from) {
    if (listed.contains(path)) return;
    listed.append(path);
    QAction* entry = menu.addAction(QFileInfo(path).fileName());
    entry->setToolTip(path);
    entry->setCheckable(true);
    entry->setChecked(path == currentPath);
    QObject::connect(entry, &QAction::hovered, &menu, [preview, path, from] {
      if (preview) preview(path, from);
    });
    QObject::connect(entry, &QAction::triggered, &menu, [choose, path, from] {
      if (choose) choose(path, from);
    });
  };
  auto addFolder = [&](const QString& folder, RecentMenuFrom from) {
    if (folder.isEmpty()) return;
    const QFileInfoList files = QDir(folder).entryInfoList(filters, QDir::Files, QDir::Name);
    if (files.isEmpty()) return;
    menu.addSeparator();
    for (const QFileInfo& f : files) addEntry(f.absoluteFilePath(), from);
  };
  for (const QString& path : list.files()) addEntry(path, RecentMenuFrom::RecentList);
  addFolder(list.lastDirectory(), RecentMenuFrom::RecentFolder);
  addFolder(builtInFolder, RecentMenuFrom::BuiltInFolder);
}
