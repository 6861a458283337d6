/*
 * Checks the payloads of messages 11000 to 11012 against protoc, which encodes the same values
 * from text and so gives bytes that do not depend on our wrappers. Each entry of fixtures() holds
 * such a text and a function that fills the wrapper with the same values; encode and decode take
 * the wrappers through a Buffer. Bytes written out by hand cover the cases where zero or empty
 * values matter. The remaining tests cover the conversation values accepted for sending, the ids
 * the factory knows and the error for bytes that do not parse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "livelink/proto/brena_proto.h"
#include "livelink/proto/brena_proto.pb.h"
#include "platform/networking/pump_session.h"
#include "support/run_tool.h"
#include "livelink_test_paths.h"

namespace brenamessagestest {

using namespace Morva;
using namespace Morva::Brena;

using livelinktest::kProtoDir;

// The string gets its length from the buffer and not from a terminator, so zero bytes inside a
// payload are kept.
std::string bytesOf(Buffer& buffer) {
  std::string bytes(buffer.getLength(), '\0');
  buffer.copyOut(bytes.data(), bytes.size());
  return bytes;
}

// A failure is recorded but does not end the test; the caller then compares whatever the buffer
// holds.
std::string encode(BMessage& message) {
  Err error;
  Buffer out;
  EXPECT_TRUE(message.serializePayload(error, out)) << error.getFullErrMsg();
  return bytesOf(out);
}

// Callers set failed to 0 beforehand; a refused payload turns it to 1 and fills error.
bool decode(BMessage& message, const std::string& bytes, Err& error, int& failed) {
  Buffer in;
  in.addData(bytes.data(), bytes.size());
  return message.deserializePayload(error, failed, in);
}

// With 2>&1 a complaint from protoc becomes part of the result, so it shows up in the failed
// comparison instead of being lost.
std::string protocEncode(const std::string& name, const std::string& text) {
  return testsupport::runToolOnBytes(
      "protoc --encode=Morva.Brena.Proto." + name + " -I'" + kProtoDir + "' brena_proto.proto 2>&1", text);
}

// The cast is to a reference, so a type id paired with the wrong wrapper throws std::bad_cast
// instead of filling another payload.
template <class Wrapper>
auto& payloadOf(BMessage& message) {
  return dynamic_cast<Wrapper&>(message).payload();
}

void fillVector(Proto::Vector& v, float x, float y, float z) {
  v.set_x(x);
  v.set_y(y);
  v.set_z(z);
}
// Must stay equal to kTransformText. The values are sums of powers of two, so the text and the
// floats agree to the last bit.
void fillTransform(Proto::Transform& t) {
  fillVector(*t.mutable_matrix()->mutable_column_0(), 1.0f, 0.5f, -0.125f);
  fillVector(*t.mutable_matrix()->mutable_column_1(), 2.0f, 3.0f, 4.0f);
  fillVector(*t.mutable_matrix()->mutable_column_2(), -1.0f, -2.0f, 0.75f);
  fillVector(*t.mutable_offset(), 10.0f, -20.5f, 30.25f);
}
const char* const kTransformText = R"(transform {
  matrix { column_0 { x: 1 y: 0.5 z: -0.125 } column_1 { x: 2 y: 3 z: 4 } column_2 { x: -1 y: -2 z: 0.75 } }
  offset { x: 10 y: -20.5 z: 30.25 } })";
// The name is given in UTF-8 bytes. kInfoText writes the same two bytes in octal, 0xc3 as \303 and
// 0xab as \253; it is a raw string, so protoc and not the C++ compiler reads the escapes.
void fillInfo(Proto::SessionInfo& info) {
  info.set_nick_name("Zo\xc3\xab");
  info.mutable_avatar_color()->set_r(1.0f);
  info.mutable_avatar_color()->set_g(0.5f);
  info.mutable_avatar_color()->set_b(0.25f);
}
const char* const kInfoText = R"(session_info { nick_name: "Zo\303\253" avatar_color { r: 1 g: 0.5 b: 0.25 } })";

// One message described twice: text goes to protoc, fill goes to our wrapper. A value changed in
// one has to be changed in the other.
struct Fixture {
  int typeId;
  std::string name;
  std::string text;  // protobuf text format of the same payload
  std::function<void(BMessage&)> fill;
};

std::vector<Fixture> fixtures() {
  return {
      {11000, "MsgCreateSession", kInfoText, [](BMessage& m) { fillInfo(*payloadOf<CreateSession>(m).mutable_session_info()); }},
      {11001, "MsgJoinSession", kInfoText, [](BMessage& m) { fillInfo(*payloadOf<JoinSession>(m).mutable_session_info()); }},
      {11002, "MsgDestroySession", "reserved_value: 5", [](BMessage& m) { payloadOf<DestroySession>(m).set_reserved_value(5); }},
      {11003, "MsgSessionResponse",
       R"(result: 1 response: "host:20800/brena/abc" settings { thumb_width: 160 thumb_height: 90 thumb_format: "JPG" })",
       [](BMessage& m) {
         auto& p = payloadOf<SessionResponse>(m);
         p.set_result(1);
         p.set_response("host:20800/brena/abc");
         p.mutable_settings()->set_thumb_width(160);
         p.mutable_settings()->set_thumb_height(90);
         p.mutable_settings()->set_thumb_format("JPG");
       }},
      {11004, "MsgUploadScene",
       R"(scene_name: "lobby.zvscene" solvane_filename: "lobby.solvane" asset_count: 3 reserved_value: 9)",
       [](BMessage& m) {
         auto& p = payloadOf<UploadScene>(m);
         p.set_scene_name("lobby.zvscene");
         p.set_solvane_filename("lobby.solvane");
         p.set_asset_count(3);
         p.set_reserved_value(9);
       }},
      {11005, "MsgUploadAsset", R"(name: "maps/wood.png" asset_number: 2)",
       [](BMessage& m) {
         auto& p = payloadOf<UploadAsset>(m);
         p.set_name("maps/wood.png");
         p.set_asset_number(2);
       }},
      {11006, "MsgUploadAck", "success: true next_index: 4294967298",
       [](BMessage& m) {
         auto& p = payloadOf<UploadAck>(m);
         p.set_success(true);
         // This is 2^32 + 2; cut down to 32 bits it would come out as 2.
         p.set_next_index(4294967298ull);
       }},
      {11007, "MsgUserMainCameraRepositioned", kTransformText,
       [](BMessage& m) { fillTransform(*payloadOf<UserMainCameraRepositioned>(m).mutable_transform()); }},
      {11008, "MsgUserMainCameraRepositionedAck", "", [](BMessage&) {}},
      {11009, "MsgRenderStarted", "", [](BMessage&) {}},
      {11010, "MsgNewViewPoint", R"(name: "Terrace" view_point_index: 3)",
       [](BMessage& m) {
         auto& p = payloadOf<NewViewPoint>(m);
         p.set_name("Terrace");
         p.set_view_point_index(3);
       }},
      {11011, "MsgSwitchViewPoint", "view_point_index: 3",
       [](BMessage& m) { payloadOf<SwitchViewPoint>(m).set_view_point_index(3); }},
      {11012, "MsgSetCameraTransform", kTransformText,
       [](BMessage& m) { fillTransform(*payloadOf<SetCameraTransform>(m).mutable_transform()); }},
  };
}

TEST(BrenaPayloads, EveryMessageEncodesAsProtocEncodesTheSameTextAndParsesBack) {
  const auto cases = fixtures();
  ASSERT_EQ(cases.size(), 13u);
  for (const Fixture& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<BMessage> ours(createMessage(c.typeId));
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->typeId(), uint32_t(c.typeId));
    c.fill(*ours);
    const std::string bytes = encode(*ours);
    const std::string golden = protocEncode(c.name, c.text);
    EXPECT_EQ(bytes, golden) << "protoc says: " << golden;
    std::unique_ptr<BMessage> back(createMessage(c.typeId));
    Err error;
    int failed = 0;
    // Parses protoc's bytes and not our own, so an error made alike in our writing and reading
    // cannot cancel itself out.
    ASSERT_TRUE(decode(*back, golden, error, failed)) << error.getFullErrMsg();
    // Encoding the parsed message again shows a lost or altered field without comparing the fields
    // one by one.
    EXPECT_EQ(encode(*back), golden);
  }
}

// A field at its default value is not written, which is why the DestroySession with its
// reserved_value left alone is empty too.
TEST(BrenaPayloads, TheEmptyMessagesAsSentEncodeToZeroBytes) {
  RenderStarted started;
  UserMainCameraRepositionedAck ack;
  DestroySession destroy;
  EXPECT_EQ(encode(started), "");
  EXPECT_EQ(encode(ack), "");
  EXPECT_EQ(encode(destroy), "");
}

TEST(BrenaPayloads, TheAvatarColourIsWrittenWithoutANickNameAndAsAnEmptySubMessageWhenZero) {
  struct Case {
    const char* what;
    float r, g, b;
    std::string expected;
  };
  // In the first case 0a 07 opens the session info with 7 bytes, 12 05 the colour with 5, and 0d
  // marks a 32-bit value, 00 00 80 3f, which is 1.0 in little-endian order. With zeros only 12 00
  // remains, a colour that is present but empty. The lengths are passed because the bytes contain
  // zeros.
  const Case cases[] = {
      {"a colour", 1.0f, 0.0f, 0.0f, std::string("\x0a\x07\x12\x05\x0d\x00\x00\x80\x3f", 9)},
      {"all zero", 0.0f, 0.0f, 0.0f, std::string("\x0a\x02\x12\x00", 4)},
      {"minus zero", -0.0f, -0.0f, 0.0f, std::string("\x0a\x02\x12\x00", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JoinSession join;
    // Asking for the mutable colour is what makes it present, even if each component is then set
    // to zero.
    auto* colour = join.payload().mutable_session_info()->mutable_avatar_color();
    colour->set_r(c.r);
    colour->set_g(c.g);
    colour->set_b(c.b);
    join.payload().mutable_session_info()->set_nick_name("");
    EXPECT_EQ(encode(join), c.expected);
  }
}

TEST(BrenaPayloads, AnUploadWithoutProjectFileHasNoFieldTwo) {
  UploadScene upload;
  upload.payload().set_scene_name("a.zvscene");
  upload.payload().set_asset_count(3);
  upload.payload().set_reserved_value(0);
  const std::string bytes = encode(upload);
  // 0a 09 and nine letters are the scene name, 18 03 is the count in field 3, together 2 + 9 + 2 =
  // 13 bytes. No 0x12 tag appears for field 2, and the reserved value of 0 is left out as well.
  EXPECT_EQ(bytes, std::string("\x0a\x09" "a.zvscene" "\x18\x03", 13));
  EXPECT_EQ(upload.attachmentCount(), 0u);
}

TEST(BrenaSendCheck, OnlyCreateAndJoinOpenAConversation) {
  struct Case {
    int typeId;
    int32_t conversation;
    bool accepted;
  };
  // For 11000 and 11001 the edges are tried from both sides: 3071 passes and 3072 does not,
  // 0x80000001 passes and 0x80000000 does not. The other types refuse -1 and 0 but take 3072.
  const Case cases[] = {
      {11001, -1, true},          {11000, -1, true},         {11000, 1, true},
      {11000, 3071, true},        {11001, int32_t(0x80000001), true},
      {11000, 0, false},          {11001, 3072, false},      {11001, int32_t(0x80000000), false},
      {11005, -1, false},         {11005, 0, false},         {11005, 3072, true},
      {11002, 7, true},           {11009, -1, false},        {11010, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.typeId) + " in " + std::to_string(c.conversation));
    std::unique_ptr<BMessage> message(createMessage(c.typeId));
    Networking::SendMessageOptions options;
    options.conversation = c.conversation;
    // Starts as the opposite of what is expected, so a check that never sets it fails the test.
    bool result = !c.accepted;
    Err error;
    const bool ok = message->checkSendOptions(result, error, nullptr, options);
    EXPECT_EQ(result, c.accepted);
    EXPECT_EQ(ok, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(error.code(), Err::kWireSend);
      EXPECT_STREQ(error.getErrMsg(), "Incorrect send type");
    }
  }
}

TEST(BrenaFactory, CreatesTheThirteenIdsAndNothingElse) {
  // The range begins ten ids below the known ones and ends eight above, so an id added at either
  // end is noticed.
  for (int id = 10990; id <= 11020; ++id) {
    std::unique_ptr<BMessage> message(createMessage(id));
    const bool known = id >= 11000 && id <= 11012;
    EXPECT_EQ(message != nullptr, known) << id;
    if (message) EXPECT_EQ(message->typeId(), uint32_t(id));
  }
}

TEST(BrenaPayloads, BytesThatDoNotParseGiveTheParseError) {
  SessionResponse response;
  Err error;
  int failed = 0;
  // Field 2 announces five bytes and only two follow. The literal is split because "a" and "b" are
  // hex digits and would otherwise be read as part of the escape.
  EXPECT_FALSE(decode(response, std::string("\x12\x05" "ab", 4), error, failed));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(error.code(), Err::kWireParse);
  EXPECT_STREQ(error.getErrMsg(), "protobuf failed to deserialize");
}

}  // namespace brenamessagestest
