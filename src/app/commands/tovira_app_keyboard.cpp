// The viewport's keyboard: first-person movement keys, the fixed keys
// (Escape, Delete, F1 to F12, the digits) and the shortcut table.
#include <QAction>
#include <QComboBox>
#include <QKeyEvent>

#include <algorithm>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/mouse_navigation.h"
#include "app/dialogs/shortcut_keys.h"
#include "app/project/action.h"
#include "app/project/camera_config.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/camera_pose.h"
#include "app/project/camera_settings.h"
#include "app/project/object_edit_actions.h"
#include "app/project/sub_states_manager.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Turns each key press or release into one code, modifiers joined with the key, and compares it
// with numbered entries of the shortcut table. The stages run in a fixed order and the first to
// claim the key usually returns: the viewport's own handler, camera movement, fixed keys,
// commands, camera and selection slots, then tools and editing. Releases matter to movement, look
// keys and the gizmo's Shift state, so those stand before the point where releases are dropped.
// cloneSelection and levelCamera do the longer work behind two of the entries.
constexpr int kModifierBits = binding_bits::kShift | binding_bits::kControl | binding_bits::kAlt;
constexpr int kKeyEscape = 0x01000000;
constexpr int kKeyDelete = 0x01000007;
// The F keys have consecutive codes up to kKeyF12, which lets the slot number be found by
// subtraction.
constexpr int kKeyF1 = 0x01000030;
constexpr int kKeyF12 = 0x0100003B;
constexpr int kLevelCameraKind = 2;

// The letters and digits of a US layout by X11 keycode: what a key of a
// non-Latin layout stands for.
int usLayoutKey(quint32 scanCode) {
  static constexpr const char* kRows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static constexpr quint32 kFirst[] = {10, 24, 38, 52};
  for (int row = 0; row < 4; ++row) {
    // Unsigned, so a scan code below the row's first wraps to a huge value; the comparison with
    // kFirst rules that out. Scan code 26 is offset 2 in the second row and gives 'E'.
    const quint32 offset = scanCode - kFirst[row];
    if (scanCode >= kFirst[row] && offset < std::char_traits<char>::length(kRows[row]))
      return kRows[row][offset];
  }
  return 0;
}

// A digit key, with the shifted digit row of a US layout mapped back; -1 for other keys.
int digitOf(int key) {
  if (key >= '0' && key <= '9') return key - '0';
  // The position in the string is the digit: '%' stands at index 5, so Shift+5 still gives 5.
  static constexpr char kShifted[] = ")!@#$%^&*(";
  for (int d = 0; d < 10; ++d)
    if (key == kShifted[d]) return d;
  return -1;
}

// The key whose press holds a modifier binding; 0 for other bindings.
int modifierKey(int binding) {
  // Only a single modifier has a key here. A binding of Shift and Control together gives 0 and is
  // followed through the held modifiers alone.
  switch (binding) {
    case binding_bits::kShift:
      return Qt::Key_Shift;
    case binding_bits::kControl:
      return Qt::Key_Control;
    case binding_bits::kAlt:
      return Qt::Key_Alt;
    default:
      return 0;
  }
}

}  // namespace

