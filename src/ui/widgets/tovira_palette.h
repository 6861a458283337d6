#pragma once
// The application's dark palette. The widgets read their colours from it by
// role; the application installs it as the default palette at start.
class QPalette;

// Built once, on first use (a QGuiApplication must exist by then).
const QPalette& toviraPalette();
