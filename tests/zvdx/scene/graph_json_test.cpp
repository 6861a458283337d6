// The object graph's project-file value: its layout (read back by Python's
// json module), the reader's errors and warnings, round trips and hostile
// values.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdarg>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "support/graph_value_callbacks.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/graph.h"

namespace {

using testsupport::connectionSet;
using testsupport::IdLoader;
using testsupport::IdSaver;
using zvdx::Graph;
using zvdx::GraphSlot;

// Builds a slot of an object node. Leaving out the name gives the node itself, which the value
// writes as slot index -1.
GraphSlot object(int32_t id, const char* slot = nullptr) { return {Graph::kObjectNode, id, slot}; }
// Indexed by node type number, all false. Even with nothing excluded, the temporary objects get no
// member under "nodes" or "connections", as the layout check below shows.
constexpr bool kNoneExcluded[Graph::kNodeTypeCount] = {};

// The plain Writer puts no spaces between tokens, so strings compared with this text must have
// none either.
std::string text(const rapidjson::Value& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return buffer.GetString();
}

// Single quotes stand for double quotes in the fixtures.
rapidjson::Document parse(std::string json) {
  // The swap is blind to context, so no fixture can hold an apostrophe inside a name or a string.
  for (char& c : json)
    if (c == '\'') c = '"';
  rapidjson::Document d;
  d.Parse(json.c_str());
  // A fatal assertion cannot be used in a function that returns a value, so a bad fixture is
  // reported with its text and the caller goes on with the document.
  EXPECT_FALSE(d.HasParseError()) << json;
  return d;
}

// Collects the renderer log while it lives.
class LogCapture {
 public:
  // The global handler keeps a pointer to this object, so a capture must stay where it was built,
  // and nested captures must end in reverse order for the right handler to come back.
  LogCapture() : m_previous(zvdx::logHandler) {
    zvdx::logHandler = {[](void* self, const char* line, int level, int) {
                          // The lambda captures nothing and gets its object through the first
                          // argument, which is the pointer stored beside it in the handler.
                          static_cast<LogCapture*>(self)->lines.emplace_back(level, line);
                        },
                        this};
  }
  ~LogCapture() { zvdx::logHandler = m_previous; }
  // Lines without their trailing newline.
  std::vector<std::string> at(int level) const {
    std::vector<std::string> out;
    // The bracketed test counts as 0 or 1, so one final newline at most is cut. The empty check
    // comes first because back() on an empty string is undefined.
    for (const auto& [l, t] : lines)
      if (l == level) out.push_back(t.substr(0, t.size() - (!t.empty() && t.back() == '\n')));
    return out;
  }
  // Level and text in order of arrival, with any newline still on the text.
  std::vector<std::pair<int, std::string>> lines;

