// The viewer's change listener: edits of lights, the sun, sub-states and
// visibility reach a peer on loopback as it decodes them, the peer's own
// changes reach the application and are not echoed back, and the memory of
// those changes stays bounded.
#include "livelink/settings_change_listener.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "livelink/live_link2_manager.h"
#include "livelink/live_link2_session.h"
#include "livelink/proto/livelink.h"
#include "livelink/proto/livelink.pb.h"
#include "live_link2_fixture.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/light_fixture.h"

namespace {

using namespace livelink2test;
using zvdx::ILiveLinkChangeListener;
using zvdx::LightEx;
using zvdx::Variant;

// Everything the tests can ask to observe. It is also the exact value flags() must report once a
// shared session has been granted all three groups.
constexpr uint64_t kAllFlags = ILiveLinkChangeListener::kSubStates | ILiveLinkChangeListener::kLightProperties |
                               ILiveLinkChangeListener::kNodeVisibility;

// What protoc makes of a message's payload without knowing its schema.
std::string decodeRaw(const google::protobuf::MessageLite& payload) {
  // protoc reads its input from a shell redirect, so the payload has to be a real file. The stream
  // is a temporary that is destroyed at the end of its statement, which flushes and closes the
  // file before protoc starts.
  testsupport::TempFolder folder;
  const std::string file = folder / "payload.bin";
  std::ofstream(file, std::ios::binary) << payload.SerializeAsString();
  return run("protoc --decode_raw < '" + file + "'");
}

// A scene with lights and a host session whose peer keeps what it receives.
class ChangeListener : public zvdx::testing::LightSceneTest {
 protected:
  // The manager listens on port 0, so the system picks a free port and boundPort() tells the host
  // which one. A test body starts only after the job has been accepted, so the session is already
  // up when its first edit is made.
  void SetUp() override {
    LightSceneTest::SetUp();
    Err error;
    ASSERT_TRUE(manager.start(error, 0, "127.0.0.1", {})) << error.getErrMsg();
    ASSERT_TRUE(host.connect(manager.boundPort()));
    // The number that send returns for this first job is kept, and roundTrip sends its own jobs
    // under the same number.
    conversation = host.send(new BeginLiveLinkJob(), -1);
    Message* answer = host.take(JobAcceptedByLiveLinkServer::kTypeId);
    ASSERT_NE(answer, nullptr);
    answer->release();
  }
  void TearDown() override {
    // The listener was handed raw pointers to the scene's lights, and the manager is a member that
    // outlives TearDown. Waiting for its destructor would be too late, so it is detached before
    // the base class's teardown runs.
    listener().unsubscribe(true);
    LightSceneTest::TearDown();
  }
  zvdx::SettingsChangeListener& listener() { return manager.settingsListener(); }

  // After a round trip, everything the viewer sent before has arrived.
  void roundTrip() {
    // The answer travels behind whatever the viewer sent earlier, so a count of zero afterwards
    // means that nothing was sent, not that it is still on its way. A failed ASSERT in here leaves
    // just this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    host.send(new BeginLiveLinkJob(), conversation);
    Message* answer = host.take(JobAcceptedByLiveLinkServer::kTypeId);
    ASSERT_NE(answer, nullptr);
    answer->release();
  }
  template <class M>
  M* next() {
    // The cast is valid because the message is requested by M's own type id. A null result stays
    // null through the cast, so callers check it first and release the message when they have read
    // it.
    return static_cast<M*>(host.take(M::kTypeId));
  }
  LightEx* registeredLight(int32_t type, const char* sceneName) {
    // The id has to be set before the light is registered, because the listener files it under
    // light->id. The name given to the listener is the one the peer later sees as object_name.
    LightEx* light = newLight(type);
    light->id = scene->objects.addObject({}, {}, sceneName, sceneName, zvdx::kInvalidMovableUID, false, -1, 1);
    scene->registerLight(light);
    listener().registerNode(light->id, ZUtils::CharString(sceneName), light);
    return light;
  }

