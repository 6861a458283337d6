// Which files the application takes by name: project files, scenes, the
// foreign model formats read through the import library, and the mesh
// formats converted to ".zvmesh" first.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QStringList>

#include <algorithm>
#include <iterator>

#include "app/props/app_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "platform/zorv/runtime/zvscene_reader.h"

namespace {

// Sorts file names into kinds by the text after the last dot, looked up in the tables below, and
// so decides what may be opened, imported, dragged in or listed in a file dialog. The name
// predicates ignore case, while dragging also searches two semicolon-separated strings as they
// stand. openRefusal builds on the predicates, then reads the start of the file and answers an
// empty string when nothing speaks against opening it. The one-time format warning and the
// application folder with its override stand apart from this.
constexpr const char* kModelImportFormats[] = {
    "3d",   "uc",      "3ds",  "prj",    "3mf", "ac",   "acc",     "ac3d", "amf", "ase", "ask", "assbin",
    "b3d",  "blend",   "bvh",  "cob",    "scn", "csm",  "dae",     "zae",  "dxf", "fbx", "glb", "gltf",
    "hmp",  "ifc",     "ifczip", "irr",  "irrmesh", "lwo", "lxo",  "lws",  "mot", "md2", "md3", "md5mesh",
    "mdc",  "mdl",     "ms3d", "ndo",    "nff", "enff", "obj",     "off",  "mesh", "ogex", "ply", "pmx",
    "pk3",  "q3o",     "q3s",  "raw",    "sib", "smd",  "vta",     "stl",  "stp", "ter", "x3d", "x3db"};
// Pins the entry count, so a format added or dropped by accident stops the build; change the
// number together with the list.
static_assert(std::size(kModelImportFormats) == 60);

// "ply" and "obj" are also in kModelImportFormats, so both predicates hold for "a.ply" and the
// order in which a caller asks them decides its route.
constexpr const char* kConvertibleMeshFormats[] = {"ply", "obj", "bin", "geo", "hclassic", "bgeo", "bhclassic",
                                                   "prt", "abc"};
// Imported by name ignoring case; ".jpeg" is taken like ".jpg", as its drag is accepted.
constexpr const char* kEnvironmentImageFormats[] = {"exr", "hdr", "png", "jpg", "jpeg"};
// The capitals in "3DL" make no difference, since listHolds ignores case.
constexpr const char* kLookUpTableFormats[] = {"cube", "3DL", "look"};
// While dragged the extension must appear as it is, between semicolons.
constexpr const char kDragFormats[] = ";solvane;zvdx;zvmesh;abc;zvscene;ply;obj;bin;geo;hclassic;bgeo;bhclassic;prt;";
// The outer semicolons let the first and last entries match too, and keep a part such as "hd" from
// matching "hdr".
constexpr const char kImageDragFormats[] = ";exr;hdr;png;jpg;jpeg;cube;3dl;look;";

// The text after the last '.', case kept; empty without one.
QString extensionOf(const QString& path) {
  // The whole path is searched: "a.tar.gz" gives "gz", while "dir.v2/readme" gives "v2/readme",
  // which no table holds.
  const int dot = int(path.lastIndexOf(QLatin1Char('.')));
  return dot < 0 ? QString() : path.mid(dot + 1);
}

template <size_t N>
bool listHolds(const char* const (&list)[N], const QString& extension) {
  if (extension.isEmpty()) return false;
  return std::any_of(std::begin(list), std::end(list), [&](const char* entry) {
    return extension.compare(QLatin1String(entry), Qt::CaseInsensitive) == 0;
  });
}

// Returned by reference, so the setter writes the same string that applicationFolder reads.
QString& applicationFolderOverride() {
  static QString folder;
  return folder;
}

}  // namespace

bool ToviraApp::isProjectFile(const QString& path) {
  return path.endsWith(QLatin1String(".solvane"), Qt::CaseInsensitive) ||
         path.endsWith(QLatin1String(".zvdx"), Qt::CaseInsensitive);
}

bool ToviraApp::isZvsceneFile(const QString& path) {
  return path.endsWith(QLatin1String(".zvscene"), Qt::CaseInsensitive);
}

bool ToviraApp::isModelImportFile(const QString& path) { return listHolds(kModelImportFormats, extensionOf(path)); }

bool ToviraApp::isConvertibleMeshFile(const QString& path) {
  return listHolds(kConvertibleMeshFormats, extensionOf(path));
}

bool ToviraApp::isEnvironmentImageFile(const QString& path) {
  return listHolds(kEnvironmentImageFormats, extensionOf(path));
}

bool ToviraApp::isLookUpTableFile(const QString& path) { return listHolds(kLookUpTableFormats, extensionOf(path)); }

