// The command line: a lone scene file, or options into property values and
// queued tasks, with the usage text, the version banner and the GPU list.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSize>

#include <cstdio>
#include <memory>
#include <vector>

#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/jobs/command_line.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/jobs/tovira_tasks.h"
#include "app/shell/version_info.h"
#include "platform/win32/win32_registry.h"

namespace {

// Turns the command line text into property values set at once and tasks queued for later.
// parseCommandLine first tries the text as a single scene path, then registers the options, parses
// them and handles them block by block; the render job is filled along the way and queued at the
// end if it has an output path. It returns 0 to carry on, 1 after a reported error and 2 when a
// console run has printed what it was asked for. Tasks are queued while later options are still
// unchecked, so the caller has to look at the result.
const QString kErrorTitle = QStringLiteral("Command line error");

// Gives the messages of the parser one shared title.
void report(const QString& text) { reportUserMessage(text, kErrorTitle, nullptr); }

// Names the option by the first entry of its name list, whichever alias was typed.
QString invalidValue(const QCommandLineOption& option) {
  return QStringLiteral("ERROR: Invalid value for '--%1'").arg(option.names().front());
}

}  // namespace

// Reads the user's stored environment from the registry, not the environment block of this
// process, so a value changed after the parent program started still counts. A missing key or
// value means false.
bool isBrenaMenuEnabled() {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyEx(win32::HKEY_CURRENT_USER, "Environment", 0, win32::KEY_READ, &key) != 0) return false;
  // Two bytes hold one character and its terminator. A longer string such as 10 does not fit, the
  // query then fails, and the result is false.
  char value[2] = {};
  win32::DWORD type = 0;
  win32::DWORD size = sizeof value;
  // The outcome is kept in a variable so that the key is closed whether or not the query worked.
  const bool read = win32::RegQueryValueEx(key, "ZVDX_MORVA_SOLVANE_BRENA", nullptr, &type,
                                           reinterpret_cast<win32::BYTE*>(value), &size) == 0;
  win32::RegCloseKey(key);
  // The type is checked before the character, as a value of another registry type could hold the
  // same byte by chance.
  return read && type == win32::REG_SZ && value[0] == '1';
}

