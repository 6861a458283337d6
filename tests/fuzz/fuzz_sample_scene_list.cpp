// libFuzzer target: the reader of the sample-scene list the configuration
// server sends. A refused body leaves the entries held before; a read one
// appends only entries that name one plain file name each, fetch only from
// the server's kind of address, start undownloaded with indices that follow
// the held ones, and, written out as a list again, read back equal.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstddef>
#include <cstdint>

#include "app/home/sample_scene_list.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

// Progress, state and index count too, so a held entry that was merely renumbered or reset no
// longer compares equal.
bool sameEntry(const SampleSceneData& a, const SampleSceneData& b) {
  return a.name == b.name && a.creator == b.creator && a.size == b.size && a.thumbnail == b.thumbnail &&
         a.downloadURL == b.downloadURL && a.state == b.state && a.progress == b.progress &&
         a.index == b.index && a.projectPath == b.projectPath;
}

// Writes the entries from position `first` on. Only the five fields below go into the text; index,
// state, progress and project path are left for the reader to set again, which the comparison
// after the second read relies on.
QByteArray listDocument(const QVector<SampleSceneData>& entries, int first) {
  QJsonArray scenes;
  for (int i = first; i < entries.size(); ++i) {
    const SampleSceneData& e = entries[i];
    // The thumbnail is held as bytes and JSON needs text; passing its length keeps whatever
    // follows a zero byte.
    scenes.append(QJsonObject{
        {QStringLiteral("name"), e.name},
        {QStringLiteral("creator"), e.creator},
        {QStringLiteral("size"), e.size},
        {QStringLiteral("thumbnail"), QString::fromUtf8(e.thumbnail.constData(), e.thumbnail.size())},
        {QStringLiteral("downloadURL"), e.downloadURL}});
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("scenes"), scenes}}).toJson(QJsonDocument::Compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), int(size));
  SampleSceneData held;
  held.name = QStringLiteral("held");
  held.index = 0;
  // Differs from the NotDownloaded state of new entries, so a reader that reset the held entry
  // would be noticed.
  held.state = Ready;
  QVector<SampleSceneData> entries{held};
  QString error;
  if (!parseSampleSceneList(body, entries, error)) {
    expect(entries.size() == 1 && sameEntry(entries[0], held), "a refused body leaves the held entries");
    expect(!error.isEmpty(), "a refused body says why");
    return 0;
  }
  expect(sameEntry(entries[0], held), "the held entry stays");
  // Position 0 is the held entry with index 0, so two appended entries must carry 1 and 2.
  for (int i = 1; i < entries.size(); ++i) {
    const SampleSceneData& e = entries[i];
    expect(e.index == i, "indices follow the entries held");
    expect(e.state == NotDownloaded && e.progress == 0 && e.projectPath.isEmpty(),
           "a new entry starts empty");
    expect(isPlainFileName(e.name) && isPlainFileName(archiveBaseName(e)), "an entry names one plain file");
    expect(!e.name.contains(QLatin1Char('/')) && e.name != QLatin1String(".."), "no entry climbs out");
    // Both the address as listed and the one projectFileUrl derives from the entry must pass the
    // same check.
    for (const QString& address : {e.downloadURL, projectFileUrl(e)}) {
      const QUrl url = acceptedDownloadUrl(address);
      expect(!url.isEmpty(), "an entry's addresses are accepted");
      const QString scheme = url.scheme().toLower();
      expect(scheme == QLatin1String("https") || scheme == QLatin1String("http"),
             "only the server's schemes");
    }
  }
  // Starts from the same held entry, so that appended entries get the same indices as in the first
  // read.
  QVector<SampleSceneData> again{held};
  QString againError;
  // Begins at 1 because `again` already has the held entry; writing it too would add it twice and
  // shift the later indices.
  expect(parseSampleSceneList(listDocument(entries, 1), again, againError),
         "a read list writes out readable");
  expect(again.size() == entries.size(), "a read list reads back as many entries");
  for (int i = 0; i < entries.size() && i < again.size(); ++i)
    expect(sameEntry(again[i], entries[i]), "a read list reads back equal");
  return 0;
}
