// The recent-files list's additions: an existing file goes first once, the
// list keeps its maximum, and what names no file changes nothing.
#include "app/props/recent_files_list.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>

#include "support/temp_folder.h"

namespace {

TEST(RecentFilesList, AddingMovesAnExistingFileFirstOnceAndIgnoresWhatIsNoFile) {
  testsupport::TempFolder folder;
  // Creates an empty file, since only paths that exist are accepted, and returns its path; f
  // closes as it goes out of scope.
  auto file = [&folder](const char* name) {
    const QString path = QString::fromStdString(folder / name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
  };
  const QString a = file("a.txt"), b = file("b.txt"), c = file("c.txt"), d = file("d.txt");
  RecentFilesList list(QStringLiteral("RecentTest"), 3);
  // Each addition goes to the front, so adding a, b, c leaves c, b, a.
  for (const QString& p : {a, b, c}) list.add(p);
  ASSERT_EQ(list.files(), (QStringList{c, b, a}));

  struct Case {
    const char* what;
    QString path;
    QStringList expected;
  };
  // The cases share one list and run in order, each expectation building on the last. Adding a
  // lifts it from the end: c, b, a becomes a, c, b. Adding d makes four, so the oldest, b, drops
  // off.
  const Case cases[] = {
      {"a listed path", a, {a, c, b}},
      {"the first path again", a, {a, c, b}},
      {"a path that does not exist", QString::fromStdString(folder / "missing.txt"), {a, c, b}},
      {"an empty path", QString(), {a, c, b}},
      {"a folder", QString::fromStdString(folder.path()), {a, c, b}},
      {"a new file beyond the maximum", d, {d, a, c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    list.add(k.path);
    EXPECT_EQ(list.files(), k.expected);
  }
  // Compared in canonical form, as the temporary folder's path may contain symbolic links.
  EXPECT_EQ(list.lastDirectory(), QDir(QString::fromStdString(folder.path())).canonicalPath());
}

}  // namespace