void ToviraApp::keyPressEvent(QKeyEvent* event) {
  // Releases come through this method as well, so the event type has to be asked.
  const bool press = event->type() == QEvent::KeyPress;
  const ShortcutTable& bindings = currentShortcuts;
  // The search begins at entry 1, so a code found only in entry 0 counts as unbound.
  const auto bound = [&bindings](int code) {
    return std::find(bindings.begin() + 1, bindings.end(), code) != bindings.end();
  };
  // The key as the shortcut editor binds it, so that a key bound there is
  // the code compared here.
  const int qtKey = event->key();
  int key = bindingKeyOf(qtKey, event->nativeVirtualKey());
  const int modifiers = int(event->modifiers()) & kModifierBits;
  int code = modifiers | key | (int(event->modifiers()) & shortcut_bits::kKeypad);
  // A keypad key bound to nothing of its own acts as the main keys' one.
  if (!bound(code)) code = modifiers | key;
  // A key of a non-Latin layout bound to nothing of its own acts as the
  // US layout's key at its place, so that the default bindings still work.
  if (qtKey >= 0x100 && qtKey <= 0xFFFFFF && !bound(code)) {
    // The range above lies past Latin-1 and below Qt's special keys, which begin at 0x01000000. A
    // Cyrillic key 0x0426 with scan code 25 becomes 'W' here.
    if (const int latin = usLayoutKey(event->nativeScanCode())) {
      key = latin;
      code = modifiers | key;
    }
  }

  // Asked before the scene and job test, so the viewport's handler gets keys even without a scene
  // or during a render.
  if (viewportKeyEvent(event)) {
    overlayRefreshFrames = 2;
    return;
  }
  // Everything below uses m_core and its scene without asking again.
  if (!m_core || !m_core->scene || currentJob.state == kJobAwaitingUpdate || currentJob.state == kJobRendering)
    return;
  const ShortcutTable& table = currentShortcuts;
  MainWindowServices* w = m_mainWindow;

  if (firstPersonActive || fpsNavigationActive) {
    zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core);
    // Starts from the bits already set, so keys held together add up: entry 38 gives 4, entry 39
    // makes it 12, and releasing 38 leaves 8.
    uint32_t bits = camera ? camera->movementKeys : 0;
    // Run and no-clip are held modifiers: taken off the code, so W with Shift is still W.
    for (const auto& [entry, bit] : {std::pair{44, 0x40u}, std::pair{45, 0x80u}}) {
      const int binding = table[size_t(entry)];
      // True for a binding made of modifiers alone; an unbound entry of 0 or a normal key is not
      // treated as held.
      const bool isModifier = binding > 0 && (binding & ~kModifierBits) == 0;
      const bool held = isModifier && (code & binding) == binding;
      // The shortened code also serves the later stages, while modifiers keeps the full state.
      if (held) code &= ~binding;
      // The modifier's own press or release is recognized by its key, so the result does not hang
      // on whether the event's modifiers already count it.
      const bool itsKey = isModifier && key == modifierKey(binding);
      if (press && (held || itsKey)) bits |= bit;
      // The release of another key without the modifier held clears the bit too, which ends a run
      // whose own release was lost.
      if (!press && (!held || itsKey)) bits &= ~bit;
    }
    bool matched = false;
    static constexpr std::pair<int, uint32_t> kMoves[] = {{38, 4}, {39, 8}, {40, 2}, {41, 1}, {42, 16}, {43, 32}};
    // At most one entry is served per event, so if two share a code the earlier one wins. Look
    // keys are tried only when no movement key matched.
    for (const auto& [entry, bit] : kMoves) {
      if (code != table[size_t(entry)]) continue;
      bits = press ? bits | bit : bits & ~bit;
      matched = true;
      break;
    }
    static constexpr std::pair<int, uint32_t> kLooks[] = {{46, 4}, {47, 8}, {48, 2}, {49, 1}};
    if (!matched) {
      for (const auto& [entry, bit] : kLooks) {
        if (code != table[size_t(entry)]) continue;
        m_core->setLookKeys(bit, press);
        matched = true;
        break;
      }
    }
    // Stored before matched is tested, because a modifier may have changed the bits although no
    // movement key was hit; such an event then goes on to the shortcuts.
    if (camera) camera->movementKeys = bits;
    if (matched) {
      if (press) cameraKeyMoved = true;
      return;
    }
  }

  const int tool = currentTool();
  // Each press undoes one thing: first-person mode, then a hidden interface, then the selection
  // or, in tools 6 and 7, the tool. The selection is left alone while the left button is down.
  if (code == kKeyEscape) {
    if (!press) return;
    if (firstPersonActive) {
      onFirstPerson(false);
    } else if (w && !w->interfaceShown()) {
      w->setInterfaceVisible(true);
    } else if (tool != 6 && tool != 7) {
      if (!leftButtonDown) selectNone();
    } else {
      m_appProps->setCurrentTool(0);
    }
    return;
  }
  if (key == kKeyDelete) {
    // Deletion happens with other modifiers held too, but the argument is true for Shift alone:
    // Ctrl+Shift+Delete passes false.
    if (press && tool != 6 && tool != 7 && w) w->deleteSelectedObjects(modifiers == binding_bits::kShift);
    return;
  }
  // This entry and the next do not return, so the gizmo's Shift state below is still brought up to
  // date.
  if (press && code == table[7]) onFirstPerson(!firstPersonActive);
  if (press && code == table[8]) {
    if (firstPersonActive) onFirstPerson(false);
    if (w) w->setInterfaceVisible(!w->interfaceShown());
  }

  // Read from modifiers rather than code, since Shift may have been taken off the code as the run
  // key. The core is told only when the state changes.
  const bool shift = (modifiers & binding_bits::kShift) != 0;
  if (shift != gizmoShiftHeld) {
    gizmoShiftHeld = shift;
    m_core->setGizmoHover(false, !shift);
  }
  // From here on only presses count, so a command does not run a second time when its key is let
  // go.
  if (!press) return;

  auto matches = [&](int entry) { return code == table[size_t(entry)]; };
  if (w && matches(9)) {
    w->toggleFullScreen();
    return;
  }
  if (w && matches(10)) {
    // Heads for full screen without the interface from any other state: a window with its
    // interface already hidden only goes full screen. Only when both already hold are both turned
    // back.
    if (w->interfaceShown() || !w->fullscreen()) {
      if (w->interfaceShown()) w->setInterfaceVisible(false);
      if (!w->fullscreen()) w->toggleFullScreen();
    } else {
      w->setInterfaceVisible(true);
      w->toggleFullScreen();
    }
    return;
  }
  if (matches(11)) return onFlipUpAxis();
  if (matches(12)) return onToggleAnimation(!animationPlaying);
  if (matches(13)) {
    // Any flags that are set are cleared together: 2 becomes 0, and only 0 becomes 1.
    if (w) w->setPauseFlags(pauseFlags == 0 ? 1u : 0u);
    return;
  }
  if (matches(14)) return onObjectsToggleVisibility(nullptr, false);
  if (matches(15)) return onObjectsToggleVisibility(nullptr, true);
  if (matches(16)) {
    // The key is used up either way; preset 3 merely keeps it from framing the view.
    if (!m_mouseNavigation || m_mouseNavigation->activePreset != 3) onFrameView();
    return;
  }
  if (matches(17)) {
    if (w) w->setCameraCollisions(!m_sceneProps->camCollisionsUI(), false);
    return;
  }
  if (matches(18)) {
    if (tool != 7) cloneSelection();
    return;
  }
  if (matches(19)) {
    if (tool != 7)
      onObjectsNew(1, placeLightKind, placeLightDisc);
    else
      m_appProps->setCurrentTool(0);
    return;
  }
  if (matches(50)) return levelCamera();

  ToviraCameraGroupsList& cards = *m_cameraGroups;
  const int cardCount = cards.cameraCount();
  const int currentCard = cards.currentCamera() ? cards.indexOf(cards.currentCamera()) : -1;
  // Implies at least one card, so the remainders below never divide by zero.
  const bool hasCurrent = currentCard >= 0 && currentCard < cardCount;
  if (matches(53)) {
    if (cardCount > 0) onCamLoad(cards.cameraAt(0), false);
    return;
  }
  if (matches(54)) {
    if (hasCurrent) onCamLoad(cards.cameraAt((currentCard + 1) % cardCount), false);
    return;
  }
  if (matches(55)) {
    // Adding cardCount keeps the dividend from going negative: with 4 cards, card 0 gives (0 + 4 -
    // 1) % 4 = 3. A plain -1 % 4 would be -1.
    if (hasCurrent) onCamLoad(cards.cameraAt((currentCard + cardCount - 1) % cardCount), false);
    return;
  }
  if (matches(51)) {
    addCameraSlot(QString(), -1, false);
    return;
  }
  if (matches(52)) {
    // The card's index is used for m_cameraSlots as well, so both must keep the same order.
    if (hasCurrent && currentCard < m_cameraSlots.size()) onCamOverwrite(m_cameraSlots[currentCard]);
    return;
  }
  // The light-gizmo filter lets the key go on; no F key or digit is bound to it.
  if (w && matches(56)) w->toggleLightGizmos();

  // F keys and digits load cameras and recall selections, unless the code
  // is bound to a command of its own (a keypad digit, Shift+F5, Alt+7).
  const bool boundElsewhere = bound(code);
  if (key >= kKeyF1 && key <= kKeyF12 && !boundElsewhere) {
    // F1 gives slot 1, so slot 0 has no F key. A slot past the end does nothing, but the key is
    // still used up.
    const int slot = key - kKeyF1 + 1;
    if (slot < m_cameraSlots.size()) onCamLoad(m_cameraSlots[slot], false);
    return;
  }
  if (const int digit = digitOf(key); digit >= 0 && !boundElsewhere) {
    std::vector<zvdx::MovableUID>& saved = savedSelections[digit];
    // In tool 7 a digit picks a light type, digit 3 being index 2. Otherwise Ctrl with a digit
    // stores the selection and the digit without Ctrl recalls it.
    if (tool == 7) {
      QComboBox* kinds = w ? w->lightTypeBox() : nullptr;
      // 0 has no entry: it leaves the type as it is.
      if (kinds && digit >= 1 && digit - 1 < kinds->count()) kinds->setCurrentIndex(digit - 1);
    } else if (modifiers & binding_bits::kControl) {
      ZUtils::Table<zvdx::MovableUID, 100> ids;
      m_core->scene->objects.selection.getIds(ids);
      saved.assign(ids.begin(), ids.end());
    } else {
      ObjectIdTable ids;
      for (zvdx::MovableUID id : saved) ids.append(id);
      onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
    }
    return;
  }
  if (matches(20)) return onSelectParents();
  if (w && matches(21)) {
    QAction* record = w->recordAction();
    // QAction::setChecked does not emit triggered(), so the handler is called by hand with the new
    // state.
    record->setChecked(!record->isChecked());
    w->onRecord_internal(record->isChecked());
    return;
  }
  if (w && matches(22)) {
    QAction* quick = w->quickRecordAction();
    quick->setChecked(!quick->isChecked());
    w->onQuickRecordVideo(quick->isChecked());
    return;
  }
  if (w && matches(28)) {
    w->toggleSnap();
    return;
  }

  // Keeps tool changes, undo and redo from running in the middle of a mouse drag.
  if (leftButtonDown) return;
  if (!firstPersonActive && !fpsNavigationActive) {
    auto enabled = [&](int entry) {
      // Without a window or an action for the entry, the command counts as enabled.
      QAction* a = w ? w->action(entry) : nullptr;
      return !a || a->isEnabled();
    };
    auto toggleTool = [&](int toolValue) { m_appProps->setCurrentTool(tool == toolValue ? 0 : toolValue); };
    if (matches(23)) {
      if (enabled(23)) {
        // Group mode is cleared before the toggle, so from tool 1 in group mode this key leaves
        // for tool 0 instead of switching to single selection.
        m_appProps->setToolGroupSelect(false);
        toggleTool(1);
      }
      return;
    }
    if (matches(24)) {
      if (!enabled(24)) return;
      // With tool 1 active the key only flips group mode; from another tool it turns group mode on
      // and enters tool 1.
      if (tool == 1) {
        m_appProps->setToolGroupSelect(!m_appProps->toolGroupSelect());
      } else {
        m_appProps->setToolGroupSelect(true);
        m_appProps->setCurrentTool(1);
      }
      return;
    }
    static constexpr std::pair<int, int> kTools[] = {{25, 2}, {26, 3}, {27, 4}, {29, 8}};
    for (const auto& [entry, toolValue] : kTools) {
      if (!matches(entry)) continue;
      // A disabled tool still uses up its key, so the editing entries below do not see it.
      if (enabled(entry)) toggleTool(toolValue);
      return;
    }
  }
  if (matches(30)) return onEditUndo(false);
  if (matches(31)) return onEditRedo(false);
  if (matches(32)) return onEditUndo(true);
  if (matches(33)) return onEditRedo(true);
  if (matches(35)) return copyViewportToClipboard();
  if (matches(36)) {
    if (w) w->onRenderSetup();
    return;
  }
  if (matches(37)) {
    m_appProps->setAlwaysOnTop(!m_appProps->alwaysOnTop());
  } else if (matches(34)) {
    m_sceneProps->setAutoUpdateDynamicObjects(!m_sceneProps->autoUpdateDynamicObjects());
  }
}