// Prints two fixed tables with the size lines between them. Those are formatted from
// kMinOutputSize and kMaxOutputSize, the same limits parseCommandLine checks, so the help follows
// when the limits change.
void printUsage() {
  const char* name = startedFromConsoleWrapper ? "solvane_console" : "solvane";
  std::printf("Usage: %s <scenefile> OR %s [arguments...]\n", name, name);
  static const char* const kLines[] = {
      "  General:",
      "    -help (-h)                         This message",
      "    -version (-v)                      Print version and exit",
      "    -quiet (-q)                        Do not print progress updates",
      "    -debugLogFile (-dLog)              Debug log file, if the file could not be accessed or created the "
      "default one (in AppData or TEMP) will be used",
      "    -linkPort=<integer> (-lp)          Set live link port (a -headless job serves a host only",
      "                                       when given it)",
      "    -sceneFile=<filename> (-s)         Load given scene file",
      "    -configFile=<filename> (-conf)     Load .solvane file with changes",
      "    -camera=<name> (-cam)              Set camera to render: a camera slot by name; the view the",
      "                                       scene opens with (a scene file's first camera) is",
      "                                       \"Original Camera\"",
      "    -sceneStateName=<name> (-ssName)   Set scene state to render",
      "",
      "  Devices (GPUs):",
      "    -deviceList (-dl)              Print list of devices available for rendering.",
      "    -device=<integer> (-d)         Use device at given index in the list. Can be passed multiple times.",
      "",
      "  Render job (default values taken from app config if not set):",
      "    -outputFile=<filename> (-o)        If this is set Solvane will render the image in",
      "                                       'offline' mode. See following arguments: ",
      "                                       .mp4 or .mkv records a video; .exr also carries",
      "                                       the render elements; other names write images.",
      "                                       The EXR's Object Mask colours objects by the objectID",
      "                                       of their Node, its Material Mask by the face_mtlIDs of",
      "                                       the GeomStaticMesh; both are black where the IDs are 0.",
      "                                       A job needs -sceneFile (or -configFile), and one the",
      "                                       machine has no memory for is refused.",
  };
  // Printed through %s and not as a format string, so a percent sign in the help text needs no
  // escaping.
  for (const char* line : kLines) std::printf("%s\n", line);
  std::printf("    -outputWidth=<integer> (-ow)       Output file width in pixels (%d to %d)\n", kMinOutputSize,
              kMaxOutputSize);
  std::printf("    -outputHeight=<integer> (-oh)      Output file height in pixels (%d to %d); given one\n",
              kMinOutputSize, kMaxOutputSize);
  std::printf("                                       side alone, the other keeps the shape of the scene's size\n");
  static const char* const kJobLines[] = {
      "    -frames=<range>                    If this is set, an animation sequence is rendered (otherwise just",
      "                                       one still image). Format is 'startFrame-endFrame' (e.g. 0-100,",
      "                                       or 3-3 for frame 3 alone), in frames of the scene's",
      "                                       frames_per_second; a range is clamped to the scene's own (a",
      "                                       scene without animation has frame 0 alone). A video given no",
      "                                       range records the scene's whole range.",
      "    -samples=<integer>                 Samples per frame when rendering to output file",
      "    -noiseThreshold=<float> (-nt)      Noise threshold for offline rendering (0.0 to 1.0)",
      "    -autoExposure=<boolean>            Whether to apply auto-exposure for offline rendering",
      "    -denoiser=<boolean>                Whether to use the denoiser for offline rendering",
      "    -antiFlicker=<boolean>             Temporally stable denoising for animations (if denoiser is on)",
      "    -lightCache=<boolean> (-lc)        Whether to use the Light Cache for offline rendering",
      "    -motionBlur=<boolean> (-mb)        Whether to enable post-process motion blur for offline rendering",
      "    -pngAlpha=<boolean>                Whether to save the alpha channel if the output type is PNG",
      "    -autoClose=<boolean>               Quit after completing the offline render job. Defaults to ON when",
      "                                       started from the console wrapper or with -headless.",
      "    -headless                          Run without the home screen (for scripted render jobs): the",
      "                                       program ends when the job's files are written, and prints",
      "                                       its messages instead of showing them, whichever executable",
      "                                       started it.",
      "",
      "  Other:",
      "    -noStartupScene                    Accepted; has no effect.",
      "    -featureTestMode                   Feature-test mode: skips the home screen.",
      "",
  };
  for (const char* line : kJobLines) std::printf("%s\n", line);
  // Output to a pipe or file is buffered, so the flush makes the text appear before whatever the
  // program does next.
  std::fflush(stdout);
}

