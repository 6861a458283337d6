/*
 * Checks the payloads of messages 10000 to 10012 in both directions, with protoc as the
 * independent encoder. fixtures() is the common source: each entry gives the same values as
 * protobuf text and as a function that fills the wrapper, and several tests run through it. Where
 * our wrappers write other bytes than the generated code does, for floating-point zeros, the
 * expected bytes are spelled out by hand. Further tests cover the conversation values accepted for
 * sending, refused input and the factory. A payload class with a false encoder drives
 * serializeLitePayload into its error paths.
 */
#include <gtest/gtest.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "livelink/proto/livelink.h"
#include "livelink/proto/livelink.pb.h"
#include "platform/networking/pump_session.h"
#include "support/run_tool.h"
#include "livelink_test_paths.h"

namespace {

using namespace Morva;
using namespace Morva::LiveLink;
using Morva::DR2::DR2Message;

using livelinktest::kProtoDir;

// Takes the length from the buffer, so zero bytes in the payload do not cut the string short.
std::string text(Buffer& buffer) {
  std::string bytes(buffer.getLength(), '\0');
  buffer.copyOut(bytes.data(), bytes.size());
  return bytes;
}

// Our encoding of the message's payload; fails the test when it fails.
std::string encode(DR2Message& message) {
  Err error;
  Buffer out;
  EXPECT_TRUE(message.serializePayload(error, out)) << error.getFullErrMsg();
  return text(out);
}

// Callers set failed to 0 first; a refusal turns it to 1 and fills error.
bool decode(DR2Message& message, const std::string& bytes, Err& error, int& failed) {
  Buffer in;
  in.addData(bytes.data(), bytes.size());
  return message.deserializePayload(error, failed, in);
}

// The error output is joined to the result, so a complaint from protoc appears in the failed
// comparison.
std::string protocEncode(const std::string& name, const std::string& fixture) {
  return testsupport::runToolOnBytes(
      "protoc --encode=Morva.LiveLink.Proto." + name + " -I'" + kProtoDir + "' livelink.proto 2>&1", fixture);
}
// Works without the .proto file, so the output shows field numbers in place of names, and it can
// also print its complaint about bytes that are broken.
std::string protocDecodeRaw(const std::string& bytes) {
  return testsupport::runToolOnBytes("protoc --decode_raw 2>&1", bytes);
}

// The field numbers the .proto file gives a message.
std::set<int> fieldNumbersOf(const std::string& name) {
  std::ifstream in(kProtoDir + "/livelink.proto");
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The message ends at the first closing brace in column 0; indented braces of nested blocks do
  // not end it. If the file has no such message, start is npos and substr throws
  // std::out_of_range.
  const size_t start = all.find("message " + name + " {");
  const std::string body = all.substr(start, all.find("\n}", start) - start);
  std::set<int> numbers;
  // Takes one field per line, so "  int32 target = 2;" gives 2. The line has to begin with blanks
  // and then the type, so a field behind comment slashes is not counted. A dotted type name or an
  // option in brackets would not match either.
  static const std::regex field(R"(\n\s+(?:repeated\s+)?\w+\s+\w+\s*=\s*(\d+);)");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), field); it != std::sregex_iterator(); ++it)
    numbers.insert(std::stoi((*it)[1]));
  return numbers;
}

// The payload classes are only declared in the wrappers' header: each case
// reaches its payload through the wrapper's own type.
template <class Wrapper>
auto& payloadOf(DR2Message& message) {
  // Throws std::bad_cast when a case names a wrapper that does not belong to its type id.
  return dynamic_cast<Wrapper&>(message).payload();
}

