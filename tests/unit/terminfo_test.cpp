// SPDX-License-Identifier: MIT
// The terminal's entry read through libtinfo (from the system's terminfo
// database: ncurses-base and ncurses-term), and the colour mode and
// operations chosen from it and the environment.
#include "console/host/terminfo.hpp"

#include <gtest/gtest.h>

namespace wq {
namespace {

TEST(Terminfo, EntriesAsTheDatabaseHasThem) {
  struct Case {
    const char* term;
    int colours;
    bool direct, bce, ech, el, rep, hpa;
  };
  const Case cases[] = {
      {"xterm-256color", 256, false, true, true, true, true, true},
      {"xterm-16color", 16, false, true, true, true, true, true},
      {"xterm-direct", 1 << 24, true, true, true, true, true, true},
      {"xterm", 8, false, true, true, true, true, true},
      {"linux", 8, false, true, true, true, false, true},
      {"screen", 8, false, false, false, true, false, true},
      {"tmux", 8, false, false, false, true, false, true},
      {"vt100", 0, false, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const TerminalEntry e = read_terminal_entry(c.term);
    ASSERT_TRUE(e.found);
    EXPECT_EQ(e.colours, c.colours);
    EXPECT_EQ(e.direct_colour, c.direct);
    EXPECT_EQ(e.back_colour_erase, c.bce);
    EXPECT_EQ(e.erase_characters, c.ech);
    EXPECT_EQ(e.erase_line, c.el);
    EXPECT_EQ(e.repeat, c.rep);
    EXPECT_EQ(e.column_address, c.hpa);
    // Every one of these moves as a VT100 does, padding and all.
    EXPECT_TRUE(e.cursor_position && e.relative_moves && e.line_controls);
    EXPECT_TRUE(terminal_can_position_cursor(c.term));
  }
  for (const char* none : {"wq-no-such-terminal", "", "../no-such-folder/xterm"}) {
    EXPECT_FALSE(read_terminal_entry(none).found) << none;
    EXPECT_FALSE(terminal_can_position_cursor(none)) << none;
  }
  EXPECT_FALSE(read_terminal_entry(nullptr).found);
}

TEST(Terminfo, ColourModeFromTheEntryAndTheEnvironment) {
  struct Case {
    const char* term;
    const char* colorterm;
    bool inside_screen;
    ColourMode mode;
  };
  constexpr auto direct = ColourMode::truecolor, c256 = ColourMode::palette256,
                 c16 = ColourMode::ansi16;
  const Case cases[] = {
      {"xterm-256color", nullptr, false, c256},
      {"xterm-direct", nullptr, false, direct},
      {"xterm-16color", nullptr, false, c16},
      {"xterm", nullptr, false, c16},
      {"linux", nullptr, false, c16},
      {"vt100", nullptr, false, c16},  // no colours: the 16 as ever
      {"xterm-256color", "truecolor", false, direct},
      {"xterm", "24bit", false, direct},
      {"xterm", "yes", false, c16},
      // GNU screen passes the outer COLORTERM on and cannot show it.
      {"screen", "truecolor", true, c16},
      {"screen-256color", "truecolor", true, c256},
      {"tmux-256color", "truecolor", false, direct},
      // No entry: COLORTERM, then the TERM's suffix, as before.
      {"wq-no-such-terminal", nullptr, false, c16},
      {"wq-no-such-terminal-256color", nullptr, false, c256},
      {"wq-no-such-terminal", "truecolor", false, direct},
      {nullptr, nullptr, false, c16},
  };
  for (const Case& c : cases) {
    const TerminalEntry entry = read_terminal_entry(c.term);
    const ColourEnvironment environment{c.term, c.colorterm, c.inside_screen};
    EXPECT_EQ(choose_colour_mode(entry, environment), c.mode)
        << (c.term ? c.term : "no TERM") << ", COLORTERM " << (c.colorterm ? c.colorterm : "unset")
        << (c.inside_screen ? ", inside screen" : "");
  }
}

TEST(Terminfo, OperationsOnlyWhereTheEntryHasThem) {
  struct Case {
    const char* term;
    bool erase_characters, erase_line, repeat, column_address;
  };
  const Case cases[] = {
      {"xterm-256color", true, true, true, true},
      {"linux", true, true, false, true},
      {"screen", false, false, false, true},  // no bce: no erase at all
      {"vt100", false, false, false, false},
      {"wq-no-such-terminal", false, false, false, true},  // today's moves, nothing new
  };
  for (const Case& c : cases) {
    RenderOptions o;
    apply_terminal_entry(read_terminal_entry(c.term), o);
    EXPECT_EQ(o.erase_characters, c.erase_characters) << c.term;
    EXPECT_EQ(o.erase_line, c.erase_line) << c.term;
    EXPECT_EQ(o.repeat, c.repeat) << c.term;
    EXPECT_EQ(o.column_address, c.column_address) << c.term;
    EXPECT_TRUE(o.relative_moves && o.line_controls) << c.term;
  }
}

}  // namespace
}  // namespace wq