// Takes the raw UTF-8 command line; null counts as empty. Blocks that refuse a value report it and
// return 1 at once. The order of the blocks is also the order in which their tasks are queued, so
// moving a block changes what runs before what.
int ToviraApp::parseCommandLine(const char* commandLine) {
  // Comes before the early return, so a start from the console wrapper skips the home screen even
  // without arguments.
  if (startedFromConsoleWrapper) m_appProps->setSkipHomeScreen(true);
  const QString given = QString::fromUtf8(commandLine ? commandLine : "");
  if (given.isEmpty()) return 0;

  const QStringList arguments = commandLineArguments(commandLine);
  // Two entries are the program name and a single argument, which may be a dropped or
  // double-clicked file. An argument that names no existing file, such as -help, falls through to
  // the option parser.
  if (arguments.size() == 2) {
    QString unquoted;
    // The length test stops a lone quote from counting as both the opening and the closing one. A
    // quoted text of five characters yields the three in the middle.
    if (given.size() >= 2 && given.startsWith(QLatin1Char('"')) && given.endsWith(QLatin1Char('"')))
      unquoted = given.mid(1, given.size() - 2);
    if (QFileInfo::exists(given) || QFileInfo::exists(unquoted) || QFileInfo(arguments[1]).isFile()) {
      auto task = std::make_shared<LoadSceneTaskInfo>();
      // Tries the same three forms in the same order as the test above: the text as given, without
      // its quotes, then as split into arguments.
      task->path = QFileInfo::exists(given) ? given : QFileInfo::exists(unquoted) ? unquoted : arguments[1];
      queueTask(task);
      m_appProps->setSkipHomeScreen(true);
      return 0;
    }
  }

  // An option with an empty value name is a plain switch; a non-empty one makes the parser demand
  // a value. The first name in the list is the one shown in error messages.
  auto option = [](QStringList names, const QString& value = QString()) {
    return QCommandLineOption(names, QString(), value, QString());
  };
  const QCommandLineOption help = option({"help", "h"});
  const QCommandLineOption version = option({"version", "v"});
  const QCommandLineOption quiet = option({"quiet", "q"});
  const QCommandLineOption noStartupScene = option({"noStartupScene", "nostartupscene"});
  const QCommandLineOption deviceList = option({"deviceList", "devicelist", "dl"});
  const QCommandLineOption device = option({"device", "d"}, "integer");
  const QCommandLineOption linkPort = option({"linkPort", "linkport", "lp"}, "integer");
  const QCommandLineOption sceneFile = option({"sceneFile", "scenefile", "s"}, "file");
  const QCommandLineOption configFile = option({"configFile", "configfile", "conf"}, "file");
  const QCommandLineOption camera = option({"camera", "cam"}, "string");
  const QCommandLineOption sceneState = option({"sceneStateName", "ssName"}, "string");
  const QCommandLineOption joinBrena = option({"joinBrenaSession", "joinbrenasession", "bjoin"}, "string");
  const QCommandLineOption brenaNick = option({"brenaNickName", "brenanickname", "bnick"}, "string");
  const QCommandLineOption brenaColor = option({"brenaAvatarColor", "brenaavatarcolor", "bcolor"}, "string");
  const QCommandLineOption brenaInstance = option({"brenaInstanceID", "brenainstanceid", "binstid"}, "string");
  const QCommandLineOption featureTest = option({"featureTestMode"});
  const QCommandLineOption debugLog = option({"debugLogFile", "debuglogfile", "dLog"}, "file");
  // The render-job options.
  const QCommandLineOption outputFile = option({"outputFile", "outputfile", "o"}, "file");
  const QCommandLineOption outputWidth = option({"outputWidth", "outputwidth", "ow"}, "integer");
  const QCommandLineOption outputHeight = option({"outputHeight", "outputheight", "oh"}, "integer");
  const QCommandLineOption frames = option({"frames"}, "frameRange");
  const QCommandLineOption samples = option({"samples"}, "integer");
  const QCommandLineOption noiseThreshold = option({"noiseThreshold", "noisethreshold", "nt"}, "float");
  const QCommandLineOption autoExposure = option({"autoExposure"}, "boolean");
  const QCommandLineOption denoiser = option({"denoiser"}, "boolean");
  const QCommandLineOption antiFlicker = option({"antiFlicker", "antiflicker"}, "boolean");
  const QCommandLineOption lightCache = option({"lightCache", "lightcache", "lc"}, "boolean");
  const QCommandLineOption motionBlur = option({"motionBlur", "motionblur", "mb"}, "boolean");
  const QCommandLineOption pngAlpha = option({"pngAlpha", "pngalpha"}, "boolean");
  const QCommandLineOption autoClose = option({"autoClose", "autoclose"}, "boolean");
  const QCommandLineOption headless = option({"headless"});

  QList<QCommandLineOption> options{help,       version,    quiet,  noStartupScene, deviceList, device,
                                    linkPort,   sceneFile,  configFile, camera,      sceneState};
  const bool brena = isBrenaMenuEnabled();
  // These options are registered only when the registry value allows it. Otherwise the parser does
  // not know them, and a command line that uses them is refused as a whole.
  if (brena) options << joinBrena << brenaNick << brenaColor << brenaInstance;
  options << featureTest << debugLog << outputFile << outputWidth << outputHeight << frames << samples
          << noiseThreshold << autoExposure << denoiser << antiFlicker << lightCache << motionBlur << pngAlpha
          << autoClose << headless;

  QCommandLineParser parser;
  // Makes a single dash introduce a whole word: -dl is the device list and not -d followed by l.
  // The short aliases depend on this, and it has to be set before parsing.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOptions(options);
  // parse reports failure through its result, where process would end the program itself, so the
  // error can go through report and be followed by the usage text.
  if (!parser.parse(arguments)) {
    report(parser.errorText());
    printUsage();
    return 1;
  }

  // Help, version and device list end the run with 2 only when started from the console wrapper.
  // Otherwise the text is printed and start-up continues with the remaining options.
  if (parser.isSet(help)) {
    printUsage();
    if (startedFromConsoleWrapper) return 2;
  }
  if (parser.isSet(version)) {
    std::printf("%s\n", versionBanner().toUtf8().constData());
    std::fflush(stdout);
    if (startedFromConsoleWrapper) return 2;
  }
  if (parser.isSet(deviceList)) {
    AppRenderer::getDeviceList();
    if (startedFromConsoleWrapper) return 2;
  }
  // The option may be repeated. Values that are not whole numbers of 0 or more are passed over
  // without an error: 0, x and 2 request devices 0 and 2.
  for (const QString& value : parser.values(device)) {
    bool ok = false;
    const int index = value.toInt(&ok, 10);
    if (ok && index >= 0) requestedDevices.append(index);
  }
  if (!parser.isSet(quiet)) m_appProps->setConsoleStatusEnabled(true);

  // The command line's render job, queued last when it has somewhere to write.
  auto job = std::make_shared<OfflineRenderTaskInfo>();
  job->initiatedFrom = kFromCommandLine;

  if (parser.isSet(linkPort)) {
    bool ok = false;
    const int port = parser.value(linkPort).toInt(&ok, 10);
    // Text that is not a number and ports below 1 end the parse.
    if (!ok || port < 1) {
      report(invalidValue(linkPort));
      return 1;
    }
    m_appProps->setLiveLinkPortOverride(port);
  }
  // A scene named without -sceneFile among options is taken as the scene;
  // anything more is refused rather than dropped.
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1 || (positional.size() == 1 && parser.isSet(sceneFile))) {
    // Names the argument that is one too many: the loose one when -sceneFile is given as well,
    // otherwise the second of the loose ones.
    report(QStringLiteral("ERROR: Unexpected argument '%1': give one scene file, alone or with -sceneFile")
               .arg(parser.isSet(sceneFile) ? positional.front() : positional[1]));
    return 1;
  }
  if (parser.isSet(sceneFile) || !positional.isEmpty()) {
    // The check above leaves a single source for the path, so this choice cannot drop a scene.
    const QString path = positional.isEmpty() ? parser.value(sceneFile) : positional.front();
    if (!QFileInfo::exists(path)) {
      report(QStringLiteral("ERROR: File does not exist: '%1'").arg(path));
      return 1;
    }
    auto task = std::make_shared<LoadSceneTaskInfo>();
    task->path = path;
    // The scene goes into the queue ahead of the config file, camera, scene state and render job,
    // which build on it.
    queueTask(task);
    m_appProps->setSkipHomeScreen(true);
  }
  if (parser.isSet(configFile)) {
    const QString path = parser.value(configFile);
    if (!QFileInfo::exists(path)) {
      report(QStringLiteral("ERROR: File does not exist: '%1'").arg(path));
      return 1;
    }
    if (!parser.isSet(sceneFile) && positional.isEmpty() && isProjectFile(path)) {
      // With no scene to lay it over, the project opens with the scene it
      // names: its changes would otherwise apply to nothing, and a job would
      // render the empty default scene and say it succeeded.
      auto task = std::make_shared<LoadSceneTaskInfo>();
      task->path = path;
      queueTask(task);
      m_appProps->setSkipHomeScreen(true);
    } else {
      // Reached when a scene is given as well, or when isProjectFile turns the file down. The home
      // screen setting is left as it is.
      auto task = std::make_shared<LoadConfigTaskInfo>();
      task->path = path;
      queueTask(task);
    }
  }
  if (parser.isSet(camera)) {
    const QString name = parser.value(camera);
    // Only an empty name is refused here. Whether the scene has a camera of that name is not
    // checked at this point.
    if (name.isEmpty()) {
      report(QStringLiteral("ERROR: No camera name given for '--%1'").arg(camera.names().front()));
      return 1;
    }
    auto task = std::make_shared<SetCameraTaskInfo>();
    task->name = name;
    queueTask(task);
  }
  if (parser.isSet(sceneState)) {
    const QString name = parser.value(sceneState);
    if (name.isEmpty()) {
      report(QStringLiteral("ERROR: No scene state name given for '--%1'").arg(sceneState.names().front()));
      return 1;
    }
    auto task = std::make_shared<SetSceneStateTaskInfo>();
    task->name = name;
    queueTask(task);
  }
  // The flag is tested first because the option is not registered with the parser when it is off.
  if (brena && parser.isSet(joinBrena)) {
    const QString url = parser.value(joinBrena);
    if (url.isEmpty()) {
      report(QStringLiteral("ERROR: No join session url set for '--%1'").arg(joinBrena.names().front()));
      return 1;
    }
    auto task = std::make_shared<JoinBrenaSessionTaskInfo>();
    task->url = url;
    const QString nick = parser.isSet(brenaNick) ? parser.value(brenaNick) : QString();
    // A nickname that is missing and one that is given but empty both end up as the placeholder.
    task->nickname = nick.isEmpty() ? QStringLiteral("Nickname_NA") : nick;
    if (parser.isSet(brenaColor)) {
      const QStringList parts = parser.value(brenaColor).split(QLatin1Char(','));
      // Expects three numbers, as in 255,128,0. With any other count of parts the task keeps its
      // default colour, and a part that is not a number reads as 0.
      if (parts.size() == 3) task->avatarColor = QColor(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
    }
    if (parser.isSet(brenaInstance)) task->instanceId = parser.value(brenaInstance);
    queueTask(task);
  }

  if (parser.isSet(outputFile)) {
    const QString path = parser.value(outputFile);
    // The folder has to exist, but the file need not. A relative path is resolved against the
    // current directory.
    if (!QFileInfo(path).absoluteDir().exists()) {
      report(QStringLiteral("ERROR: Output path does not exist: '%1'").arg(path));
      return 1;
    }
    const QByteArray utf8 = path.toUtf8();
    // The extension decides, in upper or lower case, whether the path is stored as video or image.
    // One of the two is filled, and the end of the function tests them to see whether there is a
    // job at all.
    if (path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive) ||
        path.endsWith(QLatin1String(".mkv"), Qt::CaseInsensitive)) {
      job->videoPath = ZUtils::CharString(utf8.constData());
    } else {
      job->imagePath = ZUtils::CharString(utf8.constData());
      // Compares the part after the last dot, so shot.v2.EXR also gets the render elements.
      if (QFileInfo(path).suffix().compare(QLatin1String("exr"), Qt::CaseInsensitive) == 0)
        job->renderElements = kExrJobRenderElements;
    }
  }
  // A 0 marks a side that was not given; index 0 is the width and index 1 the height, matching the
  // option array below.
  int size[2] = {0, 0};
  const QCommandLineOption* sizeOptions[2] = {&outputWidth, &outputHeight};
  for (int i = 0; i < 2; ++i) {
    if (!parser.isSet(*sizeOptions[i])) continue;
    bool ok = false;
    const int value = parser.value(*sizeOptions[i]).toInt(&ok, 10);
    if (!ok || value < kMinOutputSize || value > kMaxOutputSize) {
      report(QStringLiteral("ERROR: Invalid value for '--%1', expected %2 to %3")
                 .arg(sizeOptions[i]->names().front())
                 .arg(kMinOutputSize)
                 .arg(kMaxOutputSize));
      return 1;
    }
    size[i] = value;
  }
  // Two sides are queued together as the snapshotRes property. A lone side goes into the job's
  // overrides instead, at 12 for the width and 13 for the height: a width of 800 alone stores 800
  // at 12.
  if (size[0] > 0 && size[1] > 0) {
    queueTask(std::make_shared<SetAppPropertyTaskInfo>("snapshotRes", QVariant(QSize(size[0], size[1]))));
  } else if (size[0] > 0 || size[1] > 0) {
    // One side: the job gives the other the shape of the scene's own size.
    job->overrides[size[0] > 0 ? 12 : 13] = size[0] > 0 ? size[0] : size[1];
  }
  if (parser.isSet(frames)) {
    // Anchored at both ends and limited to digits, so negative frames, spaces and open ranges do
    // not match. Being static, the pattern is built once.
    static const QRegularExpression rangeForm(QStringLiteral("^(\\d+)-(\\d+)$"));
    const QRegularExpressionMatch match = rangeForm.match(parser.value(frames));
    bool okFirst = false;
    bool okLast = false;
    int first = match.hasMatch() ? match.captured(1).toInt(&okFirst) : 0;
    int last = match.hasMatch() ? match.captured(2).toInt(&okLast) : 0;
    // Both flags stay false without a match, so this one test covers a wrong form as well as
    // digits too large for an int, such as 99999999999-5.
    if (!okFirst || !okLast) {
      report(QStringLiteral("ERROR: Invalid value for '--%1', expected startFrame-endFrame (e.g. 0-100)")
                 .arg(frames.names().front()));
      return 1;
    }
    // A reversed range is a typing slip, not a request to render backwards.
    if (first > last) {
      report(QStringLiteral("ERROR: Invalid value for '--%1': the start frame %2 is after the end frame %3")
                 .arg(frames.names().front())
                 .arg(first)
                 .arg(last));
      return 1;
    }
    // Both frames belong to the range, and rendering starts at the first. The ranged mark keeps a
    // video from being switched to the scene's whole range further down.
    job->firstFrame = job->currentFrame = first;
    job->lastFrame = last;
    job->ranged = true;
  }
  if (parser.isSet(samples)) {
    bool ok = false;
    const int value = parser.value(samples).toInt(&ok, 10);
    // Both limits are allowed values: 1 and 100000 pass, 0 and 100001 are refused.
    if (!ok || value < 1 || value > 100000) {
      report(QStringLiteral("ERROR: Invalid value for '--%1', expected 1 to 100000").arg(samples.names().front()));
      return 1;
    }
    queueTask(std::make_shared<SetAppPropertyTaskInfo>("snapshotSamples", QVariant(value)));
  }
  if (parser.isSet(noiseThreshold)) {
    bool ok = false;
    const float value = parser.value(noiseThreshold).toFloat(&ok);
    // Written as a negated range test so that nan is refused too: it fails both comparisons, while
    // a test for below 0 or above 1 would let it through.
    if (!ok || !(value >= 0.0f && value <= 1.0f)) {
      report(invalidValue(noiseThreshold));
      return 1;
    }
    queueTask(std::make_shared<SetRenderPropertyTaskInfo>("noise_threshold", QVariant(value)));
  }
  // Pairs each switch with the app property it sets. A new on/off option needs a row here as well
  // as its place in the registered options.
  const std::pair<const QCommandLineOption*, const char*> switches[] = {
      {&autoExposure, "snapshotAutoExp"},     {&denoiser, "snapshotDenoise"}, {&antiFlicker, "snapshotTemporal"},
      {&lightCache, "snapshotLightCache"},    {&motionBlur, "snapshotMoblur"},
      {&pngAlpha, "snapshotPngSaveAlpha"},
  };
  for (const auto& [switchOption, property] : switches) {
    if (!parser.isSet(*switchOption)) continue;
    bool ok = false;
    // The word's validity comes back through ok, so a word that is not understood is told apart
    // from one that means off.
    const bool on = parseBooleanWord(parser.value(*switchOption), ok);
    if (!ok) {
      report(invalidValue(*switchOption));
      return 1;
    }
    queueTask(std::make_shared<SetAppPropertyTaskInfo>(property, QVariant(on)));
    // Naming the denoiser, whether on or off, also turns snapshotDenoiseIntermediate off. The
    // comparison of addresses works because the table points at the option objects themselves.
    if (switchOption == &denoiser)
      queueTask(std::make_shared<SetAppPropertyTaskInfo>("snapshotDenoiseIntermediate", QVariant(false)));
  }
  // The start from the console wrapper supplies the default; an explicit -autoClose replaces it in
  // either direction.
  bool autoCloseValue = startedFromConsoleWrapper;
  if (parser.isSet(autoClose)) {
    bool ok = false;
    autoCloseValue = parseBooleanWord(parser.value(autoClose), ok);
    if (!ok) {
      report(invalidValue(autoClose));
      return 1;
    }
  }
  if (parser.isSet(headless)) {
    m_appProps->setHeadless(true);
    m_appProps->setSkipHomeScreen(true);
  }

  // Set whether or not the option was given, so the property holds this run's value and not an
  // earlier one.
  m_appProps->setSnapshotAutoClose(autoCloseValue);
  if (parser.isSet(featureTest)) {
    m_appProps->setFeatureTestMode(true);
    m_appProps->setSkipHomeScreen(true);
  }
  if (parser.isSet(debugLog)) {
    const QString path = parser.value(debugLog);
    // Creates missing folders first, as opening a file for writing does not create them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile trial(path);
    // The new path is tried with a separate file before the present log is closed, so a path that
    // cannot be opened leaves the present log running.
    if (trial.open(QIODevice::WriteOnly)) {
      trial.close();
      // QFile has to be closed before its name can be changed.
      m_debugLogFile.close();
      m_debugLogFile.setFileName(path);
      m_debugLogFile.open(QIODevice::WriteOnly);
    }
  }
  // Without an output path the job is dropped, and with it a frame range or lone size stored in
  // it; the property tasks queued above still stand.
  if (!job->imagePath.isEmpty() || !job->videoPath.isEmpty()) {
    // Without a scene the job would render the empty default scene's sky.
    if (!parser.isSet(sceneFile) && positional.isEmpty() && !parser.isSet(configFile)) {
      report(QStringLiteral("ERROR: A render job needs a scene: give it with '--%1' (or a project with '--%2')")
                 .arg(sceneFile.names().front(), configFile.names().front()));
      return 1;
    }
    // A video without a range records the scene's whole range.
    if (!job->videoPath.isEmpty() && !job->ranged) job->wholeRange = true;
    // A count of 0 means not yet set. Both ends are included, hence the added 1: 0-100 gives 101
    // frames and 3-3 gives 1.
    if (job->frameCount == 0) job->frameCount = job->lastFrame - job->firstFrame + 1;
    // Queued behind the size, sample and denoiser settings above, so that these stand ahead of the
    // job in the queue.
    queueTask(job);
  }
  return 0;
}
