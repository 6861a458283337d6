/*
 * Keeps the list of sample scenes and brings each scene to disk on a thread of its own. The list
 * is fetched by a blocking call that appends entries and marks those already on disk as ready; a
 * download thread then takes an entry through archive, unpacking, cleaning up and project file.
 * Each step reports through the entry's state, and a signal tells listeners to read the entry
 * again. One non-recursive mutex guards the entries, the folder and the thread lists, so it is
 * released before signals, waits and calls to methods that lock it themselves. Cancelling is
 * cooperative: the loops poll the thread's interruption flag.
 */
#include "app/home/tovira_sample_scene_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <string>

#include "utils/core/atomic_file_save.h"
#include "app/home/sample_scene_list.h"
#include "app/home/sample_scene_unpack.h"
#include "app/network/configuration_server.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/precise_sleep.h"

namespace {

ToviraSampleSceneManager* s_sampleSceneManager = nullptr;

// How much of an archive the reply may hold before it is written out: the
// download streams to disk instead of growing with the archive.
constexpr qint64 kSampleSceneReadBuffer = 4 << 20;

// Deletes at once instead of through `deleteLater()`, so a reply is gone before `run()` deletes
// the access object that is its parent.
struct SampleReplyDeleter {
  void operator()(QNetworkReply* reply) const { delete reply; }
};
using SampleReply = std::unique_ptr<QNetworkReply, SampleReplyDeleter>;

// Replies advance only while their thread handles events, and `run()` starts no event loop, so
// without this call a wait would never see its reply finish. Leaving out user input keeps clicks
// from being handled in the middle of the list fetch.
void waitAStep() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  zvdx::preciseSleep(0.01);
}

}  // namespace

// The manager becomes the parent: `run()` finds it through `parent()`, and the thread object lives
// until the manager is destroyed.
DownloadThread::DownloadThread(ToviraSampleSceneManager* manager) : QThread(manager) {}

QNetworkAccessManager* DownloadThread::network() {
  if (!m_network) m_network = new QNetworkAccessManager;
  return m_network;
}

void DownloadThread::run() {
  auto* manager = static_cast<ToviraSampleSceneManager*>(parent());
  // A full download only starts from an entry with nothing on disk; one that
  // runs or failed is left as it is.
  const bool work = projectOnly || manager->state(index) == NotDownloaded;
  if (work) {
    const bool ok =
        projectOnly ? manager->downloadProjectFile(index, this) : manager->downloadSampleScene(index, this);
    // A false result means either an error, already recorded as Failed by `reportError()`, or an
    // interruption. Failed is kept so that the error stays visible; anything else goes back to
    // NotDownloaded, from which a new download can start.
    if (ok) {
      manager->setState(index, Ready);
    } else if (manager->state(index) != Failed) {
      manager->setState(index, NotDownloaded);
    }
  }
  // Replies are children of the access object, which belongs to this thread.
  delete m_network;
  m_network = nullptr;
  // Takes the thread off the running list although `run()` has not quite returned. The destructor
  // therefore waits on `m_started`, which still holds it.
  manager->threadEnded(this);
}

ToviraSampleSceneManager* ToviraSampleSceneManager::instance() {
  if (!s_sampleSceneManager) {
    qRegisterMetaType<SampleSceneData>("SampleSceneData");
    s_sampleSceneManager = new ToviraSampleSceneManager;
  }
  return s_sampleSceneManager;
}

ToviraSampleSceneManager::~ToviraSampleSceneManager() {
  QVector<DownloadThread*> started;
  {
    // Copies the list so that the waiting below happens without the lock: an ending thread takes
    // the same mutex in `setState()` and `threadEnded()`, and would otherwise never finish.
    const std::lock_guard<std::mutex> lock(m_mutex);
    started = m_started;
  }
  // All are asked first, so that they end together.
  for (DownloadThread* thread : started) {
    thread->requestInterruption();
    thread->quit();
  }
  for (DownloadThread* thread : started) thread->wait();
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.clear();
  }
  // After `scheduleDeletion()` the pointer may already name a newer manager, which must not be
  // forgotten here.
  if (s_sampleSceneManager == this) s_sampleSceneManager = nullptr;
  delete m_network;
}

