#pragma once
// The application's dark palette and the accent colours of the scene-state
// and light panels. The widgets read their colours from them; the
// application installs the palette as the default palette at start.
class QColor;
class QPalette;
template <class Key, class T>
class QMap;

// Built once, on first use (a QGuiApplication must exist by then).
const QPalette& toviraPalette();

// The accent colour table (keys 0 to 5), filled on the first call; later
// calls change nothing.
const QMap<int, QColor>& registerSceneStateColors();
// The table's colour for the key; magenta for a key the table lacks, which
// makes a missing registration plain to see.
QColor sceneStateColor(int key);
