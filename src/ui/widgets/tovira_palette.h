#pragma once
// The application's dark palette and the shared colour table of the scene
// states. The widgets read their colours from them; the application installs
// the palette as the default palette at start.
class QColor;
class QPalette;

// Built once, on first use (a QGuiApplication must exist by then).
const QPalette& toviraPalette();

// Fills the scene-state colour table with its six entries (keys 0 to 5);
// later calls change nothing.
void registerSceneStateColors();
// The table's colour for the key; magenta for a key the table lacks, which
// makes a missing registration plain to see.
QColor sceneStateColor(int key);