void ToviraSampleSceneManager::scheduleDeletion() {
  if (s_sampleSceneManager == this) s_sampleSceneManager = nullptr;
  deleteLater();
}

void ToviraSampleSceneManager::setSampleScenesFolder(const QString& folder) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_folder = folder;
}

QString ToviraSampleSceneManager::sampleScenesFolder() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_folder;
}

// The result ends in a slash, so callers append a file name directly: folder "/data" and name
// "Loft" give "/data/Loft/". Takes the mutex, so it must not be called with the lock held.
QString ToviraSampleSceneManager::sceneFolder(const SampleSceneData& entry) const {
  return sampleScenesFolder() + QLatin1Char('/') + entry.name + QLatin1Char('/');
}

int ToviraSampleSceneManager::entryCount() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

// Returns a copy, so callers can use its fields without the lock while a download changes the
// entry. An index out of range gives a default-built entry.
SampleSceneData ToviraSampleSceneManager::entry(int index) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return index >= 0 && index < m_entries.size() ? m_entries[index] : SampleSceneData();
}

int ToviraSampleSceneManager::runningDownloadCount() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_threads.size();
}

int ToviraSampleSceneManager::state(int index) const { return entry(index).state; }

void ToviraSampleSceneManager::setState(int index, int state) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= m_entries.size()) return;
    m_entries[index].state = state;
  }
  // Emitted after the lock is released, because a directly connected slot that calls `entry()`
  // would otherwise block on the mutex its own thread holds.
  emit sampleSceneDataUpdated(index);
}

void ToviraSampleSceneManager::setEntryState(int index, int state) { setState(index, state); }

void ToviraSampleSceneManager::setEntryProgress(int index, int progress) { setProgress(index, progress); }

void ToviraSampleSceneManager::setProgress(int index, int progress) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (index >= 0 && index < m_entries.size()) m_entries[index].progress = progress;
}

void ToviraSampleSceneManager::fetchSampleSceneList() {
  const QUrl url =
      configurationServerUrl(readConfigurationServerAddress(), QStringLiteral("solvane/sample_scenes.json"));
  if (url.isEmpty()) return;
  if (!m_network) m_network = new QNetworkAccessManager;
  SampleReply reply(m_network->get(QNetworkRequest(url)));
  QElapsedTimer timer;
  timer.start();
  while (!reply->isFinished() && timer.elapsed() < 5000) waitAStep();
  // A reply that ran into the time limit has no error set yet, so being unfinished is tested
  // separately.
  if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
    logError("Couldn't fetch Sample Scenes! Reply error: %s", reply->errorString().toUtf8().constData());
    return;
  }
  QVector<SampleSceneData> taken;
  QString parserError;
  if (!parseSampleSceneList(reply->readAll(), taken, parserError)) {
    logError("Couldn't fetch Sample Scenes! Parser error: %s", parserError.toUtf8().constData());
    return;
  }
  // Each new entry's index is its position in the whole list. With 3 entries present and 2 taken,
  // the new ones get 3 and 4, and the loop below checks just those on disk, outside the lock that
  // `isSceneDownloaded()` takes itself.
  int first = 0;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    first = m_entries.size();
    for (SampleSceneData& entry : taken) {
      entry.index = m_entries.size();
      m_entries.push_back(entry);
    }
  }
  for (int i = first; i < first + taken.size(); ++i) isSceneDownloaded(i);
}

// Both files must exist, since a download writes the scene first and the project last: a scene
// without its project is not complete. Marks the entry Ready without a signal.
bool ToviraSampleSceneManager::isSceneDownloaded(int index) {
  const SampleSceneData data = entry(index);
  if (data.index < 0) return false;
  const QString stem = sceneFolder(data) + archiveBaseName(data);
  const QString project = stem + QStringLiteral(".solvane");
  if (!QFile::exists(project) || !QFile::exists(stem + QStringLiteral(".zvscene"))) return false;
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_entries[index].projectPath = project;
  m_entries[index].state = Ready;
  return true;
}

void ToviraSampleSceneManager::startDownload(int index, bool projectOnly) {
  auto* thread = new DownloadThread(this);
  thread->index = index;
  thread->projectOnly = projectOnly;
  {
    // Listed before it starts, so that `threadEnded()` finds it even when the thread ends at once;
    // in the other order a finished thread could stay listed as running.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.push_back(thread);
    m_started.push_back(thread);
  }
  thread->start(QThread::InheritPriority);
}

