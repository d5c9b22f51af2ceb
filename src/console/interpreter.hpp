// SPDX-License-Identifier: MIT
// The escape interpreter of the console output stream: the escape parser's
// events applied to the console state. Pure functions, with no I/O.
#pragma once

#include <string_view>

#include "console/console_state.hpp"
#include "console/escape_parser.hpp"

namespace wq {

// Interprets bytes as a DOS console with an escape driver shows them: the
// cursor, colour, clear, save and restore sequences, LF as a new line (the
// console receives each LF as CR LF), wrap after column 80 and scrolling at
// line 25. Bytes 128-255 are always glyphs; only ESC starts a sequence.
void interpret_stream(ConsoleState& state, std::string_view bytes);

// Applies one event of the escape parser to the state: a glyph is written,
// LF and CR move the cursor, a sequence of the subset takes effect, and
// anything else is ignored.
void apply_stream_event(ConsoleState& state, const StreamEvent& event);

// Moves the cursor to column 1 of the next line, scrolling the whole screen
// up one line when it is on line 25.
void stream_new_line(ConsoleState& state);

}  // namespace wq
