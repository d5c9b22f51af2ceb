// SPDX-License-Identifier: MIT
// What a terminal's name (TERM, or a telnet caller's terminal type) says
// about the bytes it takes, whether or not the system has an entry for it.
#pragma once

#include <string_view>

namespace wq {

// A PC-ANSI terminal: code page 437 bytes and the 8 ANSI colours with bold
// for bright (ansi, pcansi, ansi.sys, ansi-bbs, syncterm; any case).
bool is_pc_ansi_terminal(std::string_view name);

// A terminal of a family that draws UTF-8 (xterm, screen, tmux and the
// like, with or without a suffix such as "-256color"; any case).
bool is_utf8_terminal(std::string_view name);

}  // namespace wq
