// Which files the application takes by name.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

#include <string>

#include "app/shell/tovira_app.h"
#include "app/shell/tovira_drop_target.h"

namespace {

// Four independent name tests run over the same paths, so a row also says which tests must refuse
// it. The rows fix that letter case is ignored, that the last extension counts ("a.fbx.txt" is no
// model) and that a bare "fbx" without a dot matches nothing.
TEST(FileTypes, NameTestsByExtension) {
  struct Case {
    const char* path;
    // The flags are not exclusive: a.obj and a.ply count as both model and mesh, a.bgeo as mesh
    // alone, a.fbx as model alone.
    bool project, zvscene, model, mesh;
  };
  for (const Case& c : {
           Case{"a.solvane", true, false, false, false},      Case{"a.SOLVANE", true, false, false, false},
           Case{"a.zvdx", true, false, false, false},         Case{"a.zvscene", false, true, false, false},
           Case{"dir.x/a.ZvScene", false, true, false, false}, Case{"a.fbx", false, false, true, false},
           Case{"a.FBX", false, false, true, false},           Case{"a.x3db", false, false, true, false},
           Case{"a.3d", false, false, true, false},            Case{"a.obj", false, false, true, true},
           Case{"a.ply", false, false, true, true},            Case{"a.bgeo", false, false, false, true},
           Case{"a.ABC", false, false, false, true},           Case{"a.bhclassic", false, false, false, true},
           Case{"a.move", false, false, false, false},         Case{"a.zvmesh", false, false, false, false},
           Case{"a.x", false, false, false, false},            Case{"fbx", false, false, false, false},
           Case{"a.fbx.txt", false, false, false, false},      Case{"", false, false, false, false},
       }) {
    SCOPED_TRACE(c.path);
    const QString path = QString::fromLatin1(c.path);
    EXPECT_EQ(ToviraApp::isProjectFile(path), c.project);
    EXPECT_EQ(ToviraApp::isZvsceneFile(path), c.zvscene);
    EXPECT_EQ(ToviraApp::isModelImportFile(path), c.model);
    EXPECT_EQ(ToviraApp::isConvertibleMeshFile(path), c.mesh);
  }
}

// Every entry of the model list, in both cases, and the count.
TEST(FileTypes, TheModelListHasItsSixtyFormats) {
  // Written out by hand instead of read from the application, so a format dropped there fails here
  // under its own name.
  const char* formats[] = {"3d",  "uc",   "3ds",  "prj",  "3mf",    "ac",     "acc",  "ac3d", "amf",     "ase",
                           "ask", "assbin", "b3d", "blend", "bvh",  "cob",    "scn",  "csm",  "dae",     "zae",
                           "dxf", "fbx",  "glb",  "gltf", "hmp",    "ifc",    "ifczip", "irr", "irrmesh", "lwo",
                           "lxo", "lws",  "mot",  "md2",  "md3",    "md5mesh", "mdc", "mdl",  "ms3d",    "ndo",
                           "nff", "enff", "obj",  "off",  "mesh",   "ogex",   "ply",  "pmx",  "pk3",     "q3o",
                           "q3s", "raw",  "sib",  "smd",  "vta",    "stl",    "stp",  "ter",  "x3d",     "x3db"};
  // Checked while compiling: an entry lost from the array stops the build instead of quietly
  // shortening the loop. A new format needs this number and the test's name changed with it.
  static_assert(std::size(formats) == 60);
  for (const char* f : formats) {
    EXPECT_TRUE(ToviraApp::isModelImportFile(QStringLiteral("m.") + QString::fromLatin1(f))) << f;
    EXPECT_TRUE(ToviraApp::isModelImportFile(QStringLiteral("m.") + QString::fromLatin1(f).toUpper())) << f;
  }
  // Near misses: "gltf2" merely begins like a listed format, "step" is not the listed "stp", and
  // abc and bgeo pass the mesh test above without being models.
  for (const char* other : {"zvscene", "zvmesh", "abc", "bgeo", "gltf2", "step", "usd"})
    EXPECT_FALSE(ToviraApp::isModelImportFile(QStringLiteral("m.") + QString::fromLatin1(other))) << other;
}

}  // namespace

