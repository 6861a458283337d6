// Render quality presets: when the cached presets are fetched again from a
// loopback configuration server, which replies replace them, which options
// the presets control, "Custom" kept across a change of preset, the custom
// file made on first use, and the switch to "Custom" on a hand-made edit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>

#include <memory>
#include <string>

#include "app/network/configuration_server.h"
#include "app/wiring/property_ui_links_manager.h"
#include "app/network/render_quality_presets.h"
#include "app/shell/started_app.h"
#include "app/shell/test_main_window.h"
#include "app/props/tovira_widgets.h"
#include "support/log_capture.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/renderer_options_impl.h"

namespace {

// Each preset gives both options a value no other preset uses, so a test can tell from an option's
// value which preset was applied. There is no "Custom" entry, as that one lives in its own file.
const char* const kPresets = R"({
  "Low": {"noise_threshold": 0.05, "lc_sample_limit": 128},
  "Medium": {"noise_threshold": 0.02, "lc_sample_limit": 512},
  "High": {"noise_threshold": 0.005, "lc_sample_limit": 1024},
  "Ultra": {"noise_threshold": 0.001, "lc_sample_limit": 2048}
})";

// The parent folder is made first because the temporary data folder starts without it. A failed
// ASSERT here returns only from this helper, not from the test. The bytes are on disk when it
// returns, since the local QFile closes on leaving.
void presetsWriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A missing file and an empty one both give an empty array, so tests that need the file to exist
// have to check its content.
QByteArray presetsReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Moves the modification time back without touching the content: 3 hours becomes addSecs(-10800).
// Call it after the file is written, because a write sets the time to now again.
void presetsSetAge(const QString& path, double hours) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(qint64(-hours * 3600)),
                            QFileDevice::FileModificationTime));
}

// A loopback HTTP server answering every request with `body`.
class PresetsServer : public QTcpServer {
 public:
  // Port 0 lets the system pick a free port, which address() then reports. The connections are
  // served by this thread's events, so a client in the same thread has to let events run while it
  // waits.
  PresetsServer() {
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so all of them are taken.
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray request = socket->readAll();
          // Keeps the request line alone, up to the first carriage return, so that the test
          // compares method, path and version but no headers.
          requestLines.push_back(request.left(request.indexOf('\r')).toStdString());
          // The length is taken from `body` as it stands when the request arrives, so a test may
          // change the reply between requests.
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
          // Closes only after the pending bytes are written, so the reply is not cut short.
          socket->disconnectFromHost();
        });
      }
    });
  }
  QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
  QByteArray body = kPresets;
  std::vector<std::string> requestLines;
};

// The order of the members matters. The application comes before the slider, the descriptions
// before the options built from them, and the names before the slider and presets that are given
// their address. Destruction runs backwards, so `presets` goes before everything it points to.
class QualityPresetsTest : public ::testing::Test {
 protected:
  QualityPresetsTest() {
    // Set in the constructor body, so before a test asks for a path, and after `folder` exists.
    // The last argument replaces the value left by the previous test's folder.
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    // The descriptions have to be filled before the options are built from them on the next line.
    zvdx::RendererOptionsImpl::createRendererOptionsPropertyDescs(descs);
    options = std::make_unique<zvdx::RendererOptionsImpl>(descs);
    presets.setSlider(&slider);
  }
  void setServer(const QString& address) {
    // The settings object is local, so its destructor writes the address to the ini file before
    // the caller goes on to a download.
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Network/ConfigurationServer"), address);
  }
  // The result of find is dereferenced at once, so the name must be one of the renderer options.
  zvdx::Property& option(const char* name) { return *options->properties->find(name); }
  // A value set by hand: modified, so that "Custom" keeps it.
  void setByHand(const char* name, const zvdx::Variant& v) {
    option(name).setValue(v);
    // The flag is added to those already set, so the option's other flags survive.
    option(name).setFlags(option(name).flags | zvdx::Property::Modified);
  }

