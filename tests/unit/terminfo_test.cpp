// SPDX-License-Identifier: MIT
// The terminal's entry read through libtinfo (from the system's terminfo
// database: ncurses-base and ncurses-term), and the colour mode and
// operations chosen from it and the environment.
#include "console/host/terminfo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace wq {
namespace {

TEST(Terminfo, EntriesAsTheDatabaseHasThem) {
  struct Case {
    const char* term;
    int colours;
    bool direct, bce, ech, el, rep, hpa, ed;
  };
  const Case cases[] = {
      {"xterm-256color", 256, false, true, true, true, true, true, true},
      {"xterm-16color", 16, false, true, true, true, true, true, true},
      {"xterm-direct", 1 << 24, true, true, true, true, true, true, true},
      {"xterm", 8, false, true, true, true, true, true, true},
      {"linux", 8, false, true, true, true, false, true, true},
      {"screen", 8, false, false, false, true, false, true, true},
      {"tmux", 8, false, false, false, true, false, true, true},
      {"vt100", 0, false, false, false, true, false, false, true},  // its padding left out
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
    EXPECT_EQ(e.erase_display, c.ed);
    EXPECT_EQ(e.repeat, c.rep);
    EXPECT_EQ(e.column_address, c.hpa);
    // Every one of these moves as a VT100 does, padding and all.
    EXPECT_TRUE(e.cursor_position && e.relative_moves && e.carriage_return && e.line_feed &&
                e.backspace);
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

// Each operation where the entry has it, and inside a multiplexer only
// what both the multiplexer's entry and TERM's have.
TEST(Terminfo, OperationsOnlyWhereTheEntryHasThem) {
  struct Case {
    const char* term;
    Multiplexer inside;
    // ECH EL REP HPA CR LF BS, wrap at once, ICH, SMIR, cursor hiding, blink
    const char* operations;
  };
  constexpr auto none = Multiplexer::none, tmux = Multiplexer::tmux, screen = Multiplexer::screen;
  const Case cases[] = {
      {"xterm-256color", none, "ECH EL ED REP HPA CR LF BS ICH SMIR CIVIS BLINK"},
      {"linux", none, "ECH EL ED HPA CR LF BS ICH SMIR CIVIS BLINK"},
      {"screen", none, "HPA CR LF BS ICH SMIR CIVIS BLINK"},  // no bce: no erase at all
      {"vt100", none, "CR LF BS BLINK"},
      // am without xenl, and no LF or BS among its moves.
      {"ansi", none, "REP HPA CR AT-ONCE ICH BLINK"},
      {"ansi.sys", none, "BS AT-ONCE BLINK"},
      // No entry: a VT100's moves without the column address.
      {"wq-no-such-terminal", none, "CR LF BS AT-ONCE BLINK"},
      // tmux and screen repeat nothing and have no bce in their entries.
      {"xterm-256color", tmux, "HPA CR LF BS ICH SMIR CIVIS BLINK"},
      {"xterm-16color", tmux, "HPA CR LF BS ICH SMIR CIVIS BLINK"},
      {"xterm-256color", screen, "HPA CR LF BS ICH SMIR CIVIS BLINK"},
      // A TERM of the multiplexer's own is taken as it is.
      {"tmux-256color", tmux, "HPA CR LF BS ICH SMIR CIVIS BLINK"},
      {"screen-256color", tmux, "HPA CR LF BS ICH SMIR CIVIS BLINK"},
      {"linux", screen, "HPA CR LF BS ICH SMIR CIVIS BLINK"},
      {"vt100", tmux, "CR LF BS BLINK"},
  };
  for (const Case& c : cases) {
    RenderOptions o;
    apply_terminal_entry(read_terminal_entry_inside(c.term, c.inside), o);
    std::string got;
    const auto add = [&got](bool on, const char* name) {
      if (!on) return;
      if (!got.empty()) got += ' ';
      got += name;
    };
    add(o.erase_characters, "ECH");
    add(o.erase_line, "EL");
    add(o.erase_display, "ED");
    add(o.repeat, "REP");
    add(o.column_address, "HPA");
    add(o.carriage_return, "CR");
    add(o.line_feed, "LF");
    add(o.backspace, "BS");
    add(o.wrap_at_once, "AT-ONCE");
    add(o.insert_character, "ICH");
    add(o.insert_mode, "SMIR");
    add(o.cursor_visibility, "CIVIS");
    add(o.blink, "BLINK");
    EXPECT_EQ(got, c.operations) << c.term << " inside " << int(c.inside);
    EXPECT_TRUE(o.relative_moves || std::string_view(c.term) == "ansi.sys") << c.term;
  }
  EXPECT_EQ(multiplexer_from("/tmp/tmux-0/default,1,0", nullptr), tmux);
  EXPECT_EQ(multiplexer_from("/tmp/tmux-0/default,1,0", "12.pts-0.host"), tmux);
  EXPECT_EQ(multiplexer_from(nullptr, "12.pts-0.host"), screen);
  EXPECT_EQ(multiplexer_from("", ""), none);
}

// A PC-ANSI terminal gets what ANSI.SYS does, whatever its entry says.
TEST(Terminfo, PcAnsiTerminalsGetWhatAnsiSysDoes) {
  RenderOptions o;
  apply_terminal_entry(read_terminal_entry("ansi"), o);
  apply_pc_ansi_terminal(o);
  EXPECT_EQ(o.glyphs, GlyphEncoding::cp437);
  EXPECT_EQ(o.colours, ColourMode::ansi8_bold);
  EXPECT_TRUE(o.wrap_at_once && o.erase_line && o.erase_display && o.relative_moves && o.blink);
  EXPECT_TRUE(o.carriage_return && o.line_feed && o.backspace);
  EXPECT_FALSE(o.column_address || o.erase_characters || o.repeat || o.insert_character ||
               o.insert_mode || o.cursor_visibility);
}

}  // namespace
}  // namespace wq
