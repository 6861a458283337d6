// The library's property table as the application and the tests reach it:
// which names go to the accessors, which are kept, how wrong names and
// types answer, what the defaults answer, how a failing write is thrown,
// and how the connection opens, closes and follows its profile name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>

#include "platform/navlib/navigation_3d.h"
#include "platform/navlib/navlib_connection.h"
#include "support/navlib_script.h"

namespace {

using navlib::Value;
using TDx::SpaceMouse::Navigation3D::CNavigation3D;

// Accessors that answer with the defaults only.
class Defaults : public CNavigation3D {
 public:
  // Tests change the script after construction and expect the connection to notice, so the script
  // must outlive this object. Declare it first, since locals are destroyed in reverse order.
  explicit Defaults(testsupport::DeviceScript& script)
      : CNavigation3D(testsupport::scriptedConnection(script)) {}
};

// Accessors that serve a few properties and remember what reached them.
class Served : public CNavigation3D {
 public:
  explicit Served(testsupport::DeviceScript& script)
      : CNavigation3D(testsupport::scriptedConnection(script)) {}
  // Answers from the same field that setViewFov stores into, so a test can see a write arrive by
  // looking at fov.
  Result getViewFov(double& value) const override {
    value = fov;
    return navlib::kOk;
  }
  Result setViewFov(double value) override {
    fov = value;
    return navlib::kOk;
  }
  // Success without an answer, as an empty scene's extents.
  Result getModelExtents(Box&) const override { return navlib::kOk; }
  Result setActiveCommand(const std::string& id) override {
    command = id;
    return navlib::kOk;
  }
  // Starts at a value no test writes, so finding 30.0 later shows that the setter ran.
  double fov = 45.0;
  std::string command;
};

// The connection is never opened here, yet reads, writes and kept values all answer, so the
// property table doesn't depend on enableNavigation.
TEST(NavlibConnection, PropertiesAnswerByNameAndType) {
  testsupport::DeviceScript script;
  Served nav(script);
  navlib::Connection& c = nav.connection();
  // Distinctive corners, so that a read which cleared or replaced the box would be noticed.
  const navlib::Box sentinel{{7, 7, 7}, {8, 8, 8}};
  struct Case {
    const char* name;
    std::function<navlib::Result()> run;
    navlib::Result expected;
  };
  // Shared by the read cases through their captures. Assigning inside the call, as in v = Value(),
  // resets it and passes the same object on by reference.
  Value v;
  // The order matters: the model.extents case must stay the last one to touch v, because the
  // checks after the loop look at the box it leaves there. The lambdas run in the loop, not while
  // the table is built.
  const Case cases[] = {
      {"a served read reaches its accessor", [&] { return c.read("view.fov", v = Value()); }, navlib::kOk},
      {"a served write reaches its accessor", [&] { return c.write("view.fov", Value(30.0)); }, navlib::kOk},
      {"a command id reaches the accessor",
       [&] { return c.write("commands.activeCommand", Value(std::string("16"))); }, navlib::kOk},
      {"an unknown name is not served", [&] { return c.read("view.colour", v); }, navlib::kNotServed},
      {"an unknown name written is not served", [&] { return c.write("view.colour", Value(true)); },
       navlib::kNotServed},
      {"a read-only property written", [&] { return c.write("coordinateSystem", Value(navlib::Matrix())); },
       navlib::kNotHandled},
      {"a write-only property read", [&] { return c.read("commands.activeCommand", v); },
       navlib::kNotHandled},
      {"a served write of another type", [&] { return c.write("view.fov", Value(long(30))); },
       navlib::kWrongType},
      {"a kept write of another type", [&] { return c.write("frame.time", Value(long(5))); },
       navlib::kWrongType},
      {"a kept property never written", [&] { return c.read("commands.activeSet", v); }, navlib::kNoValue},
      {"a read the accessor leaves unanswered", [&] { return c.read("model.extents", v = Value(sentinel)); },
       navlib::kOk},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.run(), k.expected);
  }
  EXPECT_EQ(nav.fov, 30.0) << "the double write, not the long one";
  EXPECT_EQ(nav.command, "16");
  // Stops the test if v holds another type, since std::get would throw on it.
  ASSERT_TRUE(std::holds_alternative<navlib::Box>(v));
  EXPECT_EQ(std::get<navlib::Box>(v), sentinel) << "an unwritten answer leaves the caller's box";

