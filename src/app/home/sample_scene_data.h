#pragma once
// One sample scene of the home screen, as the configuration server lists it
// and as its download goes along.
#include <QByteArray>
#include <QMetaType>
#include <QString>

// Values of `SampleSceneData::state`. The numbers are fixed and do not follow
// the order of a download, which runs 1, 2, 4, 3, 1, 5.
enum SampleSceneState : int {
  NotDownloaded = 0,
  Downloading = 1,
  WritingToDisk = 2,
  CleaningUp = 3,
  Unzipping = 4,
  Ready = 5,
  Failed = -1,
};

struct SampleSceneData {
  QString name;  // display name, also the folder's name on disk
  QString creator;
  QString size;          // display text, shown unchanged
  QByteArray thumbnail;  // Base64 of a PNG, decoded when shown
  QString downloadURL;   // the scene's 7-Zip archive
  int state = NotDownloaded;
  int progress = 0;     // percent of the archive received
  int index = -1;       // position in the manager's list
  QString projectPath;  // empty until known
};

Q_DECLARE_METATYPE(SampleSceneData)