// The inside of a property block, which the fixtures put between their own braces. It must carry
// the same values as fillProperty; \303\266 is octal for the bytes c3 b6 there.
const char* const kPropertyText = R"(
  prop_name: "exposure"
  value_type: 2
  value_int: -3
  value_bool: true
  value_double: -1.25
  value_float: 0.5
  value_string: "hell\303\266"
  value_vector { x: 0.25 y: -2 z: 8 }
)";
void fillProperty(Proto::Property& p) {
  p.set_prop_name("exposure");
  p.set_value_type(2);
  p.set_value_int(-3);
  p.set_value_bool(true);
  p.set_value_double(-1.25);
  p.set_value_float(0.5f);
  p.set_value_string("hell\xc3\xb6");
  p.mutable_value_vector()->set_x(0.25f);
  p.mutable_value_vector()->set_y(-2.0f);
  p.mutable_value_vector()->set_z(8.0f);
}
void fillVector(Proto::Vector& v, float x, float y, float z) {
  v.set_x(x);
  v.set_y(y);
  v.set_z(z);
}

struct Fixture {
  int typeId;
  std::string name;  // the payload class
  std::string text;  // every field set, in protobuf text format
  std::function<void(DR2Message&)> fill;
};

// The entries stand in the order of their type ids, so the index is the id minus 10000. The node
// change test relies on this when it takes entry 12. The text and the fill function of an entry
// have to be changed together.
std::vector<Fixture> fixtures() {
  return {
      {10000, "MsgBeginLiveLinkJob",
       R"(host_capabilities: [true, false, true, true, false]
          scene_full_path: "D:/Szenen/B\303\274ro/lobby.zvscene"
          scene_file_stat_1: 1234567
          scene_file_stat_2: 1700000000123456789)",
       [](DR2Message& m) {
         auto& p = payloadOf<BeginLiveLinkJob>(m);
         for (bool b : {true, false, true, true, false}) p.add_host_capabilities(b);
         // The escape \xbc ends where it should because the "r" after it is not a hex digit.
         p.set_scene_full_path("D:/Szenen/B\xc3\xbcro/lobby.zvscene");
         p.set_scene_file_stat_1(1234567);
         // Far above 2^32, so a field or setter of only 32 bits would lose the upper part.
         p.set_scene_file_stat_2(1700000000123456789ull);
       }},
      {10001, "MsgJobAcceptedByLiveLinkServer", "scene_status: 3",
       [](DR2Message& m) { payloadOf<JobAcceptedByLiveLinkServer>(m).set_scene_status(3); }},
      {10002, "MsgBeginRendering",
       R"(scene_filename: "lobby.zvscene" scene_source: 1 scene_stream_attached: true
          solvane_filename: "lobby.solvane")",
       [](DR2Message& m) {
         auto& p = payloadOf<BeginRendering>(m);
         p.set_scene_filename("lobby.zvscene");
         p.set_scene_source(1);
         p.set_scene_stream_attached(true);
         p.set_solvane_filename("lobby.solvane");
       }},
      {10003, "MsgSceneAssetFile", R"(original_asset_path: "maps/wood.png" asset_filename: "wood.png")",
       [](DR2Message& m) {
         auto& p = payloadOf<SceneAssetFile>(m);
         p.set_original_asset_path("maps/wood.png");
         p.set_asset_filename("wood.png");
       }},
      {10004, "MsgGetSceneAssetFile", R"(asset_path: "maps/wood.png")",
       [](DR2Message& m) { payloadOf<GetSceneAssetFile>(m).set_asset_path("maps/wood.png"); }},
      {10005, "MsgClientBeginFrame",
       "host_frame_number: -7 host_frame_stamp: 18446744073709551615 changes_attached: true",
       [](DR2Message& m) {
         auto& p = payloadOf<ClientBeginFrame>(m);
         p.set_host_frame_number(-7);
         // The largest 64-bit value, the same number as the 18446744073709551615 in the text.
         p.set_host_frame_stamp(std::numeric_limits<uint64_t>::max());
         p.set_changes_attached(true);
       }},
      {10006, "MsgRequestMainSceneStreamFromClient", R"(file_name: "main.zvscene" host_stream_id: 42)",
       [](DR2Message& m) {
         auto& p = payloadOf<RequestMainSceneStreamFromClient>(m);
         p.set_file_name("main.zvscene");
         p.set_host_stream_id(42);
       }},
      {10007, "MsgReceiveMainSceneStreamFromClient", R"(file_name: "main.zvscene" host_stream_id: 9000000000)",
       [](DR2Message& m) {
         auto& p = payloadOf<ReceiveMainSceneStreamFromClient>(m);
         p.set_file_name("main.zvscene");
         // Above 2^32 = 4294967296, unlike the 42 used for the same field of 10006.
         p.set_host_stream_id(9000000000ull);
       }},
      {10008, "MsgReceiveSceneUpdateFromClient", "host_update_id: 77",
       [](DR2Message& m) { payloadOf<ReceiveSceneUpdateFromClient>(m).set_host_update_id(77); }},
      {10009, "MsgSolvanePropertyChanged", std::string("property {") + kPropertyText + "} target: 2",
       [](DR2Message& m) {
         auto& p = payloadOf<SolvanePropertyChanged>(m);
         fillProperty(*p.mutable_property());
         p.set_target(2);
       }},
      {10010, "MsgUserCameraChanged", std::string(R"(object_name: "Camera001" property {)") + kPropertyText + "}",
       [](DR2Message& m) {
         auto& p = payloadOf<UserCameraChanged>(m);
         p.set_object_name("Camera001");
         fillProperty(*p.mutable_property());
       }},
      {10011, "MsgUserLightChanged", std::string(R"(object_name: "Sun" property {)") + kPropertyText + "}",
       [](DR2Message& m) {
         auto& p = payloadOf<UserLightChanged>(m);
         p.set_object_name("Sun");
         fillProperty(*p.mutable_property());
       }},
      {10012, "MsgUserNodeChanged",
       R"(object_name: "Chair" change_kind: 2 object_kind: 2
          transform {
            matrix { column_0 { x: 1 y: 0.5 z: -0.125 } column_1 { x: 2 y: 3 z: 4 } column_2 { x: -1 y: -2 z: 0.75 } }
            offset { x: 10 y: -20.5 z: 30.25 }
          })",
       [](DR2Message& m) {
         auto& p = payloadOf<UserNodeChanged>(m);
         p.set_object_name("Chair");
         p.set_change_kind(2);
         p.set_object_kind(2);
         Proto::Matrix& matrix = *p.mutable_transform()->mutable_matrix();
         fillVector(*matrix.mutable_column_0(), 1.0f, 0.5f, -0.125f);
         fillVector(*matrix.mutable_column_1(), 2.0f, 3.0f, 4.0f);
         fillVector(*matrix.mutable_column_2(), -1.0f, -2.0f, 0.75f);
         fillVector(*p.mutable_transform()->mutable_offset(), 10.0f, -20.5f, 30.25f);
       }},
  };
}

