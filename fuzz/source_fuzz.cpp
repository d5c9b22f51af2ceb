// SPDX-License-Identifier: MIT
// The source reader on random bytes: as a plain Screen (UTF-8 to code page
// 437), as a designed Screen (SAUCE stripped) and as a unit's manifest, each
// either reads or gives an error that names the file and says what is
// wrong.
//
// Input: the bytes of the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "authoring/source_files.hpp"
#include "check.hpp"

namespace {

using namespace wq;
using wq::fuzz::check;

void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  check(static_cast<bool>(out), "the scratch file is written");
}

void check_error(const SourceError& e, const std::string& file) {
  check(e.file == file, "the error names the file");
  check(!e.message.empty(), "the error says what is wrong");
  check(e.line >= 0 && e.column >= 0, "line and column are counts");
  check(!describe(e).empty(), "the error can be told");
}

// A unit folder whose manifest can name real files: a menu, a page and a
// folder of pages.
const std::string& unit_folder() {
  static const std::string folder = [] {
    const std::string f = wq::fuzz::scratch_folder() + "/unit";
    std::filesystem::create_directories(f + "/pages");
    write_whole(f + "/menu.ans", "\x1b[2J");
    write_whole(f + "/page.txt", "\x1b[2J\n");
    write_whole(f + "/pages/01.txt", "\x1b[2J\n");
    return f;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text_name = "page.txt";

  SourceError error;
  const auto converted = utf8_to_cp437(bytes, text_name, error);
  if (converted) {
    check(converted->size() <= bytes.size(), "one byte a character at most");
  } else {
    check_error(error, text_name);
    check(error.line >= 1 && error.column >= 1, "a conversion error has its place");
  }

  const std::string stripped = strip_sauce(bytes);
  check(stripped.size() <= bytes.size() && bytes.compare(0, stripped.size(), stripped) == 0,
        "stripping keeps the art in front");

  const std::string& folder = unit_folder();
  const std::string manifest_path = folder + "/unit.txt";
  write_whole(manifest_path, bytes);
  SourceError manifest_error;
  const auto manifest = read_manifest(folder, manifest_error);
  if (manifest) {
    check(!manifest->unit.empty(), "a manifest read names its unit");
    for (const ManifestEntry& e : manifest->entries) {
      if (e.kind == EntryKind::article || e.kind == EntryKind::front_article) {
        check(!e.files.empty(), "an article has pages");
      }
    }
  } else {
    check_error(manifest_error, manifest_path);
  }

  for (const char* name : {"/screen.txt", "/screen.ans"}) {
    const std::string path = wq::fuzz::scratch_folder() + name;
    write_whole(path, bytes);
    SourceError load_error;
    if (!load_screen_file(path, load_error)) check_error(load_error, path);
  }
  return 0;
}
