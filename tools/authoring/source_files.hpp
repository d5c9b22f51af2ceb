// SPDX-License-Identifier: MIT
// Reading the issue's source files as authors keep them under content/:
// plain Screens as UTF-8 text, designed Screens as raw code-page-437 bytes
// saved by an ANSI editor, and each unit's manifest (unit.txt). Used by the
// build-time generator and the authoring tools; the reader never reads files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wq {

// A fault in a source file, with where it is.
struct SourceError {
  std::string file;
  int line = 0;    // 1-based; 0 when not about a line
  int column = 0;  // 1-based, in characters
  std::string message;
};

std::string describe(const SourceError& e);

// Converts UTF-8 text to code-page-437 bytes. A character with no code-page-437
// code, or bytes that are not UTF-8, give an error naming line and column.
std::optional<std::string> utf8_to_cp437(std::string_view text, const std::string& file,
                                         SourceError& error);

// Strips what ANSI editors put after the art: a trailing SAUCE record (with
// its comment block) and the 0x1A end-of-file mark.
std::string strip_sauce(std::string_view bytes);

// Reads a whole file; nullopt when it cannot be read (a folder included),
// with the reason in *reason when one is given.
std::optional<std::string> read_file(const std::string& path, std::string* reason = nullptr);

// Reads one Screen source: ".txt" files are converted from UTF-8, ".ans"
// files have their SAUCE record stripped.
std::optional<std::string> load_screen_file(const std::string& path, SourceError& error);

bool is_plain_source(std::string_view path);  // ".txt"

// One unit's manifest, unit.txt:
//   unit NAME                       the unit's name (a C++ identifier)
//   section NAME MENU.ans           the unit's Section and its menu Screen
//   article KEY FOLDER [hidden]     an item: a paged article, one file a page
//   screen KEY FILE [hidden]        an item: a single Screen
//   nested KEY UNIT [hidden]        an item: the Section of another unit
//   front_article NAME FOLDER       an Article outside any Section
//   named NAME FILE                 a Screen the shell shows by name
// "#" starts a comment. Pages of an article are the folder's .txt and .ans
// files in name order.
enum class EntryKind { section, article, screen, nested, front_article, named };

struct ManifestEntry {
  EntryKind kind;
  std::string key;   // item key, or the NAME of section, front_article and named
  std::string path;  // file or folder relative to the unit, or the nested unit's name
  bool hidden = false;
  std::vector<std::string> files;  // the Screen files, relative to the unit folder
};

struct Manifest {
  std::string folder;  // the unit's folder
  std::string unit;
  std::vector<ManifestEntry> entries;
};

// Reads folder/unit.txt and lists each entry's files.
std::optional<Manifest> read_manifest(const std::string& folder, SourceError& error);

}  // namespace wq