TEST(LiveLinkPayloads, EveryMessageEncodesAsProtocEncodesTheSameTextAndParsesBack) {
  const auto cases = fixtures();
  // Keeps a removed entry from going unnoticed, since the loop would simply run fewer times.
  ASSERT_EQ(cases.size(), 13u);
  for (const Fixture& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DR2Message> ours(createMessage(c.typeId));
    ASSERT_NE(ours, nullptr);
    c.fill(*ours);
    const std::string bytes = encode(*ours);
    const std::string golden = protocEncode(c.name, c.text);
    // Each fixture sets at least one field, so an empty result would mean that protoc gave nothing
    // to compare with.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(bytes, golden) << "protoc says: " << golden;

    std::unique_ptr<DR2Message> back(createMessage(c.typeId));
    Err error;
    int failed = 0;
    // Reads protoc's bytes, not ours, so the parser is tested apart from our encoder.
    ASSERT_TRUE(decode(*back, golden, error, failed)) << error.getFullErrMsg();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(encode(*back), golden);
    // The fixture sets every field that livelink.proto gives the message.
    const std::string shown = protocDecodeRaw(golden);
    // protoc indents what is inside a sub-message, so a line that begins with a digit is a
    // top-level field. stoi stops after the number: "4 {" gives 4 and "2: 2" gives 2. The set
    // merges fields that occur several times.
    std::set<int> numbers;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && std::isdigit(uint8_t(line[0]))) numbers.insert(std::stoi(line));
    // A field added to the .proto file but not to the fixture fails here, so the fixtures cannot
    // fall behind unnoticed.
    EXPECT_EQ(numbers, fieldNumbersOf(c.name)) << shown;
  }
}

