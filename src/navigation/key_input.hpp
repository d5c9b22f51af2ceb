// SPDX-License-Identifier: MIT
// Key input of the reader: the brief-mode flag, discarding type-ahead, and
// the reader of an extended key's second code, which opens the help pop-up.
#pragma once

#include <cstdint>

#include "navigation/help.hpp"

namespace wq {

// 1 when the reader was started with "/0": no title screens, a short
// closing, and every extended key reads as a space.
extern int brief_mode;

// Discards every key code waiting; never waits. From a terminal all its
// input waiting goes in one step (a sequence cut at its end is kept, so the
// rest of it is not read as keys); piped keys go as before, only the scan
// code after a 0 counting as waiting.
void flush_typeahead();

// An awaited key at a command wait (the title screens, PageOne, a menu, an
// article page): type-ahead discarded, then one key read (read_command_key).
int await_key();

// Called right after a read gave 0: reads the scan code and reduces it to
// what the callers act on: scan::f1 (after showing the help pop-up for
// kind), scan::f2, scan::home, scan::page_up, scan::end, scan::page_down,
// else 0; a space (32) for every key in brief mode.
int read_extended_key(HelpKind kind);

}  // namespace wq
