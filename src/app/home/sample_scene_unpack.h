#pragma once
// Unpacks a 7-Zip archive that came from the network into one folder, with
// the paths it names. Nothing is written outside the folder: an entry with an
// absolute path, a ".." part, a link of its own or a path through an existing
// link refuses the whole archive.
#include <functional>
#include <string>

enum class UnpackResult {
  Done,
  Refused,      // an entry that would leave the folder, or a link
  Broken,       // the archive could not be read, or a file not written
  Interrupted,  // `interrupted` held before a data block
};

// `detail` receives what went wrong, for the log.
UnpackResult unpackArchive(const std::string& archivePath, const std::string& folder,
                           const std::function<bool()>& interrupted, std::string& detail);