 private:
  zvdx::LogHandler m_previous;
};

// One graph with every group layout, kind-1 and temporary connections.
void buildLayouts(Graph& g) {
  // The source comes first and the target second. The value groups connections by target node and
  // slot, so these two saved sources share one entry of node 10, where "inbound" is just their
  // ids, [1, 2].
  g.connect(object(1, "parent"), object(10, "children"), 0);  // both slots given
  // Kind 1 stays out of the value: 7 is in neither the ids of "nodes" nor the "inbound" of node
  // 10.
  g.connect(object(7, "parent"), object(10, "children"), 1);  // from the scene file
  g.connect(object(2, "parent"), object(10, "children"), 0);
  // The sources differ in type but share the slot, so "out_type" is left out and "inbound" holds
  // type and id pairs: [1, 3, 4, 0] is object 3, then light list 0.
  g.connect(object(3), object(20, "items"), 0);  // mixed node types, one slot
  g.connect({Graph::kLightListNode, 0}, object(20, "items"), 0);
  // Here the type is shared and the slots differ, so "out_slot" is left out and the pairs are id
  // and slot index, with -1 for object 5, which names no slot.
  g.connect(object(4, "src"), object(21, "models"), 0);  // one type, mixed slots
  g.connect(object(5), object(21, "models"), 0);
  // Nothing is shared, so both members are left out and "inbound" holds triples of type, id and
  // slot index.
  g.connect(object(6, "src"), object(22, "targets"), 0);  // mixed both
  g.connect({Graph::kNewObjectsNode, 0}, object(22, "targets"), 0);
  // The group is still written, with its type and slot but an empty "inbound", because only its
  // connection is left out. Source 8 does not appear among the saved nodes.
  g.connect(object(8, "src"), object(1, "clones"), 1);  // only kind 1 into a saved node's slot
  g.connect(object(2), {Graph::kNewObjectsNode, 0}, 0);
  // This makes object 30 a temporary one. Neither this connection nor the next reaches the value,
  // and 30 is missing from the saved ids.
  g.connect(object(30), {Graph::kTemporaryObjectsNode, 0}, 0);
  g.connect(object(30, "parent"), object(10, "children"), 0);  // from a temporary object
}

// The pairs hook keeps objects as lists of pairs, so the comparisons also check member order,
// which plain dictionaries would ignore. Slot indices are looked up by name through S, since the
// check fixes only that they are listed in ascending order and not which name gets which number.
constexpr const char* kLayoutCheck = R"PY(
import json, sys
pairs = lambda p: p
full = json.load(open(sys.argv[1]), object_pairs_hook=pairs)
empty = json.load(open(sys.argv[2]), object_pairs_hook=pairs)
types = [('movable', 1), ('new_objects', 2), ('temp_objects', 3), ('light_list', 4), ('multimatte_list', 5)]
assert empty == [('node_types', types), ('slots', []), ('nodes', []), ('connections', [])], empty
assert [k for k, v in full] == ['node_types', 'slots', 'nodes', 'connections'], full
root = dict(full)
assert root['node_types'] == types
S = dict(root['slots'])
assert sorted(S) == sorted(['children', 'parent', 'items', 'models', 'src', 'targets', 'clones']), S
assert [i for n, i in root['slots']] == sorted(S.values())
ids = [1, 2, 3, 4, 5, 6, 10, 20, 21, 22]
assert root['nodes'] == [('movable', [(str(i), i) for i in ids]), ('new_objects', [('0', 0)]),
                         ('light_list', [('0', 0)])], root['nodes']
expected = [
  ('movable', [
    ('1', [('clones', [('out_type', 1), ('out_slot', S['src']), ('inbound', [])])]),
    ('10', [('children', [('out_type', 1), ('out_slot', S['parent']), ('inbound', [1, 2])])]),
    ('20', [('items', [('out_slot', -1), ('inbound', [1, 3, 4, 0])])]),
    ('21', [('models', [('out_type', 1), ('inbound', [4, S['src'], 5, -1])])]),
    ('22', [('targets', [('inbound', [1, 6, S['src'], 2, 0, -1])])]),
  ]),
  ('new_objects', [('0', [('', [('out_type', 1), ('out_slot', -1), ('inbound', [2])])])]),
  ('light_list', []),
]
assert root['connections'] == expected, root['connections']
print('ok')
)PY";

// Saves a full and an empty graph and lets an independent JSON parser judge both, so an error
// shared by this program's writer and reader cannot hide.
TEST(GraphValue, LayoutReadByPython) {
  Graph g;
  buildLayouts(g);
  IdSaver saver;
  rapidjson::Document full, empty;
  g.saveToJSONValue(full, full.GetAllocator(), saver, kNoneExcluded);
  Graph none;
  none.saveToJSONValue(empty, empty.GetAllocator(), saver, kNoneExcluded);
  testsupport::TempFolder folder;
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before Python opens it.
  std::ofstream(folder / "full.json") << text(full);
  std::ofstream(folder / "empty.json") << text(empty);
  // The dash makes Python take its program from standard input, and the two paths become argv[1]
  // and argv[2]. Standard error is joined to the output so that a failed assert shows up in the
  // compared text.
  EXPECT_EQ(testsupport::runToolOnBytes("/usr/bin/python3 - " + (folder / "full.json") + " " + (folder / "empty.json") +
                                            " 2>&1",
                                        kLayoutCheck),
            "ok\n")
      << text(full);

  // Reading the empty value adds nothing and succeeds.
  Graph back;
  IdLoader loader;
  // An error code tests true when there is an error, so false means success here and in the tests
  // below.
  EXPECT_FALSE(back.loadFromJSONValue(empty, loader));
  EXPECT_EQ(back.connectionCount(), 0);
}

