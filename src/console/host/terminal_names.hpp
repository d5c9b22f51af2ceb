// SPDX-License-Identifier: MIT
// What a terminal's name (TERM, or a telnet caller's terminal type) and a
// locale's name say about the bytes a terminal takes, whether or not the
// system has an entry for the terminal or the locale.
#pragma once

#include <string_view>

namespace wq {

// A PC-ANSI terminal: code page 437 bytes and the 8 ANSI colours with bold
// for bright (ansi, pcansi, ansi.sys, ansi-bbs, syncterm; any case).
bool is_pc_ansi_terminal(std::string_view name);

// A PC-ANSI terminal that is a DOS console's own driver (ansi.sys; any
// case), which draws every control byte as its glyph but NUL, BEL, BS, TAB,
// LF, CR and ESC.
bool shows_controls_as_glyphs(std::string_view name);

// A terminal of a family that draws UTF-8 (xterm, screen, tmux and the
// like, with or without a suffix such as "-256color"; any case).
bool is_utf8_terminal(std::string_view name);

// Whether the locale the environment names is a UTF-8 one: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty decides, by its name
// ("C.UTF-8", "en_GB.utf8"; any case). The name is enough: over SSH a
// caller's LANG names the caller's terminal, which this system's locales
// say nothing about.
bool locale_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang);
// The same for this process's environment.
bool environment_locale_is_utf8();

}  // namespace wq
