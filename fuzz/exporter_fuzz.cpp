// SPDX-License-Identifier: MIT
// The plain-text export through a real save: the file begins with the exact
// banner, holds no ESC after it, has a CR before every LF, and the save
// leaves nothing but the file in its folder.
//
// Input: the article's pages, separated by NUL bytes (a page ends at its
// NUL, as a Screen does).
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "check.hpp"
#include "export/exporter.hpp"

namespace {

using namespace wq;
using wq::fuzz::check;

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int entries_in(const std::string& folder) {
  int n = 0;
  DIR* d = opendir(folder.c_str());
  check(d != nullptr, "the scratch folder opens");
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& folder = wq::fuzz::scratch_folder();
  const std::string path = folder + "/export.txt";
  check(open_export_file(path), "the export file opens");
  export_write(export_banner, sizeof export_banner - 1);
  // The input with a final NUL: every piece is a NUL-terminated page.
  std::string pages(reinterpret_cast<const char*>(data), size);
  pages += '\0';
  for (std::size_t at = 0; at < pages.size(); at = pages.find('\0', at) + 1) {
    export_page(pages.c_str() + at);
  }
  check(close_export_file(), "the save succeeds");
  check(entries_in(folder) == 1, "only the saved file is left");

  const std::string file = read_whole(path);
  std::string banner;
  for (const char c : std::string(export_banner)) {
    if (c == '\n') banner += '\r';
    banner += c;
  }
  check(file.compare(0, banner.size(), banner) == 0, "the file begins with the banner");
  check(file.find('\x1b', banner.size()) == std::string::npos, "no ESC in the pages");
  for (std::size_t i = file.find('\n'); i != std::string::npos; i = file.find('\n', i + 1)) {
    check(i > 0 && file[i - 1] == '\r', "a CR before every LF");
  }
  return 0;
}
