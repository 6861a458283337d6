// The map location dialog on a display of its own (Xvfb, where Qt Quick
// draws through the X server's GL): its map document loads with the plug-in
// the tile server setting asks for, a right click picks a point, Select and
// Cancel write or keep the geo-location fields, and the map talks to no
// server but the one that is set, which strace shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "app/dialogs/tovira_map_dialog.h"
#include "app/dialogs/tovira_quick_widget.h"
#include "app/props/preferences_file.h"
#include "app_dialogs_test_paths.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_editor_popups.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_value_editors.h"
#include "x11_close_request.h"

namespace {

// The parent tests set this variable for the child process, which is this same test program run
// again with a filter on one MapDialogChild test. The children skip themselves when it is missing,
// so a plain run of the whole program does not open the dialog on the developer's own display.
constexpr const char* kMapFolderVariable = "SOLVANE_MAP_FOLDER";

// The child's folder: its settings, tile cache and notes live there.
const char* mapFolder() { return std::getenv(kMapFolderVariable); }

// What a child on the server needs: its own data and cache folders (the
// settings file, the map's tile cache), the map button switched on.
std::map<std::string, std::string> mapChildEnvironment(const std::string& folder) {
  return {{kMapFolderVariable, folder},
          {"XDG_DATA_HOME", folder + "/data"},
          {"XDG_CACHE_HOME", folder + "/cache"},
          {"XDG_CONFIG_HOME", folder + "/config"},
          {"ZVDX_ENABLE_EXPERIMENTAL_FEATURES", "1"}};
}

// Without Xvfb on the path the server pointer stays null, and callers skip. A server that exists
// but reports no display makes up() false, and callers treat that as a failure and print its log.
struct MapDisplay {
  MapDisplay() {
    const std::string xvfb = testsupport::programOnPath("Xvfb");
    if (!xvfb.empty())
      server = std::make_unique<testsupport::XvfbServer>(xvfb, folder.path(), std::vector<std::string>{},
                                                         "1024x768x24");
  }
  bool up() const { return server && !server->display().empty(); }

  // Declared before the server, so destroyed after it: the server was given this folder's path and
  // must be gone before the folder is.
  testsupport::TempFolder folder;
  std::unique_ptr<testsupport::XvfbServer> server;
};

void runMapChild(const char* child) {
  MapDisplay display;
  if (!display.server) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  ASSERT_TRUE(display.up()) << display.server->log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      *display.server, std::string("MapDialogChild.") + child, mapChildEnvironment(display.folder.path()),
      display.folder.path(), 120);
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.passed()) << run.out << run.err;
}

// Every connect() the child made that reached beyond this machine: anything
// but a local socket or the loopback (netlink and the unspecified family do
// not leave the machine either). Those to `port` on the loopback are counted.
std::vector<std::string> outsideConnects(const std::string& trace, int* loopbackPortHits, int port) {
  // Works line by line on strace's text. With -f the output mixes the threads of the child, so no
  // line is assumed to belong to the one before it.
  std::vector<std::string> outside;
  std::istringstream lines(trace);
  std::string line;
  // strace prints a port as htons(8080). The closing bracket is part of the search text, so that
  // port 808 does not match 8080.
  const std::string portText = "htons(" + std::to_string(port) + ")";
  while (std::getline(lines, line)) {
    if (line.find("connect(") == std::string::npos) continue;
    if (line.find("AF_UNIX") != std::string::npos || line.find("AF_LOCAL") != std::string::npos ||
        line.find("AF_NETLINK") != std::string::npos || line.find("AF_UNSPEC") != std::string::npos)
      continue;
    // A call strace shows as resumed carries no address of its own.
    if (line.find("resumed>") != std::string::npos && line.find("sa_family") == std::string::npos) continue;
    const bool loopback = line.find("inet_addr(\"127.") != std::string::npos ||
                          line.find("\"::1\"") != std::string::npos ||
                          line.find("\"::ffff:127.") != std::string::npos;
    if (loopback && line.find(portText) != std::string::npos) ++*loopbackPortHits;
    // Whatever is not recognised as loopback counts as outside, so an address family nobody
    // thought of makes the test fail instead of slipping through.
    if (!loopback) outside.push_back(line);
  }
  return outside;
}