void ToviraSampleSceneManager::threadEnded(DownloadThread* thread) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_threads.removeOne(thread);
}

void ToviraSampleSceneManager::cancelDownload(int index) {
  DownloadThread* thread = nullptr;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (DownloadThread* listed : m_threads) {
      if (listed->index == index) {
        thread = listed;
        break;
      }
    }
  }
  if (!thread) return;
  thread->requestInterruption();
  thread->quit();
  // Waits without the lock, which the ending thread needs. Afterwards nothing of this download can
  // change the entry any more.
  if (QThread::currentThread() != thread) thread->wait();
  bool reset = false;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.removeOne(thread);
    // The download may have completed before it noticed the interruption; a Ready entry then stays
    // Ready.
    if (index >= 0 && index < m_entries.size() && m_entries[index].state != Ready) {
      m_entries[index].state = NotDownloaded;
      m_entries[index].progress = 0;
      reset = true;
    }
  }
  if (reset) emit sampleSceneDataUpdated(index);
}

// The state is set before the message goes out, and `run()` relies on Failed to tell an error from
// an interruption.
void ToviraSampleSceneManager::reportError(int index, const QString& message) {
  setState(index, Failed);
  emit errorDuringDownload(message);
}

// Runs on the download thread. True means that both files are on disk, also when they were there
// before; false leaves the entry Failed or, after an interruption, NotDownloaded.
bool ToviraSampleSceneManager::downloadSampleScene(int index, DownloadThread* thread) {
  if (isSceneDownloaded(index)) return true;
  const SampleSceneData data = entry(index);
  const QString folders[] = {sampleScenesFolder(), sceneFolder(data)};
  for (const QString& folder : folders) {
    // Only the last level: a missing parent means the folder is not ours.
    // Another download may make the same folder at the same moment.
    if (!QDir(folder).exists() && !QDir().mkdir(folder) && !QDir(folder).exists()) {
      reportError(index,
                  tr("Could not create download directory (%1), probably due to access rights!").arg(folder));
      return false;
    }
  }
  const QUrl url = acceptedDownloadUrl(data.downloadURL);
  if (url.isEmpty()) {
    reportError(index, tr("ERROR during downloading! ") + data.downloadURL);
    return false;
  }
  const QString base = archiveBaseName(data);
  const QString archivePath = sceneFolder(data) + base + QStringLiteral(".7z");
  SampleReply reply(thread->network()->get(QNetworkRequest(url)));
  reply->setReadBufferSize(kSampleSceneReadBuffer);
  QFile archive(archivePath);
  if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    reportError(index, tr("Could not write .7z file (%1) to disk!").arg(archivePath));
    return false;
  }
  // Runs inside `processEvents()` below and ends with the reply. The total is not positive while
  // the size is unknown, so the progress then stays as it was; 50 of 200 bytes give 25.
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                   [this, index](qint64 received, qint64 total) {
                     if (total > 0) setProgress(index, int(float(received) / float(total) * 100.0f));
                   });
  auto append = [&] {
    const QByteArray bytes = reply->readAll();
    if (archive.write(bytes) == bytes.size()) return true;
    reportError(index, tr("Could not write .7z file (%1) to disk!").arg(archivePath));
    return false;
  };
  while (!reply->isFinished()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Repeated at each step on purpose: `setProgress()` emits nothing, so this signal is what
    // makes listeners read the new percentage.
    setState(index, Downloading);
    zvdx::preciseSleep(0.01);
    if (thread->isInterruptionRequested()) {
      reply.reset();
      archive.remove();
      setState(index, NotDownloaded);
      return false;
    }
    // The reply stops receiving once its read buffer is full, so an archive larger than that
    // finishes only if it is drained here.
    if (reply->bytesAvailable() > 0 && !append()) return false;
  }
  // A reply that failed leaves the archive cut off, which the unpacking
  // reports.
  if (reply->error() == QNetworkReply::NoError) {
    setState(index, WritingToDisk);
    // A reply can finish with bytes still unread; this writes the rest.
    if (!append()) return false;
  }
  reply.reset();
  // Writes are buffered, so a full disk may show only here. The archive must be complete on disk
  // before the unpacking opens it by name.
  if (!archive.flush()) {
    reportError(index, tr("Could not write .7z file (%1) to disk!").arg(archivePath));
    return false;
  }
  archive.close();
  setState(index, Unzipping);
  if (!unzip(index, archivePath, sceneFolder(data))) {
    // An interrupted unpacking reports nothing, so the archive is removed and the state reset
    // here. An error already reported keeps its Failed state.
    if (thread->isInterruptionRequested() && state(index) != Failed) {
      QFile::remove(archivePath);
      setState(index, NotDownloaded);
    }
    return false;
  }
  // An archive can unpack without error and still not contain the file name that
  // `isSceneDownloaded()` looks for.
  if (!QFile::exists(sceneFolder(data) + base + QStringLiteral(".zvscene"))) {
    reportError(index, tr("ZVScene unzipping failed!"));
    return false;
  }
  setState(index, CleaningUp);
  // A leftover archive does not stop the scene from being used, so this is only logged.
  if (!QFile::remove(archivePath)) logError("Could not delete %s!", archivePath.toUtf8().constData());
  if (thread->isInterruptionRequested()) {
    setState(index, NotDownloaded);
    return false;
  }
  return downloadProjectFile(index, thread);
}

