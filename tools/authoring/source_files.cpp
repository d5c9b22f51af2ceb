// SPDX-License-Identifier: MIT
#include "authoring/source_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "console/cp437.hpp"

namespace wq {
namespace {

namespace fs = std::filesystem;

// Turns source files into code-page-437 Screen bytes and unit.txt files into lists of entries.
// Both paths begin with read_file, which takes in the whole file; load_screen_file then converts
// or strips the bytes by file extension, while read_manifest splits each line into words, has
// parse_entry check them and list_pages find an article's pages. The first fault ends the work:
// the public loaders fill in a SourceError and return nullopt, so no partial result gets out.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A "#" starts a comment only at the start of a word, so "a#b" stays one word. Blanks always
// separate, so a path in a manifest cannot contain any.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  std::string w;
  while (in >> w) {
    if (w[0] == '#') break;
    words.push_back(w);
  }
  return words;
}

// The casts to unsigned char matter: the character tests are undefined for negative values, which
// bytes above 0x7F become where char is signed.
bool is_identifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

bool is_item_key(std::string_view s) {
  return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z';
}

}  // namespace

std::string describe(const SourceError& e) {
  std::string out = e.file;
  if (e.line > 0) out += ":" + std::to_string(e.line);
  if (e.column > 0) out += ":" + std::to_string(e.column);
  return out + ": " + e.message;
}

std::optional<std::string> utf8_to_cp437(std::string_view text, const std::string& file,
                                         SourceError& error) {
  std::string out;
  out.reserve(text.size());
  int line = 1;
  int column = 1;
  std::size_t i = 0;
  // Captures by reference, so the error carries the position of the character being decoded when
  // it is called.
  auto fail = [&](std::string message) {
    error = {file, line, column, std::move(message)};
    return std::nullopt;
  };
  while (i < text.size()) {
    // The lead byte gives the length. 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could
    // only start overlong forms, and values from 0xF5 up lie beyond Unicode, so all of these are
    // refused.
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    int length = 1;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      length = 4;
    } else {
      return fail("not UTF-8 (byte " + std::to_string(lead) + ")");
    }
    // Must come before the loop below, which reads the continuation bytes without a bounds check.
    if (i + length > text.size()) return fail("UTF-8 character cut short");
    for (int k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return fail("not UTF-8 (byte " + std::to_string(lead) + ")");
      // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0xC0 | 0x29 = 0xE9,
      // "é".
      cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by length: the least value that needs that many bytes. E0 80 80 decodes to 0, below
    // 0x800, and is refused.
    constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length]) return fail("not UTF-8 (overlong form)");
    // ASCII passes unchanged without the lookup, so line feeds and other control bytes survive.
    const int byte = cp < 0x80 ? static_cast<int>(cp) : unicode_to_cp437(cp);
    if (byte < 0) {
      char hex[16];
      static_cast<void>(std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp)));
      return fail(std::string("character ") + std::string(text.substr(i, length)) + " (" + hex +
                  ") has no code-page-437 code");
    }
    out += static_cast<char>(byte);
    i += length;
    // Advanced only after the character is accepted. A multi-byte character, a tab or a carriage
    // return counts as one column.
    if (cp == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return out;
}

std::string strip_sauce(std::string_view bytes) {
  constexpr std::size_t record = 128;
  if (bytes.size() >= record && bytes.substr(bytes.size() - record, 5) == "SAUCE") {
    // Byte 104 of the record counts its comment lines of 64 bytes each, which stand before the
    // record behind a 5-byte "COMNT" tag. Two lines make a block of 5 + 128 = 133 bytes. It is cut
    // only if it fits and the tag is there.
    const auto comments = static_cast<unsigned char>(bytes[bytes.size() - record + 104]);
    std::size_t end = bytes.size() - record;
    const std::size_t block = 5 + 64 * static_cast<std::size_t>(comments);
    if (comments > 0 && end >= block && bytes.substr(end - block, 5) == "COMNT") end -= block;
    bytes = bytes.substr(0, end);
  }
  // Comes after the record is cut, because the mark stands between the art and the SAUCE data. It
  // also applies to files without a record, and removes one mark at most.
  if (!bytes.empty() && bytes.back() == '\x1a') bytes.remove_suffix(1);
  return std::string(bytes);
}

