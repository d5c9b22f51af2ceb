// SPDX-License-Identifier: MIT
// Drawing the console's cells on a real terminal: a pure function from what
// the terminal shows now and what the console holds to the bytes that bring
// the terminal up to date: only changed cells, each gap crossed by the
// cheapest move (or by sending the unchanged cells again), each colour
// reached by the shortest SGR from the one in effect, runs of blanks erased
// and runs of one glyph repeated where the terminal has those operations
// and they are shorter; one buffer per frame. What each operation costs,
// and so what the fewest bytes of a frame are, is set out at the head of
// the frame-minimum oracle the tests and the benchmark hold the renderer
// against (tests/support/frame_minimum.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "console/console_state.hpp"

namespace wq {

enum class ColourMode : std::uint8_t {
  truecolor,   // exact VGA RGB values
  palette256,  // nearest of the 256-colour palette
  ansi16,      // the 16 ANSI colours
  // The 8 ANSI colours with the bright ones as bold (30-37), for PC-ANSI
  // terminals, which know no 90-97; bold and blink are turned off by a reset.
  ansi8_bold
};

// How cells' glyphs are sent.
enum class GlyphEncoding : std::uint8_t {
  utf8,   // each glyph's UTF-8 form
  ascii,  // ASCII look-alikes, for terminals without UTF-8
  // Code page 437 bytes as they are, for PC-ANSI terminals, the control
  // bytes no terminal acts on included; the others (BEL, BS, TAB, LF, CR,
  // ESC, ENQ, SO, SI, XON, XOFF, CAN, SUB and the like) and 0x7F as
  // printable look-alikes, never as controls (cp437_drawn_as_sent).
  cp437,
  // The same for a DOS console's driver (ANSI.SYS), which draws every
  // byte but NUL, BEL, BS, TAB, LF, CR and ESC as its glyph.
  cp437_console
};

struct RenderOptions {
  ColourMode colours = ColourMode::ansi16;
  GlyphEncoding glyphs = GlyphEncoding::utf8;
  // The terminal's output processing turns each LF into CR LF (ONLCR); else
  // an LF only moves the cursor down.
  bool line_feed_returns = false;
  // CR, LF and BS reach the terminal as sent (its output processing lets
  // them through), so they may serve as moves where the entry has them.
  bool line_controls = true;
  int rows = screen_lines;
  int columns = screen_columns;
  // The operations the terminal offers beyond "\e[r;cH", "\e[2J" and the
  // SGR colours (the terminal's entry says; see terminfo.hpp). Each is used
  // where it is the cheapest way to the cells, never where it could show
  // them otherwise. Where they differ between terminals, the defaults are
  // what a terminal that is not known is sure to do (apply_terminal_entry
  // and apply_pc_ansi_terminal set them for one that is): it wraps at once
  // and hides no cursor.
  bool column_address = true;   // "\e[cG"
  bool relative_moves = true;   // "\e[nC" "\e[nD" "\e[nB" "\e[nA"
  bool carriage_return = true;  // CR (cr)
  bool line_feed = true;        // LF moves down (cud1)
  bool backspace = true;        // BS moves left (cub1)
  // "\e[nX" and "\e[K" erase in the pen's background (the terminal has
  // back-colour erase). Erase to the end of a line is used only on a
  // terminal exactly as wide as the grid, so nothing right of it is painted.
  bool erase_characters = false;
  bool erase_line = false;
  // "\e[2J" clears the whole screen in the pen's background: a frame may
  // then start with the pen set, "\e[H\e[2J" and only the cells unlike a
  // blank of that background, where that is shorter than drawing what
  // changed. (Without it "\e[2J" serves only to start over, after a reset.)
  bool erase_display = false;
  // "\e[nb": the glyph just sent, n more times; only a glyph that is one
  // byte on the wire is repeated (ASCII in UTF-8, any byte in code page
  // 437), as rep takes its character as one byte.
  bool repeat = false;
  // What a glyph in the terminal's last column does. Where the wrap waits
  // for the next glyph (am with xenl, or no am) the cursor's line is still
  // known; where it wraps at once (am without xenl: a DOS console,
  // ANSI.SYS, and any terminal not known) neither line nor column is, and
  // the bottom-right cell is never written in a way that scrolls: it is
  // filled by inserting (below), or, blank, by "\e[K" where that erases
  // in the pen's background, or else left unwritten.
  bool wrap_at_once = true;
  bool insert_character = false;  // "\e[@" (ich1, ich)
  bool insert_mode = false;       // "\e[4h" ... "\e[4l" (smir, rmir)
  // "\e[?25l" and "\e[?25h" hide the cursor while a frame is drawn and
  // show it again (civis, cnorm).
  bool cursor_visibility = false;
  // SGR 5 and 25 (blink); without them blinking cells are drawn steady.
  bool blink = true;
};

// The operations a PC-ANSI terminal (ANSI.SYS, a board's caller) is sure to
// have, whatever a terminfo entry of its name says: "\e[r;cH" and the
// relative moves, CR, LF and BS, "\e[K" and "\e[2J" in the pen's
// background and SGR blink; no column address, no erasing of characters,
// no repeat, no insert, no cursor hiding; a glyph in the last column
// wraps at once. The colours (8 and bold) and the glyphs (code page 437)
// are set too.
void apply_pc_ansi_terminal(RenderOptions& options);

// What the terminal is known to show.
struct TerminalView {
  bool valid = false;  // false: unknown, the next frame clears and repaints all
  Grid shown{};
  // The attribute the terminal's SGR now gives, -1 unknown, -2 the
  // terminal's own colours after a reset.
  int attr = -1;
  // The terminal cursor, counted from 0; -1 unknown. A known line with an
  // unknown column: after a glyph in the last column where the wrap waits.
  int line = -1;
  int column = -1;
  bool notice = false;  // the too-small notice is on screen
};

// Whether the terminal is too small for the whole grid.
bool terminal_too_small(const RenderOptions& options);

// The one-line notice shown while the terminal is smaller than 80x25: the
// longest of its forms that fits in columns, never cut inside a word unless
// not even "80x25" fits.
std::string_view size_notice(int columns);

// Appends to out the bytes that make the terminal show state, and updates
// view to match. Nothing is appended when nothing changed.
void render_frame(TerminalView& view, const ConsoleState& state, const RenderOptions& options,
                  std::string& out);

// Appends the SGR sequence that selects the attribute byte's colours.
void append_sgr(std::uint8_t attr, ColourMode mode, std::string& out);

// The 24-bit RGB value of each of the 16 DOS colours (brown is 0xAA5500).
extern const std::uint32_t vga_rgb[16];

// The 256-colour palette index nearest to DOS colour n.
int nearest_palette_index(int n);

}  // namespace wq
