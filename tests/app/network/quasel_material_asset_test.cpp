/*
 * Checks the text that writeMaterialAsset produces in three ways: byte for byte against
 * hand-written XML, for well-formedness through xmllint, and by reading it back with parseXML. The
 * document tests go through document(), which runs the writer on chosen paths; parse() then fills
 * a DataContainer, and the parameter helpers look values up in it by plug-in and parameter name.
 * Input files live in a QTemporaryDir owned by the test that needs them. Two further tests cover
 * replacePackagePaths, which edits a string in place, and debugMaterialAssetPath, which turns a
 * name into a file path. The well-formedness checks pass only where xmllint can be found.
 */
#include "app/network/quasel_material_asset.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/core/p_buf_stream.h"
#include "utils/core/zvmat_parser.h"

using namespace ZUtils::ZVMatParser;

namespace {

// The default pivot of document(), so that a test names a pivot only when its value matters. The
// order is x, y, z.
const float kNoPivot[3] = {0, 0, 0};

// The document's units block, written out by hand from its element list.
const char* kUnitsYUp =
    "<zvmat>\n"
    " <Asset renderer=\"zorv\" url=\"/unitsInfo\" type=\"\" layout=\"\">\n"
    "  <plugin>\n"
    "   <zorvplugin name=\"SettingsUnitsInfo\" type=\"\" version=\"15\">\n"
    "    <parameters>\n"
    "     <parameter handler=\"default\" label=\"meters_scale\" name=\"meters_scale\" listType=\"none\" "
    "type=\"float\">\n"
    "      <value>0.01</value>\n"
    "     </parameter>\n"
    "     <parameter handler=\"default\" label=\"scene_upDir\" name=\"scene_upDir\" listType=\"none\" "
    "type=\"vector\">\n"
    "      <value><x>0.000000</x><y>1.000000</y><z>0.000000</z></value>\n"
    "     </parameter>\n"
    "    </parameters>\n"
    "   </zorvplugin>\n"
    "  </plugin>\n"
    " </Asset>\n";

std::string document(const std::string& geometry, const std::string& material, const std::string& light,
                     bool zUp = false, const float* pivot = kNoPivot) {
  // The array starts out filled on purpose: the expected texts do not contain these words, so an
  // exact comparison holds only if the writer discards what was there instead of appending to it.
  QByteArray out = "left over";
  writeMaterialAsset(out, geometry, material, light, zUp, pivot);
  return out.toStdString();
}

std::string writeFile(const QTemporaryDir& dir, const char* name, const std::string& bytes) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  // The file closes, and so flushes, when it goes out of scope at the return, which means the
  // bytes are on disk before the caller uses the path. WriteOnly truncates, so a name can be
  // written again with shorter content. Without the Text flag, line ends reach the disk unchanged.
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), qint64(bytes.size()));
  return path.toStdString();
}

// xmllint's verdict on the text; empty when it is well formed.
std::string xmllintErrors(const std::string& text) {
  // A missing tool gives a non-empty text, so the comparisons with "" fail visibly instead of
  // passing without a check.
  if (QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) return "xmllint is not installed";
  QProcess lint;
  lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("-")});
  lint.write(text.data(), qint64(text.size()));
  // xmllint reads standard input because of the "-" argument. Closing the channel marks the end of
  // the document; without it the process would wait for more until the timeout below.
  lint.closeWriteChannel();
  if (!lint.waitForFinished(60000)) return "xmllint did not finish";
  if (lint.exitCode() == 0) return {};
  // The exit code is appended so that the result is non-empty even when xmllint fails without
  // printing anything.
  return lint.readAllStandardError().toStdString() + " (exit " + std::to_string(lint.exitCode()) + ")";
}

// Returns the text after the first `from` up to the first `to` that follows it, both markers left
// out. If either marker is missing the result is empty, so a search in it for an expected value
// fails as well.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const size_t end = text.find(to, start + from.size());
  return end == std::string::npos ? std::string() : text.substr(start + from.size(), end - start - from.size());
}

const char* recordText(const DataContainer& c, uint32_t id, uint32_t key) {
  // An unknown id gives null, the same as a null from get(), so callers need a single check before
  // they compare strings.
  const DataContainer::Record* r = c.getRecord(id);
  return r ? r->get(key) : nullptr;
}

