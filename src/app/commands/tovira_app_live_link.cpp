// Live link and shared sessions on the application's side: the servers'
// start, stop and port, the session commands, sub-state switches told to the
// host, remote component changes into the task queue, and camera thumbnails
// sent to a session.
#include <QBuffer>
#include <QByteArray>
#include <QPixmap>

#include <memory>

#include "app/commands/brena_view_point_sender.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/props/variant_conversions.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_services.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Connects the application with the live link services that belong to the current scene. Commands
// that start, stop or move the servers take the services' lock first, and session commands go to
// the controller if there is one; without a scene they leave the services alone. Outward go
// sub-state switches and camera images. Inward, a remote change reaches a static callback, is
// copied into a task and leaves as a signal.
constexpr int kMinLiveLinkPort = 1024;
constexpr int kMaxLiveLinkPort = 65535;

// The task kind of a remote component change; 0 for changes that are dropped.
int taskKindOf(zvdx::ComponentType type) {
  // The numbers have to agree with the task kinds used elsewhere; 12 also selects the task class
  // in onComponentChangedRemotely.
  switch (type) {
    case zvdx::kComponentSubState:
      return 10;
    case zvdx::kComponentPostProcessOption:
      return 13;
    case zvdx::kComponentRenderOption:
      return 12;
    case zvdx::kComponentCameraSlot:
      return 17;
    case zvdx::kComponentCameraTransform:
      return 18;
    default:
      return 0;
  }
}

}  // namespace

// The scene owns the services, so callers fetch the pointer anew for each command instead of
// keeping it across a scene change.
zvdx::LiveLinkServices* ToviraApp::liveLinkServices() const {
  return m_core && m_core->scene ? m_core->scene->liveLink.get() : nullptr;
}

void ToviraApp::onStartLiveLinkServer() {
  zvdx::LiveLinkServices* services = liveLinkServices();
  if (!services) return;
  // A named local, so the lock is held until the method returns and covers the start.
  const zvdx::LiveLinkLockHold hold(services);
  // An override above 0 wins: override 4000 with stored port 3000 starts on 4000, and override 0
  // starts on 3000.
  const int override = m_appProps->liveLinkPortOverride();
  services->startServers(override > 0 ? override : m_appProps->liveLinkPort());
}

void ToviraApp::onStopLiveLinkServer() {
  zvdx::LiveLinkServices* services = liveLinkServices();
  if (!services) return;
  const zvdx::LiveLinkLockHold hold(services);
  // A host job keeps both servers running.
  (void)services->stopServers();
}

void ToviraApp::onChangeLiveLinkPort() {
  // A cancelled dialog answers the offered port, which still clears the
  // override and so moves running servers back to liveLinkPort.
  const int port = toviraInputInt(mainWindowWidget(), QStringLiteral("Enter Live Link Port"), QStringLiteral("Port"),
                                  m_appProps->liveLinkPort(), kMinLiveLinkPort, kMaxLiveLinkPort, 1, nullptr);
  // The settings are written before the services are looked up, so a port chosen without a scene
  // is kept for the next start.
  m_appProps->setLiveLinkPort(port);
  m_appProps->setLiveLinkPortOverride(0);
  zvdx::LiveLinkServices* services = liveLinkServices();
  if (!services) return;
  const zvdx::LiveLinkLockHold hold(services);
  // Servers that are not running stay stopped and only the setting changes.
  if (services->running) services->startServers(port);
}

bool ToviraApp::brenaSessionActivated() {
  zvdx::LiveLinkServices* services = liveLinkServices();
  return services && services->brenaController && services->brenaController->sessionActive();
}

void ToviraApp::onNewBrenaSession(zvdx::BrenaSessionRequest* request, ZUtils::ProgressCallback* progCB,
                                  BrenaSessionTask task) {
  if (!request) return;
  if (task == kBrenaCreateAndShareConfig) {
    // The name before any save; it serves only when nothing is unsaved and it already names a
    // project file.
    const QString scene = m_sceneProps->filenameScene();
    if (hasUnsavedChanges()) {
      const int answer = toviraMessage(
          mainWindowWidget(), QStringLiteral("Morva Solvane"),
          QStringLiteral("The scene has been modified.\nDo you want to save your changes now and share configuration?"),
          QMessageBox::Yes | QMessageBox::No, kMessageWarning);
      // The name is read again because saving may have changed it. On No, or when the save fails,
      // the request's project file stays as it came.
      if (answer == QMessageBox::Yes && onFileSaveConfig())
        request->projectFile = ZUtils::CharString(m_sceneProps->filenameScene().toUtf8().constData());
    } else if (isProjectFile(scene)) {
      request->projectFile = ZUtils::CharString(scene.toUtf8().constData());
    }
  }
  // Whatever the tick saw before, a session this request creates is new.
  brenaCreatedSessionSeen = false;
  brenaOutcomePending = true;
  // The last argument is true for every task but joining.
  if (m_core) m_core->queueBrenaSession(*request, progCB, task != kBrenaJoinSession);
}

