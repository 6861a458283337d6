// The material browser's thumbnails in a started application on the
// software device: one thumbnail rendered with the panel's own core (its
// frames, size, pixels, stamp and log line), the idle tick giving up its
// frame for it, what outdates thumbnails, the preview scene and its
// fall-backs, and the preview settings in the pop-up.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidgetItem>
#include <QPixmap>
#include <QSpinBox>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app/panels/objects/tovira_light_widget.h"
#include "app/project/undo_stack.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/test_main_window.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/post/post_process.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using Browser = ToviraMaterialBrowserWidget;

// A preview scene of unit quads: `nodes` is the Node blocks' text.
std::string previewScene(const std::string& nodes, const std::string& views) {
  // The quad spans -1 to 1 in x and y at z = 0, split into triangles 0 1 2 and 0 2 3, with the
  // lamp at z = 3. The geometry "quad" and the material "m" come first in the text and the nodes
  // last, because every node written by quadNode refers to both by name.
  return "GeomStaticMesh \"quad\" {\n  vertices = vectors [ -1 -1 0 1 -1 0 1 1 0 -1 1 0 ];\n"
         "  faces = ints [ 0 1 2 0 2 3 ];\n}\n"
         "BRDFDiffuse \"b\" {}\nMtlSingleBRDF \"m\" { brdf = ref \"b\"; }\n"
         "LightRectangle \"lamp\" { scene_name = strings [ \"Lamp\" \"scene/Lamp\" ];"
         " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 3); intensity = float 5; }\n" +
         views + nodes;
}

// One quad placed at `x`. The name is used twice: quadNode("Left", "__thumbnail_target=1;", -1)
// gives the node "n_Left" with the scene name "Left", which is the text the mesh chooser lists.
// Empty `attributes` leave the user_attributes line out altogether, which makes an unmarked node.
std::string quadNode(const std::string& name, const std::string& attributes, float x) {
  return "Node \"n_" + name + "\" {\n  scene_name = strings [ \"" + name + "\" \"scene/" + name +
         "\" ];\n  transform = transform(1 0 0 0 1 0 0 0 1 ; " + std::to_string(x) +
         " 0 0);\n  geometry = ref \"quad\";\n  material = ref \"m\";\n" +
         (attributes.empty() ? "" : "  user_attributes = string \"" + attributes + "\";\n") + "}\n";
}

// Both views stand at z = 5, the second one unit along x. "Front" is written before "Side", while
// the camera chooser lists them the other way round.
const std::string kTwoViews =
    "RenderView \"v0\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 5); scene_name = string \"Front\"; }\n"
    "RenderView \"v1\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 1 0 5); scene_name = string \"Side\"; }\n";

