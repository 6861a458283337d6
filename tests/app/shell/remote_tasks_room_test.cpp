// Tasks a live-link host or a shared session queues, run on the loaded room:
// a sub-state switch as one undo step, a camera transform, a float option
// and the continuation of a sequence that waits for the host's next frame.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>

#include <memory>
#include <vector>

#include "app/project/sub_state_actions.h"
#include "app/project/undo_stack.h"
#include "app/props/variant_conversions.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/test_main_window.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"

namespace apptest {
namespace {

// The tests put tasks into the application's queue, as a connected host would, run the queue at
// once and check what became of the sub-states, undo stack, camera, options or current job. The
// fixture loads a room and empties the queue first, so that a test sees just its own task. A task
// normally leaves the queue when run; one that waits for the host stays in it, which is why
// several tests check the queue as well as the effect. Tear-down resets the message answerer and
// live-link state that a test may have changed.
class RemoteTasksRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    app->taskQueue.clear();
  }
  void TearDown() override {
    // An answerer may refer to locals of the finished test body, so it goes before anything in the
    // tear-down could raise a message.
    setMessageAnswerer(nullptr);
    app->liveLinkState().state = 0;
    StartedAppTest::TearDown();
  }
  // Queues and runs in the same call, so the effects can be checked right afterwards.
  void run(std::shared_ptr<BaseTaskInfo> task) {
    app->queueTask(std::move(task));
    app->runTaskQueue();
  }
};

// The round of changes the host is still sending.
class PendingRound : public zvdx::ToviraZorvDistributedRenderer {
 public:
  bool hasPendingChanges() const override { return pending; }
  // Cleared by the test through a plain pointer to let the waiting sequence go on.
  bool pending = true;
};

TEST_F(RemoteTasksRoom, ASubStateSwitchIsOneUndoStepAndDroppedWhileUndoIsSuspended) {
  SceneStatesManager* model = app->sceneStates();
  ASSERT_NE(model, nullptr);
  // A second lights sub-state, current; the host switches back to the first.
  const QString other = *model->currentOfKind(kSubStateLights);
  // The action is carried out by redo() before it is pushed, so the new sub-state is already
  // current when the undo stack receives it.
  auto create = std::make_unique<LigthSubStateCreateAction>(model, QStringLiteral("Remote"));
  create->redo();
  app->pushUndoAction(std::move(create));
  // Both names are copied out of the model, so they keep their values while the current sub-state
  // changes.
  const QString before = *model->currentOfKind(kSubStateLights);
  ASSERT_EQ(before, QStringLiteral("Remote"));

  const int steps = app->undoStack()->doneCount();
  run(std::make_shared<NamedValueTaskInfo>(10, other.toUtf8(), QVariant(4)));
  EXPECT_TRUE(app->taskQueue.empty());
  EXPECT_EQ(*model->currentOfKind(kSubStateLights), other);
  EXPECT_EQ(app->undoStack()->doneCount(), steps + 1);
  EXPECT_EQ(testWindow(app->mainWindow())->action(30)->text(), QStringLiteral("&Undo Change Sub State"));
  // Besides restoring the sub-state, this brings the step count back to its starting value, which
  // the loop below uses as its baseline.
  app->onEditUndo();
  EXPECT_EQ(*model->currentOfKind(kSubStateLights), before);

  // The host counts lights as 4 (above); kinds this side lacks switch nothing.
  for (const QVariant& kind : {QVariant(5), QVariant(9), QVariant(-1), QVariant()}) {
    run(std::make_shared<NamedValueTaskInfo>(10, other.toUtf8(), kind));
    EXPECT_EQ(app->undoStack()->doneCount(), steps) << kind.toInt();
    EXPECT_EQ(*model->currentOfKind(kSubStateLights), before);
  }

  {
    // The suspension lasts for this block. The switch must still take effect, as the host has
    // already made it, but the number of undo steps stays as counted here.
    ToviraApp::UndoSuspension suspended(*app);
    const int held = app->undoStack()->doneCount();
    run(std::make_shared<NamedValueTaskInfo>(10, other.toUtf8(), QVariant(4)));
    EXPECT_EQ(*model->currentOfKind(kSubStateLights), other) << "applied all the same";
    EXPECT_EQ(app->undoStack()->doneCount(), held);
  }
}

TEST_F(RemoteTasksRoom, ACameraTransformMovesTheViewAndAnythingElseLeavesIt) {
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*app->core());
  ASSERT_NE(camera, nullptr);
  // Works on a copy. The task carries the complete new transform, not the difference, so the
  // camera should end up with exactly these offsets.
  ZUtils::Transform moved = camera->transform;
  moved.offset.x += 2.5f;
  moved.offset.z -= 1.0f;
  run(std::make_shared<NamedValueTaskInfo>(18, QByteArray(), QVariant::fromValue(ZV::Transform(moved))));
  EXPECT_FLOAT_EQ(camera->transform.offset.x, moved.offset.x);
  EXPECT_FLOAT_EQ(camera->transform.offset.z, moved.offset.z);
  EXPECT_EQ(camera->changed, 1);

  // A zero matrix would render nothing: such values leave the camera alone.
  for (const QVariant& value : {QVariant(), QVariant(7), QVariant(QStringLiteral("north"))}) {
    // An invalid variant may have no type name, and the trace needs a text in any case.
    SCOPED_TRACE(value.typeName() ? value.typeName() : "invalid");
    run(std::make_shared<NamedValueTaskInfo>(18, QByteArray(), value));
    EXPECT_FLOAT_EQ(camera->transform.offset.x, moved.offset.x);
    // A conversion that fell back to an empty transform would show up as a zero here.
    EXPECT_FLOAT_EQ(camera->transform.m.c[0].x, moved.m.c[0].x);
  }
}