  QApplication& qtApp = testsupport::testApplication();
  testsupport::TempFolder folder;
  zvdx::PropertyDescriptionsManager descs;
  std::unique_ptr<zvdx::RendererOptionsImpl> options;
  // The keys are the slider positions and the indexes passed to onRenderQualityPresetChange. Index
  // 4, "Custom", is the only one without an entry in kPresets.
  QMap<int, QString> names{{0, QStringLiteral("Low")},
                           {1, QStringLiteral("Medium")},
                           {2, QStringLiteral("High")},
                           {3, QStringLiteral("Ultra")},
                           {4, QStringLiteral("Custom")}};
  ToviraRenderQualitySlider slider{&names};
  // The options are reached through a function because this initialiser runs before the
  // constructor body creates them; a pointer taken here would still be null.
  RenderQualityPresets presets{&names, [this]() -> zvdx::PropertyOwner* { return options.get(); }};
};

// Each row prepares a cached file of a given age, a reply and an address, then runs one download.
// The checks follow directly on the call, so the download has to be complete when it returns.
TEST_F(QualityPresetsTest, TheCacheIsFetchedAgainAfterFourHoursAndOnlyASetOfPresetsReplacesIt) {
  PresetsServer server;
  ASSERT_TRUE(server.isListening());
  // Differs from every reply in the table, so the file's bytes show whether it was kept or
  // replaced.
  const QByteArray cached = R"({"Medium": {"noise_threshold": 0.03}})";
  struct Case {
    const char* what;
    double ageHours;  // negative: no cached file
    QByteArray reply;
    bool loopback;
    bool asked;
    bool replaced;
  };
  // The first two rows lie an hour on either side of the four-hour limit. The rows with bad
  // replies use 5 hours, so that the request is certainly made and only the reply's content
  // decides whether the cache stays.
  const Case cases[] = {
      {"3 hours old", 3, kPresets, true, false, false},
      {"5 hours old", 5, kPresets, true, true, true},
      {"missing", -1, kPresets, true, true, true},
      {"reply not an object", 5, "[1, 2]", true, true, false},
      {"a preset not an object", 5, R"({"Low": 3})", true, true, false},
      {"reply not JSON", 5, "<html>", true, true, false},
      {"a cut byte-order mark first", 5, "\xEF{\"Low\": {}}", true, true, false},
      {"http to another host", 5, kPresets, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = qualityPresetsFilePath();
    // Without this the "missing" row would find the file left by the row before it.
    QFile::remove(path);
    if (c.ageHours >= 0) {
      presetsWriteFile(path, cached);
      presetsSetAge(path, c.ageHours);
    }
    setServer(c.loopback ? server.address() : QStringLiteral("http://192.0.2.1:%1").arg(server.serverPort()));
    server.body = c.reply;
    server.requestLines.clear();
    presets.downloadQualityPresets();
    // The whole list is compared, so a second request for the same download would fail the row as
    // well.
    EXPECT_EQ(server.requestLines, c.asked ? std::vector<std::string>{"GET /solvane/render_quality_presets.json HTTP/1.1"}
                                           : std::vector<std::string>{});
    // A replaced cache must equal the reply byte for byte. For "<html>" at 5 hours the expected
    // content is the old cached text.
    const QByteArray expected = c.replaced ? QByteArray(kPresets) : c.ageHours >= 0 ? cached : QByteArray();
    EXPECT_EQ(presetsReadFile(path).toStdString(), expected.toStdString());
  }
}

TEST_F(QualityPresetsTest, TheNamesOfMediumArePresetControlledAndAreNeverForgotten) {
  presetsWriteFile(qualityPresetsFilePath(), kPresets);
  // The file was written a moment ago, well under four hours, so it is used without a request and
  // this test needs no server.
  presets.downloadQualityPresets();
  EXPECT_EQ(presets.presetOptionNames(),
            (QSet<QString>{QStringLiteral("noise_threshold"), QStringLiteral("lc_sample_limit")}));
  EXPECT_TRUE(presets.isQualityPresetOption(option("noise_threshold")));
  EXPECT_FALSE(presets.isQualityPresetOption(option("lc_enabled")));
  // A second set of options made from the same descriptions has an option of the same name, so the
  // name alone cannot decide the answer.
  zvdx::RendererOptionsImpl other(descs);
  EXPECT_FALSE(presets.isQualityPresetOption(*other.properties->find("noise_threshold")))
      << "only the options presets are applied to";
  // A file of another shape counts as holding no presets.
  for (const char* text : {"[]", R"({"Medium": 1})", "{"}) {
    SCOPED_TRACE(text);
    presetsWriteFile(qualityPresetsFilePath(), text);
    presets.downloadQualityPresets();
    // An array, a "Medium" that is a number and a cut object bring no names, and the two learnt
    // from the first read stay.
    EXPECT_EQ(presets.presetOptionNames().size(), 2);
  }
}

TEST_F(QualityPresetsTest, LeavingCustomKeepsItsPresetOptionsAndComingBackRestoresThem) {
  presetsWriteFile(qualityPresetsFilePath(), kPresets);
  presets.downloadQualityPresets();
  QSignalSpy changed(&presets, &RenderQualityPresets::qualityPresetChanged);
  // Nothing has selected a preset yet: the index starts at "Custom", so the first change below is
  // one that leaves it.
  ASSERT_EQ(presets.currentIndex(), 4);
  // 0.03 occurs in none of the presets, so finding it later proves that it came from the custom
  // file.
  setByHand("noise_threshold", zvdx::Variant(0.03f));
  setByHand("lc_enabled", zvdx::Variant(false));

  presets.onRenderQualityPresetChange(2);
  EXPECT_FLOAT_EQ(option("noise_threshold").value.floatValue(), 0.005f);
  EXPECT_EQ(option("lc_sample_limit").value.intValue(), 1024);
  EXPECT_EQ(presets.currentIndex(), 2);
  EXPECT_EQ(slider.value(), 2);
  EXPECT_EQ(slider.iconPath(), QStringLiteral(":/res/icons/quality_high_icon.svg"));
  EXPECT_EQ(slider.presetName(), QStringLiteral("High"));
  // The option already holds 0.005 here while the file must hold 0.03, so the custom values have
  // to be saved before the new preset is applied.
  const QByteArray file = presetsReadFile(customQualityPresetFilePath());
  const QJsonObject custom = QJsonDocument::fromJson(file).object().value(QStringLiteral("Custom")).toObject();
  EXPECT_TRUE(custom.contains(QStringLiteral("noise_threshold"))) << file.toStdString();
  EXPECT_FALSE(custom.contains(QStringLiteral("lc_enabled"))) << "not an option of the presets";
  // The option is a float, and 0.03f read as a double is about 0.0299999993, hence the tolerance.
  EXPECT_NEAR(custom.value(QStringLiteral("noise_threshold")).toDouble(), 0.03, 1e-6);
  EXPECT_NE(file.indexOf("\n    \"Custom\""), -1) << "four spaces a level: " << file.toStdString();

  // Changed after the save: if "lc_enabled" had gone into the custom file, coming back would turn
  // it off again.
  option("lc_enabled").setValue(zvdx::Variant(true));
  presets.onRenderQualityPresetChange(4);
  EXPECT_FLOAT_EQ(option("noise_threshold").value.floatValue(), 0.03f);
  // An always-saved option comes back too.
  EXPECT_EQ(option("lc_sample_limit").value.intValue(), custom.contains(QStringLiteral("lc_sample_limit")) ? 256 : 1024);
  EXPECT_TRUE(option("lc_enabled").value.boolValue());
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[0][0].toInt(), 2);
  EXPECT_EQ(changed[1][0].toInt(), 4);

  presets.onRenderQualityPresetChange(4);
  presets.onRenderQualityPresetChange(5);
  presets.onRenderQualityPresetChange(-1);
  EXPECT_EQ(changed.count(), 2) << "the current index and indexes outside 0 to 4 change nothing";
  EXPECT_EQ(presets.currentIndex(), 4);
}