// Starts the application with the room and keeps pointers to its material browser and list. A test
// calls show() to take the browser out of the main window and queue requests by painting, then
// renders them one by one through renderNextThumbnail(). The preview core, its scene and the
// choosers exist after the first such call, so the helpers that read them must come later.
// Messages are recorded in `asked` and answered with Ok.
class MaterialThumbnailApp : public RoomAppTest {
 protected:
  // The answerer is set before the application starts, so that a message raised while starting is
  // recorded as well.
  void SetUp() override {
    RoomAppTest::SetUp();
    setMessageAnswerer([this](MessageRequest& r) {
      asked.push_back(r);
      return QMessageBox::Ok;
    });
    // A fatal failure inside startWithRoom() returns from that function alone; the macro makes
    // SetUp stop too, before `app` is used.
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    browser = app->materialBrowser();
    ASSERT_NE(browser, nullptr);
    list = browser->listWidget();
    ASSERT_EQ(list->count(), 4) << "the room's four materials";
  }
  // `page` is set by show() alone, so a test that did not call it skips the first part. Otherwise
  // the browser has no parent and must go back to its page before the base class takes the
  // application down. The answerer captures `this` and is removed before the fixture goes away.
  void TearDown() override {
    if (browser && page) {
      browser->hide();
      browser->setParent(page);
    }
    setMessageAnswerer(nullptr);
    RoomAppTest::TearDown();
  }
  // The panel on its own, shown, its items painted: they ask for thumbnails.
  void show() {
    // Read before setParent(nullptr), after which parentWidget() is null. For the same reason
    // show() is for one call per test: a second would store null and TearDown would leave the
    // browser without its page.
    page = browser->parentWidget();
    browser->setParent(nullptr);
    browser->resize(300, 420);
    browser->show();
    QCoreApplication::processEvents();
    paint();
  }
  // repaint() paints at once instead of posting an update, so the items' requests are queued when
  // this returns. Items whose thumbnail is still current ask for nothing.
  void paint() {
    list->viewport()->repaint();
    QCoreApplication::processEvents();
  }
  // Renders every queued thumbnail.
  int renderAll() {
    // Counts the calls that handled a request, not the pixmaps made: a request that ends without
    // an image also returns true. A hidden browser returns false at once, so the result is then 0
    // even with requests waiting.
    int n = 0;
    while (browser->renderNextThumbnail()) ++n;
    return n;
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = files / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the path is handed on.
    std::ofstream(path) << text;
    return path;
  }
  // Sets the preview-scene path option (as the file control would).
  void usePreviewScene(const std::string& path) {
    // Emptied first, so that `asked` afterwards holds just the messages of this load, which
    // happens inside setValue().
    asked.clear();
    browser->scenePathOption()->setValue(zvdx::Variant(path.c_str()));
  }
  QStringList askedTitles() const {
    QStringList titles;
    for (const MessageRequest& r : asked) titles << r.title;
    return titles;
  }
  // Needs a rendered thumbnail first: the chooser is null until then. The same holds for
  // cameraChoices().
  QStringList meshChoices() const {
    QStringList names;
    for (int i = 0; i < browser->previewMeshChooser()->count(); ++i)
      names << browser->previewMeshChooser()->itemText(i);
    return names;
  }
  QStringList cameraChoices() const {
    QStringList names;
    for (int i = 0; i < browser->previewCameraChooser()->count(); ++i)
      names << browser->previewCameraChooser()->itemText(i);
    return names;
  }
  // The search goes through all nested children, so labels inside the environment and light areas
  // count as well.
  QStringList popupLabels() const {
    QStringList texts;
    for (QLabel* label : browser->settingsPopup()->findChildren<QLabel*>()) texts << label->text();
    return texts;
  }
  // A movable's id is not its index in the TLAS: the scene's objects translate it to an instance
  // id first. Call it after the first thumbnail, since it dereferences the thumbnail core.
  const zvdx::TLASWrapper::InstanceRecord* instanceOf(zvdx::MovableUID id) const {
    zvdx::Scene& scene = *browser->thumbnailCore()->scene;
    return scene.tlas->getInstance(scene.objects.getInstanceId(id));
  }

  testsupport::TempFolder files;
  Browser* browser = nullptr;
  ToviraMaterialListWidget* list = nullptr;
  // The browser's parent in the main window while show() has it detached; null otherwise.
  QWidget* page = nullptr;
  std::vector<MessageRequest> asked;
};

// --- One thumbnail ---

