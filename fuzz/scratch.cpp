// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "check.hpp"

namespace wq::fuzz {

// Makes one temporary folder on the first call, returns the same path afterwards and removes the
// folder at normal exit.
const std::string& scratch_folder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "wq-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    // Static because the exit handler captures nothing; built before atexit is called, it is
    // destroyed after the handler runs.
    static std::string made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return pattern;
  }();
  return folder;
}

}  // namespace wq::fuzz
