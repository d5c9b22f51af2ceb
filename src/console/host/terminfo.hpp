// SPDX-License-Identifier: MIT
// What the host terminal can do, from its terminfo entry (through libtinfo),
// and the renderer's options that follow from it: the colour mode, which
// cursor moves may be sent, and whether erasing and repeating may be used.
#pragma once

#include <cstdint>

#include "console/host/render.hpp"

namespace wq {

// The parts of an entry the renderer cares about. Each operation counts as
// present only when the entry gives it in the very form the renderer sends.
struct TerminalEntry {
  bool found = false;              // false: no TERM, no entry or no terminfo database
  int colours = 0;                 // colors#, 0 when not given
  bool direct_colour = false;      // the RGB flag, or colors# of 2^24 and more
  bool back_colour_erase = false;  // bce: erased cells take the pen's background
  bool cursor_position = false;    // cup: "\e[r;cH"
  bool column_address = false;     // hpa: "\e[cG"
  bool relative_moves = false;     // cuf, cub, cud, cuu: "\e[nC" "\e[nD" "\e[nB" "\e[nA"
  bool carriage_return = false;    // cr: CR
  bool line_feed = false;          // cud1: LF
  bool backspace = false;          // cub1: BS
  bool erase_characters = false;   // ech: "\e[nX"
  bool erase_line = false;         // el: "\e[K"
  bool erase_display = false;      // clear or ed: "\e[H\e[2J", "\e[H\e[J", "\e[2J", "\e[J"
  bool repeat = false;             // rep: the glyph, then "\e[nb" for n more
  bool auto_margin = false;        // am: a glyph in the last column wraps
  bool pending_wrap = false;       // xenl: ... when the next glyph comes
  bool insert_character = false;   // ich1 or ich: "\e[@"
  bool insert_mode = false;        // smir, rmir: "\e[4h", "\e[4l"
  bool cursor_visibility = false;  // civis, cnorm: with "\e[?25l", "\e[?25h"
  bool blink = false;              // blink: "\e[5m"
};

// Reads the entry of the terminal named term (a TERM value; null or empty
// reads nothing). Writes nothing to the terminal and leaves no state behind.
TerminalEntry read_terminal_entry(const char* term);

// Whether the entry of the terminal named term can put the cursor anywhere
// (it has cup). False when there is no such entry.
bool terminal_can_position_cursor(const char* term);

// The environment the colour mode is chosen from.
struct ColourEnvironment {
  const char* term = nullptr;       // TERM
  const char* colorterm = nullptr;  // COLORTERM
  // Inside GNU screen (STY set, TMUX unset): screen passes an outer
  // terminal's COLORTERM into its windows but shows no direct colour itself.
  bool inside_screen = false;
};

// The colour mode: direct colour for a direct-colour entry, or where
// COLORTERM says truecolor or 24bit outside GNU screen; 256 colours for an
// entry of 256 colours or more, or a TERM ending in "-256color"; else 16.
// Without an entry: COLORTERM, then the TERM suffix, else 16 colours.
ColourMode choose_colour_mode(const TerminalEntry& entry, const ColourEnvironment& environment);

// Sets the options the entry decides: the moves the renderer may send,
// erasing (only where erased cells take the pen's background), repeating,
// inserting, hiding the cursor, blink, and what a glyph in the last column
// does. Without an entry the options keep the moves every VT100 has but
// the column address, use neither erasing nor repeating nor cursor hiding,
// and take the terminal to wrap at once.
void apply_terminal_entry(const TerminalEntry& entry, RenderOptions& options);

// A multiplexer the reader runs inside, from its environment variables:
// tmux when TMUX is set, else GNU screen when STY is.
enum class Multiplexer : std::uint8_t { none, tmux, screen };
Multiplexer multiplexer_from(const char* tmux, const char* sty);

// The entry of the terminal named term as the reader may use it inside the
// multiplexer: where term names another terminal than the multiplexer (as
// TERM=xterm-256color inside tmux), only the operations that both term's
// entry and the multiplexer's own (tmux-256color, screen-256color) have,
// for it is the multiplexer that takes them; term's colours stay.
TerminalEntry read_terminal_entry_inside(const char* term, Multiplexer multiplexer);

}  // namespace wq
