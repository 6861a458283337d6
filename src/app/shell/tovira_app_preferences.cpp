// The application's groups of "solvane.ini": the devices chosen for
// rendering and the preferences among the application properties. The main
// window keeps its own groups.
#include <QGuiApplication>
#include <QSettings>

#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/presentation/gpu_discovery.h"
#include "app/props/preferences_file.h"
#include "app/shell/tovira_app.h"

// Keeps the application's share of the settings file: the start screen, the chosen devices and the
// preference values. Loading turns each stored device description into the index of a device
// present now and appends it to requestedDevices, unless that list is already filled; saving turns
// the indices back into descriptions through the renderer's deviceInfos. Both return early when
// settingsReadable refuses the file, saving before it has changed anything in it.
void ToviraApp::loadPreferences() {
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  const QVariant none;

  // Set ahead of the early return, so that a refused file still leaves a screen to start on.
  m_startScreen = QGuiApplication::primaryScreen();
  if (!settingsReadable(settings)) return;
  const QVariant pos = readSetting(settings, QStringLiteral("WindowState/Pos"), none);
  // screenAt gives null for a position outside all screens, for example on a monitor since
  // unplugged; showHomeWindow then falls back to the primary screen.
  if (pos.isValid()) m_startScreen = QGuiApplication::screenAt(pos.toPoint() + kStoredPositionOffset);

  // A -device on the command line has chosen already.
  if (requestedDevices.count == 0) {
    const int n = settings.beginReadArray(QStringLiteral("Devices"));
    for (int i : storedArrayEntries(settings, n)) {
      settings.setArrayIndex(i);
      SavedDevice saved;
      const QByteArray name = readSetting(settings, QStringLiteral("Name"), none).toString().toUtf8();
      saved.name = ZUtils::CharString(name.constData(), int(name.size()));
      saved.deviceId = readSetting(settings, QStringLiteral("DeviceID"), none).toUInt();
      saved.subsysId = readSetting(settings, QStringLiteral("SubsysID"), none).toUInt();
      saved.nodeCount = readSetting(settings, QStringLiteral("NodeCount"), none).toUInt();
      for (int w = 0; w < 4; ++w)
        saved.uuid[w] = readSetting(settings, QStringLiteral("Uuid%1").arg(w), none).toUInt();
      // Devices no longer present are forgotten.
      const int index = getDXDeviceIndex(saved);
      if (index >= 0) requestedDevices.append(index);
    }
    settings.endArray();
  }

  readPreferenceValues(settings, *m_appProps);
}

void ToviraApp::savePreferences() {
  // Without the property object, or with automatic saving off, the file keeps what it has.
  if (!m_appProps || !m_appProps->autoSaveIniFile()) return;
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  if (!settingsReadable(settings)) return;

  // The array is replaced whole, so no entry of an older selection stays.
  settings.remove(QStringLiteral("Devices"));
  settings.beginWriteArray(QStringLiteral("Devices"), requestedDevices.count);
  for (int i = 0; i < requestedDevices.count; ++i) {
    settings.setArrayIndex(i);
    const int index = requestedDevices[i];
    DeviceInfo info;
    // An index outside deviceInfos, or a missing renderer, leaves info at its defaults; the entry
    // is still written, so the array keeps the length announced to beginWriteArray.
    if (m_appRenderer && index >= 0 && index < m_appRenderer->deviceInfos.count)
      info = m_appRenderer->deviceInfos[index];
    settings.setValue(QStringLiteral("Name"), QString::fromUtf8(info.name.ptr() ? info.name.ptr() : ""));
    settings.setValue(QStringLiteral("DeviceID"), info.deviceId);
    settings.setValue(QStringLiteral("SubsysID"), info.subsystemId);
    settings.setValue(QStringLiteral("NodeCount"), info.nodeCount);
    for (int w = 0; w < 4; ++w) settings.setValue(QStringLiteral("Uuid%1").arg(w), info.cudaUuid[w]);
  }
  settings.endArray();

  writePreferenceValues(settings, *m_appProps);
}
