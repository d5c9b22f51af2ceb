// SPDX-License-Identifier: MIT
// Text windows: direct output into the cells in the window colours, beside
// the escape-interpreting stream. Pure functions over the console state.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "console/console_state.hpp"

namespace wq {

// Sets the window and puts the cursor at its top-left corner; ignored unless
// 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25.
void set_window(ConsoleState& s, int left, int top, int right, int bottom);
// Window foreground colour & 15, blinking when colour & 128.
void set_text_color(ConsoleState& s, int colour);
// Window background colour & 7.
void set_text_background(ConsoleState& s, int colour);
// Fills the window with blanks in the window colours; cursor to its top-left.
void clear_window(ConsoleState& s);
// Writes bytes at the cursor: BEL rings, BS steps left inside the window, LF
// goes down, CR to the left edge, every other byte is a glyph; wraps at the
// right edge and scrolls the window at its bottom.
void window_write(ConsoleState& s, std::string_view text);
// Expands "%s" to text (and "%%" to "%"), then writes the result. The text is
// data and is never read as a format; other "%" forms are written as they are.
void window_format(ConsoleState& s, std::string_view format, std::string_view text);

// The bytes a rectangle takes in a region buffer: 2 a cell (character, attribute).
int region_size(int left, int top, int right, int bottom);
// Copies the rectangle row by row into buffer and returns 1 when it lies
// within the screen and the buffer is large enough; else copies nothing and
// returns 0.
int save_region(const ConsoleState& s, int left, int top, int right, int bottom,
                std::span<std::uint8_t> buffer);
// Puts such a copy back, under the same conditions.
int restore_region(ConsoleState& s, int left, int top, int right, int bottom,
                   std::span<const std::uint8_t> buffer);

}  // namespace wq
