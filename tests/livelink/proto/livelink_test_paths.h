#pragma once
// Where the live-link tests find livelink.proto and their helper programs.
#include <string>

#include "test_data_dir.h"

namespace livelinktest {

inline const std::string kTestsDir = std::string(SOLVANE_TEST_DATA_DIR) + "/..";
inline const std::string kProtoDir = kTestsDir + "/../src/livelink/proto";

}  // namespace livelinktest
