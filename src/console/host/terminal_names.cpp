// SPDX-License-Identifier: MIT
#include "console/host/terminal_names.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace wq {
namespace {

// Terminal and locale names are judged by spelling alone, with no lookup in any database. Letters
// go through one case-blind match of equal-length text: on the whole name for PC-ANSI terminals,
// on its start for UTF-8 families, and at each offset for locales.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr std::string_view pc_ansi_names[] = {"ansi", "pcansi", "ansi.sys", "ansi-bbs", "syncterm"};

constexpr std::string_view utf8_families[] = {
    "xterm", "screen", "tmux", "rxvt-unicode", "alacritty", "kitty",  "foot",    "wezterm", "st",
    "putty", "linux",  "vte",  "gnome",        "konsole",   "iterm2", "contour", "mintty"};

bool contains_letters(std::string_view text, std::string_view part) {
  // Adding to at, not subtracting the sizes, keeps a text shorter than part from wrapping the
  // unsigned difference.
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (same_letters(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

}  // namespace

bool is_pc_ansi_terminal(std::string_view name) {
  return std::any_of(std::begin(pc_ansi_names), std::end(pc_ansi_names),
                     [&](std::string_view n) { return same_letters(name, n); });
}

bool shows_controls_as_glyphs(std::string_view name) {
  return same_letters(name, "ansi.sys");
}

bool is_utf8_terminal(std::string_view name) {
  return std::any_of(std::begin(utf8_families), std::end(utf8_families), [&](std::string_view f) {
    // A name shorter than f fails on size here, before name[f.size()] is read. The family must end
    // the name or meet '-' or '.': "xterm-256color" passes, "stterm" does not pass as "st".
    return same_letters(name.substr(0, f.size()), f) &&
           (name.size() == f.size() || name[f.size()] == '-' || name[f.size()] == '.');
  });
}

bool locale_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value == nullptr || *value == '\0') continue;
    const std::string_view name(value);
    // Returns even on a no: LC_ALL=C with LANG=en_GB.utf8 gives false.
    return contains_letters(name, "utf-8") || contains_letters(name, "utf8");
  }
  return false;
}

bool environment_locale_is_utf8() {
  return locale_names_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

}  // namespace wq