// The id of the plug-in's parameter, 0 when either is absent.
uint32_t parameterOf(const DataContainer& c, const char* plugin, const char* parameter) {
  for (auto p = c.plugins(); !p.ended(); p.next()) {
    const char* name = recordText(c, p.id, KeyPluginType);
    // A plug-in with another name is skipped, and one with the right name that lacks the parameter
    // does not end the search either: later plug-ins of the same name are still tried.
    if (!name || std::strcmp(name, plugin) != 0) continue;
    for (auto child = c.children(p.id); !child.ended(); child.next()) {
      const char* n = recordText(c, child.id, KeyParamName);
      if (n && std::strcmp(n, parameter) == 0) return child.id;
    }
  }
  return 0;
}

std::string parameterText(const DataContainer& c, const char* plugin, const char* parameter) {
  const uint32_t id = parameterOf(c, plugin, parameter);
  // The marker keeps a missing parameter apart from one that is present with no text, which gives
  // an empty string.
  if (!id) return "<absent>";
  std::string text;
  // Text values are joined in the order they are stored, and values of other kinds are passed
  // over. The mask is applied first because the comparison is only about the kind bits.
  for (auto v = c.values(id); !v.ended(); v.next())
    if ((v.kind & ValueKindMask) == ValueText) text += static_cast<const char*>(v.element);
  return text;
}

float parameterFloat(const DataContainer& c, const char* plugin, const char* parameter) {
  const uint32_t id = parameterOf(c, plugin, parameter);
  // The id is tested in the loop condition, so for an absent parameter no value is read and the
  // fallback of -1 is returned, which differs from the 0.01 the test expects.
  for (auto v = c.values(id); id && !v.ended(); v.next())
    if ((v.kind & ValueKindMask) == ValueFloat) return *static_cast<const float*>(v.element);
  return -1.0f;
}

bool parse(const std::string& text, DataContainer& c) {
  PBufStream stream;
  // The stream works on the caller's string, so the text has to outlive this call's parsing. The
  // cast is there because setBuffer takes a non-const pointer, and the length must fit in 32
  // signed bits.
  stream.setBuffer(const_cast<char*>(text.data()), int32_t(text.size()));
  int32_t raw = 0;
  // parseXML reports success as zero or false, hence the negation: true here means the container
  // can be queried.
  return !parseXML(&stream, &c, &raw);
}

}  // namespace

TEST(QuaselMaterialAsset, WithoutFilesTheDocumentIsTheUnitsBlockAlone) {
  // The closing root tag is the last thing in the document, with no line end after it. The exact
  // comparison depends on that.
  EXPECT_EQ(document("", "", ""), std::string(kUnitsYUp) + "</zvmat>");
  EXPECT_EQ(xmllintErrors(document("", "", "")), "");
}

TEST(QuaselMaterialAsset, UpVectorAndPivotArePrintedWithSixDecimals) {
  const float pivot[3] = {1.5f, 0.0f, -2.0f};
  struct Case {
    bool zUp;
    const char* up;
  } cases[] = {{false, "<x>0.000000</x><y>1.000000</y><z>0.000000</z>"},
               {true, "<x>0.000000</x><y>0.000000</y><z>1.000000</z>"}};
  for (const Case& c : cases) {
    // A geometry path is needed here because the pivot belongs to the geometry's Node block; the
    // units block alone has no pivot_offset.
    const std::string doc = document("/p/chair.obj", "", "", c.zUp, pivot);
    // Cutting the text at the first </value> after the label confines the search to this one
    // parameter, so an equal vector elsewhere in the document cannot satisfy it.
    EXPECT_NE(between(doc, "label=\"scene_upDir\"", "</value>").find(c.up), std::string::npos) << doc;
    EXPECT_NE(between(doc, "name=\"pivot_offset\"", "</parameter>")
                  .find("<value><x>1.500000</x><y>0.000000</y><z>-2.000000</z></value>"),
              std::string::npos)
        << doc;
  }
}