TEST_F(MaterialThumbnailApp, WithDenoisingOfTheLastFrameOnlyThePostProcessingStopsBeforeTheDenoiserForAllButIt) {
  show();
  // The hook below needs a core to be set on, and the core is made by the first request rather
  // than at start.
  ASSERT_TRUE(browser->renderNextThumbnail());  // makes the core
  zvdx::ToviraCore* core = browser->thumbnailCore();
  ASSERT_NE(core, nullptr);
  // The number of frames per thumbnail, on which the length of `expected` below rests.
  ASSERT_EQ(browser->samplesOption()->value.intValue(), 30);
  for (bool lastOnly : {true, false}) {
    SCOPED_TRACE(lastOnly);
    browser->denoiseOnlyLastFrameOption()->setValue(zvdx::Variant(lastOnly));  // outdates all
    paint();
    std::vector<bool> stopped;
    // Called at the start of each frame, so the flag is read as that frame will use it. It refers
    // to `stopped`, a local of this pass, and is therefore cleared before the pass ends.
    core->frameStartHook = [&](zvdx::ToviraCore& c) { stopped.push_back(c.postProcess->stopBeforeDenoiser); };
    ASSERT_TRUE(browser->renderNextThumbnail());
    core->frameStartHook = nullptr;
    // With lastOnly true this is 29 times true and then false; with lastOnly false it is 30 times
    // false, as the last frame is denoised in both cases.
    std::vector<bool> expected(30, lastOnly);
    expected.back() = false;
    EXPECT_EQ(stopped, expected);
    // The flag must not stay set after the thumbnail, in either mode.
    EXPECT_FALSE(core->postProcess->stopBeforeDenoiser);
  }
}