TEST(LiveLinkPayloads, TheNodeChangeWritesItsFourFieldsWithTheirTags) {
  UserNodeChanged message;
  // Entry 12 is type 10012, the node change.
  fixtures()[12].fill(message);
  const std::string bytes = encode(message);
  // Walk the top-level fields: tag, then a varint or a length and its bytes.
  std::vector<uint8_t> tags;
  for (size_t at = 0; at < bytes.size();) {
    // One byte is enough for the tag, as the field numbers here are below 16. The low three bits
    // are the wire type and the rest is the field number.
    const uint8_t tag = uint8_t(bytes[at++]);
    tags.push_back(tag);
    if ((tag & 7) == 0) {
      // Each varint byte except the last has its top bit set, so the loop stops just behind the
      // last one.
      while (uint8_t(bytes[at++]) & 0x80) {
      }
    } else {
      // The walk knows only these two wire types; with another one it could not tell where the
      // next tag begins.
      ASSERT_EQ(tag & 7, 2);
      // For "Chair" the length byte 5 is at 1, so at becomes 1 + 1 + 5 = 7, where the tag of field
      // 2 stands.
      at += 1 + uint8_t(bytes[at]);  // the lengths here are below 128
    }
  }
  // A tag is the field number times 8 plus the wire type: 0x0a is field 1 with a length, 0x10 and
  // 0x18 are the varints of fields 2 and 3, 0x22 is field 4 with a length.
  EXPECT_EQ(tags, (std::vector<uint8_t>{0x0a, 0x10, 0x18, 0x22}));
  const std::string shown = protocDecodeRaw(bytes);
  // Position 0 means that the output begins with these lines; what follows inside field 4 is left
  // open.
  EXPECT_EQ(shown.find("1: \"Chair\"\n2: 2\n3: 2\n4 {\n"), 0u) << shown;
}

TEST(LiveLinkPayloads, AnAllDefaultPayloadIsZeroBytesAndZeroBytesParseToDefaults) {
  for (const Fixture& c : fixtures()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DR2Message> empty(createMessage(c.typeId));
    EXPECT_EQ(encode(*empty), "");
    // A filled payload parsing zero bytes is all default again.
    std::unique_ptr<DR2Message> filled(createMessage(c.typeId));
    c.fill(*filled);
    Err error;
    int failed = 0;
    // Parsing has to replace the old contents and not merge into them, or the values from fill
    // would still be there.
    EXPECT_TRUE(decode(*filled, "", error, failed)) << error.getFullErrMsg();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(encode(*filled), "");
  }
}