void ToviraApp::cloneSelection() {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene || !scene->tlas) return;
  ZUtils::Table<zvdx::MovableUID, 100> selected;
  // The ids are copied out first, so the loop does not depend on the selection while objects are
  // being added.
  scene->objects.selection.getIds(selected);
  ZUtils::Table<zvdx::TransformTree::ClonePair, 100> pairs;
  ObjectIdTable clones;
  for (zvdx::MovableUID source : selected) {
    if (!scene->objects.isLiveObject(source)) continue;
    // The returned top clone is kept for showing and selecting; pairs collects source and clone
    // ids over all calls for the bookkeeping below.
    const zvdx::MovableUID top =
        scene->objects.cloneObject(source, scene->objects.getParent(source), true, *scene->tlas, pairs);
    if (top != zvdx::kInvalidMovableUID) clones.append(top);
  }
  if (pairs.count == 0) return;
  // The clones need rows before the loop indexes them by id.
  growObjectEntries();
  bool materialsAssigned = false;
  for (const zvdx::TransformTree::ClonePair& pair : pairs) {
    if (m_mainWindow) m_mainWindow->addObjectToTree(pair.clone);
    const size_t clone = size_t(pair.clone), source = size_t(pair.source);
    if (clone >= m_objectEntries.size() || source >= m_objectEntries.size()) continue;
    // The clone takes over its source's whole row, so a changed material assignment is saved for
    // the clone as well.
    m_objectEntries[clone] = m_objectEntries[source];
    materialsAssigned |= (m_objectEntries[clone].flags & ObjectEntry::kMaterialModified) != 0;
  }
  SubStatesManager* subStates = subStatesManager();
  if (materialsAssigned && subStates && !subStates->isModified(kSubStateMaterials))
    subStates->setModified(kSubStateMaterials);
  rebuildLightsUI();

  // A copy for the show step, because clones itself is moved into the select step.
  ObjectIdTable shown = clones;
  std::vector<std::unique_ptr<Action>> steps;
  steps.push_back(std::make_unique<ShowHideObjectsAction>(m_core.get(), subStates, m_sceneStates.get(),
                                                          std::move(shown), true, &ToviraApp::gui_updateVisibility,
                                                          this));
  steps.push_back(std::make_unique<SelectObjectsAction>(m_core.get(), std::move(clones), zvdx::Selection::kReplace,
                                                        &ToviraApp::selectionChangedCallback, this));
  auto step = std::make_unique<MultiAction>(std::move(steps));
  // Applied here and then recorded. The undo step shows and selects the clones; the cloning itself
  // is not part of it.
  step->redo();
  pushUndoAction(std::move(step));
  const int tool = currentTool();
  // Tools 2, 3 and 4 are kept; from any other the user lands in tool 2.
  if (tool != 2 && tool != 3 && tool != 4) m_appProps->setCurrentTool(2);
}

void ToviraApp::levelCamera() {
  if (!m_core) return;
  m_core->getCameraParams();
  m_core->setCameraParams();
  const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core);
  if (!camera) return;
  CameraPose pose;
  CameraSettings settings;
  // Begins with the whole current view, so the settings and the pose members not overwritten below
  // carry over into the levelled camera.
  currentCameraView(pose, settings);
  pose.setTransform(camera->levelTransform());
  pose.key.rollAngle = 0.0f;
  pose.cameraType = -1;
  pose.sceneRenderView = -1;
  changeCamera(pose, settings, true, true, kLevelCameraKind);
}