  // The order matters: the manager is constructed with the address of the endpoint, so the
  // endpoint comes first. Destruction runs the other way round, host, manager, endpoint, so the
  // manager never outlives what it points to.
  RecordingEndpoint endpoint;
  zvdx::LiveLink2Manager manager{&endpoint};
  Host host;
  int32_t conversation = 0;
};

// The callback carries its context as a void pointer, so the vector type in this cast must be
// exactly the one the tests pass to setRemoteChangeCallback. The kind is stored as an int to
// compare directly with the case tables.
void remember(void* heard, zvdx::ComponentType kind, const char* name, Variant value) {
  static_cast<std::vector<std::tuple<int, std::string, Variant>>*>(heard)->emplace_back(kind, name, value);
}

// The peer sets "Evening" to 3 and the application then reports 3 itself, which must be taken as
// the echo of that change and dropped. The report of 0 that follows is a real local edit and has
// to go out.
TEST_F(ChangeListener, ARemoteSubStateSwitchIsNotEchoedButTheNextLocalOneIsSent) {
  std::vector<std::tuple<int, std::string, Variant>> heard;
  listener().setRemoteChangeCallback(&remember, &heard);
  listener().subscribe(kAllFlags);
  SolvanePropertyChanged remote;
  remote.payload().set_target(0);
  remote.payload().mutable_property()->set_prop_name("Evening");
  remote.payload().mutable_property()->set_value_int(3);
  listener().applyRemoteChange(remote);
  ASSERT_EQ(heard.size(), 1u);

  // This is the report an application makes after carrying out the peer's switch. Name and value
  // equal those of the remote change.
  listener().subStateChanged("Evening", 3);
  ASSERT_NO_FATAL_FAILURE(roundTrip());
  EXPECT_EQ(host.count(SolvanePropertyChanged::kTypeId), 0u);
  listener().subStateChanged("Evening", 0);
  auto* sent = next<SolvanePropertyChanged>();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->payload().target(), 0);
  EXPECT_EQ(sent->payload().property().prop_name(), "Evening");
  EXPECT_EQ(sent->payload().property().value_type(), 0);
  // Kind 0 leaves the integer off the wire: field 1 holds the property,
  // whose field 3 would be the integer.
  const std::string raw = decodeRaw(sent->payload());
  // With --decode_raw protoc prints field numbers instead of names: a nested message as 1 { and
  // the string inside it as 1: "Evening". The search for "3: " covers the whole text, the outer
  // level included.
  EXPECT_NE(raw.find("1 {"), std::string::npos) << raw;
  EXPECT_NE(raw.find("1: \"Evening\""), std::string::npos) << raw;
  EXPECT_EQ(raw.find("3: "), std::string::npos) << raw;
  sent->release();

  // Without the flag nothing goes.
  listener().subscribe(0);
  // The value 2 differs from the 3 and the 0 used before, so the silence comes from the cleared
  // flags and not from a match with an earlier value.
  listener().subStateChanged("Evening", 2);
  ASSERT_NO_FATAL_FAILURE(roundTrip());
  EXPECT_EQ(host.count(SolvanePropertyChanged::kTypeId), 0u);
}

// The edits go through setValue on the light's own properties and the test never calls the
// listener for them, so a message proves that subscribe has hooked up the lights registered before
// it.
TEST_F(ChangeListener, LightEditsArriveUnderTheRenderersNames) {
  LightEx* sun = registeredLight(zvdx::kLightSun, "SunNode");
  LightEx* omni = registeredLight(zvdx::kLightOmni, "OmniNode");
  ASSERT_NE(sun->id, omni->id);
  listener().subscribe(kAllFlags);
  struct Case {
    LightEx* light;
    zvdx::Property* property;
    Variant value;
    const char* object;
    const char* name;
    int valueType;
  };
  // The same intensity property goes out as "intensity_multiplier" for the sun but as "intensity"
  // for the omni light, so the name depends on the light type as well as on the property. Value
  // type 3 is a float and 6 a vector.
  const Case cases[] = {
      {sun, sun->intensity, Variant(2.5f), "SunNode", "intensity_multiplier", 3},
      {sun, sun->color, Variant(ZUtils::Color(0.5f, 0.25f, 1.0f)), "SunNode", "filter_color", 6},
      {omni, omni->intensity, Variant(4.0f), "OmniNode", "intensity", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.property->setValue(c.value);
    auto* sent = next<UserLightChanged>();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->payload().object_name(), c.object);
    EXPECT_EQ(sent->payload().property().prop_name(), c.name);
    EXPECT_EQ(sent->payload().property().value_type(), c.valueType);
    if (c.valueType == 3) EXPECT_FLOAT_EQ(sent->payload().property().value_float(), c.value.floatValue());
    // A color travels as a vector with red, green and blue in x, y and z. The three components
    // differ, so a swapped channel would show, and all are exact in binary.
    if (c.valueType == 6) {
      EXPECT_FLOAT_EQ(sent->payload().property().value_vector().x(), 0.5f);
      EXPECT_FLOAT_EQ(sent->payload().property().value_vector().y(), 0.25f);
      EXPECT_FLOAT_EQ(sent->payload().property().value_vector().z(), 1.0f);
    }
    sent->release();
  }

  // With flag 8 clear the lights are not observed.
  listener().subscribe(ILiveLinkChangeListener::kSubStates);
  listener().unsubscribe(false);
  listener().subscribe(ILiveLinkChangeListener::kSubStates);
  // The omni light was observed under the earlier subscription, so this also shows that the old
  // hook is gone. The loop left the intensity at 4, so 8 is a real change and not a repeated
  // value.
  omni->intensity->setValue(Variant(8.0f));
  ASSERT_NO_FATAL_FAILURE(roundTrip());
  EXPECT_EQ(host.count(UserLightChanged::kTypeId), 0u);
}