// The generated encoder alone writes -0.0 (its bits are not all zero); the
// wrappers write no float or double that compares equal to zero.
TEST(LiveLinkPayloads, AFloatThatComparesEqualToZeroIsNotWrittenAndNaNIs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(DR2Message&)> set;
    int typeId;
    std::string expected;  // our bytes
    bool generatedDiffers; // the generated code alone writes more
  };
  // The sub-messages stay present even when nothing is left in them. In 22 02 12 00 the transform
  // (field 4) has two bytes, and these are an offset (field 2) of length 0. The lengths are passed
  // to std::string because the bytes contain zeros.
  const Case cases[] = {
      {"a vector's x of -0.0", [](DR2Message& m) {
         payloadOf<UserNodeChanged>(m).mutable_transform()->mutable_offset()->set_x(-0.0f);
       }, 10012, std::string("\x22\x02\x12\x00", 4), true},
      {"a vector's x of +0.0", [](DR2Message& m) {
         payloadOf<UserNodeChanged>(m).mutable_transform()->mutable_offset()->set_x(0.0f);
       }, 10012, std::string("\x22\x02\x12\x00", 4), false},
      {"a vector's x of NaN", [&](DR2Message& m) {
         // NaN does not compare equal to zero, so it is written: 0d is the tag of x, followed by
         // 00 00 c0 7f, the float in little-endian order.
         payloadOf<UserNodeChanged>(m).mutable_transform()->mutable_offset()->set_x(nan);
       }, 10012, std::string("\x22\x07\x12\x05\x0d", 5) + std::string("\x00\x00\xc0\x7f", 4), false},
      {"every component of a matrix and offset at -0.0", [](DR2Message& m) {
         // The ten bytes of the transform are the matrix, 0a 06 with its three empty columns 0a
         // 00, 12 00 and 1a 00, and then the empty offset 12 00.
         Proto::Transform& t = *payloadOf<UserNodeChanged>(m).mutable_transform();
         fillVector(*t.mutable_matrix()->mutable_column_0(), -0.0f, -0.0f, -0.0f);
         fillVector(*t.mutable_matrix()->mutable_column_1(), -0.0f, -0.0f, -0.0f);
         fillVector(*t.mutable_matrix()->mutable_column_2(), -0.0f, -0.0f, -0.0f);
         fillVector(*t.mutable_offset(), -0.0f, -0.0f, -0.0f);
       }, 10012, std::string("\x22\x0a\x0a\x06\x0a\x00\x12\x00\x1a\x00\x12\x00", 12), true},
      {"a property's value_double of -0.0", [](DR2Message& m) {
         payloadOf<UserLightChanged>(m).mutable_property()->set_value_double(-0.0);
       }, 10011, std::string("\x12\x00", 2), true},
      {"a property's value_float and vector of -0.0", [](DR2Message& m) {
         // Inside the property only 42 00 is left, the vector in field 8 with nothing in it; the
         // float itself is gone.
         Proto::Property& p = *payloadOf<SolvanePropertyChanged>(m).mutable_property();
         p.set_value_float(-0.0f);
         fillVector(*p.mutable_value_vector(), -0.0f, 0.0f, -0.0f);
       }, 10009, std::string("\x0a\x02\x42\x00", 4), true},
      {"a camera property's value_double of NaN", [](DR2Message& m) {
         // 0x29 is field 5 with a 64-bit value, so the property has 1 + 8 = 9 bytes.
         payloadOf<UserCameraChanged>(m).mutable_property()->set_value_double(std::nan(""));
       }, 10010, std::string("\x12\x09\x29", 3) + std::string("\x00\x00\x00\x00\x00\x00\xf8\x7f", 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DR2Message> message(createMessage(c.typeId));
    c.set(*message);
    // What the generated code alone writes, before the wrapper's step.
    std::string generated;
    // This has to come before encode, because encode changes the payload itself, as the end of
    // this test shows. Taken afterwards, both results would be equal and generatedDiffers could
    // not be checked.
    switch (c.typeId) {
      case 10009: generated = payloadOf<SolvanePropertyChanged>(*message).SerializeAsString(); break;
      case 10010: generated = payloadOf<UserCameraChanged>(*message).SerializeAsString(); break;
      case 10011: generated = payloadOf<UserLightChanged>(*message).SerializeAsString(); break;
      default: generated = payloadOf<UserNodeChanged>(*message).SerializeAsString(); break;
    }
    const std::string bytes = encode(*message);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_EQ(generated != bytes, c.generatedDiffers);
  }
  // The sub-message alone: a Vector with x = -0.0 is 0 bytes, with NaN 5.
  Proto::Vector vector;
  vector.set_x(-0.0f);
  // One byte for the tag and four for the float: the sign bit of -0.0 is set, so the generated
  // code does not take it for zero.
  EXPECT_EQ(vector.SerializeAsString().size(), 5u);  // the generated code alone
  UserNodeChanged node;
  *node.payload().mutable_transform()->mutable_offset() = vector;
  EXPECT_EQ(encode(node), std::string("\x22\x02\x12\x00", 4));
  // The offset now has size 0 although it was copied from a vector of size 5: encoding has cleared
  // the -0.0 in the message's own payload.
  EXPECT_EQ(node.payload().transform().offset().ByteSizeLong(), 0u);
  vector.set_x(nan);
  *node.payload().mutable_transform()->mutable_offset() = vector;
  // Called only for its effect on the payload; the bytes are not needed.
  encode(node);
  EXPECT_EQ(node.payload().transform().offset().ByteSizeLong(), 5u);
}

TEST(LiveLinkSendCheck, TheConversationValueMustFitTheMessageKind) {
  struct Case {
    int typeId;
    int32_t conversation;
    bool accepted;
  };
  // Type 10000 may open a conversation, so it takes -1, and its edges are tried from both sides:
  // 3071 against 3072, and 0x80000001 against 0x80000000.
  std::vector<Case> cases = {
      {10000, -1, true},          {10000, 1, true},      {10000, 3071, true}, {10000, int32_t(0x80000001u), true},
      {10000, 0, false},          {10000, 3072, false},  {10000, int32_t(0x80000000u), false},
  };
  // The other twelve types need a conversation that already exists: 0 and -1 are refused, while
  // 3072, which 10000 may not use, is accepted. This adds 12 * 4 = 48 cases to the seven above.
  for (int id = 10001; id <= 10012; ++id) {
    cases.push_back({id, 0, false});
    cases.push_back({id, -1, false});
    cases.push_back({id, 1, true});
    cases.push_back({id, 3072, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.typeId) + ", conversation " + std::to_string(c.conversation));
    std::unique_ptr<DR2Message> message(createMessage(c.typeId));
    Networking::SendMessageOptions options;
    options.conversation = c.conversation;
    // Begins as the opposite of the expected value, so a check that leaves it alone is caught.
    bool result = !c.accepted;
    Err error;
    EXPECT_EQ(message->checkSendOptions(result, error, nullptr, options), c.accepted);
    EXPECT_EQ(result, c.accepted);
    EXPECT_EQ(error.code(), c.accepted ? 0 : -811);
    EXPECT_STREQ(error.getErrMsg(), c.accepted ? "" : "Incorrect send type");
  }
}

TEST(LiveLinkParsing, BytesThatDoNotParseGiveCode821AndSetTheFlag) {
  // The lengths are given because one of the strings contains a zero byte. In the second one the
  // literal is split, since "a" and "b" would otherwise count as hex digits of the escape.
  const std::string broken[] = {
      std::string("\x08", 1),                  // a tag without its value
      std::string("\x12\x05" "ab", 4),         // a string shorter than its length
      std::string("\x0f", 1),                  // wire type 7
      std::string("\x12\x02\xc3\x28", 4),      // a string that is not UTF-8
      std::string("\x00\x01", 2),              // field number 0
      std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12),  // a varint of eleven bytes
  };
  // Uses a new message for each call, so nothing from an earlier parse can influence the result.
  // The flag, the code and the text are all checked, because a caller may look at any of them.
  auto expectRefused = [](int typeId, const std::string& bytes) {
    std::unique_ptr<DR2Message> message(createMessage(typeId));
    Err error;
    int failed = 0;
    EXPECT_FALSE(decode(*message, bytes, error, failed));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(error.code(), -821);
    EXPECT_STREQ(error.getErrMsg(), "protobuf failed to deserialize");
  };
  for (const std::string& bytes : broken) {
    // protoc's own view of the bytes is printed when a check fails.
    SCOPED_TRACE(protocDecodeRaw(bytes));
    // 10003 has strings in fields 1 and 2.
    expectRefused(10003, bytes);
  }
  // Random bytes: whatever the parser refuses, every wrapper refuses alike.
  std::mt19937 random(196);
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    // From 1 to 40 bytes; the empty string is left out because it parses to defaults. The seed is
    // fixed, so each run sees the same bytes and types.
    std::string bytes(1 + random() % 40, '\0');
    for (char& b : bytes) b = char(random());
    const int typeId = 10000 + int(random() % 13);
    std::unique_ptr<DR2Message> probe(createMessage(typeId));
    Err error;
    int failed = 0;
    // Some random strings happen to be valid. For these only the flag is checked, and they do not
    // count as refused.
    if (decode(*probe, bytes, error, failed)) {
      EXPECT_EQ(failed, 0);
      continue;
    }
    ++refused;
    // Parses the same bytes a second time in a new message, now with the full set of checks.
    expectRefused(typeId, bytes);
  }
  // More than half of the 400 rounds have to end in a refusal, or the loop would have tested too
  // little.
  EXPECT_GT(refused, 200);
}

