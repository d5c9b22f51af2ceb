// SPDX-License-Identifier: MIT
// The fewest bytes a frame can take: what a terminal must be sent to go
// from the cells it shows to the console's cells, worked out as an optimum
// over every row's gaps and colour changes. It shares no code with the
// renderer, so the benchmark can hold the renderer's frames against it.
//
// The frame drawn is the renderer's kind: cursor hidden, changed cells left
// to right and top to bottom, the cursor put where the console's stands and
// shown again (where the terminal can hide it). Its moves are the ones a
// VT100-class terminal knows, each where the model has it: "\e[r;cH"
// (parameters left out where they are 1), "\e[cG", "\e[nA" "\e[nB" "\e[nC"
// "\e[nD" (n left out when 1), CR, LF, BS, or the unchanged cells sent
// again. Colours change by SGR: only the fields that differ ("25" ends the
// blink), or a reset and every field when that is shorter. After a glyph in
// the last column the cursor's column counts as unknown where the wrap
// waits: the next move sets it absolutely (CR, "\e[cG" or "\e[r;cH")
// before any other; where the terminal wraps at once line and column do,
// and the next move is "\e[r;cH". On such a terminal the bottom-right cell
// costs nothing here, so the figure stays a floor whatever fills it.
//
// Where the terminal has them (the model says), three more: erase n
// characters "\e[nX" and erase to the end of the line "\e[K" (the terminal
// exactly 80 columns wide), which leave the cursor where it is and turn
// cells into blanks in the pen's background; a blank (space or NUL) that
// does not blink may be drawn so, by a pen of its background that does not
// blink and is one of the console's (not the terminal's own colours after
// a reset). And repeat "\e[nb" (n left out when 1) right after a glyph that
// is one byte on the wire: n more cells like the one just drawn. And
// erase display: before anything else a frame may set the pen to one of
// the console's that does not blink and clear the screen to its
// background with "\e[H\e[2J" (7 bytes, the cursor then home), and draw
// only the cells that are not blanks of that background.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console_state.hpp"
#include "console/host/render.hpp"

namespace wq {

struct MinimumModel {
  ColourMode colours = ColourMode::truecolor;
  bool utf8 = true;
  // The terminal's output processing turns LF into CR LF: an LF then costs
  // two bytes and lands in column 1.
  bool line_feed_returns = false;
  bool erase_characters = false;  // "\e[nX"
  bool erase_line = false;        // "\e[K"
  bool erase_display = false;     // "\e[2J" in the pen's background
  bool repeat = false;            // "\e[nb"
  bool column_address = true;     // "\e[cG"
  bool relative_moves = true;     // "\e[nA" "\e[nB" "\e[nC" "\e[nD"
  bool carriage_return = true;    // CR
  bool line_feed = true;          // LF
  bool backspace = true;          // BS
  bool wrap_at_once = false;      // a glyph in the last column wraps at once
  bool cursor_visibility = true;  // "\e[?25l" "\e[?25h" around a frame
};

// The SGR state of the terminal: one of the console's attributes, or these.
inline constexpr int minimum_pen_unknown = -1;  // anything: only a reset form is safe
inline constexpr int minimum_pen_reset = -2;    // the terminal's own colours, no blink

// What the terminal shows before a frame.
struct MinimumTerminal {
  bool blank = true;  // nothing known: the frame clears it and draws every cell
  Grid cells{};
  int line = 0;    // cursor, 1-based; 0 unknown
  int column = 0;  // 0 with a known line: after a glyph in the last column
  int pen = minimum_pen_unknown;
};

// The fewest bytes that bring the terminal to the state's cells with the
// cursor at the state's cursor; terminal is updated to what it then shows.
std::size_t minimum_frame_bytes(MinimumTerminal& terminal, const ConsoleState& state,
                                const MinimumModel& model);

// The parts, for the tests: a cursor move (from_column 0: unknown column,
// from_line 0: unknown position) and a colour change.
int minimum_move_bytes(int from_line, int from_column, int to_line, int to_column,
                       const MinimumModel& model);
int minimum_colour_bytes(int pen, std::uint8_t attr, ColourMode colours);

}  // namespace wq
