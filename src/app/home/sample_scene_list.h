#pragma once
// The sample-scene list document the configuration server sends, and the
// names and addresses derived from an entry. The document is outside input:
// an entry that could reach files outside its own folder, or fetch anything
// but the configuration server's kind of address, is not taken.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVector>

#include "app/home/sample_scene_data.h"

// Parses `body`. On a JSON error returns false with the parser's English
// message in `parserError` and leaves `entries` alone. Otherwise appends one
// entry per usable element of "scenes" (state 0, progress 0, `index` its
// position among the taken ones, starting at `entries.size()`) and returns
// true. A root that is not an object, or "scenes" missing or not an array,
// takes nothing; an element that is not an object, lacks one of "name",
// "creator", "size", "thumbnail", "downloadURL", holds a non-string there,
// or is refused by `sampleSceneEntryUsable`, is skipped and uses no index.
bool parseSampleSceneList(const QByteArray& body, QVector<SampleSceneData>& entries, QString& parserError);

// A name that names exactly one file inside a folder: not empty, not "." or
// "..", and without '/', '\' or control characters.
bool isPlainFileName(const QString& name);

// The last '/'-separated part of the download URL, cut before its first '.'.
QString archiveBaseName(const SampleSceneData& entry);

// The download URL with the extension of its last part replaced by
// ".solvane" (appended when that part has none).
QString projectFileUrl(const SampleSceneData& entry);

// Whether an entry may be taken: its name and archive base name are plain
// file names, and its archive and project-file addresses pass the
// configuration server's address rule.
bool sampleSceneEntryUsable(const SampleSceneData& entry);

// `url` as a QUrl when the configuration server's address rule takes it,
// otherwise an empty one.
QUrl acceptedDownloadUrl(const QString& url);