TEST_F(QualityPresetsTest, AMissingCustomFileIsCreatedEmptyAndAppliesNothing) {
  presetsWriteFile(qualityPresetsFilePath(), kPresets);
  presets.downloadQualityPresets();
  // Leaving "Custom" writes the custom file, which the next line relies on when it asserts that
  // there is one to remove.
  presets.onRenderQualityPresetChange(1);
  ASSERT_TRUE(QFile::remove(customQualityPresetFilePath()));
  // Neither "Medium" nor another preset holds 0.25, so a value applied on the way back would show.
  option("noise_threshold").setValue(zvdx::Variant(0.25f));
  // The spy is made after the first change, so it counts only the return to "Custom".
  QSignalSpy changed(&presets, &RenderQualityPresets::qualityPresetChanged);
  presets.onRenderQualityPresetChange(4);
  EXPECT_EQ(presetsReadFile(customQualityPresetFilePath()), QByteArray("{}"));
  EXPECT_FLOAT_EQ(option("noise_threshold").value.floatValue(), 0.25f);
  EXPECT_EQ(presets.currentIndex(), 4);
  EXPECT_EQ(slider.value(), 4);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toInt(), 4);
}

// A custom file the program cannot read is the user's to mend: it is kept
// byte for byte, with a warning naming it and the reason, across a switch
// away from "Custom" and back.
TEST_F(QualityPresetsTest, AnUnreadableCustomFileIsKeptWithAWarning) {
  presetsWriteFile(qualityPresetsFilePath(), kPresets);
  presets.downloadQualityPresets();
  // Both hold the same value and fail on form alone: the first has a byte-order mark before a
  // valid object, the second a comma before the closing brace.
  const QByteArray cases[] = {"\xEF\xBB\xBF{\"Custom\": {\"noise_threshold\": 0.04}}",
                              "{\"Custom\": {\"noise_threshold\": 0.04},}"};
  for (const QByteArray& content : cases) {
    SCOPED_TRACE(content.toStdString());
    presetsWriteFile(customQualityPresetFilePath(), content);
    // Gives the change below something to save, so an unchanged file shows that the save was held
    // back, not that there was nothing to write.
    setByHand("noise_threshold", zvdx::Variant(0.03f));
    // A new capture for each content, so the first one's warning cannot pass for the second's.
    testsupport::LogCapture log;
    presets.onRenderQualityPresetChange(1);
    EXPECT_EQ(presetsReadFile(customQualityPresetFilePath()), content);
    const std::string warning =
        "The custom quality preset file " + customQualityPresetFilePath().toStdString() + " cannot be read";
    // The file's path and the parser's reason must stand in the same log entry.
    bool warned = false;
    for (const auto& [level, text] : log.snapshot())
      warned |= text.find(warning) != std::string::npos && text.find("Failed to parse JSON file") != std::string::npos;
    EXPECT_TRUE(warned);
    // Going back to "Custom" must not put an empty object in the file's place, and it lets the
    // next content start from "Custom" again.
    presets.onRenderQualityPresetChange(4);
    EXPECT_EQ(presetsReadFile(customQualityPresetFilePath()), content);
    EXPECT_EQ(presets.currentIndex(), 4);
  }
}

