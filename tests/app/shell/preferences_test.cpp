// "solvane.ini" between runs: the preferences as an independent ini reader
// sees them, their types on reading back, the saved devices, and a run under
// the console wrapper that leaves the file alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSettings>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/props/app_props.h"
#include "app/shell/test_main_window.h"
#include "app/presentation/app_renderer.h"
#include "app/network/configuration_server.h"
#include "app/shell/console_wrapper.h"
#include "app/props/preferences_file.h"
#include "app/shell/started_app.h"
#include "platform/d3d12/adapter_config.h"
#include "support/run_tool.h"

namespace apptest {
namespace {

class PreferencesTest : public StartedAppTest {
 protected:
  std::string iniPath() const { return preferencesFilePath().toStdString(); }
  void writeIni(const std::string& text) {
    QDir().mkpath(QFileInfo(preferencesFilePath()).absolutePath());
    std::ofstream(iniPath(), std::ios::binary) << text;
  }
  // One "key=value" line per option of the section, as Python's own ini
  // reader sees the file (keys keep their case, no interpolation).
  std::set<std::string> pythonSection(const std::string& section) {
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.RawConfigParser(strict=False)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "[print(k+'='+v) for k,v in (c.items(sys.argv[2]) if c.has_section(sys.argv[2]) else [])]\n";
    // Beside this test's own file: tests run side by side and a shared path
    // was truncated by one while another ran it.
    const std::string reader = QFileInfo(preferencesFilePath()).absolutePath().toStdString() + "/prefs_reader.py";
    QDir().mkpath(QFileInfo(preferencesFilePath()).absolutePath());
    std::ofstream(reader) << script;
    std::istringstream out(
        testsupport::runTool("python3 '" + reader + "' '" + iniPath() + "' '" + section + "'"));
    std::set<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.insert(line);
    return lines;
  }
  static std::set<std::string> prefKeys(const std::set<std::string>& lines) {
    std::set<std::string> keys;
    for (const std::string& l : lines) keys.insert(l.substr(0, l.find('=')));
    return keys;
  }
  std::string sha256() { return testsupport::runTool("sha256sum '" + iniPath() + "'"); }
};

const char kPrefsFixture[] =
    "[Network]\n"
    "ConfigurationServer=\n"
    "\n"
    "[Preferences]\n"
    "pngSaveAlpha=true\n"
    "hdrMaxLuminance=750.5\n"
    "headless=true\n"
    "selectionOpacity=abc\n";

TEST_F(PreferencesTest, Prefs_LoadTakesConvertibleNamesOfTheSetAndSaveWritesExactlyTheSet) {
  writeIni(kPrefsFixture);
  const std::set<std::string> network = pythonSection("Network");
  ASSERT_EQ(network, (std::set<std::string>{"ConfigurationServer="}));

  TestApp& a = make();
  a.loadPreferences();
  AppProps* p = a.appProps();
  EXPECT_TRUE(p->pngQuickSaveAlpha());
  EXPECT_EQ(p->hdrMaxLuminance(), 750.5f);
  EXPECT_FALSE(p->headless());
  EXPECT_EQ(p->selectionOpacity(), 25);
  EXPECT_EQ(a.requestedDevices.count, 0);

  p->setHeadless(true);
  p->setSnapshotRes(QSize(64, 32));  // outside the set: never written
  a.savePreferences();

  const std::set<std::string> prefs = pythonSection("Preferences");
  EXPECT_TRUE(prefs.count("pngSaveAlpha=true"));
  EXPECT_TRUE(prefs.count("headless=true"));  // the old line, untouched
  EXPECT_TRUE(prefs.count("pngQuickSaveAlpha=true"));
  std::set<std::string> expected{"pngSaveAlpha", "headless"};
  for (auto it = preferenceTypes().begin(); it != preferenceTypes().end(); ++it)
    expected.insert(it.key().toStdString());
  EXPECT_EQ(preferenceTypes().size(), 73);
  EXPECT_EQ(prefKeys(prefs), expected);
  EXPECT_EQ(pythonSection("Network"), network);

  // Each name of the set exists as a property of that name.
  const QMetaObject* meta = p->metaObject();
  for (auto it = preferenceTypes().begin(); it != preferenceTypes().end(); ++it)
    EXPECT_GE(meta->indexOfProperty(it.key().constData()), 0) << it.key().constData();
}

TEST_F(PreferencesTest, Prefs_EveryNameReadsBackWithItsSetsType) {
  TestApp& a = make();
  AppProps* p = a.appProps();
  p->setHdrMaxLuminance(750.5f);
  p->setSelectionColor(QColor(10, 20, 30, 40));
  p->setSnapshotResDefault(QSize(640, 480));
  p->setLastVersionCheckTime(1234567890123LL);
  p->setUntestedDriverWarned(QStringLiteral("551.23 %s"));
  p->setDisplacementVariableTessellation(1);
  a.savePreferences();

  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("Preferences"));
  for (auto it = preferenceTypes().begin(); it != preferenceTypes().end(); ++it) {
    SCOPED_TRACE(it.key().constData());
    QVariant stored = settings.value(QString::fromLatin1(it.key()), QVariant());
    ASSERT_TRUE(stored.isValid());
    ASSERT_TRUE(stored.convert(it.value()));
    EXPECT_EQ(stored.userType(), it.value());
    QVariant current = p->property(it.key().constData());
    ASSERT_TRUE(current.convert(it.value()));
    EXPECT_EQ(stored, current);
  }
  EXPECT_EQ(settings.value(QStringLiteral("displacementVariableTessellation")).toString().toStdString(), "1");

