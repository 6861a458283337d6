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
#include "app/shell/main_window_services.h"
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
