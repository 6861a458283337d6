// Feature tests in the application: opening a folder or a suite file starts
// a run, and every render step measures the frame and lets the runner load
// the next test scene.
#include <QFileInfo>

#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/jobs/feature_test_runner.h"
#include "app/presentation/gpu_discovery.h"
#include "app/project/test_suite_file.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_main_window.h"
#include "app/jobs/tovira_tasks.h"
#include "utils/core/file_system.h"

void ToviraApp::featureTestStep() {
  FeatureTestRunner& runner = *m_featureTests;
  if (!runner.active) return;
  if (!runner.saveImage)
    runner.saveImage = [this](const char* path) {
      return saveOutputImage(QString::fromUtf8(path), false, false);
    };
  runner.recordFrame(m_renderStats.samples, m_renderStats.gpuMemoryUsage,
                     m_core ? m_core->lastLoadSeconds : 0.0f);
  QString config;
  ZUtils::CharString scene;
  runner.step(config, scene);
  // A test scene opens without the defaults file and the project beside
  // it; a test's own project gives only its camera and options.
  if (!config.isEmpty()) {
    openScene(QString::fromUtf8(scene.ptr()), QString(), true, 0, 0);
    loadConfig(config, false, false);
  } else if (!scene.isEmpty() && ZUtils::fileExists(scene.ptr())) {
    openScene(QString::fromUtf8(scene.ptr()), QString(), true, 0, 0);
  }
  if (!scene.isEmpty()) m_renderStats.samples = 0;  // the new scene starts from nothing
  runner.samplesToRender = m_appProps->numTestAASamples();
  const QString status = runner.statusText();
  if (m_mainWindow && !status.isEmpty() && status != m_mainWindow->statusMessage())
    m_mainWindow->showStatusMessage(status, 0);
}

void ToviraApp::onFileImport(const QString& path, Qt::KeyboardModifiers modifiers, bool dragAndDrop) {
  if (offlineJobActive()) return;
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix.isEmpty()) {
    bool deviceFlag = false;
    if (m_appRenderer)
      for (int i = 0; i < m_appRenderer->deviceInfos.count; ++i) {
        const DeviceInfo& info = m_appRenderer->deviceInfos[i];
        if (info.used && (info.vendor == 1 || info.vendor == 2)) deviceFlag = true;
      }
    m_featureTests->start(m_core.get(), path.toUtf8().constData(), deviceFlag);
    return;
  }
  if (suffix == QLatin1String("solvane") || suffix == QLatin1String("zvdx")) {
    TestSuite suite;
    loadTestSuite(suite, path.toUtf8().constData());
    if (suite.valid) {
      m_featureTests->startBenchmark(m_core.get(), suite);
      return;
    }
    std::shared_ptr<PathTaskInfo> task;
    if (modifiers & Qt::ControlModifier)
      task = std::make_shared<LoadConfigTaskInfo>();
    else
      task = std::make_shared<LoadSceneTaskInfo>();
    task->path = path;
    queueTask(task);
    return;
  }
  auto task = std::make_shared<LoadSceneTaskInfo>();
  task->path = path;
  queueTask(task);
}
