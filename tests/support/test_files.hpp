// SPDX-License-Identifier: MIT
// Small helpers the unit and terminal tests share: scratch file paths and
// folders, a file read back whole, a row of the console's cells as text, and
// the bytes the output stream carries for a text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "console/console_state.hpp"

namespace wq {

// A path for a scratch file of this test process, under TMPDIR.
inline std::string temp_path(std::string_view name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/wq_test_" + std::to_string(getpid()) + "_" +
         std::string(name);
}

// A fresh folder under TMPDIR for one test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/wq-test-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
    EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The file's bytes, empty when it cannot be read.
inline std::string read_back(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the output stream carries for a text, LF as CR LF.
inline std::string wire(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The cell at line and column, both 1-based.
inline const Cell& cell(const ConsoleState& s, int line, int column) {
  return s.cells[line - 1][column - 1];
}

// The characters of line (1-25), columns from to to (1-80, inclusive).
inline std::string row_text(const ConsoleState& s, int line, int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c) out += static_cast<char>(cell(s, line, c).ch);
  return out;
}

// A Screen as write_screen sends it: its text, then the newline.
inline std::string shown(std::string_view screen) {
  return wire(screen) + "\r\n";
}

}  // namespace wq
