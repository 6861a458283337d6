// The render setup dialog in the started application: a window of the main
// window, its quality box applying the main window's presets, the memory
// estimate of a requested size from the core, and the render shown paused
// while the dialog is open.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/network/render_quality_presets.h"
#include "app/shell/started_app.h"
#include "app/shell/tovira_q_main_window.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "zvdx/core/tovira_core.h"

namespace apptest {
namespace {

using RenderSetupApp = StartedAppTest;

TEST_F(RenderSetupApp, TheDialogIsTheMainWindowsAndItsQualityBoxAppliesTheWindowsPreset) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  ToviraQMainWindow& window = *app->mainWindow();
  EXPECT_EQ(dialog.parentWidget(), &window);
  EXPECT_TRUE(dialog.isWindow());
  EXPECT_EQ(dialog.controls().qualityCombo->currentIndex(), window.qualityPresets()->currentIndex());
  dialog.controls().qualityCombo->setCurrentIndex(2);
  EXPECT_EQ(window.qualityPresets()->currentIndex(), 2);
}

TEST_F(RenderSetupApp, OpeningWritesTheBaselineAndShowsThePauseUntilCancelled) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  ToviraQMainWindow& window = *app->mainWindow();
  ASSERT_TRUE(window.runAction()->isChecked());
  window.onDialogStartOffline(0, 0, 1.0, false);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(window.shownPauseFlags(), app->pauseFlags | 8u);
  EXPECT_FALSE(window.runAction()->isChecked());
  EXPECT_EQ(dialog.gpuMemoryBudget, int64_t(app->renderStats().gpuMemoryBudget));
  EXPECT_EQ(dialog.gpuMemoryUsage, int64_t(app->renderStats().gpuMemoryUsage));
  EXPECT_GT(dialog.gpuMemoryBudget, 0);
  // The interactive view's own estimate, from the core.
  zvdx::ResolutionRequest view;
  view.outputWidth = view.renderWidth = app->renderResolution.width();
  view.outputHeight = view.renderHeight = app->renderResolution.height();
  view.denoiserMode = app->effectiveDenoiser(false);
  const zvdx::MemoryEstimate base = app->core()->estimateMemoryUsage(view);
  EXPECT_EQ(dialog.baseImageBytes, int64_t(base.total + base.postProcess[0]));
  EXPECT_EQ(dialog.baseDenoiserBytes, int64_t(base.postProcess[1]));
  EXPECT_EQ(dialog.baseLightCacheBytes, int64_t(base.lightCache));

  // A 3840 x 2160 still through the window's handler.
  {
    const QSignalBlocker a(dialog.controls().widthSpin), b(dialog.controls().heightSpin);
    dialog.setResolution(3840, 2160);
  }
  dialog.requestMemoryEstimate();
  zvdx::ResolutionRequest uhd;
  uhd.outputWidth = uhd.renderWidth = 3840;
  uhd.outputHeight = uhd.renderHeight = 2160;
  uhd.offline = 1;
  uhd.noDenoiseBlend = 1;
  uhd.reducedExtras = 1;
  uhd.denoiserMode = app->effectiveDenoiser(true);
  const zvdx::MemoryEstimate need = app->core()->estimateMemoryUsage(uhd);
  const int64_t extra = int64_t(need.total + need.postProcess[0]) - dialog.baseImageBytes;
  EXPECT_GT(extra, 0);
  EXPECT_EQ(dialog.controls().imageMemoryLabel->text(), QStringLiteral("+%1 MB").arg(extra / 1000000));

  dialog.controls().cancelButton->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(window.shownPauseFlags(), app->pauseFlags & ~8u);
  EXPECT_EQ(window.runAction()->isChecked(), app->pauseFlags == 0);
}

}  // namespace
}  // namespace apptest
