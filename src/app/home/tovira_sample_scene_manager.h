#pragma once
// The one sample-scene manager of the process: fetches the configuration
// server's list of sample scenes, downloads a scene's archive on a thread of
// its own, unpacks it into the scene's folder, fetches its project file, and
// announces every change of an entry. The entries' state, progress and
// project path and the list of running threads are shared between the GUI
// thread and the download threads under one mutex; each download thread
// makes its own network access object.
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>

#include <mutex>

#include "app/home/sample_scene_data.h"

class QNetworkAccessManager;
class ToviraSampleSceneManager;

class DownloadThread : public QThread {
  Q_OBJECT

 public:
  explicit DownloadThread(ToviraSampleSceneManager* manager);

  int index = -1;
  bool projectOnly = false;

  // This thread's network access object, made on first use inside run().
  QNetworkAccessManager* network();

 protected:
  void run() override;

 private:
  QNetworkAccessManager* m_network = nullptr;
};

class ToviraSampleSceneManager : public QObject {
  Q_OBJECT

 public:
  // The process's manager, made on first use.
  static ToviraSampleSceneManager* instance();
  // Cancels every listed download, waiting for each, and forgets the
  // instance: the next `instance()` makes a new, empty manager.
  ~ToviraSampleSceneManager() override;
  // Forgets the instance at once and deletes it later, when control is back
  // in the event loop: a home window made before that gets a manager of its
  // own rather than one about to go.
  void scheduleDeletion();

  void setSampleScenesFolder(const QString& folder);
  QString sampleScenesFolder() const;

  // Blocks for at most 5000 ms while pending non-input events are processed.
  void fetchSampleSceneList();

  // Copies of the entries, read under the lock.
  int entryCount() const;
  SampleSceneData entry(int index) const;
  // "Delete from disk" resets an entry through this.
  void setEntryState(int index, int state);
  // Sets the percentage a download of the entry shows; no signal.
  void setEntryProgress(int index, int progress);
  // The download threads still listed.
  int runningDownloadCount() const;

  bool isSceneDownloaded(int index);
  void startDownload(int index, bool projectOnly);
  // Interrupts the entry's listed thread and waits for it; called by the
  // thread itself, it only takes the thread off the list.
  void cancelDownload(int index);
  bool downloadSampleScene(int index, DownloadThread* thread);
  bool downloadProjectFile(int index, DownloadThread* thread);
  // Interrupted between two data blocks when the calling thread is asked to.
  bool unzip(int index, const QString& archivePath, const QString& targetFolder);
  void reportError(int index, const QString& message);

  QString sceneFolder(const SampleSceneData& entry) const;

 signals:
  void sampleSceneDataUpdated(int index);
  void errorDuringDownload(QString errorString);

 private:
  friend class DownloadThread;
  ToviraSampleSceneManager() = default;

  void setState(int index, int state);
  void setProgress(int index, int progress);
  int state(int index) const;
  void threadEnded(DownloadThread* thread);

  mutable std::mutex m_mutex;
  QNetworkAccessManager* m_network = nullptr;  // the GUI thread's, for the list
  QVector<SampleSceneData> m_entries;
  QVector<DownloadThread*> m_threads;  // listed: started and not yet ended or cancelled
  QVector<DownloadThread*> m_started;  // every thread started, waited for on destruction
  QString m_folder;
};
