#pragma once
// The application-wide properties, in declaration order (also the order of
// the meta-object's properties and of the change signals):
// X(type, name, setter, default).
#define APP_PROPS_TABLE(X)                                             \
  X(float, mouseSensitivity, setMouseSensitivity, 1.0f)                \
  X(QSize, snapshotRes, setSnapshotRes, QSize(1920, 1080))             \
  X(uint, snapshotRenderElements, setSnapshotRenderElements, 0u)       \
  X(qlonglong, lastVersionCheckTime, setLastVersionCheckTime, 0)       \
  X(QString, untestedDriverWarned, setUntestedDriverWarned, QString()) \
  X(bool, telemetryEnabled, setTelemetryEnabled, false)                \
  X(bool, autoSaveIniFile, setAutoSaveIniFile, true)
