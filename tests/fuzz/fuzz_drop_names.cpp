// libFuzzer target: what the viewport and the material list read of a drag
// by its text and file name. An asset-library text begins with `{"id":` and
// names the asset kind (the list takes the 36 characters past the opening
// quote as its identifier), a material drag begins with its tag, and the two
// never both hold;
// a file's drag kind and its import tests follow its extension alone, case
// kept where the drag asks for it, and a name without an extension is refused.
// The same bytes as a drag's text and URL list: the viewport reads the text
// up to its first zero and at most one file, a local one.
#include <QMimeData>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>

#include "app/panels/materials/tovira_material_list_widget.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_drop_target.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

QString extensionOf(const QString& path) {
  const int dot = int(path.lastIndexOf(QLatin1Char('.')));
  return dot < 0 ? QString() : path.mid(dot + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
  const QString text = QString::fromUtf8(bytes);
  QMimeData drag;
  drag.setData(QStringLiteral("text/plain"), bytes);
  drag.setData(QStringLiteral("text/uri-list"), bytes);
  const std::string read = ToviraDropTarget::readDroppedText(&drag);
  const QByteArray utf8 = text.toUtf8();
  expect(read.find('\0') == std::string::npos, "the text read ends at a zero");
  expect(utf8.startsWith(QByteArray::fromStdString(read)) &&
             (read.size() == size_t(utf8.size()) || utf8.at(int(read.size())) == '\0'),
         "the text read is the drag's text up to its first zero");
  const std::string file = ToviraDropTarget::readDroppedFile(&drag);
  bool listed = file.empty();
  for (const QUrl& url : drag.urls())
    listed = listed || (url.isLocalFile() && url.toLocalFile().toStdString() == file);
  expect(listed, "the file read is one of the drag's local files");

  const bool asset = ToviraDropTarget::isQuaselAssetText(utf8.toStdString());
  const bool material = ToviraDropTarget::isMaterialDragText(utf8.toStdString());
  expect(!asset || (text.startsWith(QLatin1String("{\"id\":")) && text.contains(QLatin1String("quasel-asset"))),
         "an asset text has the prefix and the kind");
  expect(!material || text.startsWith(QLatin1String("assign-material-with-ptr")), "a material drag has its tag");
  expect(!(asset && material), "a text is one kind of drag at most");
  QString identifier = QStringLiteral("unset");
  const bool listAsset = ToviraMaterialListWidget::quaselDragIdentifier(text, &identifier);
  expect(!asset || listAsset, "the list takes every asset text the viewport takes");
  expect(listAsset ==
             (text.startsWith(QLatin1String("{\"id\":")) && text.contains(QLatin1String("quasel-asset"))),
         "the list's rule is the prefix and the kind");
  expect(listAsset ? identifier == text.mid(7, 36) : identifier == QLatin1String("unset"),
         "the identifier is the 36 characters past the quote, and only of an asset text");
  expect(!(listAsset && material), "no material drag is an asset");

  const int kind = ToviraApp::dragKindOf(text);
  const QString extension = extensionOf(text);
  expect(kind >= ToviraApp::kDragRefused && kind <= ToviraApp::kDragImage, "a known drag kind");
  if (extension.isEmpty()) expect(kind == ToviraApp::kDragRefused, "no extension, no drag");
  // The kind depends on the extension only: any folder before it gives the same.
  const QString elsewhere = QStringLiteral("/other/folder/name.") + extension;
  if (!extension.contains(QLatin1Char('/')))
    expect(ToviraApp::dragKindOf(elsewhere) == kind || extension.isEmpty(), "the extension alone decides");
  if (ToviraApp::isModelImportFile(text)) expect(kind == ToviraApp::kDragPlaced, "every model is placed");
  if (ToviraApp::isModelImportFile(text) || ToviraApp::isConvertibleMeshFile(text) ||
      ToviraApp::isEnvironmentImageFile(text) || ToviraApp::isLookUpTableFile(text))
    expect(!extension.isEmpty(), "the import tests need an extension");
  if (kind == ToviraApp::kDragImage)
    expect(ToviraApp::isEnvironmentImageFile(text) || ToviraApp::isLookUpTableFile(text),
           "every image dragged is taken by the import");
  if (ToviraApp::isProjectFile(text) || ToviraApp::isZvsceneFile(text))
    expect(ToviraApp::isRootSceneFile(text) || ToviraApp::isProjectFile(text), "scene files open");
  return 0;
}
