#pragma once
// A list of recently used files, most recent first, kept in the settings as
// an array named after the list with one key Filename per entry.
#include <QString>
#include <QStringList>

#include <utility>

class QSettings;

class RecentFilesList {
 public:
  explicit RecentFilesList(QString arrayName, int maximum = 10)
      : m_arrayName(std::move(arrayName)), m_maximum(maximum) {}

  // Puts an existing file first, drops its other entries and those beyond
  // the maximum; an empty path or one naming no file is ignored.
  void add(const QString& path);
  // The canonical folder of the most recent file; empty for an empty list.
  QString lastDirectory() const;
  // Appends the array's entries that name existing files, in stored order,
  // without trimming to the maximum.
  void load(QSettings& settings);
  void save(QSettings& settings) const;

  const QString& arrayName() const { return m_arrayName; }
  const QStringList& files() const { return m_files; }
  int maximum() const { return m_maximum; }

  // The folders a file menu lists besides the entries.
  QString builtInFolder;
  QString browseFolder;

 private:
  QString m_arrayName;
  int m_maximum;
  QStringList m_files;
};