  // Kept properties read back what was written last, and only those.
  navlib::CommandSet set{"Shortcuts", "Label", {{"General", "Label", {{"7", "Free look"}}}}};
  // nav.write reports failure by throwing, where c.write returns a code, so these three lines need
  // no check of their own.
  nav.write("commands.tree", set);
  nav.write("commands.activeSet", "Shortcuts");
  nav.write("frame.timingSource", 1);
  Value tree;
  ASSERT_EQ(nav.read("commands.tree", tree), navlib::kOk);
  EXPECT_EQ(std::get<navlib::CommandSet>(tree), set);
  // kept returns a null pointer for a name without a stored value, so this must pass before the
  // dereference below.
  ASSERT_NE(c.kept("commands.activeSet"), nullptr);
  EXPECT_EQ(std::get<std::string>(*c.kept("commands.activeSet")), "Shortcuts");
  // The int 1 written above is held as a long, and asking for an int would not match.
  EXPECT_EQ(std::get<long>(*c.kept("frame.timingSource")), 1);
  EXPECT_EQ(c.kept("view.fov"), nullptr) << "served properties are not kept";
}

TEST(NavlibConnection, DefaultAccessorsAnswerNoValueToReadsAndNotHandledToWrites) {
  testsupport::DeviceScript script;
  Defaults nav(script);
  const char* reads[] = {"coordinateSystem", "views.front",       "view.affine",
                         "view.extents",     "view.fov",          "view.frustum",
                         "view.perspective", "view.rotatable",    "view.constructionPlane",
                         "view.target",      "pointer.position",  "model.extents",
                         "selection.empty",  "selection.extents", "selection.affine",
                         "pivot.position",   "pivot.user",        "pivot.visible",
                         "hit.lookat"};
  // A fresh Value for each name, so that monostate afterwards proves the default accessor put
  // nothing in it.
  for (const char* name : reads) {
    Value v;
    EXPECT_EQ(nav.read(name, v), navlib::kNoValue) << name;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(v)) << name;
  }
  // Each value has to carry the type its property expects. A mismatch, such as a long for
  // view.fov, answers kWrongType and would hide the accessor's own refusal; hence 1L and the
  // explicit std::string.
  const std::pair<const char*, Value> writes[] = {{"view.affine", navlib::Matrix()},
                                                  {"view.extents", navlib::Box()},
                                                  {"view.fov", 1.0},
                                                  {"view.frustum", navlib::Frustum()},
                                                  {"view.target", navlib::Point()},
                                                  {"pointer.position", navlib::Point()},
                                                  {"selection.affine", navlib::Matrix()},
                                                  {"pivot.position", navlib::Point()},
                                                  {"pivot.visible", true},
                                                  {"hit.aperture", 1.0},
                                                  {"hit.direction", navlib::Point()},
                                                  {"hit.lookfrom", navlib::Point()},
                                                  {"hit.selectionOnly", true},
                                                  {"commands.activeCommand", std::string("7")},
                                                  {"settings.changed", 1L},
                                                  {"events.keyPress", 1L},
                                                  {"events.keyRelease", 1L},
                                                  {"motion", true},
                                                  {"transaction", 1L}};
  // Written through the connection to get the code back; nav.write would turn kNotHandled into an
  // exception.
  for (const auto& [name, value] : writes)
    EXPECT_EQ(nav.connection().write(name, value), navlib::kNotHandled) << name;
}

