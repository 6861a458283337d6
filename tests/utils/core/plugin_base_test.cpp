/*
 * Checks how a PluginBase keeps a list of interfaces and finds them by 64-bit id, and how a
 * released interface reports back to its owner. Entries are added with a flag; the value 1 makes
 * the object release the interface when it is destroyed. Queries go from the newest entry to the
 * oldest, while the release at destruction runs the other way. Interfaces may be separate objects
 * or bases of the object that offers them, and the last test pins the numeric ids those lookups
 * depend on.
 */
#include "utils/core/plugin_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/core/plugin_interface.h"
#include "utils/core/plugin_interface_ids.h"

namespace {

// An interface that logs its release; `owner` may be null.
class LoggingInterface : public PluginInterface {
 public:
  // The log is held by pointer and must outlive the interface.
  LoggingInterface(std::string name, uint64_t id, std::vector<std::string>* log, PluginBase* owner = nullptr)
      : m_name(std::move(name)), m_id(id), m_log(log), m_owner(owner) {}
  uint64_t getInterfaceID() const override { return m_id; }
  PluginBase* getOwner() override { return m_owner; }
  // Logs first and then runs the base version, which passes this interface to its owner's
  // deleteInterface when there is an owner.
  void release() override {
    m_log->push_back(m_name);
    PluginInterface::release();
  }

 private:
  std::string m_name;
  uint64_t m_id;
  std::vector<std::string>* m_log;
  PluginBase* m_owner;
};

// An owner that records the interfaces handed back to it.
class RecordingOwner : public PluginBase {
 public:
  // Records the pointer without deleting it, because the interfaces in these tests live on the
  // stack.
  void deleteInterface(PluginInterface* iface) override { deleted.push_back(iface); }
  std::vector<PluginInterface*> deleted;
};

TEST(PluginBase, PluginBase_NewInterfaceOnEmptyObjectIsNull) {
  PluginBase object;
  EXPECT_EQ(object.newInterface(EXT_TEXTURE), nullptr);
  EXPECT_EQ(object.newInterface(0), nullptr);
}

TEST(PluginBase, PluginBase_NewestInterfaceWithIdWinsUntilRemoved) {
  std::vector<std::string> log;
  // a and b share an id on purpose, so that the order of adding decides which of them is found.
  LoggingInterface a("a", EXT_PNGSETTINGS, &log), b("b", EXT_PNGSETTINGS, &log), other("c", EXT_RTTEX, &log);
  LoggingInterface neverAdded("n", EXT_PNGSETTINGS, &log);
  PluginBase object;
  object.addInterface(nullptr, 0);  // null entries are skipped by queries
  EXPECT_TRUE(object.addInterface(&a, 0));
  EXPECT_TRUE(object.addInterface(&other, 0));
  EXPECT_TRUE(object.addInterface(&b, 0));

  EXPECT_EQ(object.newInterface(EXT_PNGSETTINGS), &b);
  EXPECT_EQ(object.newInterface(EXT_RTTEX), &other);
  // Removal goes by pointer, not by id: neverAdded has the same id as a and b, yet nothing is
  // removed.
  EXPECT_FALSE(object.removeInterface(&neverAdded));
  EXPECT_EQ(object.newInterface(EXT_PNGSETTINGS), &b);
  EXPECT_TRUE(object.removeInterface(&b));
  EXPECT_EQ(object.newInterface(EXT_PNGSETTINGS), &a);
  EXPECT_FALSE(object.removeInterface(&b));
  // This succeeds because a null entry was added at the start of the test.
  EXPECT_TRUE(object.removeInterface(nullptr));
  EXPECT_TRUE(log.empty());  // removal never releases
}

TEST(PluginBase, PluginBase_SameInterfaceTwiceIsRemovedOneEntryAtATime) {
  std::vector<std::string> log;
  LoggingInterface a("a", EXT_TGASETTINGS, &log);
  PluginBase object;
  // Duplicates are kept as separate entries, so two additions need two removals before the id is
  // gone.
  object.addInterface(&a, 0);
  object.addInterface(&a, 0);
  EXPECT_TRUE(object.removeInterface(&a));
  EXPECT_EQ(object.newInterface(EXT_TGASETTINGS), &a);
  EXPECT_TRUE(object.removeInterface(&a));
  EXPECT_EQ(object.newInterface(EXT_TGASETTINGS), nullptr);
}

TEST(PluginBase, PluginBase_DestructionReleasesOnlyOwnedInterfacesOldestFirst) {
  std::vector<std::string> log;
  // Declared outside the block below so that the interfaces and the log are still alive when the
  // object's destructor releases them.
  LoggingInterface first("first", 1, &log), notOwned("notOwned", 2, &log), two("two", 3, &log),
      second("second", 4, &log), removed("removed", 5, &log);
  {
    PluginBase object;
    object.addInterface(&first, 1);
    object.addInterface(&notOwned, 0);
    object.addInterface(&two, 2);  // only exactly 1 means owned
    // A null entry marked as owned must not be released, so the destructor has to skip it.
    object.addInterface(nullptr, 1);
    object.addInterface(&second, 1);
    object.addInterface(&removed, 1);
    // Removal also ends ownership, which is why "removed" is missing from the log.
    object.removeInterface(&removed);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST(PluginInterface, PluginInterface_ReleaseHandsItselfToItsOwner) {
  std::vector<std::string> log;
  RecordingOwner owner;
  LoggingInterface owned("owned", 7, &log, &owner), orphan("orphan", 8, &log);
  owned.release();
  orphan.release();  // no owner: nothing to call
  EXPECT_EQ(owner.deleted, (std::vector<PluginInterface*>{&owned}));
  // The class overrides the id but declares no name, and the base then answers null.
  EXPECT_EQ(owned.getInterfaceName(), nullptr);
}

// Interfaces as extra bases of the object that offers them, declared by name
// and by number.
class TextureLike : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TEXTURE)
};
class AddRefLike : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(2023070501))
};
class VelocitiesLike : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(0x2023061201))
};

