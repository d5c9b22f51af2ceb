// SPDX-License-Identifier: MIT
// The emulated 80x25 colour text console: its cells, the shared cursor, the
// stream colours with their one saved position, and the current text window.
// Everything here is plain data; the interpreter and the text-window
// operations are pure functions over it, so they can be tested without I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/escape_parser.hpp"

namespace wq {

inline constexpr int screen_columns = 80;
inline constexpr int screen_lines = 25;

// Light grey on black, the colours of a freshly reset console.
inline constexpr std::uint8_t default_attribute = 0x07;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = default_attribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

using Grid = std::array<std::array<Cell, screen_columns>, screen_lines>;

struct StreamColours {
  int foreground = 7;  // 0-7, the colour set by 30-37; bold adds 8 when shown
  bool bold = false;
  int background = 0;  // 0-7
  bool blink = false;
};

struct TextWindow {
  int left = 1, top = 1, right = screen_columns, bottom = screen_lines;
  std::uint8_t attr = default_attribute;  // window colours: fg + 16 * bg + 128 blink
};

struct ConsoleState {
  Grid cells{};
  // The one cursor, 1-based, shared by the stream and the text windows.
  int line = 1;
  int column = 1;
  StreamColours colours{};
  bool has_saved = false;
  int saved_line = 1;
  int saved_column = 1;
  EscapeParser parser{};  // of the output stream, kept across writes
  TextWindow window{};
  // Bells rung by window output and not yet sounded by a backend.
  int pending_bells = 0;
};

// The eight colours are numbered one way by DOS (1 blue, 4 red, 6 brown, 3
// cyan) and another by ANSI (4 blue, 1 red, 3 brown, 6 cyan); the swap is
// its own inverse, so one table turns either into the other.
inline constexpr int dos_ansi_colour_swap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI number (as in 30-37 and 40-47) of DOS colour n, 0-7.
inline constexpr int ansi_colour_of_dos(int n) {
  return dos_ansi_colour_swap[n & 7];
}
// The DOS number of ANSI colour n, 0-7.
inline constexpr int dos_colour_of_ansi(int n) {
  return dos_ansi_colour_swap[n & 7];
}

// The attribute byte that the stream colours give a written character.
inline std::uint8_t stream_attribute(const StreamColours& c) {
  const int fg = c.foreground + (c.bold ? 8 : 0);
  return static_cast<std::uint8_t>(fg + 16 * c.background + (c.blink ? 128 : 0));
}

// The grid as character and attribute bytes, row after row (160 bytes a
// row): the form the page and the snapshot tool take the cells in.
inline constexpr std::size_t grid_byte_count = std::size_t{screen_lines} * screen_columns * 2;
inline std::uint8_t* copy_cell_bytes(const Grid& cells, std::uint8_t* out) {
  for (const auto& row : cells) {
    for (const Cell& c : row) {
      *out++ = c.ch;
      *out++ = c.attr;
    }
  }
  return out;
}

// The characters the grid shows, as code page 437 bytes: 80 a row, each
// row ended by LF. Text that art writes piece by piece reads whole here.
inline std::string shown_text(const Grid& cells) {
  std::string shown;
  shown.reserve(std::size_t{screen_lines} * (screen_columns + 1));
  for (const auto& row : cells) {
    for (const Cell& c : row) shown += static_cast<char>(c.ch);
    shown += '\n';
  }
  return shown;
}

}  // namespace wq