// The custom file is replaced by a new one, not rewritten in place.
TEST_F(QualityPresetsTest, ASavedCustomFileReplacesTheOldOneWhole) {
  presetsWriteFile(qualityPresetsFilePath(), kPresets);
  presets.downloadQualityPresets();
  // An old file has to exist so that there is an inode number to compare with.
  presetsWriteFile(customQualityPresetFilePath(), "{}");
  const QFileInfo before(customQualityPresetFilePath());
  struct stat old;
  ASSERT_EQ(stat(customQualityPresetFilePath().toUtf8().constData(), &old), 0);
  setByHand("noise_threshold", zvdx::Variant(0.03f));
  presets.onRenderQualityPresetChange(1);
  struct stat now;
  ASSERT_EQ(stat(customQualityPresetFilePath().toUtf8().constData(), &now), 0);
  // Writing in place would keep the inode. A new file renamed over the old one has another number,
  // since the old file still holds its own while the new one is written.
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_NE(presetsReadFile(customQualityPresetFilePath()).indexOf("noise_threshold"), -1);
  // Hidden files are listed too, so a temporary file whose name starts with a dot would be found.
  const QStringList left = QDir(before.absolutePath()).entryList(QDir::Files | QDir::Hidden);
  for (const QString& name : left) EXPECT_FALSE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
}

