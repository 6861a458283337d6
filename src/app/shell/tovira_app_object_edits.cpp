// The application's side of the renaming action and of the visibility
// step's query: the callbacks the actions are given.
#include "app/project/object_edit_actions.h"
#include "app/project/scene_state_actions.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"

void ToviraApp::objectRenamedCallback(void* app, zvdx::MovableUID id) {
  if (MainWindowServices* window = static_cast<ToviraApp*>(app)->m_mainWindow) window->updateObjectName(id);
}

bool ToviraApp::objectVisibleBit(void* app, zvdx::MovableUID id) {
  const std::vector<ObjectEntry>& records = static_cast<ToviraApp*>(app)->m_objectEntries;
  return id < 0 || size_t(id) >= records.size() || (records[size_t(id)].flags & ObjectEntry::kVisible);
}
