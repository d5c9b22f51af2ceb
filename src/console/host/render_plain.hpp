// SPDX-License-Identifier: MIT
// Drawing the console's cells for a terminal that takes no escape sequence
// at all (a board's caller with ASCII emulation): each frame as its rows
// of text in ASCII look-alikes, blanks trimmed from the end of each row,
// CR LF between rows. A frame that changes one row sends that row alone
// on a line of its own; any other change sends the whole screen again.
#pragma once

#include <array>
#include <string>

#include "console/console_state.hpp"

namespace wq {

// What the terminal was last sent, row by row.
struct PlainView {
  bool valid = false;    // false: the next frame sends the whole screen
  bool started = false;  // something was sent: the next line starts anew
  std::array<std::string, screen_lines> rows;
};

// One row of cells as plain text: each glyph's look-alike, the blanks at
// the end left off.
std::string plain_row(const std::array<Cell, screen_columns>& row);

// Appends to out the text that brings the terminal up to date with state,
// and updates view to match. Nothing is appended when no row changed.
void render_plain_frame(PlainView& view, const ConsoleState& state, std::string& out);

}  // namespace wq