// The time zone is a property of the light, but the peer is told about its effect: a node change
// of kind 0 with a new transform, and no light change beside it.
TEST_F(ChangeListener, ASunPositionChangeMovesTheSunsNodeInstead) {
  LightEx* sun = registeredLight(zvdx::kLightSun, "SunNode");
  listener().subscribe(kAllFlags);
  sun->time_zone->setValue(Variant(int32_t(20)));
  auto* moved = next<UserNodeChanged>();
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->payload().object_name(), "SunNode");
  EXPECT_EQ(moved->payload().change_kind(), 0);
  ASSERT_TRUE(moved->payload().has_transform());
  const auto& m = moved->payload().transform().matrix();
  // This is the squared length of the matrix's third column. The test asks just that it is not
  // zero, so it does not depend on the exact direction computed for the sun.
  const float length = m.column_2().x() * m.column_2().x() + m.column_2().y() * m.column_2().y() +
                       m.column_2().z() * m.column_2().z();
  EXPECT_GT(length, 0.0f);
  moved->release();
  ASSERT_NO_FATAL_FAILURE(roundTrip());
  EXPECT_EQ(host.count(UserLightChanged::kTypeId), 0u);
}

TEST_F(ChangeListener, HidingAnObjectTellsWhetherItIsALightOfTheViewer) {
  struct Case {
    bool notALight;
    bool visible;
    int changeKind;
    int objectKind;
  };
  // Hiding gives change kind 2 and showing gives 1. The object kind is 2 for a light and 0
  // otherwise, and the argument is inverted: notALight false means a light, so the first row
  // expects 2.
  const Case cases[] = {{false, false, 2, 2}, {true, false, 2, 0}, {true, true, 1, 0}};
  listener().subscribe(kAllFlags);
  for (const Case& c : cases) {
    manager.nodeVisibilityChanged(ZUtils::CharString("Node"), c.notALight, c.visible);
    auto* sent = next<UserNodeChanged>();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->payload().object_name(), "Node");
    EXPECT_EQ(sent->payload().change_kind(), c.changeKind);
    EXPECT_EQ(sent->payload().object_kind(), c.objectKind);
    sent->release();
  }
  listener().subscribe(ILiveLinkChangeListener::kSubStates);
  // The arguments are those of the second row, which did produce a message, so the missing
  // visibility flag is the one difference.
  manager.nodeVisibilityChanged(ZUtils::CharString("Node"), true, false);
  ASSERT_NO_FATAL_FAILURE(roundTrip());
  EXPECT_EQ(host.count(UserNodeChanged::kTypeId), 0u);
}

// The fixture's session was opened by a host. Even with all four capabilities granted,
// resendSettings must not subscribe the listener, unlike the shared session in the next test.
TEST_F(ChangeListener, ResendingSettingsLeavesAHostSessionAlone) {
  manager.setCapabilities({true, true, true, true});
  manager.resendSettings();
  EXPECT_EQ(listener().flags(), 0u);
}

TEST(ChangeListenerSubscription, ASharedSessionSubscribesAsThePeerAllowsAndAProjectFileAsks) {
  zvdx::LiveLink2Manager manager(nullptr);
  ASSERT_NE(manager.createSession(nullptr, true), nullptr);
  EXPECT_EQ(manager.createSession(nullptr, true), nullptr);  // the slot is taken
  // Neither a project file nor a capability has been set yet, so there is nothing to subscribe to.
  // Each following step adds one condition and asks again, because the flags are checked after a
  // new resendSettings.
  manager.resendSettings();
  EXPECT_EQ(manager.settingsListener().flags(), 0u);
  manager.assetCache().setProjectFile(ZUtils::CharString("/cache/scene.zvproj"));
  manager.resendSettings();
  EXPECT_EQ(manager.settingsListener().flags(), ILiveLinkChangeListener::kSubStates);
  // Sub-states came with the project file alone. The two middle capabilities add light properties
  // and node visibility together, which completes kAllFlags.
  manager.setCapabilities({false, true, true, false});
  manager.resendSettings();
  EXPECT_EQ(manager.settingsListener().flags(), kAllFlags);
  manager.endSession();
  EXPECT_EQ(manager.settingsListener().flags(), 0u);
}