TEST(GraphValue, ExcludedTypesAreLeftOutButStillNamedAsSources) {
  Graph g;
  buildLayouts(g);
  IdSaver saver;
  // The flags go by type number: 0 and 1 stay, 2 to 5 are excluded, so movable (1) is the one type
  // left. The triple 2, 0, -1 looked for below then uses a type number that "node_types" no longer
  // lists.
  bool excluded[Graph::kNodeTypeCount] = {false, false, true, true, true, true};
  rapidjson::Document d;
  g.saveToJSONValue(d, d.GetAllocator(), saver, excluded);
  EXPECT_EQ(text(d["node_types"]), R"({"movable":1})");
  EXPECT_EQ(d["nodes"].MemberCount(), 1u);
  EXPECT_EQ(d["connections"].MemberCount(), 1u);
  // The new_objects source of a movable node stays in its entry.
  EXPECT_NE(text(d["connections"]["movable"]["22"]["targets"]["inbound"]).find(",2,0,-1]"), std::string::npos);
}

// An error stops the reader with its record; what was added stays.
TEST(GraphValue, ReadingErrors) {
  // Two movable nodes and two slot names, enough for one valid connection. The cases add their own
  // "connections" member.
  const std::string nodes = "'node_types':{'movable':1},'slots':{'parent':0,'children':1},"
                            "'nodes':{'movable':{'1':1,'2':2}}";
  // The outer id is the target and "inbound" names the source, so this connects "parent" of node 2
  // to "children" of node 1.
  const std::string good = "'1':{'children':{'out_type':1,'out_slot':0,'inbound':[2]}}";
  struct Case {
    std::string json;
    std::string message;
    bool addsGood;  // the valid group before the error was read
  };
  // A required member of the wrong JSON kind is reported as missing, the same as an absent one.
  // Type names are case sensitive, hence the errors for 'Light_list' and 'Movable'. Ids are
  // compared as numbers, so '1' and '01' are duplicates.
  const Case cases[] = {
      {"{'slots':{},'nodes':{},'connections':{}}", "Graph load: missing required 'node_types' member !", false},
      {"{'node_types':{},'slots':[],'nodes':{},'connections':{}}", "Graph load: missing required 'slots' member !",
       false},
      {"{'node_types':{},'slots':{},'nodes':7,'connections':{}}", "Graph load: missing required 'nodes' member !",
       false},
      {"{'node_types':{},'slots':{},'nodes':{}}", "Graph load: missing required 'connections' member !", false},
      {"{'node_types':{'movable':1,'Light_list':2},'slots':{},'nodes':{},'connections':{}}",
       "Graph load: cannot find node type 'Light_list' !", false},
      {"{'node_types':{'movable':1,'light_list':1},'slots':{},'nodes':{},'connections':{}}",
       "Graph load: duplicate node types !", false},
      {"{'node_types':{},'slots':{'a':0,'b':0},'nodes':{},'connections':{}}", "Graph load: duplicate slot indices !",
       false},
      {"{'node_types':{},'slots':{},'nodes':{'Movable':{}},'connections':{}}",
       "Graph load: 'Movable' is not a valid graph node type !", false},
      {"{" + nodes + ",'connections':{'movable':{" + good + "},'lights':{}}}",
       "Graph load: 'lights' is not a valid graph node type !", true},
      {"{'node_types':{},'slots':{},'nodes':{'movable':[]},'connections':{}}",
       "Graph load: 'movable' member must be an object !", false},
      {"{" + nodes + ",'connections':{'movable':{" + good + ",'2':[]}}}", "Graph load: '2' member must be an object !",
       true},
      {"{'node_types':{},'slots':{},'nodes':{'movable':{'1':1,'01':1}},'connections':{}}",
       "Graph load: duplicate node indices !", false},
      // Names without a decimal value read as id 0, so two of them collide.
      {"{'node_types':{},'slots':{},'nodes':{'movable':{'one':1,'99999999999':2}},'connections':{}}",
       "Graph load: duplicate node indices !", false},
      {"{" + nodes + ",'connections':{'movable':{'1':{'children':{'out_type':1,'out_slot':0,'inbound':[2]},"
                     "'parent':{'out_type':1}}}}}",
       "Graph load: 'inbound' member must be an array !", true},
      {"{" + nodes + ",'connections':{'movable':{'1':{'children':{'out_type':1,'out_slot':0,'inbound':[2]},"
                     "'parent':5}}}}",
       "Graph load: 'inbound' member must be an array !", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Graph g;
    // A connection made before the read, checked again afterwards, shows that a failed read does
    // not clear the graph.
    g.connect(object(50), {Graph::kNewObjectsNode, 0}, 0);
    IdLoader loader;
    rapidjson::Document d = parse(c.json);
    // The captured lines are not checked here; the capture keeps them away from the previous
    // handler.
    LogCapture log;
    const ZUtils::ErrorCode error = g.loadFromJSONValue(d, loader);
    // The checks below take the error apart, so a case that reads without error ends the whole
    // test here.
    ASSERT_TRUE(error);
    EXPECT_EQ(testsupport::message(error), c.message);
    EXPECT_EQ(testsupport::where(error), "zvdx::Graph::loadFromJSONValue");
    EXPECT_EQ(error.code(0), -1);
    EXPECT_TRUE(g.isConnected(object(50), {Graph::kNewObjectsNode, 0}));
    // True where the valid group stands before the faulty member: the reader adds connections as
    // it goes and does not take them back on an error.
    EXPECT_EQ(g.isConnected(object(2, "parent"), object(1, "children")), c.addsGood);
  }
}

// A warning is logged at level 4 and the reading goes on: the entry after
// the bad one is still added.
TEST(GraphValue, ReadingWarnings) {
  const std::string head = "'node_types':{'movable':1},'slots':{'parent':0,'children':1},";
  // The string value of node 3 makes every case log one missing node. The text stops inside the
  // movable connections, so that a case can put its bad entry there.
  const std::string tail = "'nodes':{'movable':{'1':1,'2':2,'3':'gone'}},'connections':{'movable':{";
  struct Case {
    std::string json;
    std::string warning;
  };
  // Connects "parent" of node 1 to "children" of node 2, then closes the five objects still open,
  // the root included.
  const std::string after = ",'2':{'children':{'out_type':1,'out_slot':0,'inbound':[1]}}}}}";
  // The message says "ID" when a node is missed while "nodes" is read and "index" when a
  // connection refers to a node that was not found. The value 1.0 counts as a non-integer because
  // RapidJSON parses it as a double.
  const Case cases[] = {
      {"{" + head + tail + "'1':{}" + after, "Graph load: could not find node with type 'movable' and ID 3 !"},
      {"{" + head + tail + "'9':{'children':{'out_type':1,'out_slot':0,'inbound':[2]}}" + after,
       "Graph load: could not find node with type 'movable' and index 9 !"},
      {"{" + head + tail + "'1':{'children':{'out_type':1,'out_slot':0,'inbound':[5]}}" + after,
       "Graph load: could not find node with type 'movable' and index 5 !"},
      {"{" + head + tail + "'1':{'children':{'out_type':7,'out_slot':0,'inbound':[2]}}" + after,
       "Graph load: could not find type with index 7 !"},
      {"{" + head + tail + "'1':{'children':{'out_type':1,'out_slot':5,'inbound':[2]}}" + after,
       "Graph load: could not find slot with index 5 !"},
      {"{" + head + tail + "'1':{'children':{'out_type':1,'out_slot':0,'inbound':[1.5]}}" + after,
       "Graph load: 'inbound' array contains non-integers or is too short !"},
      // The choices for values the format does not allow.
      {"{'node_types':{'movable':1,'light_list':'4'},'slots':{'parent':0,'children':1}," + tail + "'1':{}" + after,
       "Graph load: node type 'light_list' has no integer number, skipping it !"},
      {"{'node_types':{'movable':1},'slots':{'parent':0,'children':1,'src':[]}," + tail + "'1':{}" + after,
       "Graph load: slot 'src' has no integer index, skipping it !"},
      {"{" + head + tail + "'1':{'children':{'out_type':1.0,'out_slot':0,'inbound':[2]}}" + after,
       "Graph load: 'out_type' or 'out_slot' of slot 'children' is not an integer, skipping it !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Graph g;
    IdLoader loader;
    rapidjson::Document d = parse(c.json);
    LogCapture log;
    EXPECT_FALSE(g.loadFromJSONValue(d, loader));
    std::vector<std::string> warnings = log.at(zvdx::kLogWarning);
    // The nodes fixture always misses node 3.
    if (c.warning.find("ID 3") == std::string::npos)
      std::erase(warnings, std::string("Graph load: could not find node with type 'movable' and ID 3 !"));
    // Comparing the whole list also shows that one bad value logs one warning. In the first case
    // the line about node 3 is itself the expected one, so it was not erased above.
    EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    EXPECT_TRUE(g.isConnected(object(1, "parent"), object(2, "children")));
    // One connection in total means the bad entry added nothing.
    EXPECT_EQ(g.connectionCount(), 1);
  }
}

TEST(GraphValue, ThreeIntegersWithoutOutTypeMakeOneEntryAndAShortOne) {
  Graph g;
  IdLoader loader;
  // Without "out_type" an entry is a type and an id, so [1,2,1] gives object 2 and then a lone 1
  // that lacks its id. The empty slot name makes node 1 itself the target.
  rapidjson::Document d = parse(
      "{'node_types':{'movable':1},'slots':{'parent':0},'nodes':{'movable':{'1':1,'2':2}},"
      "'connections':{'movable':{'1':{'':{'out_slot':0,'inbound':[1,2,1]}}}}}");
  LogCapture log;
  EXPECT_FALSE(g.loadFromJSONValue(d, loader));
  EXPECT_EQ(g.connectionCount(), 1);
  EXPECT_TRUE(g.isConnected(object(2, "parent"), object(1)));
  EXPECT_EQ(log.at(zvdx::kLogWarning),
            std::vector<std::string>{"Graph load: 'inbound' array contains non-integers or is too short !"});
}

TEST(GraphValue, ANodeLeftOutOfNodesIsMissedByTheReader) {
  Graph g;
  buildLayouts(g);
  IdSaver saver;
  // Node 2 is used only as a source and node 21 only as a target, so the reader has to miss a node
  // in both roles.
  saver.leftOut = {{Graph::kObjectNode, 2}, {Graph::kObjectNode, 21}};
  rapidjson::Document d;
  g.saveToJSONValue(d, d.GetAllocator(), saver, kNoneExcluded);
  Graph back;
  IdLoader loader;
  LogCapture log;
  EXPECT_FALSE(back.loadFromJSONValue(d, loader));
  const std::vector<std::string> warnings = log.at(zvdx::kLogWarning);
  for (int id : {2, 21})
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Graph load: could not find node with type 'movable' and index " + std::to_string(id) + " !"),
              warnings.end())
        << id;
  // Both sources come from the same "inbound", so a missing node costs its own connection and not
  // the rest of the group.
  EXPECT_TRUE(back.isConnected(object(1, "parent"), object(10, "children")));
  EXPECT_FALSE(back.isConnected(object(2, "parent"), object(10, "children")));
}

TEST(GraphValue, RandomGraphRoundTrip) {
  // The seed is fixed and the standard defines this generator's sequence, so a failure can be
  // repeated.
  std::mt19937 random(5000);
  static const char* const kNames[] = {nullptr, "parent", "children", "src", "clones", "targets"};
  const auto slot = [&]() -> GraphSlot {
    // About one slot in eight belongs to a type from 2 to 5, with 3 turned into 4 below because
    // temporary objects are not saved and could not survive the round trip.
    const int32_t type = random() % 8 == 0 ? int32_t(2 + random() % 4) : Graph::kObjectNode;
    if (type != Graph::kObjectNode) return {type == 3 ? 4 : type, 0, nullptr};  // no temporary objects here
    // Ids run from -1 to 298, so negative ids and 0 are covered too. The small range makes
    // repeated slots and shared targets common.
    return {type, int32_t(random() % 300) - 1, kNames[random() % 6]};
  };
  Graph g;
  std::vector<std::pair<Graph::ConnectionKey, int64_t>> removed;
  // Loops on the count and not on a number of rounds, since repeated connections add nothing and
  // removals take some away.
  while (g.connectionCount() < 5000) {
    const GraphSlot s = slot(), t = slot();
    g.connect(s, t, 0);
    if (random() % 6 == 0) {
      const Graph::ConnectionList* list = g.connectionsTo(t);
      if (list && list->head()) {
        // Key and sequence number are copied before the removal, after which the list entry must
        // not be used.
        removed.emplace_back(list->head()->key(), list->head()->sequence());
        g.removeConnection(Graph::ConnectionKey(removed.back().first));
      }
    }
    if (random() % 9 == 0 && !removed.empty()) {
      // Puts a connection back under its old sequence number, so the saved order has to cope with
      // more than plain appending.
      g.insertConnection(removed.back().first, removed.back().second);
      removed.pop_back();
    }
  }
  const auto before = connectionSet(g);
  const auto orders = testsupport::targetOrders(g);
  IdSaver saver;
  rapidjson::Document saved;
  g.saveToJSONValue(saved, saved.GetAllocator(), saver, kNoneExcluded);
  // A deep copy in its own allocator, made before the first read, so the second read starts from
  // the value as saved.
  rapidjson::Document copy;
  copy.CopyFrom(saved, copy.GetAllocator());
  // The expected set and orders were taken before this, and the same graph object is then filled
  // again from the value.
  g.clear();
  IdLoader loader;
  ASSERT_FALSE(g.loadFromJSONValue(saved, loader));
  EXPECT_EQ(connectionSet(g), before);
  EXPECT_EQ(testsupport::targetOrders(g), orders);
  // A second read into the filled graph adds nothing and renumbers nothing.
  std::map<testsupport::GraphTuple, int64_t> numbers;
  g.forEachConnection([&](const Graph::Connection& c) { numbers[testsupport::tupleOf(c)] = c.sequence(); });
  ASSERT_FALSE(g.loadFromJSONValue(copy, loader));
  EXPECT_EQ(g.connectionCount(), int32_t(before.size()));
  // A connection that was not there before would find no number and compare against 0.
  g.forEachConnection(
      [&](const Graph::Connection& c) { EXPECT_EQ(numbers[testsupport::tupleOf(c)], c.sequence()); });
}

// Every member of a saved value replaced by each kind of JSON value, and
// every "inbound" cut at every length: the reader ends with one of its
// errors or goes on with its warnings, as the member's place asks.
TEST(GraphValue, HostileValues) {
  Graph g;
  buildLayouts(g);
  IdSaver saver;
  rapidjson::Document saved;
  g.saveToJSONValue(saved, saved.GetAllocator(), saver, kNoneExcluded);

  // regex_match needs the whole message to fit, so a new or reworded error fails until it is
  // listed here.
  const std::regex errors(
      "Graph load: (missing required '(node_types|slots|nodes|connections)' member|cannot find node type '.*'|"
      "duplicate node types|duplicate slot indices|'.*' is not a valid graph node type|'.*' member must be an object|"
      "duplicate node indices|'inbound' member must be an array) !");
  const std::regex warnings(
      "Graph load: (could not find node with type '.*' and (ID|index) -?[0-9]+|could not find type with index "
      "-?[0-9]+|could not find slot with index -?[0-9]+|'inbound' array contains non-integers or is too short|"
      "node type '.*' has no integer number, skipping it|slot '.*' has no integer index, skipping it|"
      "'out_type' or 'out_slot' of slot '.*' is not an integer, skipping it) !");
  // The position in this list is the k used below: 0 null, 1 true, 2 the integer, 3 a fraction, 4
  // a string, 5 an array, 6 an object. The values are built anew for the allocator of the document
  // that receives them, because a RapidJSON value must not outlive its allocator.
  const auto kinds = [](rapidjson::Document::AllocatorType& a) {
    std::vector<rapidjson::Value> v;
    v.emplace_back();
    v.emplace_back(true);
    v.emplace_back(7);
    v.emplace_back(1.5);
    v.emplace_back("x", a);
    v.emplace_back(rapidjson::kArrayType);
    v.emplace_back(rapidjson::kObjectType);
    return v;
  };

  // Every member's path from the root.
  std::vector<std::vector<std::string>> paths;
  // A std::function, since the lambda has to call itself by name. A parent is listed before its
  // children, and arrays are not entered, so the numbers in "inbound" are not replaced one by one.
  std::function<void(const rapidjson::Value&, std::vector<std::string>)> walk = [&](const rapidjson::Value& v,
                                                                                    std::vector<std::string> path) {
    if (!v.IsObject()) return;
    for (auto& m : v.GetObject()) {
      path.push_back(m.name.GetString());
      paths.push_back(path);
      walk(m.value, path);
      path.pop_back();
    }
  };
  walk(saved, {});
  // Without this, a walk that found nothing would let the loops below pass without testing
  // anything.
  ASSERT_GT(paths.size(), 40u);

  int cases = 0;
  // Changes a fresh copy of the saved value, reads it into an empty graph and checks that all
  // messages are known ones. The expect callback then adds what the changed place demands. The
  // saved value stays untouched, so the paths remain valid for all cases.
  const auto run = [&](const std::function<void(rapidjson::Document&)>& change, const std::string& what,
                       const std::function<void(const ZUtils::ErrorCode&, const LogCapture&)>& expect) {
    rapidjson::Document d;
    d.CopyFrom(saved, d.GetAllocator());
    change(d);
    Graph back;
    IdLoader loader;
    LogCapture log;
    const ZUtils::ErrorCode error = back.loadFromJSONValue(d, loader);
    SCOPED_TRACE(what);
    if (error) { EXPECT_TRUE(std::regex_match(testsupport::message(error), errors)) << testsupport::message(error); }
    for (const std::string& w : log.at(zvdx::kLogWarning)) EXPECT_TRUE(std::regex_match(w, warnings)) << w;
    expect(error, log);
    ++cases;
  };
  // RapidJSON asserts on a missing member, so a path must exist in the given root. Those used here
  // were collected from the value that was copied.
  const auto find = [&](rapidjson::Value& root, const std::vector<std::string>& path) {
    rapidjson::Value* v = &root;
    for (const std::string& p : path) v = &(*v)[p.c_str()];
    return v;
  };

  for (const auto& path : paths) {
    std::string where;
    for (const std::string& p : path) where += "/" + p;
    // The depth tells what a path points at: connections/movable/10/children has four parts and is
    // a group, and its out_type has five. Single nodes under "nodes" fit none of these flags and
    // get only the checks in run.
    const bool root = path.size() == 1;
    const bool typeMember = path.size() == 2 && (path[0] == "nodes" || path[0] == "connections");
    const bool nodeMember = path.size() == 3 && path[0] == "connections";
    const bool group = path.size() == 4;
    const bool numberMember = path.size() == 2 && (path[0] == "node_types" || path[0] == "slots");
    const bool outMember = path.size() == 5 && path[4] != "inbound";
    for (int k = 0; k < 7; ++k) {
      run(
          [&](rapidjson::Document& d) { *find(d, path) = kinds(d.GetAllocator())[size_t(k)]; },
          where + " kind " + std::to_string(k), [&](const ZUtils::ErrorCode& error, const LogCapture& log) {
            const std::string m = testsupport::message(error);
            const bool object = k == 6, null = k == 0, integer = k == 2;
            if (root && !object) { EXPECT_EQ(m, "Graph load: missing required '" + path[0] + "' member !"); }
            if ((typeMember || nodeMember) && !object) {
              EXPECT_EQ(m, "Graph load: '" + path.back() + "' member must be an object !");
            }
            // An object is left out because this kind of value is legal for a group, and null
            // because it is accepted, as the next check says.
            if (group && !object && !null) { EXPECT_EQ(m, "Graph load: 'inbound' member must be an array !"); }
            if (group && null) { EXPECT_FALSE(error) << m; }
            // A bad number costs a warning and the entry, not the read. The count of warnings is
            // left open, since connections that use the lost number may warn as well.
            if (numberMember && !integer) {
              EXPECT_FALSE(error) << m;
              EXPECT_FALSE(log.at(zvdx::kLogWarning).empty());
            }
            if (outMember && !integer) {
              EXPECT_FALSE(error) << m;
              const std::string w = "Graph load: 'out_type' or 'out_slot' of slot '" + path[3] +
                                    "' is not an integer, skipping it !";
              const auto all = log.at(zvdx::kLogWarning);
              EXPECT_NE(std::find(all.begin(), all.end(), w), all.end());
            }
          });
    }
  }

  // Every "inbound" cut at every length.
  for (const auto& path : paths) {
    if (path.size() != 5 || path[4] != "inbound") continue;
    const rapidjson::Value& group = *find(saved, {path[0], path[1], path[2], path[3]});
    // An entry is one id, plus a type if the group has no "out_type" and a slot if it has no
    // "out_slot", so it is 1 to 3 integers wide.
    const size_t width = 1 + !group.HasMember("out_type") + !group.HasMember("out_slot");
    const size_t size = find(saved, path)->Size();
    // The uncut length is not a case, and an empty "inbound" gives none.
    for (size_t cut = 0; cut < size; ++cut) {
      run(
          [&](rapidjson::Document& d) {
            rapidjson::Value* a = find(d, path);
            while (a->Size() > cut) a->PopBack();
          },
          path[2] + "/" + path[3] + " cut at " + std::to_string(cut), [&](const ZUtils::ErrorCode& error, const LogCapture& log) {
            EXPECT_FALSE(error);
            const auto all = log.at(zvdx::kLogWarning);
            const bool shortEntry =
                std::find(all.begin(), all.end(),
                          "Graph load: 'inbound' array contains non-integers or is too short !") != all.end();
            // A cut between entries leaves a shorter but valid list. With width 3 and six
            // integers, cuts at 0 and 3 are silent, while 1, 2, 4 and 5 leave a partial entry and
            // must warn.
            EXPECT_EQ(shortEntry, cut % width != 0);
          });
    }
  }
  // The layouts give 60 paths with 7 kinds each, 420 cases, and 17 cuts, so the bound leaves room
  // for small changes to the graph.
  EXPECT_GT(cases, 300);
}

}  // namespace