TEST(LiveLinkParsing, UnpackedCapabilitiesParseToTheSameListAsPacked) {
  // Packed, field 1 comes once: 0a, the length 5 and five value bytes. Unpacked, the tag 08 stands
  // before each value, which makes 10 bytes. A protobuf parser has to accept both forms for a
  // repeated bool.
  const std::string packed("\x0a\x05\x01\x00\x01\x01\x00", 7);
  const std::string unpacked("\x08\x01\x08\x00\x08\x01\x08\x01\x08\x00", 10);
  for (const std::string& bytes : {packed, unpacked}) {
    BeginLiveLinkJob job;
    Err error;
    int failed = 0;
    ASSERT_TRUE(decode(job, bytes, error, failed)) << error.getFullErrMsg();
    const auto& list = job.payload().host_capabilities();
    EXPECT_EQ(std::vector<bool>(list.begin(), list.end()), (std::vector<bool>{true, false, true, true, false}));
    EXPECT_EQ(encode(job), packed);  // written packed again
  }
}

TEST(LiveLinkParsing, ANodeWithoutANameCarriesAnEmptyNameAndIsStillSent) {
  UserNodeChanged node;
  node.payload().set_object_name("");
  node.payload().set_change_kind(1);
  Networking::SendMessageOptions options;
  // Any type but 10000 needs an existing conversation, so 0 or -1 would be refused here for a
  // reason that has nothing to do with the name.
  options.conversation = 5;
  bool accepted = false;
  Err error;
  EXPECT_TRUE(node.checkSendOptions(accepted, error, nullptr, options));
  EXPECT_TRUE(accepted);
  const std::string bytes = encode(node);
  // Only field 2 with the value 1 is written. The empty name leaves no trace in the bytes, so the
  // receiver cannot tell it from a name that was never set.
  EXPECT_EQ(bytes, std::string("\x10\x01", 2));
  UserNodeChanged back;
  int failed = 0;
  ASSERT_TRUE(decode(back, bytes, error, failed));
  EXPECT_EQ(back.payload().object_name(), "");
  EXPECT_EQ(back.payload().change_kind(), 1);
}