// Last step of a full download, or the whole work of a thread with `projectOnly` set. The reply
// has no buffer limit here, so it can be read in one piece after it finishes.
bool ToviraSampleSceneManager::downloadProjectFile(int index, DownloadThread* thread) {
  setState(index, Downloading);
  const SampleSceneData data = entry(index);
  QString path = sceneFolder(data) + archiveBaseName(data) + QStringLiteral(".solvane");
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= m_entries.size()) return false;
    // A path already recorded for the entry wins over the derived one, so a repeated download
    // replaces that same file.
    if (m_entries[index].projectPath.isEmpty()) m_entries[index].projectPath = path;
    path = m_entries[index].projectPath;
  }
  const QUrl url = acceptedDownloadUrl(projectFileUrl(data));
  if (url.isEmpty()) {
    reportError(index, tr("ERROR during downloading! ") + projectFileUrl(data));
    return false;
  }
  SampleReply reply(thread->network()->get(QNetworkRequest(url)));
  while (!reply->isFinished()) {
    waitAStep();
    if (thread->isInterruptionRequested()) {
      setState(index, NotDownloaded);
      return false;
    }
  }
  if (reply->error() != QNetworkReply::NoError) {
    reportError(index, tr("ERROR during downloading! ") + reply->errorString());
    return false;
  }
  // A full disk keeps the old project.
  const QByteArray bytes = reply->readAll();
  if (const ZUtils::ErrorCode error =
          ZUtils::saveFileContents(path.toUtf8().constData(), bytes.constData(), size_t(bytes.size()))) {
    reportError(index, tr("Could not save %1 to disk!").arg(path) + QStringLiteral(" ") +
                           QString::fromUtf8(error.record()->message));
    return false;
  }
  return true;
}

bool ToviraSampleSceneManager::unzip(int index, const QString& archivePath, const QString& targetFolder) {
  if (!QDir(targetFolder).exists() && !QDir().mkdir(targetFolder) && !QDir(targetFolder).exists()) {
    reportError(
        index, tr("Could not create unzip directory (%1), probably due to access rights!").arg(targetFolder));
    return false;
  }
  // The callback asks the thread that called `unzip()`, so an interruption requested by
  // `cancelDownload()` or the destructor reaches the unpacking.
  QThread* const caller = QThread::currentThread();
  std::string detail;
  const UnpackResult result = unpackArchive(
      QFile::encodeName(archivePath).toStdString(), QFile::encodeName(targetFolder).toStdString(),
      [caller] { return caller->isInterruptionRequested(); }, detail);
  if (result == UnpackResult::Done) return true;
  // Not reported as an error: the caller tells this case by the state not being Failed.
  if (result == UnpackResult::Interrupted) return false;
  reportError(index, tr("Error during unzipping of zip file (%1)").arg(archivePath));
  logError("%s", detail.c_str());
  return false;
}
