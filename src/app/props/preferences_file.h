#pragma once
// "solvane.ini": where it lives, and the preferences among the application
// properties that persist in it, each with the type its stored value is
// converted to on reading.
#include <QByteArray>
#include <QMap>
#include <QPoint>
#include <QString>
#include <QVector>

class AppProps;
class QSettings;
class QVariant;

// The per-user application data folder followed by "/solvane.ini".
QString preferencesFilePath();

// Property name to QMetaType id (bool 1, int 2, qlonglong 4, QString 10,
// QSize 21, float 38, QColor 67); 73 names.
const QMap<QByteArray, int>& preferenceTypes();

// A value of the file, or `fallback`. Qt parses a whole group on its first
// read, and a damaged binary value can end the program inside Qt's
// deserializer: before that, the lines whose binary value is of a type the
// file never holds (only colours and floats) are dropped from the file,
// each named in a warning, so that their keys read as absent. A damaged
// value that still claims a size no allocation meets counts as absent too.
QVariant readSetting(QSettings& settings, const QString& key, const QVariant& fallback);
// Whether Qt could parse the file; call first. A file it cannot parse, or
// one holding a refused value that cannot be rewritten, is neither read nor
// written (writing would re-parse it and end the program).
bool settingsReadable(QSettings& settings);

// A setting's text, trimmed; empty where it is absent. The first form leaves
// the readable check to the caller, the second opens the preferences file.
QString readPreferenceText(QSettings& settings, const QString& key);
QString readPreferenceText(const QString& key);

// A stored value converted to a preference's type; false when it does not
// convert, or gives an invalid colour, one with a component that is no
// number, or one whose colour model is none Qt knows (a damaged file can
// hold one, and copying such a colour is undefined).
bool convertPreferenceValue(QVariant& value, int type);

// The group Preferences of an open settings object: the legacy
// pngSaveAlpha, then every preference the file holds with a value that
// converts to its type, through the properties' setters.
void readPreferenceValues(QSettings& settings, AppProps& props);
// Every preference with a valid value into the group Preferences.
void writePreferenceValues(QSettings& settings, const AppProps& props);

// The entries an array opened with QSettings::beginReadArray really holds,
// as 0-based indices in stored order, among the first `size` the array
// claims: a damaged size key cannot make a reader walk millions of absent
// entries.
QVector<int> storedArrayEntries(const QSettings& settings, int size);

// Window positions are stored less this offset, as files always had them;
// restoring adds it back.
inline constexpr QPoint kStoredPositionOffset{1, 31};