// The object contains three separate PluginInterface parts, one for each interface base, and the
// single getOwner below overrides the function in all of them.
class MultiInterfaceObject : public PluginBase, public TextureLike, public AddRefLike, public VelocitiesLike {
 public:
  MultiInterfaceObject() {
    // The cast picks one of the three parts; converting this straight to PluginInterface* would be
    // ambiguous. The flag is 0 because these parts live and die with the object and must not be
    // released by it.
    addInterface(static_cast<TextureLike*>(this), 0);
    addInterface(static_cast<AddRefLike*>(this), 0);
    addInterface(static_cast<VelocitiesLike*>(this), 0);
  }
  PluginBase* getOwner() override { return this; }
};

TEST(PluginInterface, PluginInterface_DeclaredIdsReportTheirNamesAsWritten) {
  MultiInterfaceObject object;
  struct Case {
    uint64_t id;
    const char* name;
    PluginInterface* expected;
  };
  // The names are the macro arguments as they stand in the source, so LARGE_CONST(2023070501) is
  // reported unexpanded although its value is 0x78959B25. The third id needs more than 32 bits and
  // would be lost if it were narrowed on the way.
  const Case cases[] = {
      {0x77780002, "EXT_TEXTURE", static_cast<TextureLike*>(&object)},
      {0x78959B25, "LARGE_CONST(2023070501)", static_cast<AddRefLike*>(&object)},
      {0x2023061201ULL, "LARGE_CONST(0x2023061201)", static_cast<VelocitiesLike*>(&object)},
  };
  for (const Case& c : cases) {
    PluginInterface* iface = object.newInterface(c.id);
    // Stops the test on a mismatch, because a null result would be dereferenced in the next lines.
    ASSERT_EQ(iface, c.expected) << c.name;
    EXPECT_EQ(iface->getInterfaceID(), c.id);
    EXPECT_STREQ(iface->getInterfaceName(), c.name);
    EXPECT_EQ(iface->getOwner(), static_cast<PluginBase*>(&object));
  }
  // A 32-bit id compares as its zero-extended 64-bit value only.
  EXPECT_EQ(object.newInterface(0xFFFFFFFF00000000ULL | 0x77780002), nullptr);
}

TEST(PluginInterfaceIds, PluginInterfaceIds_MatchTheirHexadecimalForms) {
  struct Case {
    uint64_t id;
    uint64_t hex;
  };
  // Lookups match on the number alone, so a changed constant would leave code built with the old
  // value unable to find the interface. Writing the values out a second time makes an accidental
  // edit fail here.
  const Case cases[] = {
      {EXT_TEXTURE, 0x77780002},
      {EXT_TEXTURE_FLOAT, 0x7782F8E5},
      {EXT_TEXTURE_VECTOR, 0x7782F8E6},
      {EXT_TEXTURE_MATRIX, 0x7782F8E7},
      {EXT_TEXTURE_TRANSFORM, 0x7782F8E9},
      {EXT_TEXTURE_INT, 0x7782F8EA},
      {EXT_PIXEL_BUFFER_INTERFACE, 0x7783B785},
      {EXT_IMAGE_WRITER_INTERFACE, 0x7783B786},
      {EXT_EXRSETTINGS, 0x77A0B501},
      {EXT_IMAGE_WRITER_FILENAME_FORMAT, 0x77A1F105},
      {EXT_PNGSETTINGS, 0x77A2174D},
      {EXT_JPEGSETTINGS, 0x77A21751},
      {EXT_TIFFSETTINGS, 0x77AFD612},
      {EXT_PLUGIN_RENDERER, 0x77C07202},
      {EXT_SGISETTINGS, 0x77CEF08E},
      {EXT_RAW_IMAGE_SETTINGS, 0x77CF6A09},
      {EXT_TGASETTINGS, 0x77CFDBB5},
      {EXT_RTTEX, 0x77CFFFA6},
      {EXT_CLONEABLE_PARAM, 0x77DE0EDC},
      {EXT_COLOR_CORRECTION_SETTINGS, 0x780CBDA5},
      {EXT_ZORV_INFO, 0x781C27CC},
      {EXT_BMPFLOATBUF_CHECK_PIXELS, 0x784866EE},
      {EXT_ZORV_GET_CHANNEL_PIXELS_SET_ERR, 0x7876D181},
      {EXT_SCENE_BASE_PATH_INTERFACE, 0x7876F7AE},
      {EXT_IMAGE_WRITER_OPTIONS, 0x78778F59},
      {EXT_EXRSETTINGS2, 0x78779261},
      {EXT_BMPMAN_LOCK_BUFFER_ACCESS, 0x7894DEEE},
      {EXT_TIME_TRACKER_ACCESS_PLUGIN, 0x78950305},
      {LARGE_CONST(2023070501), 0x78959B25},
      {EXT_SETTABLE_PARAM, 0xBABADED3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.id, c.hex) << std::hex << c.hex;
}

}  // namespace