  // A second application reads what the first wrote.
  app.reset();
  TestApp& b = make();
  b.loadPreferences();
  EXPECT_EQ(b.appProps()->hdrMaxLuminance(), 750.5f);
  EXPECT_EQ(b.appProps()->selectionColor(), QColor(10, 20, 30, 40));
  EXPECT_EQ(b.appProps()->snapshotResDefault(), QSize(640, 480));
  EXPECT_EQ(b.appProps()->lastVersionCheckTime(), 1234567890123LL);
  EXPECT_EQ(b.appProps()->untestedDriverWarned().toStdString(), "551.23 %s");
}

TEST_F(PreferencesTest, Prefs_AColourOfAnUnknownModelOrNoneKeepsTheDefault) {
  // The colour model byte of the first value is 0x56, which no colour has.
  writeIni(
      "[Preferences]\n"
      "selectionColor=@Variant(\\0\\0\\0\\x43\\x56\\xff\\xff\\0\\0\\xff\\xff\\0\\0\\0\\0)\n"
      "selectionHighlightColor=@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\xff\\xff\\0\\0\\0\\0\\0\\0)\n"
      "snapshotResDefault=@Size(800 600)\n");
  TestApp& a = make();
  a.loadPreferences();
  EXPECT_EQ(a.appProps()->selectionColor(), QColor(0, 255, 0, 255));
  EXPECT_EQ(a.appProps()->selectionHighlightColor(), QColor(255, 0, 0, 255));
  EXPECT_EQ(a.appProps()->snapshotResDefault(), QSize(800, 600));

  // A text that names no colour converts to an invalid one, which is not taken.
  writeIni("[Preferences]\nselectionHighlightColor=no colour\nselectionColor=#0000ff\n");
  TestApp& b = make();
  b.loadPreferences();
  EXPECT_EQ(b.appProps()->selectionHighlightColor(), QColor(0, 255, 255, 255));
  EXPECT_EQ(b.appProps()->selectionColor(), QColor(0, 0, 255, 255));

  // An extended colour whose components read as half-precision NaN.
  writeIni(
      "[Preferences]\nselectionColor=@Variant(\\0\\0\\0\\x43\\x5\\xff\\xff\\xff\\xff\\0\\0\\0\\0\\0\\0)\n");
  TestApp& c = make();
  c.loadPreferences();
  EXPECT_EQ(c.appProps()->selectionColor(), QColor(0, 255, 0, 255));

  // A damaged value whose list claims more entries than memory holds is
  // dropped from the file before Qt parses it: that key keeps its default,
  // the others are read, and the file is then written as usual.
  writeIni(
      "[Preferences]\nselectionColor=@Variant(\\0\\0\\0\\\xff"
      "1x43\\x1\\xff\\xff\\0\\0\\xff\\xff\\0\\0\\0\\0)\nselectionOpacity=40\n");
  TestApp& d = make();
  d.loadPreferences();
  EXPECT_EQ(d.appProps()->selectionColor(), QColor(0, 255, 0, 255));
  EXPECT_EQ(d.appProps()->selectionOpacity(), 40);
  EXPECT_EQ(prefKeys(pythonSection("Preferences")), std::set<std::string>{"selectionOpacity"});
  // Start-up reads the server from the same file.
  EXPECT_EQ(readConfigurationServerAddress(), QString());
  d.savePreferences();
  EXPECT_EQ(pythonSection("Preferences").count("selectionOpacity=40"), 1u);
  writeIni("[Network]\nConfigurationServer=@Variant(\\0\\0\\0\\\xff"
           "1x43\\x1\\xff\\xff\\0\\0\\xff\\xff\\0\\0\\0\\0)\n");
  EXPECT_EQ(readConfigurationServerAddress(), QString());
}

// Where the live-link servers listen and whom they let in come from the
// group "Network" of the same file: loopback and no other peer unless set.
TEST_F(PreferencesTest, Prefs_TheLiveLinkAddressAndPeersComeFromTheNetworkGroup) {
  const struct {
    const char* ini;
    const char* address;
    QStringList peers;
  } cases[] = {
      {"[Preferences]\nselectionOpacity=40\n", "127.0.0.1", {}},
      {"[Network]\nLiveLinkListenAddress=\n", "127.0.0.1", {}},
      {"[Network]\nLiveLinkListenAddress= 192.0.2.1 \n", "192.0.2.1", {}},
      {"[Network]\nLiveLinkAllowedPeers=192.0.2.7\n", "127.0.0.1", {"192.0.2.7"}},
      {"[Network]\nLiveLinkAllowedPeers=192.0.2.7, 192.0.2.8\n", "127.0.0.1", {"192.0.2.7", "192.0.2.8"}},
      {"[Network]\nLiveLinkAllowedPeers=\"192.0.2.7 ::1; 2001:db8::7\"\n", "127.0.0.1",
       {"192.0.2.7", "::1", "2001:db8::7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    writeIni(c.ini);
    const LiveLinkNetworkSettings read = readLiveLinkNetworkSettings();
    EXPECT_EQ(read.listenAddress, QString::fromLatin1(c.address));
    EXPECT_EQ(read.allowedPeers, c.peers);
  }
}

// The session server's CA file has no default: without the setting the
// system's trust store stands alone.
TEST_F(PreferencesTest, Prefs_TheSessionServersCaFileComesOnlyFromTheNetworkGroup) {
  const struct {
    const char* ini;
    const char* file;
  } cases[] = {
      {"[Preferences]\nselectionOpacity=40\n", ""},
      {"[Network]\nBrenaCaFile=\n", ""},
      {"[Network]\nBrenaCaFile= /etc/solvane/sessions-ca.pem \n", "/etc/solvane/sessions-ca.pem"},
      {"[Preferences]\nBrenaCaFile=/tmp/other.pem\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    writeIni(c.ini);
    EXPECT_EQ(readBrenaCaFile(), QString::fromLatin1(c.file));
  }
}

// Binary values of types the file never holds are never handed to Qt's
// deserializer, however the value text spells them; a colour and a float as
// the program writes them are read.
TEST_F(PreferencesTest, Prefs_BinaryValuesOfOtherTypesKeepTheDefaultAndNameTheKey) {
  struct Case {
    const char* what;
    const char* value;
  } cases[] = {
      {"a polygon of 2^32 points", "@Variant(\\0\\0\\0G\\0\\xff\\xff\\xff\\xff)"},
      {"the at sign escaped", "\\x40Variant(\\0\\0\\0G\\0\\xff\\xff\\xff\\xff)"},
      {"in quotes", "\"@Variant(\\0\\0\\0G\\0\\xff\\xff\\xff\\xff)\""},
      {"second in a list", "1, @Variant(\\0\\0\\0G\\0\\xff\\xff\\xff\\xff)"},
      {"a type id cut short", "@Variant(\\0\\0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeIni(std::string("[Preferences]\nselectionColor=") + c.value +
             "\nselectionHighlightColor=@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\0\\0\\0\\0\\xff\\xff\\0\\0)"
             "\nmouseSensitivity=@Variant(\\0\\0\\0\\x87@\\0\\0\\0)\nselectionOpacity=40\n");
    TestApp& a = make();
    a.loadPreferences();
    EXPECT_EQ(a.appProps()->selectionColor(), QColor(0, 255, 0, 255));
    EXPECT_EQ(a.appProps()->selectionHighlightColor(), QColor(0, 0, 255, 255));
    EXPECT_EQ(a.appProps()->mouseSensitivity(), 2.0f);
    EXPECT_EQ(a.appProps()->selectionOpacity(), 40);
    EXPECT_NE(debugLog().find("the value of Preferences/selectionColor cannot be read"), std::string::npos);
  }
}

TEST_F(PreferencesTest, Prefs_SavedDevicesMatchPresentAdaptersAndTheSelectionIsWrittenBack) {
  ownDenoiser = true;
  // The software adapter as the renderer describes it.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_GE(app->appRenderer()->deviceInfos.count, 1);
  const DeviceInfo info = app->appRenderer()->deviceInfos[0];
  app.reset();

  const std::string present = std::string("Name=") + info.name.ptr() +
                              "\nDeviceID=" + std::to_string(info.deviceId) +
                              "\nSubsysID=" + std::to_string(info.subsystemId) +
                              "\nNodeCount=" + std::to_string(info.nodeCount) + "\n";
  auto entry = [](int i, const std::string& body) {
    std::string out;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) out += std::to_string(i) + "\\" + line + "\n";
    return out;
  };
  writeIni("[Devices]\n" + entry(1, "Name=Missing GPU\nDeviceID=4660\nSubsysID=1\nNodeCount=1\n") +
           entry(2, present) + "size=2\n");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(app->requestedDevices.count, 1);
  EXPECT_EQ(app->requestedDevices[0], 0);
  app.reset();
  {
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    ASSERT_EQ(settings.beginReadArray(QStringLiteral("Devices")), 1);
    settings.setArrayIndex(0);
    EXPECT_EQ(settings.value(QStringLiteral("Name")).toString().toStdString(), info.name.ptr());
    EXPECT_EQ(settings.value(QStringLiteral("NodeCount")).toInt(), info.nodeCount);
    EXPECT_EQ(settings.value(QStringLiteral("Uuid3")).toUInt(), info.cudaUuid[3]);
    settings.endArray();
    EXPECT_FALSE(settings.contains(QStringLiteral("Devices/2/Name")));
  }

  // Chosen on the command line: the array is not read, but written back.
  writeIni("[Devices]\n" + entry(1, present) + entry(2, present) + "size=2\n");
  make();
  app->requestedDevices.append(0);
  app->appProps()->setSkipHomeScreen(true);
  app->appProps()->setDenoiserChoice(1);
  ASSERT_TRUE(app->init());
  app->idleTimer()->stop();
  EXPECT_EQ(app->requestedDevices.count, 1);
  app.reset();
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("Devices")), 1);
  settings.endArray();
}

TEST_F(PreferencesTest, Prefs_ARunUnderTheConsoleWrapperReadsTheFileButLeavesItsBytes) {
  ownDenoiser = true;
  writeIni(std::string(kPrefsFixture) + "\n[WindowState]\nIsMaximized=false\n");
  const std::string before = sha256();
  ASSERT_FALSE(before.empty());
  startedFromConsoleWrapper = true;
  start();
  startedFromConsoleWrapper = false;
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->appProps()->autoSaveIniFile());
  EXPECT_EQ(app->appProps()->hdrMaxLuminance(), 750.5f);
  app->appProps()->setSelectionOpacity(70);
  testWindow(app->mainWindow())->move(40, 50);
  testWindow(app->mainWindow())->onSceneFilename_internal(QString::fromStdString(iniPath()));
  app.reset();
  EXPECT_EQ(sha256(), before);
}

TEST_F(PreferencesTest, Prefs_AStartThatFailsBeforeAnyWindowWasShownLeavesTheFile) {
  d3d12::configureAdapters({});
  writeIni("[Shortcuts]\nShortcutKey_Undo=89\n\n[RecentFiles]\n1\\Filename=" + iniPath() + "\nsize=1\n");
  const std::string before = sha256();
  make();
  testing::internal::CaptureStdout();
  const bool started = app->init();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(started);
  app.reset();
  EXPECT_EQ(sha256(), before);
}

}  // namespace
}  // namespace apptest
