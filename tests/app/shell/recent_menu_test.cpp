// The drop-down menu of a file-path property's recent list, built over real
// folders: its sections, the "More..." nesting of a long folder, which
// folder is the neighbouring one, what each choice reports, and the
// shortened paths its entries show.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <utility>
#include <vector>

#include "app/shell/recent_files_and_menu.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"

namespace {

class RecentMenu : public ::testing::Test {
 protected:
  RecentMenu() : recent(QStringLiteral("RecentTest")) {}

  QString path(const std::string& name) const { return QString::fromStdString(folder / name); }
  // Empty files `prefix`00.cube and on in the folder `sub`.
  void makeFiles(const std::string& sub, const std::string& prefix, int count) {
    QDir().mkpath(path(sub));
    for (int i = 0; i < count; ++i) {
      QFile f(path(sub + "/" + prefix + (i < 10 ? "0" : "") + std::to_string(i) + ".cube"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
  void build(const QString& builtIn, const QString& current) {
    buildRecentMenu(
        &menu, &recent, builtIn, {QStringLiteral("*.cube")}, current,
        [this](const QString& p, RecentMenuFrom from) { hovered.emplace_back(p, int(from)); },
        [this](const QString& p, RecentMenuFrom from) { chosen.emplace_back(p, int(from)); });
  }
  // One line per action: "-" a separator, "(text)" disabled, "[x] text"
  // checked, "text {n}" a submenu of n actions.
  static std::vector<std::string> describe(const QMenu& m) {
    std::vector<std::string> lines;
    for (QAction* a : m.actions()) {
      std::string line = a->isSeparator() ? "-" : a->text().toStdString();
      if (a->menu()) line += " {" + std::to_string(a->menu()->actions().size()) + "}";
      if (!a->isEnabled()) line = "(" + line + ")";
      if (a->isChecked()) line = "[x] " + line;
      lines.push_back(line);
    }
    return lines;
  }
  static QAction* find(const QMenu& m, const QString& text) {
    for (QAction* a : m.actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  QApplication& qtApp = testsupport::testApplication();  // before the menu
  testsupport::TempFolder folder;
  RecentFilesAndMenu recent;
  ToviraMenuWithHover menu;
  std::vector<std::pair<QString, int>> hovered, chosen;
};

TEST_F(RecentMenu, NothingToOfferShowsOnlyTheDisabledNotice) {
  menu.chosen = true;
  build(QString(), QString());
  EXPECT_EQ(describe(menu), std::vector<std::string>{"(No recent files to show.)"});
  EXPECT_FALSE(menu.chosen) << "filling clears the chosen flag";
  EXPECT_TRUE(menu.currentPath.isEmpty());
}

TEST_F(RecentMenu, FortyOneNeighbouringFilesNestInMoreSubmenusAfterFifteenAndTwentyFive) {
  ASSERT_NO_FATAL_FAILURE(makeFiles("near", "f", 41));
  const QString current = path("near/f03.cube");
  build(QString(), current);
  EXPECT_EQ(menu.currentPath, current);
  const std::vector<std::string> top = describe(menu);
  // Clear, separator, the header and its separator, 15 files, "More...",
  // the closing separator.
  ASSERT_EQ(top.size(), 21u);
  EXPECT_EQ(top[0], "Clear");
  EXPECT_EQ(top[2], "(From " + elidePath(path("near")).toStdString() + ")");
  EXPECT_EQ(top[4], "f00.cube");
  EXPECT_EQ(top[7], "[x] f03.cube") << "the current file is checked";
  EXPECT_EQ(top[18], "f14.cube");
  EXPECT_EQ(top[19], "More... {26}");
  EXPECT_EQ(top[20], "-");
  QMenu* more = menu.actions()[19]->menu();
  EXPECT_EQ(more->actions().front()->text(), QStringLiteral("f15.cube"));
  EXPECT_EQ(more->actions()[24]->text(), QStringLiteral("f39.cube"));
  EXPECT_EQ(describe(*more->actions()[25]->menu()), std::vector<std::string>{"f40.cube"});

  // Filled again, the old submenus do not stay behind.
  build(QString(), current);
  EXPECT_EQ(menu.findChildren<QMenu*>().size(), 2);
}

TEST_F(RecentMenu, ACurrentFileInTheBuiltInFolderTakesTheNeighbourFromTheList) {
  ASSERT_NO_FATAL_FAILURE(makeFiles("builtin", "b", 2));
  ASSERT_NO_FATAL_FAILURE(makeFiles("mine", "m", 2));
  recent.add(path("builtin/b00.cube"));  // its folder is skipped too
  recent.add(path("mine/m01.cube"));
  build(path("builtin"), path("builtin/b01.cube"));
  const std::vector<std::string> expected = {
      "Clear",
      "-",
      "(Recent)",
      "-",
      elidePath(path("mine/m01.cube")).toStdString(),
      elidePath(path("builtin/b00.cube")).toStdString(),
      "-",
      "(From " + elidePath(path("mine")).toStdString() + ")",
      "-",
      "m00.cube",
      "m01.cube",
      "-",
      "(Built-in)",
      "-",
      "b00.cube",
      "[x] b01.cube",
      "-",
  };
  EXPECT_EQ(describe(menu), expected);
}

TEST_F(RecentMenu, EachKindOfEntryReportsWhereItCameFrom) {
  ASSERT_NO_FATAL_FAILURE(makeFiles("builtin", "b", 1));
  ASSERT_NO_FATAL_FAILURE(makeFiles("mine", "m", 2));
  recent.add(path("mine/m00.cube"));
  build(path("builtin"), path("mine/m00.cube"));
  const QList<QAction*> actions = menu.actions();
  // The list's entry is the one below the "Recent" header.
  QAction* listed = actions[actions.indexOf(find(menu, QStringLiteral("Recent"))) + 2];
  listed->hover();
  listed->trigger();
  find(menu, QStringLiteral("m01.cube"))->trigger();
  find(menu, QStringLiteral("b00.cube"))->trigger();
  find(menu, QStringLiteral("Clear"))->trigger();
  const std::vector<std::pair<QString, int>> expected = {
      {path("mine/m00.cube"), 0}, {path("mine/m01.cube"), 1}, {path("builtin/b00.cube"), 2}, {QString(), 3}};
  EXPECT_EQ(chosen, expected);
  EXPECT_EQ(hovered, (std::vector<std::pair<QString, int>>{{path("mine/m00.cube"), 0}}));
}

TEST_F(RecentMenu, AListEntryIsReadAtTheTimeOfTheSignal) {
  ASSERT_NO_FATAL_FAILURE(makeFiles("mine", "m", 2));
  recent.add(path("mine/m00.cube"));
  build(QString(), QString());
  QAction* first = menu.actions()[2];
  recent.add(path("mine/m01.cube"));
  first->trigger();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].first, path("mine/m01.cube"));
}

TEST(RecentMenuElidePath, LongPathsKeepTwoComponentsAndEnoughOfTheirEnd) {
  struct Case {
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {"C:\\Users\\someone\\Documents\\a.c", "C:\\Users\\someone\\Documents\\a.c"},  // 30
      {"/aaaaaaaaaaaaaaaaaaaa/bbbbbbbbb", "/aaaaaaaaaaaaaaaaaaaa/bbbbbbbbb"},        // 31, two
      {"C:\\Users\\someone\\Documents\\Projects\\scene\\file.zvscene", "C:\\Users\\...\\scene\\file.zvscene"},
      // A run of separators counts as one; the tail grows to 30 or more.
      {"/home//user/a/b/c/d/e/f/g/h/i/j/k/l/m.cube", "/home//.../f/g/h/i/j/k/l/m.cube"},
      {"/home/x/y/a_rather_long_file_name_.cube", "/home/.../a_rather_long_file_name_.cube"},
      // Less than two characters would be replaced.
      {"/home/x/a_rather_long_file_name_ab.cube", "/home/x/a_rather_long_file_name_ab.cube"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(elidePath(QString::fromLatin1(c.path)).toStdString(), c.shown);
  }
}

}  // namespace
