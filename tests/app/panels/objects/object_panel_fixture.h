#pragma once
// An application with its main window (undo stacks, status bar, viewport,
// the property links) beside a scene of its own without a device: a few
// named objects and one of the tests' class, whose graph node holds the
// object lists.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QListWidget>
#include <QStringList>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "app/project/undo_stack.h"
#include "app/shell/tovira_app.h"
#include "app/shell/test_main_window.h"
#include "list_test_object.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "utils/core/transform.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

// Readable failures of text comparisons.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '{';
  for (const QString& t : texts) *out << " \"" << t.toStdString() << '"';
  *out << " }";
}

namespace paneltest {

// {object, kind} of each connection into a slot.
using Members = std::set<std::pair<zvdx::MovableUID, int>>;

class ObjectPanelFixture : public ::testing::Test {
 public:
  ObjectPanelFixture() {
    testsupport::testApplication();
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    setenv("TMPDIR", folder.path().c_str(), 1);
    app = std::make_unique<ToviraApp>();
    app->setMainWindowFactory(testWindowFactory());
    EXPECT_TRUE(app->createMainWindow());
    ownerId = addObject("Scatter 1");
    owner = std::make_unique<ListTestObject>(ownerId);
    scene.objects.setMovableObject(ownerId, owner.get());
    crate = addObject("Crate");
    sphere = addObject("Sphere");
    floor = addObject("Floor");
    nameless = addObject("");
    host = std::make_unique<QWidget>();
  }
  ~ObjectPanelFixture() override {
    host.reset();
    scene.objects.setMovableObject(ownerId, nullptr);
  }

  zvdx::MovableUID addObject(const char* name) {
    return scene.objects.addObject(ZUtils::Transform(), ZUtils::Vector(), name, name,
                                   zvdx::kInvalidMovableUID, false, -1, 1);
  }
  zvdx::GraphSlot slot(const char* name) const { return {zvdx::Graph::kObjectNode, ownerId, name}; }
  zvdx::GraphSlot source(zvdx::MovableUID id) const { return {zvdx::Graph::kObjectNode, id, nullptr}; }
  Members members(const char* slotName) {
    Members out;
    const zvdx::Graph::ConnectionList* list = scene.graph.connectionsTo(slot(slotName));
    for (const zvdx::Graph::Connection* c = list ? list->head() : nullptr; c;
         c = c->next(zvdx::Graph::kByTargetSlot))
      out.insert({c->sourceId(), c->kind()});
    return out;
  }
  ToviraObjectListWidget* makeList(const char* slotName, bool singleItem) {
    return new ToviraObjectListWidget(QStringLiteral("List"), app.get(), &scene, slot(slotName), singleItem,
                                      host.get());
  }
  static QStringList rows(const ToviraObjectListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.listWidget()->count(); ++i) out << list.listWidget()->item(i)->text();
    return out;
  }
  // The posted refreshes arrive.
  static void settle() { QCoreApplication::processEvents(); }
  UndoStack& history() const { return *app->undoStack(); }
  int steps() const { return app->undoStack()->doneCount(); }
  QString status() const { return testWindow(app->mainWindow())->statusMessage(); }

  testsupport::TempFolder folder;
  // Outlives the application, whose history holds graph slots of it.
  zvdx::Scene scene{nullptr};
  std::unique_ptr<ToviraApp> app;
  zvdx::MovableUID ownerId = -1, crate = -1, sphere = -1, floor = -1, nameless = -1;
  std::unique_ptr<ListTestObject> owner;
  std::unique_ptr<QWidget> host;  // first to go: the editors and panels inside it
};

}  // namespace paneltest