// The child under strace on the server; its connect calls go to trace.txt.
struct TracedRun {
  testsupport::XvfbRun run;
  std::string trace;
};
// Starts the child through strace instead of directly, so the environment goes in as strace
// arguments. The result holds copies of the output and the trace, which stay usable after the
// display's folder is removed.
TracedRun runMapChildUnderStrace(const MapDisplay& display, const char* child) {
  TracedRun traced;
  const std::string strace = testsupport::programOnPath("strace");
  const std::string folder = display.folder.path();
  char self[4096] = {};
  // readlink writes no terminating zero; the length n marks the end of the path when the string is
  // built from it below.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (strace.empty() || n <= 0) return traced;
  // With -f the threads the child starts are followed too; without it, connections opened away
  // from the main thread would be absent from the trace.
  std::vector<std::string> args = {"-f", "-e", "trace=connect", "-o", folder + "/trace.txt"};
  for (const auto& [name, value] : mapChildEnvironment(folder)) {
    // -E sets a variable for the traced program alone and leaves strace's own environment as it
    // is.
    args.push_back("-E");
    args.push_back(name + "=" + value);
  }
  // LeakSanitizer cannot stop the threads of a traced process: in a sanitized
  // build the traced child checks no leaks (the untraced children do).
  const char* asan = std::getenv("ASAN_OPTIONS");
  args.push_back("-E");
  // The caller's options are kept and ours goes last, where it overrides an earlier detect_leaks:
  // "verbosity=1" becomes "verbosity=1:detect_leaks=0". An unset or empty variable gives just
  // "detect_leaks=0", without a leading colon.
  args.push_back("ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  args.push_back(std::string(self, size_t(n)));
  args.push_back(std::string("--gtest_filter=MapDialogChild.") + child);
  traced.run = testsupport::runOnXvfbServer(*display.server, strace, args, folder, 120);
  traced.trace = testsupport::readWholeFile(folder + "/trace.txt");
  return traced;
}

TEST(MapTileServerAddress, OnlyAnAddressTheOutsideServerRuleTakesReachesTheMap) {
  testsupport::testApplication();
  struct Case {
    const char* stored;  // null: no such line
    const char* address;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"  http://127.0.0.1:8080/tiles  ", "http://127.0.0.1:8080/tiles/"},
      {"http://localhost:81/", "http://localhost:81/"},
      {"https://tiles.example.org/osm", "https://tiles.example.org/osm/"},
      {"https://tiles.example.org/%z/%x/%y.png", "https://tiles.example.org/%z/%x/%y.png"},
      {"http://tiles.example.org/", ""},
      {"ftp://127.0.0.1/", ""},
      {"tiles.example.org", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    // A new folder per row, so that a value stored by one row cannot be read by the next, which
    // matters most for the row that stores nothing.
    testsupport::TempFolder folder;
    QSettings settings(QString::fromStdString(folder.path() + "/solvane.ini"), QSettings::IniFormat);
    if (c.stored) settings.setValue(QStringLiteral("Network/MapTileServer"), QString::fromLatin1(c.stored));
    EXPECT_EQ(mapTileServerAddress(settings), QString::fromLatin1(c.address));
  }
}

TEST(MapDialog, TheMapLoadsWithThePluginWithoutServicesWhenNoTileServerIsSet) {
  runMapChild("LoadsWithoutATileServer");
}
TEST(MapDialog, ARightClickPicksThePointAndTheLabelShowsFiveDigits) { runMapChild("ARightClickPicks"); }
TEST(MapDialog, SelectWritesTheFieldsAndCancelEscapeAndCloseLeaveThem) { runMapChild("SelectAndCancel"); }
TEST(MapDialog, EveryWriteOfTheCoordinatesIsReportedAlsoOfTheSamePoint) {
  runMapChild("EveryWriteIsReported");
}

// The child under strace on a server of its own: whatever it connects to
// goes to its trace, whose outside connections are counted.
struct TracedChild {
  // A skip or a fatal assertion in traceMapChild returns from that function alone, not from the
  // test that called it. This stays false then, and the test leaves before it judges an empty
  // result.
  bool ran = false;
  std::string folder;
  std::vector<std::string> outside;
  int hitsOnPort = 0;
};
// Returns through a reference because gtest's ASSERT_ and GTEST_SKIP macros need a function
// returning void.
void traceMapChild(const char* child, TracedChild& traced) {
  MapDisplay display;
  if (!display.server) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  if (testsupport::programOnPath("strace").empty()) GTEST_SKIP() << "needs strace (package strace)";
  ASSERT_TRUE(display.up()) << display.server->log();
  const TracedRun run = runMapChildUnderStrace(display, child);
  ASSERT_EQ(run.run.code, 0) << run.run.out << run.run.err;
  // Exit code 0 is not enough: a child that skipped, or a filter that matched nothing, also ends
  // with 0. The line with "1 test." shows that the child test ran and passed.
  ASSERT_NE(run.run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.run.out;
  // Guards against an empty trace, with which the check for outside connections would pass without
  // having looked at anything.
  EXPECT_NE(run.trace.find("connect("), std::string::npos) << "the trace saw the X server's connection";
  // The tile server child writes its port to this file. The panning child writes none, and its
  // test does not look at the hit count.
  const int port = std::atoi(testsupport::readWholeFile(display.folder.path() + "/port.txt").c_str());
  traced.outside = outsideConnects(run.trace, &traced.hitsOnPort, port);
  traced.ran = true;
}

TEST(MapDialog, WithATileServerSetTheMapAsksThatServerAndNoOther) {
  TracedChild traced;
  traceMapChild("AsksOnlyTheTileServer", traced);
  if (!traced.ran) return;
  // The streamed text is evaluated when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(traced.outside.empty()) << traced.outside.front();
  EXPECT_GT(traced.hitsOnPort, 0) << "the tiles came over connections to the test's server";
}

TEST(MapDialog, WithoutATileServerFiveSecondsOfPanningAndZoomingConnectNowhere) {
  TracedChild traced;
  traceMapChild("PansAndZoomsForFiveSeconds", traced);
  if (!traced.ran) return;
  EXPECT_TRUE(traced.outside.empty()) << traced.outside.front();
}

TEST(MapDialogPicture, TheDialogWithItsPinOverTheTestsTiles) {
  runMapChild("DrawPicture");
  // Counts exact colour matches, so the blended pixels at the pin's edge are left out; the limits
  // below are lower bounds for that reason.
  const auto count = [](const QImage& image, const QColor& c) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == c;
    return n;
  };
  // The tile colour must equal the fill in TileServer, and both colours must equal those
  // DrawPicture waits for. Change them together.
  const QColor pin(231, 69, 73), tile(70, 110, 90);
  const QImage tiled(QStringLiteral(SOLVANE_DIALOG_PICTURES "/map_dialog.png"));
  const QImage empty(QStringLiteral(SOLVANE_DIALOG_PICTURES "/map_dialog_without_tiles.png"));
  ASSERT_EQ(tiled.size(), QSize(400, 400));
  ASSERT_EQ(empty.size(), QSize(400, 400));
  EXPECT_GT(count(tiled, pin), 100) << "the pin";
  // 400 * 250 is 100000 of the picture's 160000 pixels, which leaves room for the rows beneath the
  // map, the pin and the tiles' diagonal lines.
  EXPECT_GT(count(tiled, tile), 400 * 250) << "the test's tiles under it";
  EXPECT_GT(count(empty, pin), 100);
  EXPECT_EQ(count(empty, tile), 0) << "no tiles without a tile server";
}

// --- the children ---

// A geo-location editor in a window, whose map button opens the dialog.
struct MapDesk {
  // The setting is written or removed before the dialog is made, because the choice of plug-in
  // follows from it. A new desk therefore replaces what an earlier one in the same process had
  // stored.
  explicit MapDesk(const QString& tileServer = QString()) {
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    if (tileServer.isEmpty())
      settings.remove(QStringLiteral("Network/MapTileServer"));
    else
      settings.setValue(QStringLiteral("Network/MapTileServer"), tileServer);
    settings.sync();
    installMapDialog();
    auto* layout = new QVBoxLayout(&window);
    geo = new ToviraGeoLocationWidget;
    layout->addWidget(geo);
    // The window ends at x = 280 and open() moves the dialog to x = 300, so they do not overlap.
    // At 400 by 400 the dialog also fits the 1024 by 768 screen, which the screen grabs in
    // DrawPicture need.
    window.setGeometry(20, 20, 260, 60);
    window.show();
    QTest::qWaitForWindowExposed(&window, 30000);
  }
  // The creator is process-wide state; clearing it keeps it from outliving this desk.
  ~MapDesk() { installMapDialogCreator(nullptr); }

  // The button's click: made once, then shown with the fields' values.
  ToviraMapDialog* open() {
    geo->mapButton()->click();
    dialog = qobject_cast<ToviraMapDialog*>(geo->mapDialog());
    if (!dialog) return nullptr;
    dialog->move(300, 100);
    if (!QTest::qWaitForWindowExposed(dialog, 30000)) return nullptr;
    // Lets the events of the first showing run out, so that clicks and signal counts that follow
    // are not mixed with them.
    testsupport::settleEvents();
    return dialog;
  }
  QObject* qml(const char* name) const {
    QQuickItem* root = dialog ? dialog->quickWidget->rootObject() : nullptr;
    // findChild searches the descendants and not the object itself, hence the separate name "root"
    // for the document's top item. The result is null while there is no dialog or its document has
    // no root.
    return root
               ? (QString::fromLatin1(name) == QLatin1String("root") ? root : root->findChild<QObject*>(name))
               : nullptr;
  }
  // Runs a QML expression with the named object as its scope, so "center.latitude" on "map" reads
  // the map's own property. The dialog must be open: it is used here without a null check.
  QVariant evaluate(const char* objectName, const QString& expression) const {
    QQmlExpression e(dialog->quickWidget->rootContext(), qml(objectName), expression);
    return e.evaluate();
  }
  // Points in these tests hold latitude in x and longitude in y, the reverse of the usual drawing
  // order. ToviraMapDialog's coordinates() and centerMap() use the same order.
  QPointF mapCentre() const {
    return {evaluate("map", QStringLiteral("center.latitude")).toDouble(),
            evaluate("map", QStringLiteral("center.longitude")).toDouble()};
  }
  QPoint viewCentre() const {
    return QPoint(dialog->quickWidget->width() / 2, dialog->quickWidget->height() / 2);
  }
  void rightClick(const QPoint& at) {
    QTest::mouseClick(dialog->quickWidget, Qt::RightButton, {}, at);
    testsupport::settleEvents();
  }

  // Must stay the first member: members are built in this order, and a QWidget cannot be
  // constructed before the QApplication exists.
  QApplication& app = testsupport::testApplication();
  QWidget window;
  // Owned by the window once the layout has taken it in, so it is not deleted here.
  ToviraGeoLocationWidget* geo = nullptr;
  // A QPointer, since the dialog is a child of the editor and can go away with it; the pointer
  // then becomes null instead of dangling.
  QPointer<ToviraMapDialog> dialog;
};

bool onMapDisplay() { return mapFolder() != nullptr; }

TEST(MapDialogChild, LoadsWithoutATileServer) {
  if (!onMapDisplay()) GTEST_SKIP() << "run by MapDialog";
  EXPECT_TRUE(mapTileServerAddress().isEmpty());
  MapDesk desk;
  ASSERT_NE(desk.open(), nullptr);
  EXPECT_EQ(desk.dialog->windowTitle(), "Select location");
  EXPECT_EQ(desk.dialog->size(), QSize(400, 400));
  EXPECT_EQ(desk.dialog->quickWidget->status(), QQuickWidget::Ready)
      << desk.dialog->quickWidget->errors().size();
  // Qt's itemsoverlay plug-in shows an empty map that only carries items, so it has no tiles to
  // fetch.
  EXPECT_EQ(desk.evaluate("map", QStringLiteral("plugin.name")).toString(), "itemsoverlay");
  EXPECT_TRUE(desk.evaluate("map", QStringLiteral("mapReady")).toBool());
  EXPECT_TRUE(desk.qml("map")->property("visible").toBool());
  EXPECT_EQ(desk.dialog->selectButton->objectName(), "primaryButton");
  EXPECT_EQ(desk.dialog->cancelButton->objectName(), "secondaryButton");
  EXPECT_EQ(desk.dialog->parentWidget(), desk.geo);
}

// A tile server of the test: it answers every request with a small PNG and
// notes the paths asked for.
class TileServer : public QTcpServer {
 public:
  TileServer() {
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(70, 110, 90));
    // A light diagonal makes the tile borders visible in the picture. It costs 256 of the 65536
    // pixels, so the fill colour still dominates.
    for (int i = 0; i < 256; ++i) tile.setPixel(i, i, qRgb(230, 230, 230));
    QBuffer buffer(&m_png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    connect(this, &QTcpServer::newConnection, this, [this] {
      // One newConnection signal can stand for several waiting connections, so they are taken
      // until none is left.
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // A request may arrive in pieces; they are gathered per socket until the blank line that
          // ends the HTTP header.
          m_pending[socket] += socket->readAll();
          const QByteArray& request = m_pending[socket];
          if (!request.contains("\r\n\r\n")) return;
          // The second word of the request line is the path: "GET /tiles/14/1/2.png HTTP/1.1"
          // gives "/tiles/14/1/2.png". value(1) gives an empty string for a malformed line instead
          // of reading past the list.
          paths.append(QString::fromLatin1(request.split(' ').value(1)));
          // Ends the life of the buffer that `request` refers to, so the path has to be read
          // before this.
          m_pending.remove(socket);
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
              QByteArray::number(m_png.size()) + "\r\n\r\n" + m_png);
          // The socket closes after the written bytes have gone out, in keeping with the
          // "Connection: close" header: one request per connection.
          socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    // Port 0 lets the system pick a free port, so parallel runs do not collide; serverPort() tells
    // which one it was.
    listen(QHostAddress::LocalHost, 0);
  }
  QStringList paths;

 private:
  QByteArray m_png;
  QHash<QTcpSocket*, QByteArray> m_pending;
};

TEST(MapDialogChild, AsksOnlyTheTileServer) {
  if (!onMapDisplay()) GTEST_SKIP() << "run by MapDialog";
  testsupport::testApplication();
  TileServer tiles;
  ASSERT_TRUE(tiles.isListening());
  // The temporary stream closes at the end of this statement, so the parent finds the complete
  // number after the run.
  std::ofstream(std::string(mapFolder()) + "/port.txt") << tiles.serverPort();
  const QString address = QStringLiteral("http://127.0.0.1:%1/tiles").arg(tiles.serverPort());
  MapDesk desk(address);
  EXPECT_EQ(mapTileServerAddress(), address + "/");
  desk.geo->latitude()->setValue(48.135);
  desk.geo->longitude()->setValue(11.582);
  ASSERT_NE(desk.open(), nullptr);
  EXPECT_EQ(desk.dialog->quickWidget->status(), QQuickWidget::Ready);
  EXPECT_EQ(desk.evaluate("map", QStringLiteral("plugin.name")).toString(), "osm");
  EXPECT_TRUE(desk.evaluate("map", QStringLiteral("mapReady")).toBool());
  EXPECT_EQ(desk.evaluate("map", QStringLiteral("activeMapType.style")).toInt(), 100) << "MapType.CustomMap";
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        // The tile server sits in this same thread, so without this call no request would be
        // answered and the wait could not end well.
        QApplication::processEvents();
        return tiles.paths.size() >= 4;
      },
      20));
  testsupport::settleEvents();
  const QRegularExpression tilePath(QStringLiteral("^/tiles/14/\\d+/\\d+\\.png$"));
  for (const QString& path : tiles.paths) EXPECT_TRUE(tilePath.match(path).hasMatch()) << path.toStdString();
  // The tile that holds the centre at zoom 14 (the slippy-map tile numbers).
  const double n = 1 << 14, latitude = 48.135 * M_PI / 180;
  const int x = int((11.582 + 180) / 360 * n);
  const int y = int((1 - std::log(std::tan(latitude) + 1 / std::cos(latitude)) / M_PI) / 2 * n);
  EXPECT_TRUE(tiles.paths.contains(QStringLiteral("/tiles/14/%1/%2.png").arg(x).arg(y)))
      << tiles.paths.join(' ').toStdString();
}