// Targets 0, 1 and 2 arrive as kinds 1, 2 and 3. Target 3 and value type 5 have no counterpart, so
// those rows expect silence.
TEST(ChangeListenerIncoming, ThePeersChangesReachTheApplicationAsTypedValues) {
  struct Case {
    int target;
    int valueType;
    int kind;     // 0: nothing reaches the application
    int variant;  // the value's kind
  };
  const Case cases[] = {
      {0, 0, 1, Variant::Int},    {1, 1, 2, Variant::Bool},   {2, 2, 3, Variant::Double},
      {1, 3, 2, Variant::Float},  {2, 4, 3, Variant::String}, {1, 6, 2, Variant::Color},
      {1, 5, 0, Variant::Empty},  {3, 0, 0, Variant::Empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("target " + std::to_string(c.target) + ", value type " + std::to_string(c.valueType));
    // A new listener for each row starts with no pending changes, so the count of 1 at the end
    // belongs to that row's change alone.
    zvdx::SettingsChangeListener listener(nullptr);
    std::vector<std::tuple<int, std::string, Variant>> heard;
    listener.setRemoteChangeCallback(&remember, &heard);
    SolvanePropertyChanged remote;
    remote.payload().set_target(c.target);
    auto* p = remote.payload().mutable_property();
    p->set_prop_name("exposure");
    p->set_value_type(c.valueType);
    // All the value fields are filled whatever the type says. A listener that read the wrong field
    // would deliver a wrong value instead of a default that might pass unnoticed.
    p->set_value_int(7);
    p->set_value_bool(true);
    p->set_value_double(0.5);
    p->set_value_float(0.25f);
    p->set_value_string("text");
    p->mutable_value_vector()->set_x(0.75f);
    listener.applyRemoteChange(remote);
    if (c.kind == 0) {
      // A change that is not delivered must not be remembered either: the application never
      // carries it out, so no local report would come to use the entry up.
      EXPECT_TRUE(heard.empty());
      EXPECT_EQ(listener.pendingRemoteCount(), 0u);
      continue;
    }
    ASSERT_EQ(heard.size(), 1u);
    const auto& [kind, name, value] = heard[0];
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(name, "exposure");
    EXPECT_EQ(value.type, c.variant);
    switch (c.variant) {
      case Variant::Int: EXPECT_EQ(value.intValue(), 7); break;
      case Variant::Bool: EXPECT_TRUE(value.boolValue()); break;
      case Variant::Double: EXPECT_EQ(value.doubleValue(), 0.5); break;
      case Variant::Float: EXPECT_EQ(value.floatValue(), 0.25f); break;
      case Variant::String: EXPECT_STREQ(value.stringValue().ptr(), "text"); break;
      case Variant::Color: EXPECT_EQ(value.colorValue().r, 0.75f); break;
    }
    EXPECT_EQ(listener.pendingRemoteCount(), 1u);
  }
}

// An entry is kept so that the echo of a remote change can be recognized, but an application may
// never report the change back. The 1000 changes all have different names and no local report
// follows, so without a limit there would be 1000 entries.
TEST(ChangeListenerIncoming, RemoteChangesThatNeverComeBackAreBoundedAndForgottenWithTheSession) {
  zvdx::SettingsChangeListener listener(nullptr);
  std::vector<std::tuple<int, std::string, Variant>> heard;
  listener.setRemoteChangeCallback(&remember, &heard);
  for (int i = 0; i < 1000; ++i) {
    SolvanePropertyChanged remote;
    // The target alternates between 1 and 2, both of which are delivered, so all 1000 changes
    // reach the callback even though the memory of them stops at the limit.
    remote.payload().set_target(1 + i % 2);
    remote.payload().mutable_property()->set_prop_name("option " + std::to_string(i));
    listener.applyRemoteChange(remote);
  }
  EXPECT_EQ(heard.size(), 1000u);
  EXPECT_EQ(listener.pendingRemoteCount(), zvdx::SettingsChangeListener::kMaxPendingRemote);
  listener.unsubscribe(true);
  EXPECT_EQ(listener.pendingRemoteCount(), 0u);
}

}  // namespace
