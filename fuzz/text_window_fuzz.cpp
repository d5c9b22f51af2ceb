// SPDX-License-Identifier: MIT
// Text windows: random bounds (inside the screen or not), colours, writes,
// formats, clears, and region saves and restores into buffers of exactly the
// size a region takes, so that one byte too many is a sanitizer report.
// After every operation the window lies on the screen and the cursor in it;
// a region saved and put back changes nothing.
//
// Input: a program of operations, each an operation byte and its arguments.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "console/text_window.hpp"

namespace {

using namespace wq;
using wq::fuzz::check;

bool on_screen(int left, int top, int right, int bottom) {
  return left >= 1 && left <= right && right <= screen_columns && top >= 1 && top <= bottom &&
         bottom <= screen_lines;
}

void check_invariants(const ConsoleState& s) {
  const TextWindow& w = s.window;
  check(on_screen(w.left, w.top, w.right, w.bottom), "the window lies on the screen");
}

void check_cursor_in_window(const ConsoleState& s) {
  const TextWindow& w = s.window;
  check(s.line >= w.top && s.line <= w.bottom && s.column >= w.left && s.column <= w.right,
        "the cursor is inside the window");
}

// A coordinate that is sometimes off the screen: -2 to 82.
int coordinate(wq::fuzz::Input& in) {
  return static_cast<int>(in.byte() % 85) - 2;
}

void region_round_trip(ConsoleState& s, wq::fuzz::Input& in) {
  const int left = coordinate(in), top = coordinate(in) % 28;
  const int right = coordinate(in), bottom = coordinate(in) % 28;
  const int size = region_size(left, top, right, bottom);
  const bool fits = on_screen(left, top, right, bottom);
  check(fits == (size > 0), "a region has a size exactly when it lies on the screen");
  if (!fits) {
    std::vector<std::uint8_t> none(8);
    check(save_region(s, left, top, right, bottom, none) == 0, "no save off the screen");
    check(restore_region(s, left, top, right, bottom, none) == 0, "no restore off the screen");
    return;
  }
  check(size == 2 * (right - left + 1) * (bottom - top + 1), "two bytes a cell");
  // A heap buffer of exactly the size: a write past it is caught.
  std::vector<std::uint8_t> exact(static_cast<std::size_t>(size));
  const Grid before = s.cells;
  check(save_region(s, left, top, right, bottom, exact) == 1, "a region on the screen saves");
  std::vector<std::uint8_t> short_buffer(static_cast<std::size_t>(size - 1));
  check(save_region(s, left, top, right, bottom, short_buffer) == 0, "a short buffer is refused");
  check(restore_region(s, left, top, right, bottom, short_buffer) == 0,
        "a short buffer restores nothing");
  // Scribble over the region, then put it back.
  for (int line = top; line <= bottom; ++line) {
    for (int column = left; column <= right; ++column) {
      s.cells[line - 1][column - 1] = Cell{in.byte(), in.byte()};
    }
  }
  check(restore_region(s, left, top, right, bottom, std::span<const std::uint8_t>(exact)) == 1,
        "a saved region restores");
  check(s.cells == before, "a region saved and put back changes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wq::fuzz::Input in(data, size);
  ConsoleState s;
  for (int step = 0; step < 256 && !in.empty(); ++step) {
    const int bells = s.pending_bells;
    switch (in.byte() % 8) {
      case 0: {
        const int left = coordinate(in), top = coordinate(in) % 28;
        const int right = coordinate(in), bottom = coordinate(in) % 28;
        const TextWindow before = s.window;
        set_window(s, left, top, right, bottom);
        if (on_screen(left, top, right, bottom)) {
          check(s.line == top && s.column == left, "a new window puts the cursor top left");
        } else {
          check(s.window.left == before.left && s.window.top == before.top &&
                    s.window.right == before.right && s.window.bottom == before.bottom,
                "bounds off the screen are ignored");
        }
        break;
      }
      case 1:
        set_text_color(s, in.byte());
        break;
      case 2:
        set_text_background(s, in.byte());
        break;
      case 3:
        clear_window(s);
        check_cursor_in_window(s);
        break;
      case 4: {
        const std::string text = in.take(in.byte());
        window_write(s, text);
        check_cursor_in_window(s);
        int rung = 0;
        for (const char c : text) rung += c == '\a';
        check(s.pending_bells == bells + rung, "one bell for each BEL");
        break;
      }
      case 5: {
        const std::string format = in.take(in.byte() % 64);
        const std::string text = in.take(in.byte());
        window_format(s, format, text);
        check_cursor_in_window(s);
        break;
      }
      case 6:
        region_round_trip(s, in);
        break;
      case 7:
        // The stream may leave the cursor anywhere on the screen.
        s.line = 1 + in.byte() % screen_lines;
        s.column = 1 + in.byte() % screen_columns;
        break;
    }
    check_invariants(s);
  }
  return 0;
}
