// SPDX-License-Identifier: MIT
#include "console/interpreter.hpp"

#include <algorithm>
#include <cstring>

namespace wq {
namespace {

// Blanks a line in one colour; built as words so that the compiler can
// store it in wide pieces.
void blank_line(std::array<Cell, screen_columns>& line, std::uint8_t attr) {
  std::uint16_t word;
  const Cell blank{' ', attr};
  std::memcpy(&word, &blank, sizeof word);
  std::array<std::uint16_t, screen_columns> words;
  words.fill(word);
  static_assert(sizeof words == sizeof line);
  std::memcpy(static_cast<void*>(line.data()), words.data(), sizeof line);
}

void scroll_screen_up(ConsoleState& s) {
  std::copy(s.cells.begin() + 1, s.cells.end(), s.cells.begin());
  // The new bottom line is blank in the stream colours.
  blank_line(s.cells.back(), stream_attribute(s.colours));
}

void put_glyph(ConsoleState& s, unsigned char ch) {
  s.cells[s.line - 1][s.column - 1] = Cell{ch, stream_attribute(s.colours)};
  if (s.column < screen_columns) {
    ++s.column;
  } else {
    stream_new_line(s);
  }
}

// A run of glyphs, put into the cells a line's worth at a time in the one
// attribute the stream colours give; wraps after column 80 as put_glyph.
void put_glyphs(ConsoleState& s, std::string_view run) {
  const std::uint8_t attr = stream_attribute(s.colours);
  while (!run.empty()) {
    const int cells_left = screen_columns - s.column + 1;
    const auto room = static_cast<std::size_t>(cells_left);
    const std::size_t n = std::min(room, run.size());
    Cell* cell =
        &s.cells[static_cast<std::size_t>(s.line - 1)][static_cast<std::size_t>(s.column - 1)];
    for (std::size_t i = 0; i < n; ++i) {
      cell[i] = Cell{static_cast<std::uint8_t>(run[i]), attr};
    }
    run.remove_prefix(n);
    if (n == room) {
      stream_new_line(s);
    } else {
      s.column += static_cast<int>(n);
    }
  }
}

// A count for a cursor move: missing or 0 means 1.
int count_of(const EscapeParameters& p, int index) {
  if (index >= std::min(p.count, max_escape_parameters) || !p.given[index] || p.values[index] == 0)
    return 1;
  return p.values[index];
}

void apply_colours(ConsoleState& s, const EscapeParameters& p) {
  StreamColours& c = s.colours;
  // "\e[m" has no parameter at all and resets, like an explicit 0.
  const int n = std::clamp(p.count, 1, max_escape_parameters);
  for (int i = 0; i < n; ++i) {
    const int v = p.given[i] ? p.values[i] : 0;
    if (v == 0) {
      c = StreamColours{};
    } else if (v == 1) {
      c.bold = true;
    } else if (v == 5) {
      c.blink = true;
    } else if (v >= 30 && v <= 37) {
      c.foreground = dos_colour_of_ansi(v - 30);
    } else if (v >= 40 && v <= 47) {
      c.background = dos_colour_of_ansi(v - 40);
    }
    // Any other parameter (underline, reverse, 38/48 forms...) is ignored.
  }
}

void clear_screen(ConsoleState& s) {
  blank_line(s.cells[0], stream_attribute(s.colours));
  for (auto& row : s.cells) row = s.cells[0];
  s.line = 1;
  s.column = 1;
}

void apply_sequence(ConsoleState& s, unsigned char final_byte, const EscapeParameters& p) {
  switch (final_byte) {
    case 'H': {
      // Positions outside the screen are clamped to its edges.
      const int line = count_of(p, 0);
      const int column = count_of(p, 1);
      s.line = std::clamp(line, 1, screen_lines);
      s.column = std::clamp(column, 1, screen_columns);
      break;
    }
    // The moves stop at the edges (clamped), whatever the count.
    case 'A':
      s.line = std::max(1, s.line - count_of(p, 0));
      break;
    case 'B':
      s.line = std::min(screen_lines, s.line + count_of(p, 0));
      break;
    case 'C':
      s.column = std::min(screen_columns, s.column + count_of(p, 0));
      break;
    case 'D':
      s.column = std::max(1, s.column - count_of(p, 0));
      break;
    case 'J':
      // Only "\e[2J" clears; other erase forms are outside the subset and ignored.
      if (p.count == 1 && p.given[0] && p.values[0] == 2) clear_screen(s);
      break;
    case 'm':
      apply_colours(s, p);
      break;
    case 's':
      s.has_saved = true;
      s.saved_line = s.line;
      s.saved_column = s.column;
      break;
    case 'u':
      // A restore with nothing saved leaves the cursor where it is.
      if (s.has_saved) {
        s.line = s.saved_line;
        s.column = s.saved_column;
      }
      break;
    default:
      // Any other final byte is outside the subset: the sequence is ignored.
      break;
  }
}

}  // namespace

void stream_new_line(ConsoleState& s) {
  s.column = 1;
  if (s.line < screen_lines) {
    ++s.line;
  } else {
    scroll_screen_up(s);
  }
}

void apply_stream_event(ConsoleState& s, const StreamEvent& e) {
  switch (e.kind) {
    case StreamEventKind::glyph:
      put_glyph(s, e.byte);
      break;
    case StreamEventKind::control:
      if (e.byte == '\n') {
        stream_new_line(s);
      } else {
        // The CR of each CR LF pair; a lone CR goes back to column 1 as well.
        s.column = 1;
      }
      break;
    case StreamEventKind::sequence:
      apply_sequence(s, e.byte, *e.parameters);
      break;
    case StreamEventKind::dropped:
      // Outside the subset: nothing happens.
      break;
  }
}

void interpret_stream(ConsoleState& state, std::string_view bytes) {
  parse_stream_runs(
      state.parser, bytes, [&state](std::string_view run) { put_glyphs(state, run); },
      [&state](const StreamEvent& e) { apply_stream_event(state, e); });
}

}  // namespace wq