TEST(LiveLinkFactory, CreatesTheWrapperOfEachLiveLinkIdAndNothingElse) {
  // Indexed by id minus 10000, so the order of the entries has to follow the ids.
  const std::vector<std::function<bool(DR2Message*)>> isClass = {
      [](DR2Message* m) { return dynamic_cast<BeginLiveLinkJob*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<JobAcceptedByLiveLinkServer*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<BeginRendering*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<SceneAssetFile*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<GetSceneAssetFile*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<ClientBeginFrame*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<RequestMainSceneStreamFromClient*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<ReceiveMainSceneStreamFromClient*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<ReceiveSceneUpdateFromClient*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<SolvanePropertyChanged*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<UserCameraChanged*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<UserLightChanged*>(m) != nullptr; },
      [](DR2Message* m) { return dynamic_cast<UserNodeChanged*>(m) != nullptr; },
  };
  for (int id = 10000; id <= 10012; ++id) {
    SCOPED_TRACE(id);
    DR2Message* message = createMessage(id);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->typeId(), uint32_t(id));
    EXPECT_TRUE(isClass[size_t(id - 10000)](message));
    // This goes with the send check above, where 10000 is the one type that accepts -1.
    EXPECT_EQ(message->opensConversation(), id == 10000);
    // The pointer is held bare here, so the message has to be given back by hand.
    message->release();
  }
  // The ids just outside the range on both sides, and 11000 and 11012, which belong to the Brena
  // messages and have a factory of their own.
  for (int id : {9999, 10013, 11000, 11012, 0, -1})
    EXPECT_EQ(createMessage(id), nullptr) << id;
}