TEST_F(MaterialThumbnailApp, AThumbnailIsTheCoresFinalImageAtThePaintedSizeStampedWithTheGeneration) {
  testsupport::LogCapture log;
  show();
  ASSERT_FALSE(browser->thumbnailRequests().isEmpty());
  // A copy of the request that is rendered next, as the queue is served from its back; rendering
  // takes the entry out of the queue.
  const Browser::ThumbnailRequest request = browser->thumbnailRequests().back();
  EXPECT_EQ(request.columns, 2);
  QListWidgetItem* item = browser->itemOfMaterial(request.material);
  ASSERT_NE(item, nullptr);
  const std::string bmpPath = files / "thumbnail.bmp";
  QByteArray image;
  // Keeps the image bytes twice: in memory for comparing the pixels, and as a file for Pillow. The
  // hook refers to locals, so it is removed right after the render.
  browser->thumbnailImageHook = [&](const QByteArray& bytes) {
    image = bytes;
    std::ofstream(bmpPath, std::ios::binary).write(bytes.constData(), bytes.size());
  };
  ASSERT_TRUE(browser->renderNextThumbnail());
  browser->thumbnailImageHook = nullptr;
  zvdx::ToviraCore* core = browser->thumbnailCore();
  ASSERT_NE(core, nullptr);

  // The core: made for this request, with the own denoiser on this machine.
  EXPECT_TRUE(log.has("Initializing thumbnail core took "));
  EXPECT_EQ(core->denoiserMode(), 1);
  EXPECT_EQ(browser->thumbnailCoreSize(), request.size);
  EXPECT_EQ(QSize(core->outputWidth, core->outputHeight), request.size);

  // The pixmap for two columns: the requested size, the core's final image.
  const QPixmap pixmap = item->data(Browser::kPixmapRole + 2).value<QPixmap>();
  // Must hold before the loop below, which reads `shown` and `final` with the same width and
  // height.
  ASSERT_EQ(pixmap.size(), request.size);
  const int w = request.size.width(), h = request.size.height();
  std::vector<uint8_t> final(size_t(w * h * 4));
  // Fills four bytes per pixel, row after row without padding, so pixel (x, y) starts at byte (y *
  // w + x) * 4.
  core->copyBeauty(final.data(), false, true, false);
  const QImage shown = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
  int differing = 0, distinct = 0;
  QRgb first = shown.pixel(0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &final[size_t((y * w + x) * 4)];  // blue, green, red, unused
      const QRgb q = shown.pixel(x, y);
      differing += (qBlue(q) != p[0] || qGreen(q) != p[1] || qRed(q) != p[2]) ? 1 : 0;
      // Counts the pixels that differ from the top left one, not the number of colours. More than
      // a tenth of the image has to differ, so a flat fill, which gives 0, fails.
      distinct += q != first ? 1 : 0;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(distinct, w * h / 10) << "a rendering, not a flat fill";
  EXPECT_EQ(item->data(Browser::kStampRole + 2).toLongLong(), browser->thumbnailGeneration());
  // The column count is added to the role, so each count has its own pixmap: + 2 was painted here
  // and + 1 was not.
  EXPECT_TRUE(item->data(Browser::kPixmapRole + 1).isNull()) << "only the painted column count";

  // The 56-byte header and its pixels as Pillow reads them.
  ASSERT_EQ(image.size(), 56 + w * h * 4);
  EXPECT_EQ(std::memcmp(image.constData() + 56, final.data(), final.size()), 0);
  const std::string pngPath = files / "pillow.png";
  // Error output is merged into the result, so a Python failure shows up in the comparison below
  // instead of as an empty string.
  const std::string out = testsupport::runTool(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "print(im.format, im.size[0], im.size[1]); im.convert('RGB').save(sys.argv[2])\" '" +
      bmpPath + "' '" + pngPath + "' 2>&1");
  EXPECT_EQ(out, "BMP " + std::to_string(w) + " " + std::to_string(h) + "\n");
  const QImage pillow = QImage(QString::fromStdString(pngPath)).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(pillow, shown);

  // The log line, and the preview instances wear no material again.
  const Browser::MaterialInfo* info = browser->materialInfo(request.material);
  ASSERT_NE(info, nullptr);
  // Ends before the duration, which differs from run to run.
  const std::string line = "Rendering thumbnail for material '" + std::string(info->displayName.constData()) +
                           "' with resolution " + std::to_string(w) + "x" + std::to_string(h) + " took ";
  EXPECT_TRUE(log.has(line)) << line;
  ZUtils::Table<zvdx::MovableUID, 100> targets;
  core->scene->collectThumbnailTargets(targets);
  // The default scene has one marked node, so targets[0] is the one that wore the material during
  // the render.
  ASSERT_EQ(targets.count, 1);
  EXPECT_EQ(instanceOf(targets[0])->materialWord, zvdx::MaterialWord::kInvalidTable);
}

TEST_F(MaterialThumbnailApp, TheLastPaintedItemIsRenderedFirstAndTheIdleTickDrawsNoFrameForIt) {
  // Hidden, nothing is rendered: the requests wait.
  list->viewport()->repaint();
  // Whatever the repaint queued, possibly nothing: the check is that the refused render leaves the
  // number as it was.
  const int waiting = browser->thumbnailRequests().size();
  EXPECT_FALSE(browser->renderNextThumbnail());
  EXPECT_EQ(browser->thumbnailRequests().size(), waiting);

  show();
  // With two or more, at least one request is left after the tick for the loop below to check.
  ASSERT_GE(browser->thumbnailRequests().size(), 2);
  // Read before the tick, which removes this entry from the queue.
  const int32_t newest = browser->thumbnailRequests().back().material;
  const int before = app->presentsWithCore();
  const int queued = browser->thumbnailRequests().size();
  app->onIdleTick();
  EXPECT_EQ(app->presentsWithCore(), before) << "the thumbnail took the tick's frame";
  EXPECT_EQ(browser->thumbnailRequests().size(), queued - 1);
  EXPECT_FALSE(browser->itemOfMaterial(newest)->data(Browser::kPixmapRole + 2).isNull());
  for (const Browser::ThumbnailRequest& r : browser->thumbnailRequests())
    EXPECT_TRUE(browser->itemOfMaterial(r.material)->data(Browser::kPixmapRole + 2).isNull());

  // With the queue empty the ticks draw frames again.
  while (!browser->thumbnailRequests().isEmpty()) app->onIdleTick();
  // Still the count from before the first tick: each tick that rendered a thumbnail gave up its
  // frame.
  EXPECT_EQ(app->presentsWithCore(), before);
  ASSERT_TRUE(tickFrames(1));
}

TEST_F(MaterialThumbnailApp, WithoutAnImageTheItemIsStampedKeepsItsPlaceholderAndIsAskedForAgain) {
  show();
  ASSERT_EQ(renderAll(), 4);
  // A single frame accumulates too little for a thumbnail (the option's
  // range is not enforced by setValue).
  browser->samplesOption()->setValue(zvdx::Variant(int32_t(1)));
  QListWidgetItem* item = list->item(0);
  // The earlier render left a pixmap here that would hide a missing result; the icon is left alone
  // and compared by its key afterwards.
  item->setData(Browser::kPixmapRole + 2, QVariant());  // as if it never had one
  const QIcon icon = item->icon();
  // Changing the samples may have queued other items; with the queue emptied, the next render is
  // certain to be for row 0.
  browser->clearThumbnailRequests();
  browser->requestThumbnail(list->model()->index(0, 0), list->delegate().iconSize, 2);
  // True although no image results: the request was taken and handled.
  ASSERT_TRUE(browser->renderNextThumbnail());
  EXPECT_EQ(item->data(Browser::kStampRole + 2).toLongLong(), browser->thumbnailGeneration());
  EXPECT_TRUE(item->data(Browser::kPixmapRole + 2).isNull());
  EXPECT_EQ(item->icon().cacheKey(), icon.cacheKey()) << "the icon it had";
  // The stamp already equals the generation, yet the request is accepted, so a stamp without a
  // pixmap does not count as done.
  browser->requestThumbnail(list->model()->index(0, 0), list->delegate().iconSize, 2);
  EXPECT_EQ(browser->thumbnailRequests().size(), 1) << "painted again, asked for again";
}

// --- Outdating ---

TEST_F(MaterialThumbnailApp, TheColumnCountComesBackToItsKeptThumbnailsWithoutRendering) {
  show();
  ASSERT_EQ(renderAll(), 4);
  const qint64 generation = browser->thumbnailGeneration();
  // Copies of a pixmap share its cache key while a newly rendered one gets another, so equal keys
  // later prove that the pixmap was kept.
  std::vector<qint64> twoColumnKeys;
  for (int row = 0; row < list->count(); ++row)
    twoColumnKeys.push_back(list->item(row)->data(Browser::kPixmapRole + 2).value<QPixmap>().cacheKey());
  // The actions start at one column: index 2 is three columns and index 1, used below, is two.
  browser->columnActions()[2]->trigger();
  paint();
  EXPECT_EQ(browser->thumbnailRequests().size(), 4) << "three columns: none of that size yet";
  browser->columnActions()[1]->trigger();
  paint();
  // The two-column pixmaps still carry the current generation, so painting them queues nothing.
  EXPECT_TRUE(browser->thumbnailRequests().isEmpty());
  EXPECT_FALSE(browser->renderNextThumbnail());
  EXPECT_EQ(browser->thumbnailGeneration(), generation);
  for (int row = 0; row < list->count(); ++row)
    EXPECT_EQ(list->item(row)->data(Browser::kPixmapRole + 2).value<QPixmap>().cacheKey(),
              twoColumnKeys[size_t(row)]);
}

TEST_F(MaterialThumbnailApp, TheSamplesTheThumbnailCoresOptionsAndAPreviewLightOutdateEveryThumbnail) {
  // Which thumbnails a change outdates does not depend on how many samples
  // each traces: two, then three after the samples case.
  browser->samplesOption()->setValue(zvdx::Variant(int32_t(2)));
  show();
  ASSERT_EQ(renderAll(), 4);
  zvdx::ToviraCore* core = browser->thumbnailCore();
  ASSERT_EQ(browser->previewLightPanels().size(), 1) << "the sphere scene's one light";
  zvdx::LightEx* light = browser->previewLightPanels()[0]->light();
  ASSERT_NE(light, nullptr);
  // One change to make through a property; `what` names it in a failure's trace.
  struct Case {
    const char* what;
    zvdx::Property* property;
    zvdx::Variant value;
  };
  // The options and the light belong to the preview core and scene, so the table can be built only
  // after a thumbnail was rendered. find() looks a property up by name, and each pass checks the
  // result for null before using it.
  const Case cases[] = {
      {"samples", browser->samplesOption(), zvdx::Variant(int32_t(3))},
      {"renderer option", core->rendererOptions->properties->find("env_intensity"), zvdx::Variant(2.0f)},
      {"post-process option", core->postProcessOptions->properties->find("hdr_on"), zvdx::Variant(true)},
      {"light", light->properties.find("intensity"), zvdx::Variant(3.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.property, nullptr);
    const qint64 before = browser->thumbnailGeneration();
    c.property->setValue(c.value);
    EXPECT_GT(browser->thumbnailGeneration(), before);
    paint();
    EXPECT_EQ(browser->thumbnailRequests().size(), 4) << "every shown item asks again";
    // Also prepares the next case: with all four current and the queue empty, the four requests
    // counted there come from that case's change alone.
    ASSERT_EQ(renderAll(), 4);
  }
}

// --- Preview scene ---

TEST_F(MaterialThumbnailApp, ThePreviewSceneComesFromTheOptionOrTheDefaultSceneBesideTheProgram) {
  testsupport::LogCapture log;
  show();
  ASSERT_TRUE(browser->renderNextThumbnail());
  EXPECT_TRUE(asked.empty()) << "the default scene loads silently";
  EXPECT_TRUE(log.has("Loading thumbnail zvscene took "));
  EXPECT_EQ(browser->defaultScenePath(),
            QCoreApplication::applicationDirPath() + QStringLiteral("/material_thumbnail_scenes/sphere.zvscene"));
  EXPECT_EQ(meshChoices(), QStringList({"Sphere"}));
  EXPECT_EQ(cameraChoices(), QStringList({"Main"})) << "its camera has no name";
  EXPECT_FALSE(log.has("Error loading Solvane file ")) << "its project file lies beside it";

  // What one value of the path option leads to: the message, if `title` is not null, whether the
  // option keeps the path, and the meshes then offered.
  struct Case {
    const char* what;
    std::string path;
    const char* title;  // of the one message, or null
    const char* text;
    bool pathKept;
    QStringList meshes;
  };
  // Loads as a scene but has no node marked as a target, unlike the next one, whose text breaks
  // off in the middle of a reference.
  const std::string unmarked = write("unmarked.zvscene", previewScene(quadNode("Plain", "", 0), kTwoViews));
  const std::string broken = write("broken.zvscene", "Node \"n\" { geometry = ref ");
  // Three quads of which two are marked, with different values and once behind another attribute.
  // Both marked ones are to be listed and "Plain" is not.
  const std::string twoTargets =
      write("two.zvscene", previewScene(quadNode("Left", "__thumbnail_target=1;", -1) + quadNode("Plain", "", 0) +
                                            quadNode("Right", "x=1;__thumbnail_target=2;", 1),
                                        kTwoViews));
  // The first three fall back to the default scene and its "Sphere". Just the scene without a
  // target also empties the option; an unreadable or missing file leaves its path there.
  const Case cases[] = {
      {"no marked node", unmarked, "Invalid material thumbnail scene",
       "Scene must contain at least one Node with the following user attribute:\n"
       "user_attributes=\"__thumbnail_target=1;\";\n\n"
       "If an accompanying .solvane file is found, only the render and post process options are loaded from it.",
       false, {"Sphere"}},
      {"unreadable", broken, "Error loading material thumbnail scene",
       "Failed to load USER zvscene for rendering material thumbnails !", true, {"Sphere"}},
      {"missing", files / "none.zvscene", "Error loading material thumbnail scene",
       "Failed to load USER zvscene for rendering material thumbnails !", true, {"Sphere"}},
      {"two marked nodes", twoTargets, nullptr, nullptr, true, {"Left", "Right"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    usePreviewScene(c.path);
    if (c.title) {
      // Fatal, because the lines after it read asked[0].
      ASSERT_EQ(asked.size(), 1u) << askedTitles().join(", ").toStdString();
      EXPECT_EQ(asked[0].title, QString::fromLatin1(c.title));
      EXPECT_EQ(asked[0].text, QString::fromLatin1(c.text));
      EXPECT_EQ(asked[0].kind, kMessageWarning);
    } else {
      EXPECT_TRUE(asked.empty()) << askedTitles().join(", ").toStdString();
    }
    EXPECT_EQ(QString::fromUtf8(browser->scenePathOption()->value.stringValue().ptr()),
              c.pathKept ? QString::fromStdString(c.path) : QString());
    EXPECT_EQ(meshChoices(), c.meshes);
  }
  // The invalid scene's box explains itself with an example.
  usePreviewScene(unmarked);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].detailedText.startsWith(QStringLiteral("Example:\nNode Sphere@node_2396 {\n")));
  QCoreApplication::processEvents();  // the links' posted refresh
  EXPECT_TRUE(popupLabels().contains(QStringLiteral("<default scene>")));

  // Without the default scene beside the program.
  browser->defaultSceneFolder = QString::fromStdString(files / "nowhere/");
  usePreviewScene("");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, QStringLiteral("Failed to load DEFAULT zvscene for rendering material thumbnails !"));
}

TEST_F(MaterialThumbnailApp, ThePreviewMeshAndCameraChoosersPickATargetAndAView) {
  show();
  ASSERT_TRUE(browser->renderNextThumbnail());
  usePreviewScene(write("two.zvscene",
                        previewScene(quadNode("Left", "__thumbnail_target=1;", -1) +
                                         quadNode("Right", "__thumbnail_target=1;", 1),
                                     kTwoViews)));
  ASSERT_EQ(meshChoices(), QStringList({"Left", "Right"}));
  EXPECT_EQ(cameraChoices(), QStringList({"Side", "Front"})) << "the scene's order of its views";
  // Each entry carries its node's id as item data, which instanceOf() turns into the record to
  // look at.
  const zvdx::MovableUID left = browser->previewMeshChooser()->itemData(0).toInt();
  const zvdx::MovableUID right = browser->previewMeshChooser()->itemData(1).toInt();
  // Compares the low seven bits of the mask: all set for the chosen target, all clear for the
  // other. Higher bits are left out of the check.
  EXPECT_EQ(instanceOf(left)->visibilityMask & 127u, 127u) << "the first is shown at first";
  EXPECT_EQ(instanceOf(right)->visibilityMask & 127u, 0u);

  qint64 before = browser->thumbnailGeneration();
  browser->previewMeshChooser()->setCurrentIndex(1);
  EXPECT_EQ(instanceOf(left)->visibilityMask & 127u, 0u);
  EXPECT_EQ(instanceOf(right)->visibilityMask & 127u, 127u);
  EXPECT_GT(browser->thumbnailGeneration(), before);

  // Taken anew, so that the increase below is due to the camera and not to the mesh change before
  // it.
  before = browser->thumbnailGeneration();
  browser->previewCameraChooser()->setCurrentIndex(1);
  // The chooser's index is the scene's camera index: 1 is "Front" here, though the file defines it
  // first.
  EXPECT_EQ(browser->thumbnailCore()->scene->currentCamera, 1);
  EXPECT_GT(browser->thumbnailGeneration(), before);
}

TEST_F(MaterialThumbnailApp, AProjectFileBesideThePreviewSceneGivesOnlyItsOptions) {
  show();
  ASSERT_TRUE(browser->renderNextThumbnail());
  const std::string scene = write("lit.zvscene", previewScene(quadNode("Target", "__thumbnail_target=1;", 0),
                                                              kTwoViews));
  // Found by its name, "lit" like the scene, and written before the path is set because that call
  // already loads both. Its camera at 9, 9, 9 and its empty camera list differ from the scene's on
  // purpose, so applying either would show.
  write("lit.solvane",
        "{\"version\": 11, \"root_filename\": \"lit.zvscene\",\n"
        " \"options\": {\"env_use_texture\": 0, \"env_intensity\": 2.5},\n"
        " \"camera\": {\"transform\": [1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9], \"roll_angle\": 30},\n"
        " \"cameras\": [], \"scene_states\": []}\n");
  testsupport::LogCapture log;
  usePreviewScene(scene);
  EXPECT_FALSE(log.has("Error loading Solvane file"));
  zvdx::ToviraCore& core = *browser->thumbnailCore();
  EXPECT_EQ(core.rendererOptions->env_use_texture->value.intValue(), 0);
  EXPECT_FLOAT_EQ(core.rendererOptions->env_intensity->value.floatValue(), 2.5f);
  // Both views of the scene are still there despite the project's empty list. Each stands at z =
  // 5, so the next check holds whichever comes first, while the project's camera would give 9.
  ASSERT_EQ(core.scene->cameras.size(), 2u);
  EXPECT_FLOAT_EQ(core.scene->cameras[0]->transform.offset.z, 5.0f) << "the file's camera is not applied";
  // The environment controls show the project's values.
  QCoreApplication::processEvents();
  bool shown = false;
  // Compares the start of the text, so further decimals or a suffix after 2.5 do not matter.
  for (QAbstractSpinBox* box : browser->environmentArea()->findChildren<QAbstractSpinBox*>())
    shown = shown || box->text().startsWith(QStringLiteral("2.5"));
  EXPECT_TRUE(shown) << "the intensity control";
}

// --- Settings ---

TEST_F(MaterialThumbnailApp, TheFirstThumbnailReplacesThePlaceholderWithControlsThatRecordNoUndoSteps) {
  // Checked before show(): no request has been handled yet, so the pop-up holds the placeholder
  // and the chooser is null.
  EXPECT_TRUE(popupLabels().contains(QStringLiteral("Not available until a thumbnail is requested.")));
  EXPECT_EQ(browser->previewMeshChooser(), nullptr);
  show();
  ASSERT_TRUE(browser->renderNextThumbnail());
  QCoreApplication::processEvents();
  const QStringList labels = popupLabels();
  EXPECT_FALSE(labels.contains(QStringLiteral("Not available until a thumbnail is requested.")));
  // A file control's label shows the file's name, or its text for none.
  for (const char* text : {"<default scene>", "Samples", "Preview mesh", "Preview camera", "Environment mode",
                           "Color", "<no file>", "Rotation", "Intensity"})
    EXPECT_TRUE(labels.contains(QString::fromLatin1(text))) << text << ": " << labels.join(", ").toStdString();
  ASSERT_NE(browser->previewMeshChooser(), nullptr);
  EXPECT_EQ(browser->previewMeshChooser()->parentWidget()->objectName(), QStringLiteral("toolBox"));
  ASSERT_EQ(browser->previewLightPanels().size(), 1);
  EXPECT_EQ(browser->previewLightPanels()[0]->mode(), LightUIMode::Compact);
  EXPECT_EQ(browser->previewLightPanels()[0]->parentWidget(), browser->lightsArea());

  // Edits there change the options and leave the undo history alone.
  const int steps = app->undoStack()->size();
  QSpinBox* samples = nullptr;
  // The samples box is recognised by its value, the default of 30; if several boxes held 30, the
  // last one would be taken.
  for (QSpinBox* box : browser->settingsPopup()->findChildren<QSpinBox*>())
    if (box->value() == 30) samples = box;
  ASSERT_NE(samples, nullptr);
  samples->setValue(40);
  // setValue() does not emit this signal, which a user's edit would end with, so the test emits it
  // itself.
  samples->editingFinished();
  QCoreApplication::processEvents();
  EXPECT_EQ(browser->samplesOption()->value.intValue(), 40);
  QCheckBox* flip = nullptr;
  // Takes the last check box of the area; that it is the horizontal flip shows in the option read
  // after the click.
  for (QCheckBox* box : browser->environmentArea()->findChildren<QCheckBox*>()) flip = box;
  ASSERT_NE(flip, nullptr);
  flip->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(browser->thumbnailCore()->rendererOptions->env_tex_flip_hor->value.boolValue());
  EXPECT_EQ(app->undoStack()->size(), steps);
}

}  // namespace
}  // namespace apptest
