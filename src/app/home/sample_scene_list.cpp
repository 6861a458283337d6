/*
 * Turns the server's list document into entries and derives the names and addresses an entry leads
 * to. Parsing checks the JSON first, then reads each element's five texts, and lets an entry into
 * the list when its folder name, archive name and both download addresses pass the checks here.
 * Bad elements are dropped one by one, while a syntax error rejects the whole document.
 */
#include "app/home/sample_scene_list.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "app/network/configuration_server.h"

namespace {

// The order is the index order of the texts that parseSampleSceneList copies into the entry: 0 is
// the name, 4 the download address.
const char* const kSampleSceneMembers[] = {"name", "creator", "size", "thumbnail", "downloadURL"};

QString lastUrlPart(const QString& url) { return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1); }

// The five members as strings, or false when one is missing or not a string.
bool readSampleSceneMembers(const rapidjson::Value& element, QString (&out)[5]) {
  if (!element.IsObject()) return false;
  for (int i = 0; i < 5; ++i) {
    const auto member = element.FindMember(kSampleSceneMembers[i]);
    if (member == element.MemberEnd() || !member->value.IsString()) return false;
    out[i] = QString::fromUtf8(member->value.GetString(), int(member->value.GetStringLength()));
  }
  return true;
}

}  // namespace

bool isPlainFileName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

QString archiveBaseName(const SampleSceneData& entry) {
  // For a last part "Room.v2.7z" this gives "Room"; an address ending in '/' gives an empty name,
  // which isPlainFileName refuses.
  const QString last = lastUrlPart(entry.downloadURL);
  const int dot = last.indexOf(QLatin1Char('.'));
  return dot < 0 ? last : last.left(dot);
}

QString projectFileUrl(const SampleSceneData& entry) {
  // Only a dot of the last part starts the extension, never one of the host.
  const int partStart = entry.downloadURL.lastIndexOf(QLatin1Char('/')) + 1;
  const int dot = entry.downloadURL.lastIndexOf(QLatin1Char('.'));
  // With "Room.v2.7z" the last dot counts, so the result ends in "Room.v2.solvane", while a last
  // part "Room" just gets the extension appended.
  const QString stem = dot >= partStart ? entry.downloadURL.left(dot) : entry.downloadURL;
  return stem + QStringLiteral(".solvane");
}

QUrl acceptedDownloadUrl(const QString& url) {
  // Strict mode makes a malformed address invalid instead of repairing it.
  const QUrl parsed(url, QUrl::StrictMode);
  if (configurationServerRefusal(parsed)) return {};
  return parsed;
}

bool sampleSceneEntryUsable(const SampleSceneData& entry) {
  return isPlainFileName(entry.name) && isPlainFileName(archiveBaseName(entry)) &&
         !acceptedDownloadUrl(entry.downloadURL).isEmpty() &&
         !acceptedDownloadUrl(projectFileUrl(entry)).isEmpty();
}

bool parseSampleSceneList(const QByteArray& body, QVector<SampleSceneData>& entries, QString& parserError) {
  // The reader would end the text at a NUL byte and leave the rest unread.
  if (const int nul = body.indexOf('\0'); nul >= 0) {
    parserError = QStringLiteral("a NUL byte at offset %1").arg(nul);
    return false;
  }
  rapidjson::Document document;
  // Iterative, so that deep nesting cannot exhaust the stack; the document's
  // pool allocator frees it without walking it.
  document.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(body.constData(),
                                                                                 size_t(body.size()));
  if (document.HasParseError()) {
    parserError = QString::fromLatin1(rapidjson::GetParseError_En(document.GetParseError()));
    return false;
  }
  if (!document.IsObject()) return true;
  const auto scenes = document.FindMember("scenes");
  if (scenes == document.MemberEnd() || !scenes->value.IsArray()) return true;
  for (const rapidjson::Value& element : scenes->value.GetArray()) {
    QString members[5];
    if (!readSampleSceneMembers(element, members)) continue;
    SampleSceneData entry;
    entry.name = members[0];
    entry.creator = members[1];
    entry.size = members[2];
    entry.thumbnail = members[3].toUtf8();
    entry.downloadURL = members[4];
    if (!sampleSceneEntryUsable(entry)) continue;
    // Taken before the push, so the index equals the entry's position: from an empty list, with
    // one element taken and one skipped, the next gets 1.
    entry.index = entries.size();
    entries.push_back(entry);
  }
  return true;
}