TEST(NavlibConnection, AFailingWriteThrowsItsCodeInTheRightCategory) {
  struct Case {
    navlib::Result code;
    const char* category;
  };
  // The category follows the facility bits of the code, as in an HRESULT. 0x80040123 has 4 in its
  // upper half below the sign bit and is navlib's, while 0x80070005 has 7 and the plain 22 has 0,
  // so both are generic.
  const Case cases[] = {
      {navlib::kNotHandled, "navlib"},
      {navlib::kNoValue, "navlib"},
      {0x80040123, "navlib"},
      {0x80070005, "generic"},  // another facility
      {22, "generic"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    testsupport::DeviceScript script;
    // Only this property fails, which lets the last check of the loop show that another name on
    // the same connection still writes.
    script.failingProperty = "commands.tree";
    script.failure = k.code;
    Defaults nav(script);
    try {
      nav.write("commands.tree", navlib::CommandSet{"Shortcuts", "", {}});
      // Reached only if the write returned normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no throw";
    } catch (const std::system_error& e) {
      EXPECT_STREQ(e.code().category().name(), k.category);
      // error_code holds a signed int, so 0x80040123 comes back as -2147221213 and needs the cast
      // to compare equal to the unsigned code.
      EXPECT_EQ(uint32_t(e.code().value()), k.code);
      EXPECT_NE(std::string(e.what()).find("\"commands.tree\""), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(nav.write("commands.activeSet", "Shortcuts")) << "other properties still write";
  }
}

// Follows the script's counters through one sequence, so each step depends on those before it:
// opens goes 0, 1, 2 and closes goes 0, 1, 2.
TEST(NavlibConnection, OpensUnderTheProfileAndReopensWhenItChanges) {
  testsupport::DeviceScript script;
  Defaults nav(script);
  EXPECT_FALSE(nav.isEnabled());
  nav.setProfileHint("First");
  EXPECT_EQ(script.opens, 0) << "a name alone opens nothing";
  nav.enableNavigation(true);
  EXPECT_TRUE(nav.isEnabled());
  EXPECT_EQ(script.profile, "First");
  nav.enableNavigation(true);
  nav.setProfileHint("First");
  EXPECT_EQ(script.opens, 1) << "open and unchanged: nothing again";
  // Renaming while open closes the connection under the old name and opens it under the new one,
  // so one call raises both counters.
  nav.setProfileHint("Second");
  EXPECT_EQ(script.opens, 2);
  EXPECT_EQ(script.closes, 1);
  EXPECT_EQ(script.profile, "Second");
  EXPECT_EQ(nav.connection().profile(), "Second");
  nav.enableNavigation(false);
  EXPECT_FALSE(nav.isEnabled());
  EXPECT_EQ(script.closes, 2);
  // The connection is closed at this point, so the name is only stored and opens stays at 2.
  nav.setProfileHint("Third");
  EXPECT_EQ(script.opens, 2) << "closed: a new name waits for the next open";

  // Without a device service the open throws its text and nothing is open.
  script.refuse = true;
  try {
    nav.enableNavigation(true);
    ADD_FAILURE() << "no throw";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot create a connection to the 3DMouse.");
  }
  // A refused open must leave the object disabled, not half enabled.
  EXPECT_FALSE(nav.isEnabled());
}

TEST(NavlibConnection, FrameTimesAreKeptAndTimingSourceRemembered) {
  testsupport::DeviceScript script;
  Defaults nav(script);
  // False until a source has been written, which lets a caller tell "never set" from a stored
  // value.
  EXPECT_FALSE(nav.frameTimingSourceSet());
  nav.setFrameTimingSource(1);
  EXPECT_TRUE(nav.frameTimingSourceSet());
  nav.setFrameTime(1234.5);
  EXPECT_EQ(nav.frameTime(), 1234.5);
  // The accessor and the connection's kept table must agree, since frame.time is a kept property
  // and not one served by an accessor.
  EXPECT_EQ(std::get<double>(*nav.connection().kept("frame.time")), 1234.5);
  EXPECT_EQ(std::get<long>(*nav.connection().kept("frame.timingSource")), 1);
  // The values outlive a reconnection: the library is told them once.
  nav.enableNavigation(true);
  // The first enable is the initial open; only this close and the enable after it make the
  // reconnection that the kept value has to survive.
  nav.enableNavigation(false);
  nav.enableNavigation(true);
  EXPECT_NE(nav.connection().kept("frame.timingSource"), nullptr);
}

}  // namespace
