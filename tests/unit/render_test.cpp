// SPDX-License-Identifier: MIT
// Drawing the cells on a terminal: colour selection per terminal kind, only
// changed cells sent, the cursor, and the notice of a too-small terminal.
#include "console/host/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/interpreter.hpp"

namespace wq {
namespace {

// A terminal as xterm is (its wrap waits, it hides the cursor) with no
// more than a VT100's operations: the renderer's options for it.
RenderOptions vt_terminal() {
  RenderOptions o;
  o.wrap_at_once = false;
  o.cursor_visibility = true;
  return o;
}

struct SgrCase {
  std::uint8_t attr;
  ColourMode mode;
  const char* sgr;
};

TEST(Render, ColoursForEachTerminalKind) {
  const SgrCase cases[] = {
      // 16 colours: DOS numbers mapped to ANSI ones, bright as 90-97.
      {0x07, ColourMode::ansi16, "\x1b[0;37;40m"},
      {0x01, ColourMode::ansi16, "\x1b[0;34;40m"},    // blue
      {0x04, ColourMode::ansi16, "\x1b[0;31;40m"},    // red
      {0x06, ColourMode::ansi16, "\x1b[0;33;40m"},    // brown
      {0x03, ColourMode::ansi16, "\x1b[0;36;40m"},    // cyan
      {0x0E, ColourMode::ansi16, "\x1b[0;93;40m"},    // yellow
      {0x08, ColourMode::ansi16, "\x1b[0;90;40m"},    // dark grey
      {0x1F, ColourMode::ansi16, "\x1b[0;97;44m"},    // white on blue
      {0x30, ColourMode::ansi16, "\x1b[0;30;46m"},    // black on cyan
      {0xCE, ColourMode::ansi16, "\x1b[0;93;41;5m"},  // blinking yellow on red
      // Exact VGA values; brown is AA5500.
      {0x06, ColourMode::truecolor, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
      {0x1F, ColourMode::truecolor, "\x1b[0;38;2;255;255;255;48;2;0;0;170m"},
      // Nearest palette entries from the fixed cube and grey ramp.
      {0x07, ColourMode::palette256, "\x1b[0;38;5;248;48;5;16m"},
      {0x06, ColourMode::palette256, "\x1b[0;38;5;130;48;5;16m"},
      {0x1E, ColourMode::palette256, "\x1b[0;38;5;227;48;5;19m"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_sgr(c.attr, c.mode, out);
    EXPECT_EQ(out, c.sgr) << int(c.attr) << " mode " << int(c.mode);
  }
}

TEST(Render, FullFrameThenOnlyChanges) {
  ConsoleState s;
  interpret_stream(s, "\x1b[2J\x1b[3;5H\x1b[1;33;44mAB\x1b[0m\x1b[10;1H");
  TerminalView view;
  RenderOptions options = vt_terminal();
  std::string out;
  render_frame(view, s, options, out);
  // The first frame clears the terminal and draws the grid: after the
  // reset both colours are named, later only the ones that change.
  EXPECT_EQ(out.rfind("\x1b[?25l\x1b[0m\x1b[H\x1b[2J\x1b[37;40m    ", 0), 0u);
  EXPECT_NE(out.find("    \x1b[93;44mAB\x1b[37;40m    "), std::string::npos);
  // Full lines end in the last column, so the next one is reached by CR LF.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 24);
  EXPECT_TRUE(out.ends_with("\x1b[10H\x1b[?25h"));

  // Nothing changed: nothing sent.
  out.clear();
  render_frame(view, s, options, out);
  EXPECT_EQ(out, "");

  // One cell changed: only that cell; the cursor already stands after it.
  interpret_stream(s, "\x1b[3;6H\x1b[32m\xdb");
  out.clear();
  render_frame(view, s, options, out);
  EXPECT_EQ(out, "\x1b[?25l\x1b[3;6H\x1b[32m\xe2\x96\x88\x1b[?25h");

  // Only the cursor moved.
  s.line = 20;
  s.column = 1;
  out.clear();
  render_frame(view, s, options, out);
  EXPECT_EQ(out, "\x1b[20H");
}

TEST(Render, CheapestMovesAndColourChanges) {
  struct Case {
    const char* what;
    std::string base;    // what the terminal shows first
    std::string change;  // written over it
    bool line_feed_returns;
    std::string frame;
  };
  const Case cases[] = {
      {"a short gap sent again", "", "\x1b[5;1HA\x1b[5;4HB", false,
       "\x1b[?25l\x1b[5HA  B\x1b[?25h"},
      {"a long gap stepped over", "", "\x1b[5;1HA\x1b[5;10HB", false,
       "\x1b[?25l\x1b[5HA\x1b[8CB\x1b[?25h"},
      {"a gap in other colours stepped over", "\x1b[5;2H\x1b[44m \x1b[0m", "\x1b[5;1HA\x1b[5;3HB",
       false, "\x1b[?25l\rA\x1b[CB\x1b[?25h"},
      {"LF to the line below", "", "\x1b[5;1HA\x1b[6;2HB", false, "\x1b[?25l\x1b[5HA\nB\x1b[?25h"},
      {"LF and a cell sent again", "", "\x1b[5;1HA\x1b[6;3HB", false,
       "\x1b[?25l\x1b[5HA\n B\x1b[?25h"},
      {"CR LF to the next line's start", "", "\x1b[5;3HAB\x1b[6;1HC", false,
       "\x1b[?25l\x1b[5;3HAB\r\nC\x1b[?25h"},
      {"LF that arrives as CR LF", "", "\x1b[5;3HAB\x1b[6;1HC", true,
       "\x1b[?25l\x1b[5;3HAB\nC\x1b[?25h"},
      {"after the last column: column first", "", "\x1b[5;79HAB\x1b[6;5HC", false,
       "\x1b[?25l\x1b[5;79HAB\x1b[5G\nC\x1b[?25h"},
      {"back along the line", "", "\x1b[5;20HA\x1b[6;18HB", false,
       "\x1b[?25l\x1b[5;20HA\b\b\b\nB\x1b[?25h"},
      {"blink on, then a reset shorter than three fields", "",
       "\x1b[5;1H\x1b[5;31mA\x1b[0;1;37;44mB", false,
       "\x1b[?25l\x1b[5H\x1b[31;5mA\x1b[0;97;44mB\x1b[?25h"},
      {"blink off alone", "", "\x1b[5;1H\x1b[5mA\x1b[0mB", false,
       "\x1b[?25l\x1b[5H\x1b[5mA\x1b[25mB\x1b[?25h"},
      {"the cursor up", "\x1b[20;1H", "\x1b[18;1HA\x1b[20;2H", false,
       "\x1b[?25l\x1b[2AA\n\n\x1b[?25h"},
      {"gaps on either side of column 64", "", "\x1b[5;60HA\x1b[5;64HBC\x1b[5;75HD", false,
       "\x1b[?25l\x1b[5;60HA   BC\x1b[9CD\x1b[?25h"},
      {"a run of ASCII broken by a block glyph and a colour", "",
       "\x1b[5;1Habc\xdb"
       "defg\x1b[32mhij",
       false,
       "\x1b[?25l\x1b[5Habc\xe2\x96\x88"
       "defg\x1b[32mhij\x1b[?25h"},
  };
  for (const Case& c : cases) {
    ConsoleState s;
    interpret_stream(s, c.base);
    TerminalView view;
    RenderOptions options = vt_terminal();
    options.line_feed_returns = c.line_feed_returns;
    std::string out;
    render_frame(view, s, options, out);
    interpret_stream(s, c.change);
    out.clear();
    render_frame(view, s, options, out);
    EXPECT_EQ(out, c.frame) << c.what;
  }
}

// Each terminal on its own rules: what is repeated, what follows a glyph
// in the last column, how the bottom-right cell is filled, and what is
// left out where the terminal lacks it.
TEST(Render, EachTerminalOnItsOwnRules) {
  RenderOptions xterm = vt_terminal();
  xterm.repeat = xterm.erase_characters = xterm.erase_line = true;
  xterm.insert_character = xterm.insert_mode = true;
  RenderOptions at_once = xterm;
  at_once.wrap_at_once = true;
  RenderOptions at_once_smir = at_once;
  at_once_smir.insert_character = false;
  RenderOptions at_once_bare = at_once_smir;
  at_once_bare.insert_mode = false;
  RenderOptions pc_ansi;
  apply_pc_ansi_terminal(pc_ansi);
  RenderOptions no_blink = xterm;
  no_blink.blink = false;
  struct Case {
    const char* what;
    const RenderOptions& options;
    std::string change;  // written over a blank screen
    std::string frame;
    // The last two cells of line 25 set as they are (a glyph written in
    // the console's bottom-right cell scrolls the console itself).
    Cell before_corner{}, corner{};
  };
  const Cell green_y{'Y', 0x02}, green_z{'Z', 0x02}, blue_blank{' ', 0x17};
  const Case cases[] = {
      {"a run of ASCII repeated", xterm, "\x1b[5;1Hxxxxxxxxxx",
       "\x1b[?25l\x1b[5Hx\x1b[9b\x1b[?25h"},
      {"a run of a three-byte glyph sent whole", xterm, "\x1b[5;1H\xcd\xcd\xcd\xcd\xcd",
       "\x1b[?25l\x1b[5H"
       "\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\x1b[?25h"},
      {"the wrap waits: the line is known", xterm, "\x1b[5;79HAB\x1b[6;5HC",
       "\x1b[?25l\x1b[5;79HAB\x1b[5G\nC\x1b[?25h"},
      {"the wrap comes at once: a position", at_once, "\x1b[5;79HAB\x1b[6;5HC",
       "\x1b[?25l\x1b[5;79HAB\x1b[6;5HC\x1b[?25h"},
      {"the corner pushed in by inserting a character", at_once, "",
       "\x1b[?25l\x1b[25;79H\x1b[32mZ\b\x1b[@Y\x1b[H\x1b[?25h", green_y, green_z},
      {"the corner pushed in by insert mode", at_once_smir, "",
       "\x1b[?25l\x1b[25;79H\x1b[32mZ\b\x1b[4hY\x1b[4l\x1b[H\x1b[?25h", green_y, green_z},
      {"the corner left unwritten", at_once_bare, "",
       "\x1b[?25l\x1b[25;79H\x1b[32mY\x1b[H\x1b[?25h", green_y, green_z},
      {"a blank corner erased on a PC-ANSI terminal", pc_ansi, "",
       "\x1b[25;80H\x1b[44m\x1b[K\x1b[H", Cell{' ', 0x07}, blue_blank},
      {"no blink where the terminal has none", no_blink, "\x1b[5;1H\x1b[5;31mA",
       "\x1b[?25l\x1b[5H\x1b[31mA\x1b[?25h"},
  };
  for (const Case& c : cases) {
    ConsoleState s;
    TerminalView view;
    std::string out;
    render_frame(view, s, c.options, out);
    interpret_stream(s, c.change);
    if (c.corner.attr != 0) {
      s.cells[24][78] = c.before_corner;
      s.cells[24][79] = c.corner;
    }
    out.clear();
    render_frame(view, s, c.options, out);
    EXPECT_EQ(out, c.frame) << c.what;
  }
}

// Where the terminal clears the screen in the pen's background, a frame
// that differs from the screen in most cells but from a blank in few is
// sent as the pen, "\e[H\e[2J" and those few; not where a small change
// or a bottom-right cell that nothing can draw stands against it, nor on a
// terminal without it.
TEST(Render, ClearsTheScreenWhereThatIsShorter) {
  RenderOptions pc_ansi;
  apply_pc_ansi_terminal(pc_ansi);
  RenderOptions without = pc_ansi;
  without.erase_display = false;
  ConsoleState text;
  for (auto& row : text.cells) row.fill(Cell{'x', 0x07});
  ConsoleState blue;
  for (auto& row : blue.cells) row.fill(Cell{' ', 0x17});
  ConsoleState blue_hello = blue;
  interpret_stream(blue_hello, "\x1b[44;37m\x1b[3;5HHello\x1b[H");
  ConsoleState blue_corner = blue;
  blue_corner.cells[24][79] = Cell{'Z', 0x17};
  ConsoleState text_typed = text;
  text_typed.cells[0][0] = Cell{'y', 0x07};
  struct Case {
    const char* what;
    const RenderOptions& options;
    const ConsoleState* before;  // null: a terminal not known
    const ConsoleState& after;
    std::string frame;  // empty: no clear
  };
  const Case cases[] = {
      {"text to a blue screen", pc_ansi, &text, blue, "\x1b[44m\x1b[H\x1b[2J"},
      {"text to a blue screen with a word", pc_ansi, &text, blue_hello,
       "\x1b[44m\x1b[H\x1b[2J\x1b[3;5HHello\x1b[H"},
      {"a terminal not known", pc_ansi, nullptr, blue, "\x1b[0;37;44m\x1b[H\x1b[2J"},
      {"a glyph typed", pc_ansi, &text, text_typed, ""},
      {"a corner that cannot be drawn", pc_ansi, &text, blue_corner, ""},
      {"a terminal without it", without, &text, blue, ""},
  };
  for (const Case& c : cases) {
    TerminalView view;
    std::string out;
    if (c.before != nullptr) render_frame(view, *c.before, c.options, out);
    out.clear();
    render_frame(view, c.after, c.options, out);
    if (c.frame.empty()) {
      EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(out, c.frame) << c.what;
    }
    // What the view holds is what the terminal shows: nothing more to draw.
    std::string again;
    render_frame(view, c.after, c.options, again);
    EXPECT_EQ(again, "") << c.what;
  }
}

TEST(Render, AsciiGlyphsWithoutUtf8) {
  ConsoleState s;
  interpret_stream(s, "\x1b[2J\xc9\xcd\xbb\x02\x82");
  TerminalView view;
  RenderOptions options = vt_terminal();
  options.glyphs = GlyphEncoding::ascii;
  std::string out;
  render_frame(view, s, options, out);
  for (const char c : out) EXPECT_LT(static_cast<unsigned char>(c), 128u);
  EXPECT_NE(out.find("+-+"), std::string::npos);
}

TEST(Render, SmallTerminalShowsNoticeAndClips) {
  ConsoleState s;
  for (auto& row : s.cells) row.back().ch = 'Z';
  TerminalView view;
  RenderOptions options = vt_terminal();
  options.rows = 20;
  options.columns = 60;
  std::string out;
  render_frame(view, s, options, out);
  // No cell beyond the terminal's 60 columns or 19 grid rows is drawn.
  EXPECT_EQ(out.find('Z'), std::string::npos);
  // The notice on row 20, reached from the end of row 19 by CR LF, in the
  // longest form that fits 60 columns.
  EXPECT_NE(out.find("\r\n\x1b[0;7m" + std::string(size_notice(60)) + "\x1b[0m"),
            std::string::npos);
  // Growing back to 80x25 repaints everything, notice gone.
  options.rows = 25;
  options.columns = 80;
  out.clear();
  render_frame(view, s, options, out);
  EXPECT_EQ(out.rfind("\x1b[?25l\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'Z'), 25);
}

// The notice is whole at every width: the longest form that fits, and
// only below five columns a cut one.
TEST(Render, SizeNoticeFitsTheWidth) {
  struct Case {
    int columns;
    std::string_view notice;
  };
  const Case cases[] = {
      {79, " Wirequill needs a terminal of at least 80x25; please enlarge this window. "},
      {75, " Wirequill needs a terminal of at least 80x25; please enlarge this window. "},
      {74, " Wirequill needs a terminal of at least 80x25. "},
      {70, " Wirequill needs a terminal of at least 80x25. "},
      {40, " Needs at least 80x25. "},
      {10, " 80x25 "},
      {5, "80x25"},
      {3, "80x"},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(size_notice(c.columns), c.notice) << c.columns;
}

}  // namespace
}  // namespace wq
