#pragma once
// What the application asks of a shared session: where to create or join it,
// who the user is, and for a create the exported scene with the files it
// refers to. Copies share the file table.
#include <memory>

#include "utils/core/char_string.h"
#include "utils/core/table.h"

namespace zvdx {

struct BrenaCreateSessionRequest {
  struct File {
    ZUtils::CharString path;  // on this machine
    ZUtils::CharString name;  // the name it is uploaded under
  };

  ZUtils::CharString url;
  ZUtils::CharString nickName;
  float avatarColor[3] = {0, 0, 0};
  ZUtils::CharString projectFile;
  ZUtils::CharString instanceId;
  File scene;  // path: where the export is written
  std::shared_ptr<ZUtils::Table<File>> assets;
};

}  // namespace zvdx
