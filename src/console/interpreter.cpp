#include "console/interpreter.hpp"

#include <algorithm>

namespace wq {
namespace {

constexpr unsigned char esc = 27;

// Colour order of 30-37 and 40-47 as DOS numbers: black, red, green, brown,
// blue, magenta, cyan, light grey.
constexpr int ansi_to_dos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void scroll_screen_up(ConsoleState& s) {
  std::copy(s.cells.begin() + 1, s.cells.end(), s.cells.begin());
  // The new bottom line is blank in the stream colours.
  s.cells.back().fill(Cell{' ', stream_attribute(s.colours)});
}

void put_glyph(ConsoleState& s, unsigned char ch) {
  s.cells[s.line - 1][s.column - 1] = Cell{ch, stream_attribute(s.colours)};
  if (s.column < screen_columns) {
    ++s.column;
  } else {
    stream_new_line(s);
  }
}

void reset_parameters(EscapeParser& p) {
  p.count = 0;
  p.values.fill(0);
  p.given.fill(false);
}

// A count for a cursor move: missing or 0 means 1.
int count_of(const EscapeParser& p, int index) {
  if (index >= std::min(p.count, max_escape_parameters) || !p.given[index] || p.values[index] == 0)
    return 1;
  return p.values[index];
}

void apply_colours(ConsoleState& s) {
  const EscapeParser& p = s.parser;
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
      c.foreground = ansi_to_dos[v - 30];
    } else if (v >= 40 && v <= 47) {
      c.background = ansi_to_dos[v - 40];
    }
    // Any other parameter (underline, reverse, 38/48 forms...) is ignored.
  }
}

void clear_screen(ConsoleState& s) {
  for (auto& row : s.cells) row.fill(Cell{' ', stream_attribute(s.colours)});
  s.line = 1;
  s.column = 1;
}

void apply_sequence(ConsoleState& s, unsigned char final_byte) {
  const EscapeParser& p = s.parser;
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
      apply_colours(s);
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

void interpret_byte(ConsoleState& s, unsigned char b);

// Bytes in the ground state: glyphs, the line controls and ESC.
void ground_byte(ConsoleState& s, unsigned char b) {
  switch (b) {
    case esc:
      s.parser.state = EscapeState::escape;
      break;
    case '\n':
      stream_new_line(s);
      break;
    case '\r':
      // The CR of each CR LF pair; a lone CR goes back to column 1 as well.
      s.column = 1;
      break;
    default:
      put_glyph(s, b);
      break;
  }
}

void interpret_byte(ConsoleState& s, unsigned char b) {
  EscapeParser& p = s.parser;
  switch (p.state) {
    case EscapeState::ground:
      ground_byte(s, b);
      return;
    case EscapeState::escape:
      if (b == '[') {
        reset_parameters(p);
        p.state = EscapeState::parameters;
        return;
      }
      // ESC not followed by "[" is outside the subset: the ESC is dropped and
      // the byte is read afresh.
      p.state = EscapeState::ground;
      ground_byte(s, b);
      return;
    case EscapeState::parameters:
      if (b >= '0' && b <= '9') {
        if (p.count == 0) p.count = 1;
        const int i = p.count - 1;
        if (i < max_escape_parameters) {
          // Oversized numbers saturate; positions and counts clamp later.
          p.values[i] = std::min(max_escape_number, p.values[i] * 10 + (b - '0'));
          p.given[i] = true;
        }
        return;
      }
      if (b == ';') {
        if (p.count == 0) p.count = 1;
        // Parameters past the sixteenth are read but ignored.
        if (p.count <= max_escape_parameters) ++p.count;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        p.state = EscapeState::ground;
        apply_sequence(s, b);
        return;
      }
      if (b >= 0x20 && b <= 0x3F) {
        // Private markers and intermediates ("\e[?25h", "\e[ q"): the whole
        // sequence is outside the subset and ignored up to its final byte.
        p.state = EscapeState::ignore_rest;
        return;
      }
      // A control byte or a glyph inside a sequence cuts it short: the
      // sequence is dropped and the byte is read afresh.
      p.state = EscapeState::ground;
      interpret_byte(s, b);
      return;
    case EscapeState::ignore_rest:
      if (b >= 0x40 && b <= 0x7E) {
        p.state = EscapeState::ground;
      } else if (b < 0x20 || b > 0x7E) {
        p.state = EscapeState::ground;
        interpret_byte(s, b);
      }
      return;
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

void interpret_stream(ConsoleState& state, std::string_view bytes) {
  for (const char c : bytes) interpret_byte(state, static_cast<unsigned char>(c));
}

}  // namespace wq
