/*
 * Keeps paths newest first and carries them to and from a settings array; whether a file exists is
 * tested only as its path enters, through add or load.
 */
#include "app/props/recent_files_list.h"

#include <QFileInfo>
#include <QSettings>

#include <new>

#include "app/props/preferences_file.h"

void RecentFilesList::add(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) return;
  // Compares text, not files: two spellings of one path stay as two entries.
  m_files.removeAll(path);
  m_files.prepend(path);
  while (m_files.size() > m_maximum) m_files.removeLast();
}

QString RecentFilesList::lastDirectory() const {
  if (m_files.isEmpty()) return QString();
  return QFileInfo(m_files.first()).canonicalPath();
}

void RecentFilesList::load(QSettings& settings) {
  try {
    const int n = settings.beginReadArray(m_arrayName);
    for (int i : storedArrayEntries(settings, n)) {
      settings.setArrayIndex(i);
      const QString path = readSetting(settings, QStringLiteral("Filename"), QVariant()).toString();
      if (!path.isEmpty() && QFileInfo(path).isFile()) m_files.append(path);
    }
  } catch (const std::bad_alloc&) {
    // A file Qt cannot parse: the entries read so far stay.
  }
  // Outside the try, so a read that fails midway still leaves the array's group.
  settings.endArray();
}

void RecentFilesList::save(QSettings& settings) const {
  // Entries beyond the new size would otherwise stay in the file.
  settings.remove(m_arrayName);
  // Passing the size writes it at once, so an empty list is stored as an array of size 0.
  settings.beginWriteArray(m_arrayName, int(m_files.size()));
  for (int i = 0; i < m_files.size(); ++i) {
    settings.setArrayIndex(i);
    settings.setValue(QStringLiteral("Filename"), m_files[i]);
  }
  settings.endArray();
}