namespace {

// The drag's kind by extension, case kept, and what File > Import takes.
TEST(FileTypes, DragKindsAndImportedImagesAndTables) {
  struct Case {
    const char* path;
    // One of ToviraApp's kDrag values. It is stated apart from the two flags because the answers
    // may differ for one file.
    int drag;
    bool image, table;
  };
  // The drag test keeps case for images, tables and prt but not for models. So a.EXR is refused as
  // a drag yet still counts as an image for import, while a.FBX is placed just like a lower-case
  // name.
  for (const Case& c : {
           Case{"a.solvane", ToviraApp::kDragPlaced, false, false}, Case{"a.zvmesh", ToviraApp::kDragPlaced, false, false},
           Case{"a.prt", ToviraApp::kDragPlaced, false, false},    Case{"a.PRT", ToviraApp::kDragRefused, false, false},
           Case{"a.FBX", ToviraApp::kDragPlaced, false, false},    Case{"a.exr", ToviraApp::kDragImage, true, false},
           Case{"a.EXR", ToviraApp::kDragRefused, true, false},    Case{"a.jpeg", ToviraApp::kDragImage, true, false},
           Case{"a.3dl", ToviraApp::kDragImage, false, true},      Case{"a.3DL", ToviraApp::kDragRefused, false, true},
           Case{"a.Look", ToviraApp::kDragRefused, false, true},   Case{"a.tif", ToviraApp::kDragRefused, false, false},
           Case{"dir.png/a", ToviraApp::kDragRefused, false, false}, Case{"noext", ToviraApp::kDragRefused, false, false},
       }) {
    SCOPED_TRACE(c.path);
    const QString path = QString::fromLatin1(c.path);
    EXPECT_EQ(ToviraApp::dragKindOf(path), c.drag);
    EXPECT_EQ(ToviraApp::isEnvironmentImageFile(path), c.image);
    EXPECT_EQ(ToviraApp::isLookUpTableFile(path), c.table);
  }
}

// An asset-library text must begin with its prefix; a material drag with its tag.
TEST(FileTypes, DragTextsByTheirBeginning) {
  struct Case {
    const char* text;
    bool asset, material;
  };
  // The second row differs from the first by one space after the brace and must fail: the
  // beginning is compared as characters, so whoever writes such a text has to keep its exact
  // spelling. The material tag may be followed by more text but not preceded by it.
  for (const Case& c : {
           Case{R"({"id":"oak","kind":"quasel-asset"})", true, false},
           Case{R"({ "id":"oak","kind":"quasel-asset"})", false, false},
           Case{R"({"id":"oak"})", false, false},
           Case{R"(x {"id":"oak","kind":"quasel-asset"})", false, false},
           Case{"assign-material-with-ptr", false, true},
           Case{"assign-material-with-ptr 0x1", false, true},
           Case{"please assign-material-with-ptr", false, false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToviraDropTarget::isQuaselAssetText(c.text), c.asset);
    EXPECT_EQ(ToviraDropTarget::isMaterialDragText(c.text), c.material);
  }
}

// What a drag enter reads of the drag: the first local file of its URLs
// and its text, both as UTF-8; the text stops at a zero byte.
TEST(FileTypes, ADragGivesItsFirstLocalFileAndItsTextUpToAZero) {
  struct Case {
    const char* name;
    QList<QUrl> urls;
    // QByteArray() is null and leaves the drag without a text; QByteArray("") is empty but not
    // null and gives it a text of zero bytes.
    QByteArray text;  // null: none
    std::string file, read;
  };
  const QUrl box = QUrl::fromLocalFile(QStringLiteral("/usr/share/assimp/models/OBJ/box.obj"));
  // In "the first local one" a remote URL and a "file:" without a path are passed over before box
  // is taken. The cut text states its length, 24 characters of tag + 1 zero + 6 after it = 31,
  // since the constructor without a length would stop at the zero itself. The literal "\xb6" "bel"
  // is split because a hex escape would otherwise swallow the letters b and e.
  const Case cases[] = {
      {"nothing", {}, QByteArray(), "", ""},
      {"a file", {box}, QByteArray(), "/usr/share/assimp/models/OBJ/box.obj", ""},
      {"the first local one",
       {QUrl(QStringLiteral("https://example.org/a.obj")), QUrl(QStringLiteral("file:")), box,
        QUrl::fromLocalFile(QStringLiteral("/b.obj"))},
       QByteArray(),
       "/usr/share/assimp/models/OBJ/box.obj",
       ""},
      {"only remote ones", {QUrl(QStringLiteral("https://example.org/a.obj"))}, QByteArray(), "", ""},
      {"a name beyond ASCII", {QUrl(QStringLiteral("file:///tmp/m%C3%B6bel%20neu.obj"))}, QByteArray(),
       "/tmp/m\xc3\xb6" "bel neu.obj", ""},
      {"a text", {}, QByteArray("assign-material-with-ptr"), "", "assign-material-with-ptr"},
      {"a text beyond ASCII", {}, QByteArray("Eiche \xc3\xa4"), "", "Eiche \xc3\xa4"},
      {"a text cut at its zero", {}, QByteArray("assign-material-with-ptr\0{\"id\":", 31), "",
       "assign-material-with-ptr"},
      {"an empty text", {}, QByteArray(""), "", ""},
      {"both", {box}, QByteArray(R"({"id":"oak","kind":"quasel-asset"})"),
       "/usr/share/assimp/models/OBJ/box.obj", R"({"id":"oak","kind":"quasel-asset"})"},
  };
  // Both readers accept a null drag and answer with an empty string.
  EXPECT_EQ(ToviraDropTarget::readDroppedFile(nullptr), "");
  EXPECT_EQ(ToviraDropTarget::readDroppedText(nullptr), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so no URL or text is left over from the row before.
    QMimeData data;
    if (!c.urls.isEmpty()) data.setUrls(c.urls);
    // Testing isNull and not isEmpty keeps the "an empty text" row distinct: it does set
    // text/plain, and must still read as "".
    if (!c.text.isNull()) data.setData(QStringLiteral("text/plain"), c.text);
    EXPECT_EQ(ToviraDropTarget::readDroppedFile(&data), c.file);
    EXPECT_EQ(ToviraDropTarget::readDroppedText(&data), c.read);
  }
}

}  // namespace
