// SPDX-License-Identifier: MIT
// Text windows: bounds, colours, the control bytes of window output, wrap
// and scroll inside the window, and region save and restore.
#include "console/text_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/interpreter.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

TEST(TextWindow, SetWindowBounds) {
  struct Case {
    int left, top, right, bottom;
    bool taken;
  };
  const Case cases[] = {
      {17, 4, 65, 21, true}, {1, 1, 80, 25, true},   {5, 5, 5, 5, true},
      {0, 1, 10, 10, false}, {1, 0, 10, 10, false},  {1, 1, 81, 10, false},
      {1, 1, 10, 26, false}, {11, 1, 10, 10, false}, {1, 11, 10, 10, false},
  };
  for (const auto& c : cases) {
    ConsoleState s;
    s.line = 9;
    s.column = 9;
    set_window(s, c.left, c.top, c.right, c.bottom);
    if (c.taken) {
      EXPECT_EQ(s.window.left, c.left);
      EXPECT_EQ(s.window.bottom, c.bottom);
      EXPECT_EQ(s.line, c.top);
      EXPECT_EQ(s.column, c.left);
    } else {
      EXPECT_EQ(s.window.left, 1) << c.left << "," << c.top << "," << c.right << "," << c.bottom;
      EXPECT_EQ(s.window.right, 80);
      EXPECT_EQ(s.line, 9);
    }
  }
}

TEST(TextWindow, Colours) {
  ConsoleState s;
  set_text_color(s, 0x8E);       // yellow, blinking
  set_text_background(s, 0x0B);  // & 7: cyan
  EXPECT_EQ(s.window.attr, 0x8E | 0x30);
  set_text_color(s, 0x10);  // & 15: black, not blinking
  EXPECT_EQ(s.window.attr, 0x30);
  set_window(s, 3, 3, 6, 4);
  clear_window(s);
  EXPECT_EQ(cell(s, 3, 3), (Cell{' ', 0x30}));
  EXPECT_EQ(cell(s, 4, 6), (Cell{' ', 0x30}));
  EXPECT_EQ(cell(s, 2, 3).attr, default_attribute);
  EXPECT_EQ(cell(s, 3, 7).attr, default_attribute);
  EXPECT_EQ(s.line, 3);
  EXPECT_EQ(s.column, 3);
}

TEST(TextWindow, ControlBytes) {
  ConsoleState s;
  set_window(s, 10, 5, 20, 8);
  set_text_color(s, 0);
  set_text_background(s, 3);
  window_write(s, "ab\bX");  // BS steps back over b, erases nothing
  EXPECT_EQ(row_text(s, 5, 10, 12), "aX ");
  window_write(s, "\r\b\bY");  // CR to the left edge; BS stops there
  EXPECT_EQ(cell(s, 5, 10).ch, 'Y');
  window_write(s, "\nZ");  // LF keeps the column
  EXPECT_EQ(cell(s, 6, 11).ch, 'Z');
  window_write(s, "\x07");  // BEL rings and shows nothing
  EXPECT_EQ(s.pending_bells, 1);
  EXPECT_EQ(cell(s, 6, 12).ch, ' ');
  // TAB, ESC and NUL are glyphs here.
  window_write(s, std::string_view("\t\x1b\0", 3));
  EXPECT_EQ(cell(s, 6, 12).ch, 9);
  EXPECT_EQ(cell(s, 6, 13).ch, 27);
  EXPECT_EQ(cell(s, 6, 14).ch, 0);
  EXPECT_EQ(cell(s, 6, 14).attr, 0x30);
  // The dialog idiom: " \b" wipes the character left of the cursor.
  window_write(s, "\b \b");
  EXPECT_EQ(cell(s, 6, 14).ch, ' ');
  EXPECT_EQ(s.column, 14);
}

