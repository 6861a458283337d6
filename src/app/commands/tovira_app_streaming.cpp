// The optional remote-streaming server: loaded from the application's own
// folder when the environment asks for it, made with the application's
// settings and started once during start-up.
#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include "app/shell/stream_lib.h"
#include "app/shell/streaming_user_input_event.h"
#include "app/shell/tovira_app.h"
#include "app/shell/version_info.h"
#include "platform/win32/win32_dll.h"
#include "utils/core/env_var_int.h"
#include "zvdx/device/log_handler.h"

namespace {

constexpr int kStreamingFirstValue = 10000;
constexpr int kDefaultConnectionTimeoutMs = 120000;

// The settings' texts must outlive the server.
const char* streamingVersionText() {
  static const QByteArray text = versionNumberText().toLatin1();
  return text.constData();
}

}  // namespace

void ToviraApp::startStreamingServer() {
  static EnvVarInt streamingOn("ZVDX_STREAMING_ON", 0);
  const int mode = streamingOn.get();
  if (mode == 0) return;

  // Only the file beside the program: a bare name would go through the
  // loader's search path, and any library of that name there would run
  // inside the application.
  const QString folder = applicationFolder();
  const QString path = QDir(folder).absoluteFilePath(QLatin1String(StreamLib::kStreamLibraryFileName));
  win32::HMODULE library =
      folder.isEmpty() ? nullptr : win32::LoadLibraryEx(QDir::cleanPath(path).toUtf8().constData(), nullptr, 0);
  if (!library) {
    logError("Cannot load streaming library %s", StreamLib::kStreamLibraryFileName);
    return;
  }
  auto factory = reinterpret_cast<StreamLib::NewStreamServerFunction>(
      win32::GetProcAddress(library, StreamLib::kNewStreamServerSymbol));
  if (!factory) {
    logError("Entry symbol %s not found in the %s dynamic library", StreamLib::kNewStreamServerSymbol,
             StreamLib::kStreamLibraryFileName);
    win32::FreeLibrary(library);
    return;
  }

  static EnvVarInt port("ZVDX_STREAMING_PORT", 11111);
  static EnvVarInt width("ZVDX_STREAMING_WIDTH", 1280);
  static EnvVarInt height("ZVDX_STREAMING_HEIGHT", 720);
  static EnvVarInt hardwareEncoder("ZVDX_STREAMING_USE_NVENC", 0);
  static EnvVarInt timeout("ZVDX_STREAMING_CONNECTION_TIMEOUT", kDefaultConnectionTimeoutMs);
  StreamLib::ServerSettings settings{};
  settings.firstValue = kStreamingFirstValue;
  settings.port = port.get();
  settings.width = width.get();
  settings.height = height.get();
  settings.inputCallback = this;
  settings.useHardwareEncoder = hardwareEncoder.get();
  const int timeoutMs = timeout.get();
  settings.connectionTimeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultConnectionTimeoutMs;
  settings.applicationName = "Solvane";
  settings.applicationVersion = streamingVersionText();
  streamingSize = QSize(settings.width, settings.height);

  // The library stays loaded for the rest of the run: the server's threads
  // run its code until the destructor has released it.
  m_streamingServer = factory(&settings);
  if (m_streamingServer) {
    m_streamingServer->start(mode);
    remoteStreamingActive = true;
  }
}

void ToviraApp::onStreamingClientInput(const StreamingUserInput& input) {
  if (QWidget* viewport = m_viewportWidget) QCoreApplication::postEvent(viewport, new StreamingUserInputEvent(input));
}
