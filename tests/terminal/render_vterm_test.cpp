// The renderer's frames fed straight into a terminal emulator (libvterm):
// whatever moves and colour changes it picks, every visible cell and the
// cursor must come out as the console holds them, in every colour mode,
// with LF arriving bare or as CR LF, on terminals of the grid's size,
// larger and smaller.
#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <string>

#include "console/cp437.hpp"
#include "console/interpreter.hpp"
#include "console/terminal/render.hpp"
#include "pty_harness.hpp"

namespace wq {
namespace {

class Emulator {
 public:
  Emulator(int rows, int columns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
    return c;
  }
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// The first visible cell (or the cursor) where the emulator differs from
// the console; empty when they agree.
std::string difference(const Emulator& e, const ConsoleState& s, const RenderOptions& o) {
  const int lines = terminal_too_small(o) ? std::min(screen_lines, o.rows - 1) : screen_lines;
  const int columns = std::min(screen_columns, o.columns);
  for (int line = 0; line < lines; ++line) {
    for (int column = 0; column < columns; ++column) {
      const Cell& want = s.cells[static_cast<std::size_t>(line)][static_cast<std::size_t>(column)];
      const VTermScreenCell got = e.cell(line, column);
      const char32_t glyph = got.chars[0] ? got.chars[0] : U' ';
      const char32_t expected = o.utf8 ? cp437_glyphs[want.ch] : char32_t(cp437_ascii(want.ch));
      if (glyph != expected || !shows_colour(got.fg, want.attr & 15, o.colours) ||
          !shows_colour(got.bg, want.attr >> 4 & 7, o.colours) ||
          bool(got.attrs.blink) != bool(want.attr & 128) || got.attrs.bold) {
        return "line " + std::to_string(line + 1) + " column " + std::to_string(column + 1);
      }
    }
  }
  const VTermPos at = e.cursor();
  const int want_line = std::min(s.line, std::max(1, lines));
  const int want_column = std::min(s.column, std::max(1, columns));
  if (at.row != want_line - 1 || at.col != want_column - 1) {
    return "cursor at " + std::to_string(at.row + 1) + "," + std::to_string(at.col + 1);
  }
  return "";
}

// Changes of every kind: text in new colours here and there (edges
// included), blinking cells, a clear, a scroll, a window of art, and the
// cursor left anywhere.
std::string random_change(std::mt19937& rng) {
  const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string out;
  if (below(12) == 0) out += below(2) ? "\x1b[2J" : "\x1b[25;1H\n\n";
  for (int piece = below(12); piece >= 0; --piece) {
    out += "\x1b[" + std::to_string(1 + below(25)) + ";" +
           std::to_string(below(4) == 0 ? 75 + below(6) : 1 + below(80)) + "H";
    constexpr const char* colours[] = {"0",  "1",  "5",  "30", "31", "33", "34",
                                       "36", "37", "40", "41", "44", "46", "47"};
    for (int k = below(3); k > 0; --k) out += std::string("\x1b[") + colours[below(14)] + "m";
    const int length = below(4) == 0 ? below(120) : below(10);
    for (int i = 0; i < length; ++i) {
      const int kind = below(6);
      out += static_cast<char>(kind == 0 ? 0xB0 + below(48) : kind == 1 ? ' ' : 'a' + below(26));
    }
  }
  out += "\x1b[" + std::to_string(1 + below(25)) + ";" + std::to_string(1 + below(80)) + "H";
  return out;
}

struct Terminal {
  int rows, columns;
};

TEST(RenderOnATerminal, EveryFrameShowsTheConsole) {
  const Terminal sizes[] = {{25, 80}, {30, 100}, {20, 60}};
  std::mt19937 rng(2024);
  for (const ColourMode mode :
       {ColourMode::truecolor, ColourMode::palette256, ColourMode::ansi16}) {
    for (const bool returns : {false, true}) {
      for (const Terminal size : sizes) {
        for (const bool utf8 : {true, false}) {
          if (!utf8 && (returns || mode != ColourMode::ansi16)) continue;
          SCOPED_TRACE(testing::Message()
                       << "mode " << int(mode) << ", LF as CR LF " << returns << ", " << size.rows
                       << "x" << size.columns << (utf8 ? "" : ", ASCII"));
          RenderOptions options;
          options.colours = mode;
          options.utf8 = utf8;
          options.line_feed_returns = returns;
          options.rows = size.rows;
          options.columns = size.columns;
          Emulator emulator(size.rows, size.columns);
          ConsoleState state;
          TerminalView view;
          std::string out;
          for (int frame = 0; frame < 60; ++frame) {
            interpret_stream(state, random_change(rng));
            out.clear();
            render_frame(view, state, options, out);
            if (returns) {
              // The terminal's output processing adds a CR before each LF.
              std::string sent;
              for (const char c : out) {
                if (c == '\n') sent += '\r';
                sent += c;
              }
              out = sent;
            }
            emulator.feed(out);
            const std::string differs = difference(emulator, state, options);
            ASSERT_EQ(differs, "") << "frame " << frame;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace wq