TEST(QuaselMaterialAsset, GeometryBlocksReadBackAsPlugins) {
  const std::string doc = document("/p/chair.obj", "", "");
  const std::string expected = std::string(kUnitsYUp) +
                               "\n"
                               " <Asset renderer=\"zorv\" url=\"/geomFile\" type=\"\" layout=\"\">\n"
                               "  <plugin>\n"
                               "   <zorvplugin name=\"GeomMeshFile\" type=\"\" version=\"15\">\n"
                               "    <parameters>\n"
                               "     <parameter handler=\"default\" label=\"file\" name=\"file\" listType=\"none\" "
                               "type=\"string\">\n"
                               "      <value>/p/chair.obj</value>\n"
                               "     </parameter>\n"
                               "    </parameters>\n"
                               "   </zorvplugin>\n"
                               "  </plugin>\n"
                               " </Asset>\n"
                               "\n"
                               " <Asset renderer=\"zorv\" url=\"/geometry\" type=\"\" layout=\"\">\n"
                               "  <plugin>\n"
                               "   <zorvplugin name=\"Node\" type=\"\" version=\"15\">\n"
                               "    <parameters>\n"
                               "     <parameter handler=\"default\" label=\"geometry\" name=\"geometry\" "
                               "listType=\"none\" type=\"plugin\">\n"
                               "      <value>/geomFile</value>\n"
                               "     </parameter>\n"
                               "     <parameter handler=\"default\" label=\"pivot_offset\" name=\"pivot_offset\" "
                               "listType=\"none\" type=\"vector\">\n"
                               "      <value><x>0.000000</x><y>0.000000</y><z>0.000000</z></value>\n"
                               "     </parameter>\n"
                               "    </parameters>\n"
                               "   </zorvplugin>\n"
                               "  </plugin>\n"
                               " </Asset>\n"
                               "</zvmat>";
  // The layout is compared exactly, blank lines between the blocks included, and the parse below
  // then checks the meaning. The Node finds its mesh by url: its geometry value /geomFile is the
  // url of the block before it.
  EXPECT_EQ(doc, expected);
  EXPECT_EQ(xmllintErrors(doc), "");
  DataContainer c;
  ASSERT_TRUE(parse(doc, c));
  EXPECT_FLOAT_EQ(parameterFloat(c, "SettingsUnitsInfo", "meters_scale"), 0.01f);
  EXPECT_EQ(parameterText(c, "GeomMeshFile", "file"), "/p/chair.obj");
  EXPECT_EQ(parameterText(c, "Node", "geometry"), "/geomFile");
}

TEST(QuaselMaterialAsset, AGeometryPathWithMarkupCharactersStaysOnePath) {
  const std::string path = "/p/a&b<c>d/chair.obj";
  const std::string doc = document(path, "", "");
  EXPECT_EQ(xmllintErrors(doc), "");
  // The raw text must hold the escaped form, while the parsed value further down must equal the
  // original path. Together they show that escaping happens once and is undone once on reading.
  EXPECT_NE(doc.find("<value>/p/a&amp;b&lt;c&gt;d/chair.obj</value>"), std::string::npos);
  DataContainer c;
  ASSERT_TRUE(parse(doc, c));
  EXPECT_EQ(parameterText(c, "GeomMeshFile", "file"), path);
}

TEST(QuaselMaterialAsset, MaterialAndLightFilesGiveWhatLiesInsideTheirRoot) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The mix of a carriage return, a tab and a comment shows that the content is copied byte for
  // byte, not parsed and printed again.
  const std::string inner = "\n  <Asset url=\"/m\">\r\n\t<!-- kept as is -->\n  </Asset>\n";
  // The root is found as literal text: a start tag with attributes is not recognised and gives
  // nothing. Content runs from the first <zvmat> to the last </zvmat>, so with two roots the inner
  // end and start tags come along. That result is not well formed, which is why this loop compares
  // text only.
  struct Case {
    const char* name;
    std::string material;
    std::string expectedContent;
  } cases[] = {
      {"plain root", "<?xml version=\"1.0\"?>\n<zvmat>" + inner + "</zvmat>\n", inner},
      {"root with attributes", "<zvmat version=\"1\">" + inner + "</zvmat>", ""},
      {"two roots", "<zvmat><a/></zvmat>\n<zvmat><b/></zvmat>", "<a/></zvmat>\n<zvmat><b/>"},
      {"no end tag", "<zvmat><a/>", ""},
      {"empty root", "<zvmat></zvmat>", ""},
  };
  for (const Case& c : cases) {
    const std::string material = writeFile(dir, "m.zvmat", c.material);
    // This path is never created, so each case also shows that a light file that cannot be read
    // adds nothing.
    const std::string light = dir.filePath(QStringLiteral("missing.zvmat")).toStdString();
    EXPECT_EQ(document("", material, light), std::string(kUnitsYUp) + c.expectedContent + "</zvmat>") << c.name;
  }
  // The light file's content follows the material's.
  const std::string material = writeFile(dir, "m.zvmat", "<zvmat><m/></zvmat>");
  const std::string light = writeFile(dir, "l.zvmat", "<zvmat><l/></zvmat>");
  const std::string both = document("/g.obj", material, light);
  // The tail is 16 characters long: 4 for <m/>, 4 for <l/> and 8 for the closing root tag.
  EXPECT_EQ(both.substr(both.size() - 16), "<m/><l/></zvmat>");
  EXPECT_EQ(xmllintErrors(both), "");
}

