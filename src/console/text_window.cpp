// SPDX-License-Identifier: MIT
#include "console/text_window.hpp"

#include <algorithm>

namespace wq {
namespace {

// Both corners are 1-based and inclusive, so a single cell (left == right, top == bottom) passes.
bool within_screen(int left, int top, int right, int bottom) {
  return left >= 1 && left <= right && right <= screen_columns && top >= 1 && top <= bottom &&
         bottom <= screen_lines;
}

void scroll_window_up(ConsoleState& s) {
  const TextWindow& w = s.window;
  // Going from the top down, each line is read before it is overwritten. Columns 10 to 20 are
  // indexes 9 to 19, hence left - 1 up to, but not including, right. A window one line high skips
  // the loop and is just blanked.
  for (int line = w.top; line < w.bottom; ++line) {
    auto& to = s.cells[line - 1];
    const auto& from = s.cells[line];
    std::copy(from.begin() + (w.left - 1), from.begin() + w.right, to.begin() + (w.left - 1));
  }
  auto& last = s.cells[w.bottom - 1];
  std::fill(last.begin() + (w.left - 1), last.begin() + w.right, Cell{' ', w.attr});
}

void window_line_down(ConsoleState& s) {
  if (s.line < s.window.bottom) {
    ++s.line;
  } else {
    scroll_window_up(s);
  }
}

void window_byte(ConsoleState& s, unsigned char b) {
  const TextWindow& w = s.window;
  switch (b) {
    case 7:
      ++s.pending_bells;
      return;
    case 8:
      if (s.column > w.left) --s.column;
      return;
    case '\n':
      // LF keeps the column; only CR or a wrap returns to the left edge.
      window_line_down(s);
      return;
    case '\r':
      s.column = w.left;
      return;
    default:
      s.cells[s.line - 1][s.column - 1] = Cell{b, w.attr};
      // The wrap happens as soon as the right column is filled, not when the next glyph comes, so
      // a glyph in the bottom right cell scrolls the window at once.
      if (s.column < w.right) {
        ++s.column;
      } else {
        s.column = w.left;
        window_line_down(s);
      }
      return;
  }
}

}  // namespace

void set_window(ConsoleState& s, int left, int top, int right, int bottom) {
  if (!within_screen(left, top, right, bottom)) return;
  s.window.left = left;
  s.window.top = top;
  s.window.right = right;
  s.window.bottom = bottom;
  s.line = top;
  s.column = left;
}

void set_text_color(ConsoleState& s, int colour) {
  // Only the background bits (0x70) survive, so a colour without 128 also turns blinking off. With
  // attr 0x1F, colour 142 gives 0x10 | 0x0E | 0x80 = 0x9E.
  s.window.attr =
      static_cast<std::uint8_t>((s.window.attr & 0x70) | (colour & 15) | (colour & 128));
}

void set_text_background(ConsoleState& s, int colour) {
  // 0x8F keeps the foreground and the blink bit: attr 0x87 with colour 4 becomes 0xC7.
  s.window.attr = static_cast<std::uint8_t>((s.window.attr & 0x8F) | ((colour & 7) << 4));
}

void clear_window(ConsoleState& s) {
  const TextWindow& w = s.window;
  for (int line = w.top; line <= w.bottom; ++line) {
    auto& row = s.cells[line - 1];
    std::fill(row.begin() + (w.left - 1), row.begin() + w.right, Cell{' ', w.attr});
  }
  s.line = w.top;
  s.column = w.left;
}

void window_write(ConsoleState& s, std::string_view text) {
  // The stream may have left the shared cursor outside the window; window
  // output starts from the nearest cell inside it (clamped).
  const TextWindow& w = s.window;
  s.line = std::clamp(s.line, w.top, w.bottom);
  s.column = std::clamp(s.column, w.left, w.right);
  for (const char c : text) window_byte(s, static_cast<unsigned char>(c));
}

void window_format(ConsoleState& s, std::string_view format, std::string_view text) {
  // start marks the first format byte not yet written. For "a%sb", i = 1 writes "a" and then text,
  // and start becomes 3, so the last call writes "b". A '%' at the very end, or before another
  // letter, stays in the pending run and goes out unchanged.
  std::size_t start = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) continue;
    const char next = format[i + 1];
    if (next != 's' && next != '%') continue;
    window_write(s, format.substr(start, i - start));
    window_write(s, next == 's' ? text : std::string_view("%"));
    start = i + 2;
    ++i;
  }
  window_write(s, format.substr(start));
}

int region_size(int left, int top, int right, int bottom) {
  if (!within_screen(left, top, right, bottom)) return 0;
  // The full 80 by 25 screen gives 2 * 80 * 25 = 4000. A valid rectangle takes at least 2 bytes,
  // so 0 can only mean one that was refused.
  return 2 * (right - left + 1) * (bottom - top + 1);
}

int save_region(const ConsoleState& s, int left, int top, int right, int bottom,
                std::span<std::uint8_t> buffer) {
  const int size = region_size(left, top, right, bottom);
  if (size == 0 || buffer.size() < static_cast<std::size_t>(size)) return 0;
  std::size_t at = 0;
  for (int line = top; line <= bottom; ++line) {
    for (int column = left; column <= right; ++column) {
      const Cell& c = s.cells[line - 1][column - 1];
      buffer[at++] = c.ch;
      buffer[at++] = c.attr;
    }
  }
  return 1;
}

int restore_region(ConsoleState& s, int left, int top, int right, int bottom,
                   std::span<const std::uint8_t> buffer) {
  // The buffer holds no dimensions, so the caller must pass the shape it was saved with: a 2 by 3
  // copy also passes as 3 by 2, but its cells land in other places. Bytes beyond size are ignored,
  // and the cursor and window stay as they are.
  const int size = region_size(left, top, right, bottom);
  if (size == 0 || buffer.size() < static_cast<std::size_t>(size)) return 0;
  std::size_t at = 0;
  for (int line = top; line <= bottom; ++line) {
    for (int column = left; column <= right; ++column) {
      Cell& c = s.cells[line - 1][column - 1];
      c.ch = buffer[at++];
      c.attr = buffer[at++];
    }
  }
  return 1;
}

}  // namespace wq
