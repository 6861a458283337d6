#pragma once
// What the live-link session tells a shared-session client, on the
// session's threads, in the order the server's messages and the
// connection's events arrive.
#include <cstdint>

#include "utils/core/char_string.h"

namespace zvdx {

struct BrenaThumbnailSettings;

class ILiveLinkBrenaSessionObserver {
 public:
  virtual ~ILiveLinkBrenaSessionObserver() = default;
  // 0 connected, 1 the connection failed (`text`: the reason, may be
  // null), 2 closed.
  virtual void onConnectionState(int sessionState, const char* text) = 0;
  virtual void onSessionResponse(int result, const char* text) = 0;
  // Comes before the response that carries the settings.
  virtual void onSessionSettings(const BrenaThumbnailSettings& settings) = 0;
  virtual void onUploadAck(bool success, int nextIndex) = 0;
  virtual void onMainCameraAck() = 0;
};

}  // namespace zvdx
