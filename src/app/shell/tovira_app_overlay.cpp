// The viewport's overlay window and the input it takes first.
#include <imgui.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/commands/mouse_navigation.h"
#include "app/presentation/tovira_gui.h"
#include "app/shell/streaming_user_input_event.h"
#include "app/shell/tovira_app.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/options/post_process_options_impl.h"

namespace {

constexpr int kDebugTab = 0;
// Highest valid texture ID, since IDs count from 0. Both sliders and the clamp share it, so their
// ranges cannot drift apart.
constexpr int kLastDebugTexture = zvdx::kDebugTextureCount - 1;

// ImGui lets a user type a slider value outside its range with Ctrl+Click, hence the clamp. The
// fraction is cut first: 2.9 counts as 2, and -3 ends up as 0.
int clampDebugTexture(float value) { return std::clamp(int(value), 0, kLastDebugTexture); }

}  // namespace

void ToviraApp::drawOverlayWindow() {
  if (!m_gui) return;
  m_gui->beginFrame();
  // ImGui's window calls need a context and a started frame; the frame count stays 0 until the
  // first one begins.
  if (!ImGui::GetCurrentContext() || ImGui::GetFrameCount() == 0) return;
  ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_FirstUseEver);
  // An auto-sized window fits its contents only; the title needs its own room.
  const char* title = "Overlay";
  const ImGuiStyle& style = ImGui::GetStyle();
  // Sums the title text, one font size for the collapse arrow, and the paddings around them. With
  // text 50, font 13, frame padding 4, inner spacing 4 and window padding 8 this gives 50 + 13 +
  // 16 + 4 + 16 = 99.
  const float titleWidth = ImGui::CalcTextSize(title).x + ImGui::GetFontSize() + style.FramePadding.x * 4.0f +
                           style.ItemInnerSpacing.x + style.WindowPadding.x * 2.0f;
  ImGui::SetNextWindowSizeConstraints(ImVec2(titleWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
  if (ImGui::Begin(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    overlayTabButton("Debug", kDebugTab, true);
    ImGui::Separator();
    if (selectedOverlayTab == kDebugTab) drawDebugOverlayTab();
  }
  // ImGui requires End even when Begin returns false for a collapsed window.
  ImGui::End();
}

void ToviraApp::setOverlayShown(bool shown) {
  m_overlayShown = shown;
  if (m_gui) m_gui->visible = shown;
  overlayRefreshFrames = 2;
}

void ToviraApp::overlayTabButton(const char* label, int tabIndex, bool firstInRow) {
  // Read once before the button, because a click changes selectedOverlayTab and the push and pop
  // of the style colour must still match. Closing stores -1, which matches no tab, so the caller
  // draws no tab content in that same frame.
  const bool selected = selectedOverlayTab == tabIndex;
  if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.1f, 0.4f, 0.3f, 1.0f));
  if (!firstInRow) ImGui::SameLine(0.0f, -1.0f);
  // The open tab's button closes it again.
  if (ImGui::Button(label)) selectedOverlayTab = selected ? -1 : tabIndex;
  if (selected) ImGui::PopStyleColor(1);
}

void ToviraApp::drawDebugOverlayTab() {
  if (!m_core || !m_core->postProcessOptions) return;
  zvdx::PostProcessOptionsImpl& options = *m_core->postProcessOptions;
  m_core->getCameraParams();

  const int a = options.debug_texture_id ? options.debug_texture_id->value.intValue() : 0;
  // The names hold no format characters.
  ImGui::TextUnformatted(zvdx::ToviraCore::debugTextureName(a).ptr());
  float sliderA = float(a);
  // Holds the ID as of this frame, so the checkbox code below sees a slider change made just above
  // it.
  int newA = a;
  if (ImGui::SliderFloat("Debug Texture ID", &sliderA, 0.0f, float(kLastDebugTexture), "%.0f", 0)) {
    newA = clampDebugTexture(sliderA);
    if (options.debug_texture_id) options.debug_texture_id->setValue(zvdx::Variant(int32_t(newA)));
    // While comparison is off, B follows A.
    if (!debugCompareAB && options.debug_texture_id_b)
      options.debug_texture_id_b->setValue(zvdx::Variant(int32_t(newA)));
  }
  // Checkbox flips the flag before the second test, so this runs only on switching comparison off.
  // With A at 3 and B at 5, B goes back to 3.
  if (ImGui::Checkbox("A / B", &debugCompareAB) && !debugCompareAB && options.debug_texture_id_b)
    options.debug_texture_id_b->setValue(zvdx::Variant(int32_t(newA)));

  if (debugCompareAB) {
    const int b = options.debug_texture_id_b ? options.debug_texture_id_b->value.intValue() : 0;
    ImGui::TextUnformatted(zvdx::ToviraCore::debugTextureName(b).ptr());
    float sliderB = float(b);
    if (ImGui::SliderFloat("Debug Texture ID B", &sliderB, 0.0f, float(kLastDebugTexture), "%.0f", 0) &&
        options.debug_texture_id_b)
      options.debug_texture_id_b->setValue(zvdx::Variant(int32_t(clampDebugTexture(sliderB))));
    float ratio = options.debug_texture_cmp_line ? options.debug_texture_cmp_line->value.floatValue() : 0.5f;
    if (ImGui::SliderFloat("A/B ratio", &ratio, 0.0f, 1.0f, "%.3f", 0) && options.debug_texture_cmp_line)
      options.debug_texture_cmp_line->setValue(zvdx::Variant(std::clamp(ratio, 0.0f, 1.0f)));
  }

  // True only in the frame of the click, so the next draw of this tab clears the request.
  dumpDebugChannelsRequest = ImGui::Button("Dump all channels");
  m_core->setCameraParams();
}

void ToviraApp::onStreamingUserInput(const StreamingUserInput& input) {
  constexpr uint32_t kMovementBits = 1 | 2 | 4 | 8 | 16 | 32;
  constexpr uint32_t kWalkBits = 1 | 2 | 4 | 8;
  // The per-tick camera-move recorder turns streamed walking into undo steps.
  if (input.movementKeys & kWalkBits) cameraKeyMoved = true;
  zvdx::CameraParams* camera = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr;
  // Replaces the six movement bits and keeps the rest, so a released key clears its bit. For
  // example, 0x45 with input 0x02 becomes 0x42.
  if (camera) camera->movementKeys = (camera->movementKeys & ~kMovementBits) | (input.movementKeys & kMovementBits);
}

bool ToviraApp::viewportKeyEvent(QKeyEvent* event) {
  if (!m_gui) return false;
  ToviraGUI::KeyEvent e;
  e.key = event->key();
  // Any event type other than a release is passed on as 6.
  e.type = event->type() == QEvent::KeyRelease ? 7 : 6;
  e.modifiers = uint32_t(event->modifiers());
  e.character = 0;
  return m_gui->processKeyEvent(e);
}