TEST_F(QualityPresetsTest, AnUnreadablePresetsFileStillMovesTheIndexAndLogsTheParserError) {
  presetsWriteFile(qualityPresetsFilePath(), "{ not json");
  // The index moves to 3 although no value can be applied, so the option is compared with what it
  // held before the change.
  const float before = option("noise_threshold").value.floatValue();
  presets.onRenderQualityPresetChange(3);
  EXPECT_EQ(presets.currentIndex(), 3);
  EXPECT_FLOAT_EQ(option("noise_threshold").value.floatValue(), before);
}

using QualityPresetsAppTest = apptest::StartedAppTest;

TEST_F(QualityPresetsAppTest, EditingAPresetOptionThroughALinkedWidgetSwitchesTheSliderToCustom) {
  // Written before start(), so the presets are in place when the application comes up.
  presetsWriteFile(qualityPresetsFilePath(), kPresets);
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start());
  TestMainWindow& window = *testWindow(app->mainWindow());
  zvdx::PropertyList& list = *app->core()->rendererOptions->properties;
  window.onRenderQualityPresetChange(2);
  ASSERT_EQ(window.qualitySlider()->value(), 2);
  EXPECT_FLOAT_EQ(list.find("noise_threshold")->value.floatValue(), 0.005f);

  // The panel owns the grid and is a local, so it goes at the end of the test body, before the
  // fixture's application.
  QWidget panel;
  PanelGridCursor cursor;
  cursor.grid = new QGridLayout(&panel);
  PropertyUILinksManager& links = *app->propertyLinks();
  UIData* other = links.createAndLinkUI(cursor, list.find("lc_enabled"));
  UIData* controlled = links.createAndLinkUI(cursor, list.find("noise_threshold"));
  QCoreApplication::processEvents();
  // This has to come before the edit of the controlled option: once the slider stands at 4, an
  // unchanged slider would prove nothing.
  qobject_cast<QCheckBox*>(other->widget)->click();
  EXPECT_EQ(window.qualitySlider()->value(), 2) << "an option outside the presets";

  // setValue emits the spin box's change signal, so the link handles it like a typed value. It
  // differs from the 0.005 that "High" applied.
  qobject_cast<QDoubleSpinBox*>(controlled->widget)->setValue(0.05);
  EXPECT_FLOAT_EQ(list.find("noise_threshold")->value.floatValue(), 0.05f);
  EXPECT_EQ(window.qualitySlider()->value(), 4);
  EXPECT_EQ(window.qualityPresets()->currentIndex(), 4);
  EXPECT_EQ(window.qualitySlider()->iconPath(), QStringLiteral(":/res/icons/render_settings.svg"));
  EXPECT_EQ(window.qualitySlider()->iconSize(), QSize(14, 14));
  EXPECT_EQ(window.qualitySlider()->presetName(), QStringLiteral("Custom"));
  EXPECT_FLOAT_EQ(list.find("noise_threshold")->value.floatValue(), 0.05f) << "nothing is applied";

  // A render job's quality preset is applied as it starts.
  auto job = std::make_shared<OfflineRenderTaskInfo>();
  job->imagePath = ZUtils::CharString((folder / "job.png").c_str());
  job->samples = 1;
  // With 1 in this slot the checks below expect preset 1, "Medium", and so a noise threshold of
  // 0.02.
  job->overrides[14] = 1;
  app->queueTask(job);
  // The checks follow without a tick, so the preset must be in force as soon as the queue has
  // started the job.
  app->runTaskQueue();
  EXPECT_EQ(app->appProps()->qualityPresetRenderDialog(), 1);
  EXPECT_EQ(window.qualitySlider()->value(), 1);
  EXPECT_FLOAT_EQ(list.find("noise_threshold")->value.floatValue(), 0.02f);
}

}  // namespace
