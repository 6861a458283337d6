/*
 * Checks the path helpers through tables of inputs and expected results, with no file system
 * access. normalizePath and makeFullPath work on text alone, turning backslashes into slashes and
 * resolving "." and ".." without asking whether a folder exists. The helpers that split names or
 * change extensions look at the last path component, and two of them treat a missing dot
 * differently. The last test covers functions that edit a caller's character array and must
 * respect its size.
 */
#include "utils/core/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using ZUtils::CharString;

namespace {
// Makes a null string visible as "<null>", so that the tests can tell it from an empty one.
std::string str(const CharString& s) { return s.ptr() ? s.ptr() : "<null>"; }
}  // namespace

TEST(Paths, NormalizePathTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A ".." cannot climb above a drive or "/", so "C:/../b" gives "C:/b", whereas leading ".."
  // parts of a relative path stay because nothing precedes them to cancel. "..x" is an ordinary
  // name. The double separator that opens a server path is kept, while doubled ones further in
  // collapse to one.
  const Case cases[] = {
      {"C:/scenes/./tex/../a.png", "C:/scenes/a.png"},
      {"C:\\scenes\\\\tex\\", "C:/scenes/tex"},
      {"//server/share/dir/../file.txt", "//server/share/file.txt"},
      {"\\\\server\\share\\dir\\..\\file.txt", "//server/share/file.txt"},
      {"a/b/../../c", "a/c"},
      {"C:/../b", "C:/b"},
      {"../../tex/a.png", "../../tex/a.png"},
      {"./a/../b", "./b"},
      {"a/..x/../b", "a/..x/b"},
      {"C:/a/b/..", "C:/a"},
      {"C:/a/..", "C:"},
      {"a/..", "a/.."},
      {"dir/.", "dir"},
      {"/", "/"},
      // A path rooted at "/" keeps its root.
      {"/a/../b", "/b"},
      {"/../b", "/b"},
      {"/a/..", "/"},
      {"/..", "/"},
      {"/.", "/"},
      {"\\usr\\share\\", "/usr/share"},
      {"..\\a\\..\\..\\b", "../../b"},
      {"x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(str(ZUtils::normalizePath(c.in)), c.out) << c.in;
  // Null gives an empty string here, not a null one.
  EXPECT_STREQ(ZUtils::normalizePath(nullptr).ptr(), "");
  EXPECT_STREQ(ZUtils::normalizePath("").ptr(), "");
}

TEST(Paths, MakeFullPathJoinsOnlyRelativePaths) {
  struct Case {
    const char* base;
    const char* path;
    const char* out;
  };
  // Each ".." in the path removes one folder of the base, and those left over stay in front:
  // "scenes" with "../../tex" uses one on "scenes" and gives "../tex". When nothing remains the
  // result is ".", not an empty string. A null or empty side leaves the other side normalised.
  const Case cases[] = {
      {"C:\\scenes", "..\\tex\\a.png", "C:/tex/a.png"},
      {"C:/scenes", "tex/./a.png", "C:/scenes/tex/a.png"},
      {"C:/scenes", "D:\\x", "D:/x"},
      {"C:/scenes", "\\\\srv\\x", "//srv/x"},
      // A path beginning with one separator is absolute: the folder is ignored.
      {"C:/scenes", "\\x", "/x"},
      {"/home/u", "/etc/passwd", "/etc/passwd"},
      {"/home/u/scenes", "../tex/a.png", "/home/u/tex/a.png"},
      {"/", "a", "/a"},
      {"../base", "../x", "../x"},
      // ".." climbs out of the base's last folder, its first one included.
      {"scenes", "../tex/grad.png", "tex/grad.png"},
      {"a/scenes", "../../tex", "tex"},
      {"scenes", "../../tex", "../tex"},
      {"/home/u", "../..", "/"},
      {"/home/u", "../../../x", "/x"},
      {"C:", "../b", "C:/b"},
      {"//srv/share", "../x", "//srv/x"},
      {"..", "../x", "../../x"},
      {"scenes", "..", "."},
      {nullptr, "a/./b", "a/b"},
      {"", "a/./b", "a/b"},
      {"C:/a/", nullptr, "C:/a"},
      {"C:/a/", "", "C:/a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(str(ZUtils::makeFullPath(c.base, c.path)), c.out)
        << (c.base ? c.base : "null") << " + " << (c.path ? c.path : "null");
}

TEST(Paths, PathsEqualNormalisesAndIgnoresCase) {
  // The left side first becomes "C:/A/B", which then matches "c:/a/b" without regard to case.
  EXPECT_TRUE(ZUtils::pathsEqual("C:/A/x/../B", "c:\\a\\b"));
  EXPECT_TRUE(ZUtils::pathsEqual("/tmp//x/", "/TMP/x"));
  EXPECT_FALSE(ZUtils::pathsEqual("/tmp/x", "/tmp/y"));
  // Null equals null but not the empty string.
  EXPECT_FALSE(ZUtils::pathsEqual(nullptr, ""));
  EXPECT_TRUE(ZUtils::pathsEqual(nullptr, nullptr));
  EXPECT_TRUE(ZUtils::pathsEqual("", ""));
  EXPECT_FALSE(ZUtils::pathsEqual("", "a"));
}

TEST(Paths, NameParts) {
  // A name without a folder gives null, but "/a.txt" gives "/", so a file in the root is not
  // mistaken for one with no folder.
  EXPECT_EQ(str(ZUtils::getDirectoryName("file.txt")), "<null>");
  EXPECT_EQ(str(ZUtils::getDirectoryName("C:/a/b.txt")), "C:/a");
  EXPECT_EQ(str(ZUtils::getDirectoryName("C:\\a\\b.txt")), "C:/a");
  EXPECT_EQ(str(ZUtils::getDirectoryName("/a.txt")), "/");
  EXPECT_EQ(str(ZUtils::getFileName("C:\\a\\b.txt")), "b.txt");
  EXPECT_EQ(str(ZUtils::getFileName("b.txt")), "b.txt");

  EXPECT_EQ(str(ZUtils::getFileExtension("archive.tar.gz")), "gz");
  // The dot belongs to a folder, so there is no extension and the result is null. A name ending in
  // a dot does have one, which is empty.
  EXPECT_EQ(str(ZUtils::getFileExtension("C:\\dir.v2\\file")), "<null>");
  EXPECT_EQ(str(ZUtils::getFileExtension("name.")), "");
  EXPECT_EQ(str(ZUtils::getFileExtension("/usr/share/a.PNG")), "PNG");
}

TEST(Paths, ReplaceFileExtension) {
  struct Case {
    const char* path;
    const char* ext;
    const char* out;
  };
  // Here the extension is swapped only if the name has characters on both sides of its last dot,
  // so ".hidden" and "x." come back unchanged. An empty or null extension removes the dot as well.
  const Case cases[] = {
      {"a.b\\c", "png", "a.b\\c"},
      {"c.tga", "png", "c.png"},
      {"c.tga", "", "c"},
      {"c.tga", nullptr, "c"},
      {"dir/.hidden", "png", "dir/.hidden"},
      {"x.", "png", "x."},
      {"a", "png", "a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(str(ZUtils::replaceFileExtension(CharString(c.path), CharString(c.ext))), c.out) << c.path;
  // Unchanged paths share the block.
  const CharString p("a/b");
  const CharString same = ZUtils::replaceFileExtension(p, CharString("x"));
  EXPECT_EQ(same.ptr(), p.ptr());
}

// A project path stays beside its scene: dots in folder names never count,
// and a name without a dot gets the extension appended.
TEST(Paths, ReplaceExtensionLooksAtTheFileNameOnly) {
  struct Case {
    const char* path;
    const char* ext;
    const char* out;
  };
  // The text after the last dot of the file name is replaced and the dot stays, so a null
  // extension turns "room.zvscene" into "room.". Without a dot the extension is joined on directly
  // and none is inserted: "room" becomes "roomsolvane". Unlike replaceFileExtension, this also
  // changes ".hidden" and "room.".
  const Case cases[] = {
      {"D:/scenes/room.zvscene", "solvane", "D:/scenes/room.solvane"},
      {"C:/scenes/room.zvscene", "solvane", "C:/scenes/room.solvane"},
      {"room", "solvane", "roomsolvane"},
      {"C:/scenes/room.zvscene", nullptr, "C:/scenes/room."},
      {"D:/my.folder/room", "solvane", "D:/my.folder/roomsolvane"},
      {"D:\\my.folder\\room", "solvane", "D:\\my.folder\\roomsolvane"},
      {"/t/my.folder/room.v2.zvscene", "solvane", "/t/my.folder/room.v2.solvane"},
      {"scene", "solvane", "scenesolvane"},
      {"room.", "solvane", "room.solvane"},
      {"dir/.hidden", "zvdx", "dir/.zvdx"},
      {"room.zvscene", nullptr, "room."},
      {"room", nullptr, "room"},
      {"room.zvscene", "", "room."},
      {"", "solvane", "solvane"},
      {nullptr, "solvane", "solvane"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(str(ZUtils::replaceExtension(c.path, c.ext)), c.out) << (c.path ? c.path : "(null)");
}

TEST(Paths, InPlaceHelpers) {
  // As characters this is \\srv\\x//y. Four backslashes change, and the two inner pairs lose one
  // separator each; the leading pair stays because it marks a server path. Passing 0 selects "/".
  char a[] = "\\\\srv\\\\x//y";
  EXPECT_EQ(ZUtils::unifySeparators(a, 0), 4 + 2);  // four changed, two removed
  EXPECT_STREQ(a, "//srv/x/y");

  char b[] = "a/b\\c";
  EXPECT_EQ(ZUtils::unifySeparators(b, '\\'), 1);
  EXPECT_STREQ(b, "a\\b\\c");

  char c[] = "/a//";
  ZUtils::removeTrailingSeparators(c, sizeof c);
  EXPECT_STREQ(c, "/a");
  // One separator is left, since removing both would turn the root into an empty path.
  char d[] = "//";
  ZUtils::removeTrailingSeparators(d, sizeof d);
  EXPECT_STREQ(d, "/");
  char e[4] = {'a', 'b', '/', '/'};  // no terminator within size: untouched
  ZUtils::removeTrailingSeparators(e, sizeof e);
  EXPECT_EQ(e[3], '/');

  char buf[12] = "dir";
  ZUtils::appendPath(buf, "/name", sizeof buf);
  EXPECT_STREQ(buf, "dir/name");
  // "dir/name" takes 8 characters, the separator 1 and the terminator 1, so 12 - 10 = 2 characters
  // of the new name fit.
  ZUtils::appendPath(buf, "longername", sizeof buf);
  EXPECT_STREQ(buf, "dir/name/lo");  // cut to fit, terminated
  char root[8] = "/";
  ZUtils::appendPath(root, "x", sizeof root);
  EXPECT_STREQ(root, "/x");
  // An empty buffer gets no separator, which would otherwise turn a relative name into an absolute
  // path.
  char empty[8] = "";
  ZUtils::appendPath(empty, "x", sizeof empty);
  EXPECT_STREQ(empty, "x");
}
