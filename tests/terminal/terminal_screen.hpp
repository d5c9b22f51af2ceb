// SPDX-License-Identifier: MIT
// A terminal's screen as the tests read it back: a real terminal emulator
// (libvterm, whose wrap at the last column waits for the next glyph) fed a
// program's output as a UTF-8 or a code page 437 terminal reads it, or a
// terminal that wraps at once (the strict model of terminal_model.hpp),
// compared cell by cell with the in-memory console.
#pragma once

#include <vterm.h>

#include <memory>
#include <string>
#include <string_view>

#include "console/console_state.hpp"
#include "console/host/render.hpp"
#include "terminal_model.hpp"

namespace wq {

class TerminalScreen {
 public:
  TerminalScreen(int rows, int columns);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Output as a UTF-8 terminal reads it. libvterm misreads a sequence split
  // between two writes (it shows U+FFFD), and a read may end inside one: an
  // unfinished sequence at the end waits for the next feed.
  void feed(std::string_view bytes);
  // Output as a code page 437 terminal reads it: each byte from 0x80 up is
  // its glyph.
  void feed_cp437(std::string_view bytes);
  // The emulator's window changes size.
  void set_size(int rows, int columns);
  // From now on the cells and the cursor are those of a terminal that wraps
  // at once and takes only what kind allows (fed the same bytes; libvterm
  // still gives the text of a row); set_size starts it over blank.
  void wrap_at_once(const ModelTerminalKind& kind);
  // What that terminal could not take (a sequence it lacks, a scroll);
  // empty when all was well, and always for libvterm.
  std::string fault() const;
  // The bottom-right cell may stay unwritten: the program takes the
  // terminal to wrap at once and may have no way to fill that cell without
  // scrolling. screen_difference then leaves it out.
  bool corner_may_stay = false;

  int rows() const;
  int columns() const;
  VTermScreenCell cell(int row, int column) const;
  VTermScreenCell cell(VTermPos pos) const { return cell(pos.row, pos.col); }
  char32_t glyph(int row, int column) const { return cell(row, column).chars[0]; }
  char32_t glyph(VTermPos pos) const { return cell(pos).chars[0]; }
  std::string row_text(int row) const;
  bool screen_contains(std::string_view text) const;
  VTermPos cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  // The colour the terminal's pen would give the next character.
  VTermColor pen(VTermAttr which) const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  std::string pending_;  // the start of a UTF-8 sequence the next feed ends
  std::unique_ptr<ModelTerminal> model_;
};

// Whether a cell colour read back is what DOS colour dos gives in the mode:
// the exact VGA value, the nearest palette entry, or the ANSI index (bright
// colours as 8-15; in ansi8_bold the dark index, bright shown as bold).
bool shows_colour(const VTermColor& got, int dos, ColourMode mode);

// Whether the terminal's cell looks as the console's cell: its glyph (as
// the encoding draws it: UTF-8, code page 437 with control bytes as ASCII
// look-alikes, or ASCII), its colours, its blink and bold (bright as bold
// in ansi8_bold, else never). A blank (space or NUL) that does not blink
// shows no foreground, so its foreground and bold are not compared: the
// renderer may erase it with any pen of its background.
bool shows_cell(const VTermScreenCell& got, const Cell& want, ColourMode mode,
                GlyphEncoding glyphs = GlyphEncoding::utf8);

// The first cell of the 80x25 grid (or the cursor, with_cursor) where the
// screen does not show the console (shows_cell), or the screen's fault;
// empty when it does. The bottom-right cell is left out where
// corner_may_stay says.
std::string screen_difference(const TerminalScreen& screen, const ConsoleState& want,
                              bool with_cursor, GlyphEncoding glyphs, ColourMode mode);

// The console after the reader ran the key script in memory, in dir (where
// its saves land) when not empty; brief: as with /0.
ConsoleState console_after(const std::string& script, const std::string& dir = "",
                           bool brief = false);

}  // namespace wq