TEST(MapDialogChild, ARightClickPicks) {
  if (!onMapDisplay()) GTEST_SKIP() << "run by MapDialog";
  MapDesk desk;
  ASSERT_NE(desk.open(), nullptr);
  struct Case {
    QPointF centre;
    const char* label;
  };
  // The labels show five significant digits, not five decimals: -33.8688 becomes -33.869 and
  // 151.2093 becomes 151.21, while zero is a bare "0".
  const Case cases[] = {
      {{48.1351, 11.582}, "48.135 / 11.582"}, {{0, 0}, "0 / 0"}, {{-33.8688, 151.2093}, "-33.869 / 151.21"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    emit desk.dialog->centerMap(c.centre);
    (void)QTest::qWaitFor(
        [&] {
          // The wait's own result is dropped; if the map does not get there, the EXPECT_NEAR lines
          // below report where it stands.
          return std::abs(desk.mapCentre().x() - c.centre.x()) < 1e-9 &&
                 std::abs(desk.mapCentre().y() - c.centre.y()) < 1e-9;
        },
        30000);
    testsupport::settleEvents();
    EXPECT_NEAR(desk.mapCentre().x(), c.centre.x(), 1e-9);
    EXPECT_NEAR(desk.mapCentre().y(), c.centre.y(), 1e-9);
    EXPECT_TRUE(desk.qml("marker")->property("visible").toBool()) << "the pin stands at the centre";
    // Set up after the map has moved, so that the click's signal is the one counted.
    QSignalSpy changed(desk.dialog.data(), &ToviraMapDialog::coordinatesChanged);
    desk.rightClick(desk.viewCentre());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(desk.dialog->coordinatesLabel->text(), c.label);
    // A click lands on a whole pixel, so the point is near the centre and not equal to it. The
    // tolerance is therefore far wider than the 1e-9 used for the centre.
    EXPECT_NEAR(desk.dialog->coordinates().x(), c.centre.x(), 1e-3);
    EXPECT_NEAR(desk.dialog->coordinates().y(), c.centre.y(), 1e-3);
  }
  // A left click pans, it does not pick.
  QSignalSpy changed(desk.dialog.data(), &ToviraMapDialog::coordinatesChanged);
  QTest::mouseClick(desk.dialog->quickWidget, Qt::LeftButton, {}, desk.viewCentre() + QPoint(30, 30));
  testsupport::settleEvents();
  EXPECT_EQ(changed.count(), 0);
}

TEST(MapDialogChild, SelectAndCancel) {
  if (!onMapDisplay()) GTEST_SKIP() << "run by MapDialog";
  MapDesk desk;
  desk.geo->latitude()->setValue(10.5);
  desk.geo->longitude()->setValue(-20.25);
  ASSERT_NE(desk.open(), nullptr);
  EXPECT_EQ(desk.dialog->coordinatesLabel->text(), "10.5 / -20.25");
  emit desk.dialog->centerMap(QPointF(48.1351, 11.582));
  (void)QTest::qWaitFor([&] { return std::abs(desk.mapCentre().x() - 48.1351) < 1e-9; }, 30000);
  testsupport::settleEvents();

  // Select: the picked point, in single precision, then the fields' own
  // three decimals.
  desk.rightClick(desk.viewCentre() + QPoint(40, -25));
  const QPointF picked = desk.dialog->coordinates();
  EXPECT_NE(picked, QPointF(48.1351, 11.582));
  QTest::mouseClick(desk.dialog->selectButton, Qt::LeftButton);
  EXPECT_FALSE(desk.dialog->isVisible());
  // A second spin box of the same class rounds as the fields do, which spares the test a copy of
  // that rule. Its range is set first so that the values are not clamped.
  ToviraDoubleSpinBox probe;
  probe.setRange(-180, 180);
  probe.setValue(double(float(picked.x())));
  EXPECT_EQ(desk.geo->latitude()->value(), probe.value());
  probe.setValue(double(float(picked.y())));
  EXPECT_EQ(desk.geo->longitude()->value(), probe.value());
  // Reopened after Select, the map keeps its view.
  const QPointF viewAfterSelect = desk.mapCentre();
  ASSERT_NE(desk.open(), nullptr);
  EXPECT_EQ(desk.mapCentre(), viewAfterSelect);

  // Cancel, Escape and the window's close button each leave the fields and
  // send the map back to them.
  struct Case {
    const char* how;
    std::function<void(ToviraMapDialog&)> close;
  };
  const Case ways[] = {
      {"Cancel", [](ToviraMapDialog& d) { QTest::mouseClick(d.cancelButton, Qt::LeftButton); }},
      {"Escape", [](ToviraMapDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close button",
       [](ToviraMapDialog& d) {
         // The request goes through the X server and reaches the dialog later as an event, hence
         // the wait after it.
         EXPECT_TRUE(sendX11CloseRequest(d.winId()));
         (void)QTest::qWaitFor([&] { return !d.isVisible(); }, 30000);
       }},
  };
  // Goes 30.125, 31.125, 32.125 over the three ways, so a view left over from the round before
  // cannot pass for the right one.
  double lat = 30.125;
  for (const Case& way : ways) {
    SCOPED_TRACE(way.how);
    desk.geo->latitude()->setValue(lat);
    desk.geo->longitude()->setValue(-lat);
    lat += 1;
    ASSERT_NE(desk.open(), nullptr);
    // Picks a point other than the fields' values; otherwise there would be nothing for the
    // closing to discard.
    desk.rightClick(desk.viewCentre() + QPoint(-50, 35));
    const double fieldLatitude = desk.geo->latitude()->value(),
                 fieldLongitude = desk.geo->longitude()->value();
    way.close(*desk.dialog);
    (void)QTest::qWaitFor([&] { return !desk.dialog->isVisible(); }, 30000);
    EXPECT_FALSE(desk.dialog->isVisible());
    EXPECT_EQ(desk.geo->latitude()->value(), fieldLatitude);
    EXPECT_EQ(desk.geo->longitude()->value(), fieldLongitude);
    ASSERT_NE(desk.open(), nullptr);
    // The map is centred on the fields' values after a pass through single precision, so the
    // expected value takes the same conversion.
    EXPECT_NEAR(desk.mapCentre().x(), double(float(fieldLatitude)), 1e-9) << "centred on the fields";
    EXPECT_NEAR(desk.mapCentre().y(), double(float(fieldLongitude)), 1e-9);
    EXPECT_EQ(desk.dialog->coordinates(), QPointF(fieldLatitude, fieldLongitude))
        << "the showing writes them";
    // Closes the dialog opened for the check, so that the next round starts from a hidden one.
    desk.dialog->hide();
  }
}

TEST(MapDialogChild, EveryWriteIsReported) {
  if (!onMapDisplay()) GTEST_SKIP() << "run by MapDialog";
  MapDesk desk;
  ASSERT_NE(desk.open(), nullptr);
  // The spy starts after the first showing, whose own signals are therefore not counted.
  QSignalSpy changed(desk.dialog.data(), &ToviraMapDialog::coordinatesChanged);
  desk.evaluate("root", QStringLiteral("backend.coordinates = Qt.point(12.5, 45.25)"));
  desk.evaluate("root", QStringLiteral("backend.coordinates = Qt.point(12.5, 45.25)"));
  // Two equal writes give two signals: the setter must not stay quiet when the value is unchanged.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(desk.dialog->coordinates(), QPointF(12.5, 45.25));
  EXPECT_EQ(desk.dialog->coordinatesLabel->text(), "12.5 / 45.25");
  EXPECT_EQ(desk.evaluate("root", QStringLiteral("backend.coordinates.y")).toDouble(), 45.25);
  // The map button writes the fields' values, which emits, and then emits
  // once more itself.
  desk.dialog->hide();
  ASSERT_NE(desk.open(), nullptr);
  // Two from the QML writes above and two from the second showing.
  EXPECT_EQ(changed.count(), 4);
}

TEST(MapDialogChild, PansAndZoomsForFiveSeconds) {
  if (!onMapDisplay()) GTEST_SKIP() << "run by MapDialog";
  MapDesk desk;
  ASSERT_NE(desk.open(), nullptr);
  // With another plug-in, the absence of connections would say nothing about the case under test.
  ASSERT_EQ(desk.evaluate("map", QStringLiteral("plugin.name")).toString(), "itemsoverlay");
  QQuickWidget* view = desk.dialog->quickWidget;
  const QPointF startCentre = desk.mapCentre();
  const double startZoom = desk.evaluate("map", QStringLiteral("zoomLevel")).toDouble();
  // Five seconds of the events' own time stamps: 25 rounds of a drag with a
  // move every 16 ms and a wheel notch 100 ms later, sent as fast as the map
  // takes them.
  ulong stamp = 1000;
  // A round advances the stamp by 6 * 16 + 100 = 196 ms, so 25 rounds cover 4900 ms.
  for (int step = 0; step < 25; ++step) {
    // A drag of 60 pixels with the left button, then a wheel notch.
    const QPointF from(150, 150);
    // Built by hand because the time stamps have to be set; they, and not the real time between
    // the calls, tell the map how fast the drag is.
    QMouseEvent press(QEvent::MouseButtonPress, from, view->mapToGlobal(from.toPoint()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(stamp);
    QApplication::sendEvent(view, &press);
    for (int i = 1; i <= 6; ++i) {
      const QPointF at = from + QPointF(10 * i, 6 * i);
      // A move changes no button, so the first button argument is NoButton while the second says
      // that the left one is still held.
      QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at.toPoint()), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      move.setTimestamp(stamp += 16);
      QApplication::sendEvent(view, &move);
      QCoreApplication::processEvents();
    }
    // The same point as the last move, (210, 186), so the release adds no movement of its own.
    const QPointF to = from + QPointF(60, 36);
    QMouseEvent release(QEvent::MouseButtonRelease, to, view->mapToGlobal(to.toPoint()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    release.setTimestamp(stamp);
    QApplication::sendEvent(view, &release);
    const QPointF wheelAt(200, 180);
    // Two notches up of 120 alternate with two half notches down of 60. Over 25 steps that is 13 *
    // 120 - 12 * 60 = 840, a clear net zoom in, so the final level can be compared with the first.
    QWheelEvent wheel(wheelAt, view->mapToGlobal(wheelAt.toPoint()), QPoint(),
                      QPoint(0, (step % 4 < 2) ? 120 : -60), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    wheel.setTimestamp(stamp += 100);
    QApplication::sendEvent(view, &wheel);
    testsupport::settleEvents();
  }
  EXPECT_NE(desk.mapCentre(), startCentre) << "the drags panned the map";
  EXPECT_NE(desk.evaluate("map", QStringLiteral("zoomLevel")).toDouble(), startZoom) << "the wheel zoomed it";
  EXPECT_EQ(desk.dialog->quickWidget->status(), QQuickWidget::Ready);
}

TEST(MapDialogChild, DrawPicture) {
  if (!onMapDisplay()) GTEST_SKIP() << "run by MapDialogPicture";
  QApplication& app = testsupport::testApplication();
  // Palette and style sheet are set on the application before a desk exists, so the dialog is
  // drawn with them from its first showing.
  app.setPalette(toviraPalette());
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  TileServer tiles;
  ASSERT_TRUE(tiles.isListening());
  // With the test's tiles, and without a tile server: the empty field.
  const struct {
    bool withTiles;
    const char* file;
  } shots[] = {{true, "map_dialog.png"}, {false, "map_dialog_without_tiles.png"}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.file);
    // A desk of its own per shot: the first dialog is gone before the setting is removed, and the
    // second is made without a tile server.
    MapDesk desk(shot.withTiles ? QStringLiteral("http://127.0.0.1:%1/").arg(tiles.serverPort()) : QString());
    desk.geo->latitude()->setValue(48.135);
    desk.geo->longitude()->setValue(11.582);
    ASSERT_NE(desk.open(), nullptr);
    emit desk.dialog->centerMap(QPointF(48.1351, 11.582));
    // Puts the pin beside the centre, so the picture shows a picked point.
    desk.rightClick(desk.viewCentre() + QPoint(45, -30));
    if (shot.withTiles)
      testsupport::waitUntil(
          [&] {
            QApplication::processEvents();
            return tiles.paths.size() >= 4;
          },
          20);
    // Grabs until the pin (and the tiles, when served) are on the screen.
    const auto grab = [&] {
      // Takes the pixels from the screen, window 0 being the whole desktop, so the map is caught
      // as the X server shows it. Anything lying over the dialog would be caught too.
      return desk.dialog->screen()->grabWindow(0, desk.dialog->x(), desk.dialog->y(), desk.dialog->width(),
                                               desk.dialog->height());
    };
    const auto drawn = [&](const QImage& image) {
      int pin = 0, tile = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QColor c = image.pixelColor(x, y);
          pin += c == QColor(231, 69, 73);
          tile += c == QColor(70, 110, 90);
        }
      // The same limits as in the parent test that reads the files; if these were lower, a picture
      // could be saved that the parent then rejects.
      return pin > 100 && (!shot.withTiles || tile > 400 * 250);
    };
    QPixmap shown;
    (void)QTest::qWaitFor(
        [&] {
          testsupport::settleEvents();
          // Kept outside the lambda, so that after a timeout the last grab is still saved and the
          // parent test judges it.
          shown = grab();
          return drawn(shown.toImage());
        },
        30000);
    EXPECT_TRUE(shown.save(QStringLiteral(SOLVANE_DIALOG_PICTURES "/") + QLatin1String(shot.file)));
  }
}

}  // namespace