// False means only that the user declined. After a Yes it is true even when there was no
// controller to end a session.
bool ToviraApp::onDestroyBrenaSession() {
  const int answer = toviraMessage(mainWindowWidget(), QStringLiteral("Destroy Session"),
                                   QStringLiteral("Do you wish to terminate the current session?"),
                                   QMessageBox::Yes | QMessageBox::No, kMessageQuestion);
  if (answer != QMessageBox::Yes) return false;
  zvdx::LiveLinkServices* services = liveLinkServices();
  if (services && services->brenaController) services->brenaController->destroySession();
  return true;
}

void ToviraApp::onCancelBrenaSession() {
  zvdx::LiveLinkServices* services = liveLinkServices();
  if (services && services->brenaController) services->brenaController->cancelSession();
}

void ToviraApp::onSubStateChange(const QString& name, int kind) {
  zvdx::LiveLinkServices* services = liveLinkServices();
  if (!services || !services->liveLink2 || !services->liveLink2->hasHostSession()) return;
  // The UTF-8 bytes live only until the call returns, so a listener that keeps the name has to
  // copy it.
  if (zvdx::ILiveLinkChangeListener* listener = services->liveLink2->changeListener())
    listener->subStateChanged(name.toUtf8().constData(), kind);
}

void ToviraApp::onComponentChangedRemotely(void* self, zvdx::ComponentType type, const char* name,
                                           zvdx::Variant value) {
  auto* app = static_cast<ToviraApp*>(self);
  const int kind = taskKindOf(type);
  if (!app || kind == 0) return;
  // Name and value are copied into Qt types, so the task does not depend on the caller's memory
  // once the signal is handled later. A null name becomes an empty one.
  QByteArray taskName(name ? name : "");
  QVariant taskValue = variantToQVariant(value);
  std::shared_ptr<BaseTaskInfo> task;
  if (kind == 12)
    task = std::make_shared<SetRenderPropertyTaskInfo>(std::move(taskName), std::move(taskValue));
  else
    task = std::make_shared<NamedValueTaskInfo>(kind, std::move(taskName), std::move(taskValue));
  // The shared pointer lets each receiver hold the same task, whether connected directly or
  // through a queue.
  emit app->componentChangedRemotely(std::move(task));
}

void ToviraApp::BrenaViewPointSender::send(QPixmap image, QObject* camera) {
  // A camera already in the list is not sent again.
  for (int i = 0; i < sent.count; ++i)
    if (sent[i] == camera) return;
  // Leaves before the camera is marked as sent, so it can be offered again once a size is known.
  if (width <= 0 || height <= 0) {
    noSize = true;
    return;
  }
  // The image is fitted inside the size, not stretched to it: 400 x 300 into 200 x 200 gives 200 x
  // 150.
  if (image.size() != QSize(width, height))
    image = image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format.ptr());

  const QByteArray name = camera ? camera->objectName().toUtf8() : QByteArray();
  // The index is the camera's place among the slots; it stays -1 for one that is not there, and
  // then nothing is sent.
  int index = -1;
  const QVector<CameraConfig*>& cameras = app->cameraSlots();
  for (int i = 0; i < cameras.size(); ++i)
    if (static_cast<QObject*>(cameras[i]) == camera) index = i;
  zvdx::LiveLinkServices* services = app->liveLinkServices();
  if (index >= 0 && services && services->brenaController) {
    zvdx::BrenaViewPoint viewPoint;
    // The view point only borrows bytes and name, so both locals must outlive the send call.
    viewPoint.bytes = reinterpret_cast<const uint8_t*>(bytes.constData());
    viewPoint.byteCount = bytes.size();
    viewPoint.cameraName = name.constData();
    viewPoint.cameraIndex = index;
    services->brenaController->sendNewViewPoint(viewPoint);
  }
  // Marked even when no controller took the image, so each camera is handled once.
  sent.append(camera);
  if (!firstCamera) firstCamera = camera;
}
