#pragma once
// A locale whose decimal point is ",", compiled once from the system's locale sources into a
// temporary folder (no installed locale needed). Null when it cannot be built.
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace solvane_test {

inline std::filesystem::path commaLocaleDir() {
  return std::filesystem::temp_directory_path() / "solvane_test_locales";
}

inline locale_t commaLocale() {
  static const locale_t loc = [] {
    namespace fs = std::filesystem;
    const fs::path dir = commaLocaleDir();
    const fs::path target = dir / "de_DE.UTF-8";
    std::error_code ec;
    if (!fs::exists(target / "LC_NUMERIC", ec)) {
      // Built aside and renamed into place, so that test processes running at the same time never
      // see a half-written locale.
      const fs::path scratch = dir / ("build-" + std::to_string(getpid()));
      fs::create_directories(scratch, ec);
      const std::string cmd =
          "localedef -i de_DE -f UTF-8 '" + (scratch / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != -1) fs::rename(scratch / "de_DE.UTF-8", target, ec);
      fs::remove_all(scratch, ec);
    }
    setenv("LOCPATH", dir.c_str(), 1);
    const locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    unsetenv("LOCPATH");
    return l;
  }();
  return loc;
}

}  // namespace solvane_test
