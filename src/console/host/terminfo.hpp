// SPDX-License-Identifier: MIT
// What the host terminal can do, from its terminfo entry (through libtinfo),
// and the renderer's options that follow from it: the colour mode, which
// cursor moves may be sent, and whether erasing and repeating may be used.
#pragma once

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
  bool line_controls = false;      // cr, cud1, cub1 are CR, LF and BS
  bool erase_characters = false;   // ech: "\e[nX"
  bool erase_line = false;         // el: "\e[K"
  bool repeat = false;             // rep: the glyph, then "\e[nb" for n more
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

// Sets the options the entry decides: the moves the renderer may send, and
// erasing (only where erased cells take the pen's background) and
// repeating. Without an entry the options keep the VT100 moves and use
// neither erasing nor repeating.
void apply_terminal_entry(const TerminalEntry& entry, RenderOptions& options);

}  // namespace wq