TEST(TextWindow, WrapAndScroll) {
  ConsoleState s;
  interpret_stream(s, "\x1b[2J");
  set_window(s, 3, 2, 6, 4);  // 4 columns, 3 lines
  set_text_color(s, 15);
  set_text_background(s, 1);
  window_write(s, "abcdefghijkl");  // fills all three lines
  // The character in the bottom-right corner wrapped at once and scrolled
  // the window: "abcd" is gone, the bottom line is blank.
  EXPECT_EQ(row_text(s, 2, 3, 6), "efgh");
  EXPECT_EQ(row_text(s, 3, 3, 6), "ijkl");
  EXPECT_EQ(row_text(s, 4, 3, 6), "    ");
  window_write(s, "mn");
  EXPECT_EQ(row_text(s, 4, 3, 6), "mn  ");
  EXPECT_EQ(cell(s, 4, 6), (Cell{' ', 0x1F}));
  // Outside the window nothing moved.
  EXPECT_EQ(cell(s, 1, 3).ch, ' ');
  EXPECT_EQ(cell(s, 5, 3).ch, ' ');
  EXPECT_EQ(cell(s, 3, 2).attr, default_attribute);
  // LF on the bottom line scrolls too and keeps the column.
  window_write(s, "\n");
  EXPECT_EQ(row_text(s, 2, 3, 6), "ijkl");
  EXPECT_EQ(row_text(s, 3, 3, 6), "mn  ");
  EXPECT_EQ(s.line, 4);
  EXPECT_EQ(s.column, 5);
}

TEST(TextWindow, FillByWrapAlone) {
  // A text of rows*width characters fills the window without scrolling
  // when the window has a spare line below.
  ConsoleState s;
  set_window(s, 17, 4, 65, 21);
  const std::string text(std::size_t{17} * 49, '#');
  window_write(s, text);
  EXPECT_EQ(cell(s, 4, 17).ch, '#');
  EXPECT_EQ(cell(s, 20, 65).ch, '#');
  EXPECT_EQ(cell(s, 21, 17).ch, ' ');
  EXPECT_EQ(s.line, 21);
  EXPECT_EQ(s.column, 17);
}

TEST(TextWindow, FormatTakesTextAsData) {
  ConsoleState s;
  set_window(s, 1, 1, 80, 1);
  window_format(s, "[%s] 100%% %d", "a%sb%n");
  EXPECT_EQ(row_text(s, 1, 1, 17), "[a%sb%n] 100% %d ");
}

TEST(TextWindow, SaveAndRestoreRegion) {
  ConsoleState s;
  interpret_stream(s, "\x1b[2;3H\x1b[1;33;41mAB\x1b[3;3HCD");
  std::vector<std::uint8_t> buffer(region_size(3, 2, 4, 3));
  ASSERT_EQ(buffer.size(), 8u);
  ASSERT_EQ(save_region(s, 3, 2, 4, 3, buffer), 1);
  const std::vector<std::uint8_t> expected = {'A', 0x4E, 'B', 0x4E, 'C', 0x4E, 'D', 0x4E};
  EXPECT_EQ(buffer, expected);
  const ConsoleState before = s;
  set_window(s, 1, 1, 10, 5);
  clear_window(s);
  ASSERT_EQ(restore_region(s, 3, 2, 4, 3, buffer), 1);
  EXPECT_EQ(s.cells[1], before.cells[1]);
  EXPECT_EQ(s.cells[2], before.cells[2]);

  // Out of bounds or too small a buffer: nothing copied, result 0.
  struct Bad {
    int left, top, right, bottom;
  };
  for (const Bad b :
       {Bad{0, 1, 4, 3}, Bad{3, 2, 81, 3}, Bad{5, 2, 4, 3}, Bad{3, 4, 4, 3}, Bad{3, 20, 4, 26}}) {
    std::vector<std::uint8_t> probe(4000, 0xAA);
    EXPECT_EQ(save_region(s, b.left, b.top, b.right, b.bottom, probe), 0);
    EXPECT_EQ(probe[0], 0xAA);
    EXPECT_EQ(restore_region(s, b.left, b.top, b.right, b.bottom, probe), 0);
  }
  std::vector<std::uint8_t> small(7, 0xAA);
  EXPECT_EQ(save_region(s, 3, 2, 4, 3, small), 0);
  EXPECT_EQ(small[0], 0xAA);
  EXPECT_EQ(restore_region(s, 3, 2, 4, 3, small), 0);
  EXPECT_EQ(s.cells[1], before.cells[1]);
}

TEST(TextWindow, CursorOutsideWindowIsBroughtIn) {
  ConsoleState s;
  set_window(s, 10, 10, 20, 12);
  s.line = 1;  // the stream moved the shared cursor away
  s.column = 70;
  window_write(s, "x");
  EXPECT_EQ(cell(s, 10, 20).ch, 'x');
  EXPECT_EQ(cell(s, 1, 70).ch, ' ');
}

}  // namespace
}  // namespace wq