std::optional<std::string> read_file(const std::string& path, std::string* reason) {
  // Plain reads, so that a folder (EISDIR) or a failing read is an error
  // with its reason rather than an empty file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  bool ok = fd >= 0;
  while (ok) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // Read before close, which may change errno.
  if (!ok && reason) *reason = std::strerror(errno);
  if (fd >= 0) close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

bool is_plain_source(std::string_view path) {
  return ends_with(path, ".txt");
}

std::optional<std::string> load_screen_file(const std::string& path, SourceError& error) {
  std::string reason;
  const auto bytes = read_file(path, &reason);
  if (!bytes) {
    error = {path, 0, 0, "cannot be read: " + reason};
    return std::nullopt;
  }
  // The suffix test is case-sensitive. Only .txt is converted; .ans bytes are already code page
  // 437.
  if (is_plain_source(path)) return utf8_to_cp437(*bytes, path, error);
  if (ends_with(path, ".ans")) return strip_sauce(*bytes);
  error = {path, 0, 0, "is neither a .txt nor an .ans Screen"};
  return std::nullopt;
}

namespace {

// One manifest line's entry, its files not yet listed; an empty message
// when it reads well, else what is wrong.
std::string parse_entry(const std::vector<std::string>& words, ManifestEntry& e) {
  // Needs at least one word; read_manifest skips blank and comment lines before calling.
  const std::string& verb = words[0];
  // True only for exactly four words, so any other fourth word fails the size check below.
  const bool hidden = words.size() == 4 && words[3] == "hidden";
  if (verb == "section" || verb == "front_article" || verb == "named") {
    if (words.size() != 3 || !is_identifier(words[1])) return "expected: " + verb + " NAME PATH";
    e.kind = verb == "section"         ? EntryKind::section
             : verb == "front_article" ? EntryKind::front_article
                                       : EntryKind::named;
  } else if (verb == "article" || verb == "screen" || verb == "nested") {
    if ((words.size() != 3 && !hidden) || !is_item_key(words[1])) {
      return "expected: " + verb + " KEY PATH [hidden], KEY an upper-case letter";
    }
    e.kind = verb == "article"  ? EntryKind::article
             : verb == "screen" ? EntryKind::screen
                                : EntryKind::nested;
    e.hidden = hidden;
  } else {
    return "unknown entry '" + verb + "'";
  }
  e.key = words[1];
  e.path = words[2];
  return "";
}

// An article's pages: the .txt and .ans files of its folder, in name order;
// an empty message when there are some, else what is wrong.
std::string list_pages(const std::string& folder, ManifestEntry& e) {
  const fs::path dir = fs::path(folder) / e.path;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(dir, ec)) {
    const std::string name = f.path().filename().string();
    if (f.is_regular_file() && (ends_with(name, ".txt") || ends_with(name, ".ans"))) {
      // Kept relative to the unit folder, like the path of a single Screen, so callers join both
      // the same way.
      e.files.push_back((fs::path(e.path) / name).string());
    }
  }
  if (ec) return "no folder " + e.path;
  // Names compare character by character, so "10.txt" comes before "2.txt"; page numbers need
  // leading zeros to read in order.
  std::sort(e.files.begin(), e.files.end());
  if (e.files.empty()) return "folder " + e.path + " holds no pages";
  return "";
}

}  // namespace

std::optional<Manifest> read_manifest(const std::string& folder, SourceError& error) {
  const std::string path = (fs::path(folder) / "unit.txt").string();
  std::string reason;
  const auto text = read_file(path, &reason);
  if (!text) {
    error = {path, 0, 0, "cannot be read: " + reason};
    return std::nullopt;
  }
  Manifest m;
  m.folder = folder;
  std::istringstream in(*text);
  std::string line;
  int number = 0;
  auto fail = [&](std::string message) {
    error = {path, number, 0, std::move(message)};
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so the number in an error matches the file.
    ++number;
    const auto words = split_words(line);
    if (words.empty()) continue;
    // May stand on any line; if repeated, the last name holds.
    if (words[0] == "unit") {
      if (words.size() != 2 || !is_identifier(words[1])) return fail("expected: unit NAME");
      m.unit = words[1];
      continue;
    }
    ManifestEntry e;
    if (std::string fault = parse_entry(words, e); !fault.empty()) return fail(std::move(fault));
    if (e.kind == EntryKind::article || e.kind == EntryKind::front_article) {
      // Nested entries get no files, since their path names another unit.
      if (std::string fault = list_pages(folder, e); !fault.empty()) return fail(std::move(fault));
    } else if (e.kind != EntryKind::nested) {
      e.files.push_back(e.path);
    }
    m.entries.push_back(std::move(e));
  }
  if (m.unit.empty()) {
    // The fault belongs to no single line, so the number is cleared and describe leaves it out.
    number = 0;
    return fail("names no unit");
  }
  return m;
}

}  // namespace wq
