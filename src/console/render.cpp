/*
 * Brings a terminal up to date with the console's cell grid by appending escape sequences and
 * characters to a string, and sends nothing itself. render_frame compares each visible cell with
 * the copy in TerminalView::shown and, for a changed one, runs fill_gap, move_cursor,
 * set_attribute and put_cell in that order. These helpers share the view's record of where the
 * terminal's cursor stands and which attribute is in force, and skip output that would change
 * nothing. So whatever moves the cursor or changes colours must also update the view, or later
 * frames draw in the wrong place or colour.
 */
#include "console/render.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "console/cp437.hpp"

namespace wq {
namespace {

// The notice in ever shorter forms; a terminal shows the longest that fits.
constexpr std::string_view notice_forms[] = {
    " Wirequill needs a terminal of at least 80x25; please enlarge this window. ",
    " Wirequill needs a terminal of at least 80x25. ",
    " Needs at least 80x25. ",
    " 80x25 ",
    "80x25",
};

// Twelve bytes hold the longest 32-bit int, a sign and ten digits, so to_chars cannot run out of
// room and its error code is not checked.
void append_number(int n, std::string& out) {
  char buf[12];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_rgb(std::uint32_t rgb, std::string& out) {
  append_number(static_cast<int>((rgb >> 16) & 0xFF), out);
  out += ';';
  append_number(static_cast<int>((rgb >> 8) & 0xFF), out);
  out += ';';
  append_number(static_cast<int>(rgb & 0xFF), out);
}

// Takes 16 to 255 only; a lower index would read outside levels. Index 110 gives i = 94, whose
// base-6 digits 2, 3, 4 select 135, 175, 215. The greys run from 8 at 232 to 238 at 255.
std::uint32_t palette_rgb(int index) {
  if (index < 232) {
    constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return static_cast<std::uint32_t>(levels[i / 36] << 16 | levels[(i / 6) % 6] << 8 |
                                      levels[i % 6]);
  }
  const int grey = 8 + 10 * (index - 232);
  return static_cast<std::uint32_t>(grey << 16 | grey << 8 | grey);
}

// Squared distance is enough because results are only compared; the largest, 3 * 255 * 255 =
// 195075, fits an int.
int distance(std::uint32_t a, std::uint32_t b) {
  const int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
  const int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
  const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
  return dr * dr + dg * dg + db * db;
}

void move_cursor(TerminalView& view, int line, int column, std::string& out) {
  if (view.line == line && view.column == column) return;
  out += "\x1b[";
  append_number(line, out);
  out += ';';
  append_number(column, out);
  out += 'H';
  view.line = line;
  view.column = column;
}

void set_attribute(TerminalView& view, std::uint8_t attr, ColourMode mode, std::string& out) {
  if (view.attr == attr) return;
  append_sgr(attr, mode, out);
  view.attr = attr;
}

// The width is passed in columns because a UTF-8 character may take several bytes but fills one
// cell.
void put_text(TerminalView& view, std::string_view text, int width, std::string& out) {
  out += text;
  view.column += width;
  // After the last column a terminal holds a pending wrap; where the cursor
  // then stands differs between terminals, so it counts as unknown.
  if (view.column > screen_columns) view.line = view.column = 0;
}

void put_cell(TerminalView& view, const Cell& cell, const RenderOptions& options,
              std::string& out) {
  if (options.utf8) {
    put_text(view, cp437_utf8(cell.ch), 1, out);
  } else {
    const char c = cp437_ascii(cell.ch);
    put_text(view, std::string_view(&c, 1), 1, out);
  }
}

// A short run of unchanged cells in the current colours is cheaper to send
// again than to step over with a cursor move.
void fill_gap(TerminalView& view, const std::array<Cell, screen_columns>& row, int line, int column,
              const RenderOptions& options, std::string& out) {
  constexpr int longest_gap = 4;
  // With the cursor at column 10 and the changed cell at 14, cells 10 to 13 are sent again and
  // move_cursor then has nothing to do. They can come from row because render_frame has already
  // brought everything left of the changed cell up to date.
  if (view.line != line || view.column >= column || column - view.column > longest_gap) return;
  for (int c = view.column; c < column; ++c) {
    if (row[c - 1].attr != view.attr) return;
  }
  while (view.column < column) put_cell(view, row[view.column - 1], options, out);
}

}  // namespace

// Indexed by the attribute's colour number, in which 1 is blue and 4 is red. Entry 6 is brown,
// with half the green of a dark yellow.
const std::uint32_t vga_rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                   0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                   0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The table is built on the first call and kept. Colour 7 (170, 170, 170) maps to grey 248 (168
// each, distance 12) rather than the cube's 175 each (distance 75).
int nearest_palette_index(int n) {
  // Only the fixed cube and grey ramp (16-255) are searched: the first 16
  // entries are whatever the user's theme made of them.
  static const std::array<int, 16> nearest = [] {
    std::array<int, 16> table{};
    for (int c = 0; c < 16; ++c) {
      int best = 16;
      for (int i = 17; i < 256; ++i) {
        if (distance(palette_rgb(i), vga_rgb[c]) < distance(palette_rgb(best), vga_rgb[c])) {
          best = i;
        }
      }
      table[c] = best;
    }
    return table;
  }();
  return nearest[n & 15];
}

// Bits 0-3 are the foreground, 4-6 the background and 7 blink. The leading 0 resets everything, so
// blink from an earlier attribute does not linger. In truecolor 0x1F gives
// 0;38;2;255;255;255;48;2;0;0;170, and 0x9F adds ;5.
void append_sgr(std::uint8_t attr, ColourMode mode, std::string& out) {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  out += "\x1b[0";
  switch (mode) {
    case ColourMode::truecolor:
      out += ";38;2;";
      append_rgb(vga_rgb[fg], out);
      out += ";48;2;";
      append_rgb(vga_rgb[bg], out);
      break;
    case ColourMode::palette256:
      out += ";38;5;";
      append_number(nearest_palette_index(fg), out);
      out += ";48;5;";
      append_number(nearest_palette_index(bg), out);
      break;
    case ColourMode::ansi16:
      out += ';';
      // Bright foregrounds have their own codes from 90, so 12 is looked up as 4 and added to 90.
      // A background has three bits and needs only the codes from 40.
      append_number(fg < 8 ? 30 + ansi_colour_of_dos(fg) : 90 + ansi_colour_of_dos(fg - 8), out);
      out += ';';
      append_number(40 + ansi_colour_of_dos(bg), out);
      break;
  }
  if (attr & 128) out += ";5";
  out += 'm';
}

bool terminal_too_small(const RenderOptions& o) {
  return o.rows < screen_lines || o.columns < screen_columns;
}

// The forms are ordered longest first, so the first that fits is the longest. Ten columns get "
// 80x25 ", three get the cut "80x", and zero or fewer get an empty text.
std::string_view size_notice(int columns) {
  const auto width = static_cast<std::size_t>(std::max(0, columns));
  for (const std::string_view form : notice_forms) {
    if (form.size() <= width) return form;
  }
  return notice_forms[std::size(notice_forms) - 1].substr(0, width);
}

void render_frame(TerminalView& view, const ConsoleState& state, const RenderOptions& options,
                  std::string& out) {
  // The string may already hold the caller's bytes, so output of this frame is detected by growth
  // from here.
  const std::size_t start = out.size();
  const bool small = terminal_too_small(options);
  // The notice flag tells which layout the terminal shows, so crossing the size limit in either
  // direction forces a full redraw.
  if (!view.valid || small != view.notice) {
    // Unknown contents: clear the terminal and draw every cell.
    out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    view.attr = -1;
    view.line = 1;
    view.column = 1;
    for (auto& row : view.shown) row.fill(Cell{0, 0xFF});
    view.valid = true;
    view.notice = false;
  }
  // While the terminal is too small the grid is clipped and its last row
  // holds the notice; the emulation goes on underneath.
  const int lines = small ? std::min(screen_lines, std::max(0, options.rows - 1)) : screen_lines;
  const int columns = std::min(screen_columns, std::max(0, options.columns));
  bool hidden = out.size() > start;
  for (int line = 1; line <= lines; ++line) {
    const auto& row = state.cells[line - 1];
    auto& shown = view.shown[line - 1];
    for (int column = 1; column <= columns; ++column) {
      const Cell& cell = row[column - 1];
      if (shown[column - 1] == cell) continue;
      if (!hidden) {
        out += "\x1b[?25l";
        hidden = true;
      }
      // The gap must be filled before set_attribute, since it reuses the colours still in force
      // from the previous cell.
      fill_gap(view, row, line, column, options, out);
      move_cursor(view, line, column, out);
      set_attribute(view, cell.attr, options.colours, out);
      put_cell(view, cell, options, out);
      shown[column - 1] = cell;
    }
  }
  if (small && !view.notice && options.rows >= 1) {
    move_cursor(view, options.rows, 1, out);
    out += "\x1b[0;7m";
    // Reverse video matches no attribute byte, so the next cell drawn must send its colours again.
    view.attr = -1;
    const std::string_view notice = size_notice(options.columns);
    put_text(view, notice, static_cast<int>(notice.size()), out);
    out += "\x1b[0m";
    view.notice = true;
    // On a narrow terminal the notice can end in the last column before put_text's screen_columns
    // check notices, so the position is marked unknown here.
    view.line = view.column = 0;
  }
  if (out.size() == start && view.line == state.line && view.column == state.column) return;
  // The terminal cursor stands where the console's cursor is (clipped to
  // what is visible).
  const int line = std::clamp(state.line, 1, std::max(1, lines));
  // The inner max keeps the upper bound at 1 or more when nothing is visible, as std::clamp
  // requires bounds in order.
  const int column = std::clamp(state.column, 1, std::max(1, columns));
  move_cursor(view, line, column, out);
  if (hidden) out += "\x1b[?25h";
}

}  // namespace wq
