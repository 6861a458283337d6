#pragma once
// What the configuration server's answer for the quality presets must be
// before it replaces the cached file: it sets renderer options, so a broken
// or foreign answer must leave the cache as it was.
#include <QByteArray>

// True when `body` parses as a JSON object whose members are all objects.
bool isQualityPresetsReply(const QByteArray& body);