TEST_F(RemoteTasksRoom, AFloatOptionTakesTheHostsValueAndAValueWithoutAKindIsIgnored) {
  zvdx::Property* option = nullptr;
  auto* options = static_cast<zvdx::PropertyOwner*>(app->core()->rendererOptions.get());
  // Takes the first named float option, whichever it is, so the test depends on no particular
  // option. The checks for null come before the name is used as the task's key.
  for (int32_t i = 0; i < options->properties.count() && !option; ++i) {
    zvdx::Property* p = options->properties[i];
    if (p && p->desc && p->desc->name.ptr() && p->value.type == zvdx::Variant::Float) option = p;
  }
  ASSERT_NE(option, nullptr);
  const QByteArray name = option->desc->name.ptr();
  // An offset from the current value, so that a task without effect cannot pass by coincidence.
  const float wanted = option->value.floatValue() + 0.25f;
  // As a host's change arrives: a renderer float through the conversion.
  run(std::make_shared<SetRenderPropertyTaskInfo>(name, variantToQVariant(zvdx::Variant(wanted))));
  EXPECT_EQ(option->value.type, zvdx::Variant::Float);
  EXPECT_FLOAT_EQ(option->value.floatValue(), wanted) << name.constData();
  // An invalid variant converts to 0 as a number, so the value has to be checked for validity
  // before it is written.
  run(std::make_shared<SetRenderPropertyTaskInfo>(name, QVariant()));
  EXPECT_FLOAT_EQ(option->value.floatValue(), wanted) << "not written as zero";
}

TEST_F(RemoteTasksRoom, ASequenceWaitingForTheHostContinuesWaitsOrEnds) {
  zvdx::LiveLinkServices* services = app->liveLinkServices();
  ASSERT_NE(services, nullptr);
  auto round = std::make_unique<PendingRound>();
  PendingRound* pending = round.get();
  std::unique_ptr<zvdx::ToviraZorvDistributedRenderer> kept = std::move(services->distributedRenderer);
  services->distributedRenderer = std::move(round);
  // Every scenario alters the job or the application state, so the waiting sequence, frames 10 to
  // 12, is set up afresh before each.
  auto awaiting = [&] {
    app->currentJob.state = kJobAwaitingUpdate;
    app->currentJob.firstFrame = 10;
    app->currentJob.lastFrame = 12;
    app->appState = ToviraApp::RenderingOffline;
  };

  // A job that is no waiting sequence: finished without effect.
  run(std::make_shared<BaseTaskInfo>(BaseTaskInfo{2, -1}));
  EXPECT_TRUE(app->taskQueue.empty());
  EXPECT_EQ(app->currentJob.state, kJobNone);

  // State 2 counts as a host still connected, in contrast to the 0 that ends the sequence further
  // down.
  app->liveLinkState().state = 2;
  awaiting();
  run(std::make_shared<BaseTaskInfo>(BaseTaskInfo{2, -1}));
  EXPECT_EQ(app->taskQueue.size(), 1u) << "waits while the round arrives";
  EXPECT_EQ(app->currentJob.state, kJobAwaitingUpdate);
  EXPECT_EQ(testWindow(app->mainWindow())->statusMessage(), QStringLiteral("Waiting for next frame data transfer..."));

  pending->pending = false;
  for (unsigned paused : {0u, 1u}) {
    SCOPED_TRACE(paused);
    awaiting();
    app->pauseFlags = paused;
    // The waiting task from the previous scenario is still queued; without this, two tasks would
    // run.
    app->taskQueue.clear();
    run(std::make_shared<BaseTaskInfo>(BaseTaskInfo{2, -1}));
    EXPECT_TRUE(app->taskQueue.empty());
    EXPECT_EQ(app->currentJob.state, kJobRendering);
    // The sequence goes on rendering but respects a pause made meanwhile: flags of 0 give the
    // running offline state, 1 the paused one.
    EXPECT_EQ(app->appState, paused ? ToviraApp::RenderingOfflinePaused : ToviraApp::RenderingOffline);
    EXPECT_TRUE(testWindow(app->mainWindow())->statusMessage().isEmpty());
  }
  app->pauseFlags = 0;

  // The host went away: the user is told and the sequence ends.
  std::vector<MessageRequest> asked;
  // Answers in place of a dialog, which would block the test, and keeps each request for the
  // checks below.
  setMessageAnswerer([&](MessageRequest& r) {
    asked.push_back(r);
    return QMessageBox::Ok;
  });
  app->liveLinkState().state = 0;
  awaiting();
  run(std::make_shared<BaseTaskInfo>(BaseTaskInfo{2, -1}));
  EXPECT_TRUE(app->taskQueue.empty());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Error"));
  EXPECT_EQ(asked[0].text,
            QStringLiteral("Live link was disconnected while waiting for next frame update.\n\nAborting sequence."));
  EXPECT_EQ(app->currentJob.state, kJobNone);
  EXPECT_EQ(app->appState, ToviraApp::RenderingInteractive);
  services->distributedRenderer = std::move(kept);
}

}  // namespace
}  // namespace apptest