// A payload class whose encoder misbehaves as told, for the encoding's
// failures that the generated classes never show.
class MisbehavingPayload : public google::protobuf::MessageLite {
 public:
  bool initialized = true;
  // The size the payload reports, against the bytes it really writes in the next field. They are
  // equal by default, so an unchanged object behaves correctly and a test alters just what it
  // wants to go wrong.
  size_t claimed = 4;
  size_t written = 4;

  std::string GetTypeName() const override { return "MisbehavingPayload"; }
  MessageLite* New(google::protobuf::Arena*) const override { return new MisbehavingPayload; }
  void Clear() override {}
  bool IsInitialized() const override { return initialized; }
  void CheckTypeAndMergeFrom(const MessageLite&) override {}
  size_t ByteSizeLong() const override { return claimed; }
  int GetCachedSize() const override { return int(claimed); }
  const char* _InternalParse(const char* ptr, google::protobuf::internal::ParseContext*) override { return ptr; }
  uint8_t* _InternalSerialize(uint8_t* target, google::protobuf::io::EpsCopyOutputStream* stream) const override {
    // Writes as many bytes as written says, whatever ByteSizeLong has promised. Asking for space
    // before each byte lets the 400-byte case run far past the promise without leaving the
    // stream's own memory.
    for (size_t i = 0; i < written; ++i) {
      target = stream->EnsureSpace(target);  // as the generated encoders do before each field
      *target++ = 0x08;
    }
    return target;
  }
};

TEST(LiveLinkPayloads, AnEncoderThatMisbehavesIsReportedAndWritesNothing) {
  struct Case {
    bool initialized;
    size_t written;
    int code;
    const char* text;
  };
  // The claimed size is 4 in each case, so 3 is too short, 5 is one too many and 400 is far too
  // many. The last case is correct and shows that the class itself is not what causes the errors.
  const Case cases[] = {
      {false, 4, -820, "Message payload not fully initialized"},
      {true, 3, -811, "Protobuf serialization size consistency error"},
      {true, 5, -811, "Protobuf serialization size consistency error"},
      {true, 400, -811, "Protobuf serialization size consistency error"},
      {true, 4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MisbehavingPayload payload;
    payload.initialized = c.initialized;
    payload.written = c.written;
    Err error;
    Buffer out;
    EXPECT_EQ(DR2::serializeLitePayload(error, out, payload), c.code == 0);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_STREQ(error.getErrMsg(), c.text);
    // A failed call has to leave the buffer empty, even when the encoder had already produced
    // bytes; otherwise part of a payload could be sent.
    EXPECT_EQ(out.getLength(), c.code == 0 ? 4u : 0u);
  }
}

}  // namespace