TEST(QuaselMaterialAsset, PackagePathsAreReplacedOnlyWhereTheyAreAWholeValue) {
  struct Case {
    const char* name;
    std::string document;
    // Pairs of a relative path and its absolute replacement. Order matters when a relative path
    // occurs twice, as the first pair is the one used.
    std::vector<std::pair<std::string, std::string>> paths;
    std::string expected;
  } cases[] = {
      {"only the exact value changes",
       "<r><value>a.png</value><value>aa.png</value><value>tex/a.png</value><t file=\"a.png\" "
       "other='xa.png'/></r>",
       {{"a.png", "/abs/a.png"}},
       "<r><value>/abs/a.png</value><value>aa.png</value><value>tex/a.png</value><t file=\"/abs/a.png\" "
       "other='xa.png'/></r>"},
      {"an inserted path is not rewritten by a later token",
       "<r><value>a.png</value><value>b.png</value></r>",
       {{"a.png", "b.png"}, {"b.png", "/abs/b.png"}},
       "<r><value>b.png</value><value>/abs/b.png</value></r>"},
      {"the first token naming a path wins",
       "<value>a.png</value>",
       {{"a.png", "/first/a.png"}, {"a.png", "/second/a.png"}},
       "<value>/first/a.png</value>"},
      {"absolute paths are escaped for their place",
       "<value>a.png</value><t f=\"a.png\"/>",
       {{"a.png", "/x&y/\"a\".png"}},
       "<value>/x&amp;y/\"a\".png</value><t f=\"/x&amp;y/&quot;a&quot;.png\"/>"},
      {"a relative path is matched as it stands escaped",
       "<value>a&amp;b.png</value>",
       {{"a&b.png", "/t/a&b.png"}},
       "<value>/t/a&amp;b.png</value>"},
      {"comments and CDATA are left alone",
       "<!--a.png--><value><![CDATA[a.png]]></value>",
       {{"a.png", "/abs/a.png"}},
       "<!--a.png--><value><![CDATA[a.png]]></value>"},
      {"no clash: every value changes",
       "<zvmat>\n <v>tex/wood.png</v>\n <v>tex/oak.jpg</v>\n</zvmat>",
       {{"tex/wood.png", "/p/tex/wood.png"}, {"tex/oak.jpg", "/p/tex/oak.jpg"}},
       "<zvmat>\n <v>/p/tex/wood.png</v>\n <v>/p/tex/oak.jpg</v>\n</zvmat>"},
      {"an unclosed attribute is copied", "<t f=\"a.png", {{"a.png", "/abs"}}, "<t f=\"a.png"},
  };
  for (const Case& c : cases) {
    std::string doc = c.document;
    // Replacement is a single pass over the original values. With a.png to b.png and b.png to
    // /abs/b.png, a value a.png ends as b.png and is not looked up again. Quotes in an inserted
    // path stay as they are in element text but become &quot; inside an attribute.
    replacePackagePaths(doc, c.paths);
    EXPECT_EQ(doc, c.expected) << c.name;
  }
}

TEST(QuaselMaterialAsset, TheDebugCopyStaysInTheTemporaryFolder) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"Wooden Chair", "solvane_Wooden_Chair.zvmat"},
               {"../x", "solvane_.._x.zvmat"},
               {"a\\..\\..\\b/c", "solvane_a_.._.._b_c.zvmat"}};
  // Spaces and both kinds of slash become underscores while dots stay, so "../x" gives
  // solvane_.._x.zvmat, where the two dots are just part of a file name.
  for (const Case& c : cases) {
    const QString path = debugMaterialAssetPath(c.name);
    EXPECT_EQ(path, QDir::tempPath() + QStringLiteral("/") + QString::fromLatin1(c.file)) << c.name;
    // Comparing the parent folder as well shows that no part of the name was taken as a directory.
    // Both sides are made absolute so that they are compared in the same form.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath()) << c.name;
  }
}
