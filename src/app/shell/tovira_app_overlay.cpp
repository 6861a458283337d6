// The viewport's overlay window and the input it takes first.
#include <imgui.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/shell/tovira_app.h"
#include "app/presentation/tovira_gui.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"

namespace {

constexpr int kDebugTab = 0;
constexpr int kLastDebugTexture = zvdx::kDebugTextureCount - 1;

int clampDebugTexture(float value) { return std::clamp(int(value), 0, kLastDebugTexture); }

}  // namespace

void ToviraApp::drawOverlayWindow() {
  if (!m_gui) return;
  if (overlayRefreshFrames > 0) --overlayRefreshFrames;
  m_gui->beginFrame();
  if (!ImGui::GetCurrentContext() || ImGui::GetFrameCount() == 0) return;
  ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Overlay", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    overlayTabButton("Debug", kDebugTab, true);
    ImGui::Separator();
    if (selectedOverlayTab == kDebugTab) drawDebugOverlayTab();
  }
  ImGui::End();
}

void ToviraApp::overlayTabButton(const char* label, int tabIndex, bool firstInRow) {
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
  int newA = a;
  if (ImGui::SliderFloat("Debug Texture ID", &sliderA, 0.0f, float(kLastDebugTexture), "%.0f", 0)) {
    newA = clampDebugTexture(sliderA);
    if (options.debug_texture_id) options.debug_texture_id->setValue(zvdx::Variant(int32_t(newA)));
    if (!debugCompareAB && options.debug_texture_id_b)
      options.debug_texture_id_b->setValue(zvdx::Variant(int32_t(newA)));
  }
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

  dumpDebugChannelsRequest = ImGui::Button("Dump all channels");
  m_core->setCameraParams();
}

bool ToviraApp::viewportMouseEvent(QEvent* event) {
  if (!m_gui) return false;
  ToviraGUI::MouseEvent e;
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPointF p = mouse->localPos();
      e.x = p.x();
      e.y = p.y();
      m_gui->processInputEvent(e);  // the position first, as a move
      if (event->type() == QEvent::MouseMove) return m_gui->processInputEvent(e);
      const bool press = event->type() != QEvent::MouseButtonRelease;
      switch (mouse->button()) {
        case Qt::LeftButton: e.kind = press ? 1 : 2; break;
        case Qt::MiddleButton: e.kind = press ? 3 : 4; break;
        case Qt::RightButton: e.kind = press ? 5 : 6; break;
        default: return m_gui->processInputEvent(e);
      }
      return m_gui->processInputEvent(e);
    }
    case QEvent::Wheel: {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      e.kind = 7;
      e.wheel = float(wheel->angleDelta().y()) / 120.0f;
      return m_gui->processInputEvent(e);
    }
    default:
      return false;
  }
}

bool ToviraApp::viewportKeyEvent(QKeyEvent* event) {
  if (!m_gui) return false;
  ToviraGUI::KeyEvent e;
  e.key = event->key();
  e.type = event->type() == QEvent::KeyRelease ? 7 : 6;
  e.modifiers = uint32_t(event->modifiers());
  e.character = 0;
  return m_gui->processKeyEvent(e);
}

bool ToviraApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == static_cast<QObject*>(m_viewportWidget) && m_gui && m_gui->visible) {
    switch (event->type()) {
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        if (viewportMouseEvent(event)) return true;
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}