// "a.FBX" is placed because the import table ignores case, but "a.PNG" is refused because ";PNG;"
// is not in the image string.
int ToviraApp::dragKindOf(const QString& path) {
  const QString extension = extensionOf(path);
  if (extension.isEmpty()) return kDragRefused;
  const QString pattern = QLatin1Char(';') + extension + QLatin1Char(';');
  if (QString::fromLatin1(kDragFormats).contains(pattern) || isModelImportFile(path)) return kDragPlaced;
  return QString::fromLatin1(kImageDragFormats).contains(pattern) ? kDragImage : kDragRefused;
}

bool ToviraApp::canDropFile(const std::string& path, bool acceptImages) {
  // Reset whatever the outcome, so that a position from an earlier drag does not carry over.
  dropTransform = ZUtils::Transform();
  const int kind = dragKindOf(QString::fromStdString(path));
  if (kind == kDragPlaced) enterDropPreview();
  return kind == kDragPlaced || (acceptImages && kind == kDragImage);
}

QString ToviraApp::openableFilePatterns() {
  QStringList patterns;
  const auto add = [&patterns](const char* extension) {
    const QString pattern = QStringLiteral("*.") + QLatin1String(extension);
    // Formats found in several tables, such as "abc" or "ply", are listed once, at their first
    // place.
    if (!patterns.contains(pattern)) patterns << pattern;
  };
  for (const char* extension : {"zvscene", "solvane", "zvdx", "zvmesh", "abc"}) add(extension);
  for (const char* extension : kConvertibleMeshFormats) add(extension);
  for (const char* extension : kModelImportFormats) add(extension);
  return patterns.join(QLatin1Char(' '));
}

bool ToviraApp::isRootSceneFile(const QString& name) {
  if (isZvsceneFile(name) || isModelImportFile(name) || isConvertibleMeshFile(name)) return true;
  const QString extension = extensionOf(name);
  return extension.compare(QLatin1String("zvmesh"), Qt::CaseInsensitive) == 0 ||
         extension.compare(QLatin1String("abc"), Qt::CaseInsensitive) == 0;
}

// Checks run from the name to readability to content, and the first that fails gives the message.
// Without scene, only project files pass.
QString ToviraApp::openRefusal(const QString& path, bool scene) {
  const bool project = isProjectFile(path);
  if (!project && !(scene && (isRootSceneFile(path) || isConvertibleMeshFile(path))))
    return scene ? QStringLiteral("'%1' is no scene or project file").arg(path)
                 : QStringLiteral("'%1' is no project file (.solvane or .zvdx)").arg(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("'%1' cannot be read: %2").arg(path, file.errorString());
  // Only the head is read, so a large scene costs no more to check than a small one.
  const QByteArray head = file.read(4096);
  if (head.isEmpty()) return QStringLiteral("'%1' is empty").arg(path);
  const QString extension = extensionOf(path);
  // Stays true for formats without a content check: a non-empty "a.fbx" passes by its name alone.
  bool looksRight = true;
  if (project) {
    // JSON text: an object, after an optional byte order mark and blanks.
    int i = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    // The bound comes first: a file holding only a byte order mark gives i = 3 and size 3, and is
    // refused without reading past the end.
    looksRight = i < head.size() && head[i] == '{';
  } else if (isZvsceneFile(path)) {
    looksRight = zorv::startsLikeZVScene(head.constData(), size_t(head.size()));
  } else if (extension.compare(QLatin1String("abc"), Qt::CaseInsensitive) == 0) {
    looksRight = head.startsWith("Ogawa");
  }
  if (!looksRight)
    return QStringLiteral("'%1' does not begin as a .%2 file does").arg(path, extension.toLower());
  return QString();
}

void ToviraApp::warnExperimentalFormats() {
  // Under the console wrapper it leaves before the flag is set, so the warning is not used up
  // there.
  if (startedFromConsoleWrapper || m_appProps->assimpExperimentalWarned()) return;
  toviraMessage(mainWindowWidget(), QStringLiteral("Experimental feature"),
                QStringLiteral("Additional file formats such as\nFBX, OBJ, 3DS, PLY, STL, TER, DAE, GLTF\n"
                               "are supported experimentally through a third party library.\n"),
                QMessageBox::Ok, kMessageWarning);
  m_appProps->setAssimpExperimentalWarned(true);
}

QString ToviraApp::applicationFolder() {
  const QString& folder = applicationFolderOverride();
  return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

// An empty folder brings the executable's own directory back.
void ToviraApp::setApplicationFolderForTests(const QString& folder) { applicationFolderOverride() = folder; }
