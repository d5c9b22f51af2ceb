// SPDX-License-Identifier: MIT
// The benchmark's yardstick, the fewest bytes of a frame, on small cases
// whose answers were worked out by hand.
#include "support/frame_minimum.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/host/render.hpp"
#include "console/interpreter.hpp"

namespace wq {
namespace {

TEST(FrameMinimum, CursorMoves) {
  struct Case {
    int from_line, from_column, to_line, to_column;
    bool line_feed_returns;
    int bytes;
    const char* cheapest;
  };
  const Case cases[] = {
      {10, 1, 20, 1, false, 5, "\\e[10B"},
      {3, 11, 4, 11, false, 1, "LF"},
      {3, 11, 4, 11, true, 3, "\\e[B"},
      {5, 0, 6, 1, false, 2, "CR LF"},
      {5, 0, 6, 1, true, 2, "LF sent as CR LF"},
      {5, 0, 5, 40, false, 5, "\\e[40G"},
      {0, 0, 1, 1, false, 3, "\\e[H"},
      {0, 0, 1, 7, false, 5, "\\e[;7H"},
      {0, 0, 12, 1, false, 5, "\\e[12H"},
      {7, 30, 7, 27, false, 3, "BS BS BS"},
      {7, 30, 7, 20, false, 5, "\\e[10D"},
      {20, 5, 2, 5, false, 5, "\\e[18A"},
      {2, 50, 6, 3, false, 6, "\\e[6;3H"},
      {2, 50, 3, 1, false, 2, "CR LF"},
      {2, 50, 4, 1, true, 4, "two LFs sent as CR LF"},
      {9, 9, 9, 9, false, 0, "nothing"},
  };
  for (const Case& c : cases) {
    MinimumModel model;
    model.line_feed_returns = c.line_feed_returns;
    EXPECT_EQ(minimum_move_bytes(c.from_line, c.from_column, c.to_line, c.to_column, model),
              c.bytes)
        << c.from_line << "," << c.from_column << " to " << c.to_line << "," << c.to_column << ": "
        << c.cheapest;
  }
  // A terminal without a move gets the next cheapest.
  struct Lacking {
    MinimumModel model;
    int from_line, from_column, to_line, to_column;
    int bytes;
    const char* cheapest;
  };
  const Lacking lacking[] = {
      {{.backspace = false}, 7, 30, 7, 27, 4, "\\e[3D, not BS BS BS"},
      {{.carriage_return = false}, 5, 0, 6, 1, 4, "\\e[6H, not CR LF"},
      {{.line_feed = false}, 3, 11, 4, 11, 3, "\\e[B, not LF"},
      {{.column_address = false}, 5, 0, 5, 40, 6, "\\e[5;40H, not \\e[40G"},
      {{.relative_moves = false}, 7, 30, 7, 20, 5, "\\e[20G, not \\e[10D"},
  };
  for (const Lacking& c : lacking) {
    EXPECT_EQ(minimum_move_bytes(c.from_line, c.from_column, c.to_line, c.to_column, c.model),
              c.bytes)
        << c.cheapest;
  }
}

TEST(FrameMinimum, ColourChanges) {
  struct Case {
    int pen;
    std::uint8_t attr;
    ColourMode colours;
    int bytes;
    const char* cheapest;
  };
  const Case cases[] = {
      {0x07, 0x0F, ColourMode::ansi16, 5, "\\e[97m"},
      {0x07, 0x17, ColourMode::ansi16, 5, "\\e[44m"},
      {0x87, 0x1F, ColourMode::ansi16, 10, "\\e[0;97;44m, not \\e[97;44;25m"},
      {0x87, 0x07, ColourMode::ansi16, 5, "\\e[25m"},
      {0x07, 0x87, ColourMode::ansi16, 4, "\\e[5m"},
      {minimum_pen_unknown, 0x07, ColourMode::ansi16, 10, "\\e[0;37;40m"},
      {minimum_pen_reset, 0x07, ColourMode::ansi16, 8, "\\e[37;40m"},
      {minimum_pen_reset, 0x87, ColourMode::ansi16, 10, "\\e[37;40;5m"},
      {0x07, 0x0F, ColourMode::truecolor, 19, "\\e[38;2;255;255;255m"},
      {0x07, 0x06, ColourMode::palette256, 11, "\\e[38;5;130m"},
      {0x1E, 0x1E, ColourMode::palette256, 0, "nothing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(minimum_colour_bytes(c.pen, c.attr, c.colours), c.bytes) << c.cheapest;
  }
}

// A terminal that shows a blank default screen with the pen and cursor known.
MinimumTerminal showing(const ConsoleState& s, int pen) {
  MinimumTerminal t;
  t.blank = false;
  t.cells = s.cells;
  t.line = s.line;
  t.column = s.column;
  t.pen = pen;
  return t;
}

TEST(FrameMinimum, Frames) {
  const MinimumModel plain{.colours = ColourMode::ansi16};
  const MinimumModel returns{.colours = ColourMode::ansi16, .line_feed_returns = true};
  struct Case {
    const char* what;
    std::string change;  // written over a blank screen with the cursor at 1,1
    const MinimumModel& model;
    std::size_t bytes;
  };
  // Each frame with a change costs 12 bytes for hiding and showing the cursor.
  const Case cases[] = {
      {"nothing", "", plain, 0},
      {"only the cursor", "\x1b[20;1H", plain, 5},
      {"one cell, the cursor after it", "A", plain, 13},
      {"two cells, the two between sent again", "A\x1b[2CB", plain, 6 + 4 + 6},
      {"a gap of six stepped over", "A\x1b[6CB", plain, 6 + 1 + 4 + 1 + 6},
      {"an LF and one cell sent again", "\x1b[3;10HX\x1b[4;12HY", plain, 6 + 6 + 1 + 2 + 1 + 6},
      {"a colour change", "\x1b[1;37mA", plain, 6 + 5 + 1 + 6},
  };
  for (const Case& c : cases) {
    ConsoleState before;
    ConsoleState after;
    interpret_stream(after, c.change);
    MinimumTerminal t = showing(before, default_attribute);
    EXPECT_EQ(minimum_frame_bytes(t, after, c.model), c.bytes) << c.what;
    // The terminal now shows the frame: nothing more to send.
    EXPECT_EQ(minimum_frame_bytes(t, after, c.model), 0u) << c.what;
  }

  // A full repaint of a blank screen: the clear, one colour change, every
  // cell, CR LF after each full line but the last, then home.
  for (const MinimumModel& model : {plain, returns}) {
    MinimumTerminal blank;
    EXPECT_EQ(minimum_frame_bytes(blank, ConsoleState{}, model),
              6u + 11 + 8 + 2000 + 24 * 2 + 3 + 6);
  }
  // Where the terminal wraps at once the cursor is lost after each full
  // line: "\e[nH" to each next one (lines 2-9 four bytes, 10-25 five), and
  // the bottom-right cell is left out; without cursor hiding, 12 fewer.
  const MinimumModel at_once{.colours = ColourMode::ansi16, .wrap_at_once = true};
  const MinimumModel bare{
      .colours = ColourMode::ansi16, .wrap_at_once = true, .cursor_visibility = false};
  MinimumTerminal blank;
  EXPECT_EQ(minimum_frame_bytes(blank, ConsoleState{}, at_once),
            6u + 11 + 8 + 1999 + 8 * 4 + 16 * 5 + 3 + 6);
  blank = MinimumTerminal{};
  EXPECT_EQ(minimum_frame_bytes(blank, ConsoleState{}, bare), 11u + 8 + 1999 + 8 * 4 + 16 * 5 + 3);
}

TEST(FrameMinimum, ErasesAndRepeats) {
  const MinimumModel none{.colours = ColourMode::ansi16};
  const MinimumModel ech{.colours = ColourMode::ansi16, .erase_characters = true};
  const MinimumModel el{.colours = ColourMode::ansi16, .erase_line = true};
  const MinimumModel rep{.colours = ColourMode::ansi16, .repeat = true};
  const MinimumModel rep_cp437{.colours = ColourMode::ansi16, .utf8 = false, .repeat = true};
  const std::string text(30, 'x');
  struct Case {
    const char* what;
    std::string before, after;  // each over a blank screen, the cursor then at 1,1
    const MinimumModel& model;
    std::size_t bytes;
  };
  // 12 bytes of each frame hide and show the cursor.
  const Case cases[] = {
      {"30 cells blanked, sent as blanks, then CR", text, "", none, 12 + 30 + 1},
      {"30 cells blanked by \\e[30X", text, "", ech, 12 + 5},
      {"30 cells blanked by \\e[K", text, "", el, 12 + 3},
      {"blanks in another foreground erased all the same", text, "\x1b[33m", ech, 12 + 5},
      {"blanks on blue: \\e[44m first, then \\e[30X", text, "\x1b[44m" + std::string(30, ' '), ech,
       12 + 5 + 5},
      {"ten double lines, three bytes each, sent, then CR", "", std::string(10, '\xcd'), none,
       12 + 30 + 1},
      {"ten double lines in UTF-8: not repeated, three bytes each", "", std::string(10, '\xcd'),
       rep, 12 + 30 + 1},
      {"ten double lines in code page 437: one and \\e[9b", "", std::string(10, '\xcd'), rep_cp437,
       12 + 1 + 4 + 1},
      {"six x: one and \\e[5b, a byte less", "", "xxxxxx", rep, 12 + 5 + 1},
  };
  for (const Case& c : cases) {
    ConsoleState before;
    interpret_stream(before, c.before + "\x1b[H");
    ConsoleState after;
    interpret_stream(after, c.after);
    interpret_stream(after, "\x1b[H");
    // The text written after the colour is the frame's; the blanks keep
    // the attribute they were cleared in.
    MinimumTerminal t = showing(before, default_attribute);
    EXPECT_EQ(minimum_frame_bytes(t, after, c.model), c.bytes) << c.what;
  }
}

TEST(FrameMinimum, RendererNeverBeatsIt) {
  // The renderer only sends what the terminal needs, so the minimum is a
  // floor to it on any frame; frames from the interpreter's own tests, runs
  // of a glyph of one byte and of three, and the bottom-right cell.
  const char* frames[] = {
      "\x1b[2J\x1b[1;33;44mHello\x1b[0m\n\nworld\x1b[5;70H\x1b[31mred edge of the line",
      "\x1b[2J\x1b[44m\x1b[2J\x1b[12;30H\x1b[1;5;37mblink\x1b[25;1H\x1b[0m",
      "\x1b[3;3Habc\x1b[3;8Hdef\x1b[4;1H\xdb\xdb\xdb\x1b[s\x1b[20;40Hx\x1b[u",
      "\x1b[7;1H\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd-----------\x1b[25;70H\x1b[32mbottom end\x1b[1;1H",
  };
  for (const bool extras : {false, true}) {
    for (const bool at_once : {false, true}) {
      for (const ColourMode colours :
           {ColourMode::truecolor, ColourMode::palette256, ColourMode::ansi16}) {
        RenderOptions options;
        options.cursor_visibility = true;
        options.colours = colours;
        options.erase_characters = options.erase_line = options.repeat = extras;
        options.erase_display = extras;
        options.wrap_at_once = at_once;
        const MinimumModel model{.colours = colours,
                                 .erase_characters = extras,
                                 .erase_line = extras,
                                 .erase_display = extras,
                                 .repeat = extras,
                                 .wrap_at_once = at_once};
        TerminalView view;
        MinimumTerminal terminal;
        ConsoleState s;
        std::string out;
        for (const char* frame : frames) {
          interpret_stream(s, frame);
          out.clear();
          render_frame(view, s, options, out);
          EXPECT_GE(out.size(), minimum_frame_bytes(terminal, s, model))
              << int(colours) << " " << frame << (extras ? ", erasing and repeating" : "")
              << (at_once ? ", wrapping at once" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace wq
