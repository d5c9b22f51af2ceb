// SPDX-License-Identifier: MIT
#include "support/frame_minimum.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "console/cp437.hpp"

namespace wq {
namespace {

constexpr int never = std::numeric_limits<int>::max() / 4;
constexpr int hide_bytes = 6;    // "\e[?25l"
constexpr int show_bytes = 6;    // "\e[?25h"
constexpr int clear_bytes = 11;  // "\e[0m\e[H\e[2J": pen reset, cursor home, screen cleared

int digits(int n) {
  return static_cast<int>(std::to_string(n).size());
}

// "\e[" n final, with n left out when it is 1.
int counted_bytes(int n) {
  return 3 + (n == 1 ? 0 : digits(n));
}

int position_bytes(int line, int column) {
  return 3 + (line == 1 ? 0 : digits(line)) + (column == 1 ? 0 : 1 + digits(column));
}

// Shortest paths over the single moves along one line or one column, found
// by searching rather than by formula.
struct MoveTables {
  // columns[from][to]: from 0 is the unknown column.
  std::array<std::array<int, screen_columns + 1>, screen_columns + 1> columns{};
  // lines[screen_lines - 1 + to - from], with LF among the moves or not.
  std::array<int, 2 * screen_lines - 1> lines_with_lf{};
  std::array<int, 2 * screen_lines - 1> lines_without_lf{};
};

template <typename Edges>
std::vector<int> shortest_from(int start, int nodes, Edges edges) {
  std::vector<int> best(static_cast<std::size_t>(nodes), never);
  using Entry = std::pair<int, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  best[static_cast<std::size_t>(start)] = 0;
  open.push({0, start});
  while (!open.empty()) {
    // Plain names, not a structured binding: the lambda below captures them.
    const int cost = open.top().first;
    const int node = open.top().second;
    open.pop();
    if (cost > best[static_cast<std::size_t>(node)]) continue;
    edges(node, [&](int next, int step) {
      if (cost + step < best[static_cast<std::size_t>(next)]) {
        best[static_cast<std::size_t>(next)] = cost + step;
        open.push({cost + step, next});
      }
    });
  }
  return best;
}

// The moves a model has, as the index of its tables.
int moves_of(const MinimumModel& m) {
  return (m.carriage_return ? 1 : 0) | (m.backspace ? 2 : 0) | (m.column_address ? 4 : 0) |
         (m.relative_moves ? 8 : 0) | (m.line_feed ? 16 : 0);
}

MoveTables make_tables(int moves) {
  MoveTables t;
  const bool cr = (moves & 1) != 0, bs = (moves & 2) != 0, hpa = (moves & 4) != 0,
             relative = (moves & 8) != 0, lf = (moves & 16) != 0;
  // Columns: node 0 is the unknown column, which only CR and "\e[cG" leave.
  const auto column_edges = [=](int from, auto&& edge) {
    if (cr) edge(1, 1);
    if (hpa) {
      for (int to = 1; to <= screen_columns; ++to) edge(to, counted_bytes(to));
    }
    if (from == 0) return;
    if (relative) {
      for (int n = 1; from + n <= screen_columns; ++n) edge(from + n, counted_bytes(n));  // CUF
      for (int n = 1; from - n >= 1; ++n) edge(from - n, counted_bytes(n));               // CUB
    }
    if (bs && from > 1) edge(from - 1, 1);
  };
  for (int from = 0; from <= screen_columns; ++from) {
    const auto best = shortest_from(from, screen_columns + 1, column_edges);
    for (int to = 0; to <= screen_columns; ++to) {
      t.columns[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] =
          best[static_cast<std::size_t>(to)];
    }
  }
  // Lines, from line 1 to every other (only the difference matters).
  for (const bool with_lf : {true, false}) {
    auto& table = with_lf ? t.lines_with_lf : t.lines_without_lf;
    for (int from = 1; from <= screen_lines; ++from) {
      const auto line_edges = [with_lf, lf, relative](int line, auto&& edge) {
        if (relative) {
          for (int n = 1; line + n <= screen_lines; ++n) edge(line + n, counted_bytes(n));  // CUD
          for (int n = 1; line - n >= 1; ++n) edge(line - n, counted_bytes(n));             // CUU
        }
        if (with_lf && lf && line < screen_lines) edge(line + 1, 1);
      };
      const auto best = shortest_from(from, screen_lines + 1, line_edges);
      for (int to = 1; to <= screen_lines; ++to) {
        table[static_cast<std::size_t>(screen_lines - 1 + to - from)] =
            best[static_cast<std::size_t>(to)];
      }
    }
  }
  return t;
}

const MoveTables& tables(const MinimumModel& m) {
  static std::array<std::unique_ptr<MoveTables>, 32> all;
  auto& t = all[static_cast<std::size_t>(moves_of(m))];
  if (!t) t = std::make_unique<MoveTables>(make_tables(moves_of(m)));
  return *t;
}

int line_bytes(int difference, bool with_lf, const MinimumModel& m) {
  const auto& table = with_lf ? tables(m).lines_with_lf : tables(m).lines_without_lf;
  const int index = screen_lines - 1 + difference;
  return table[static_cast<std::size_t>(index)];
}

int column_bytes(int from, int to, const MinimumModel& m) {
  return tables(m).columns[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)];
}

int rgb_bytes(std::uint32_t rgb) {
  return digits(static_cast<int>(rgb >> 16 & 0xFF)) + digits(static_cast<int>(rgb >> 8 & 0xFF)) +
         digits(static_cast<int>(rgb & 0xFF)) + 2;
}

// Characters of one colour field's parameters: "38;2;r;g;b", "38;5;n", "3x".
int field_bytes(int colour, ColourMode colours) {
  switch (colours) {
    case ColourMode::truecolor:
      return 5 + rgb_bytes(vga_rgb[colour]);
    case ColourMode::palette256:
      return 5 + digits(nearest_palette_index(colour));
    case ColourMode::ansi16:
      return 2;
    case ColourMode::ansi8_bold:
      return colour >= 8 ? 4 : 2;  // "1;3x" (what goes off takes a reset: not counted)
  }
  return 0;
}

int glyph_bytes(std::uint8_t ch, const MinimumModel& model) {
  return model.utf8 ? static_cast<int>(cp437_utf8(ch).size()) : 1;
}

}  // namespace

int minimum_move_bytes(int from_line, int from_column, int to_line, int to_column,
                       const MinimumModel& model) {
  if (from_line == to_line && from_column == to_column) return 0;
  int best = position_bytes(to_line, to_column);
  if (from_line == 0) return best;
  const int down = to_line - from_line;
  best = std::min(best, line_bytes(down, !model.line_feed_returns, model) +
                            column_bytes(from_column, to_column, model));
  if (model.line_feed_returns && model.line_feed && model.carriage_return) {
    // k LFs, two bytes each on the wire, leave the cursor in column 1.
    for (int k = 1; k <= down; ++k) {
      best = std::min(
          best, 2 * k + line_bytes(down - k, false, model) + column_bytes(1, to_column, model));
    }
  }
  return best;
}

int minimum_colour_bytes(int pen, std::uint8_t attr, ColourMode colours) {
  if (pen == attr) return 0;
  const int fg = attr & 15;
  const int bg = attr >> 4 & 7;
  const bool blink = (attr & 128) != 0;
  // "\e[" parameters "m": the parameters' characters plus a ";" between two.
  const auto sequence = [](int characters, int parameters) {
    return 3 + characters + parameters - 1;
  };
  const int reset_form =
      sequence(1 + field_bytes(fg, colours) + field_bytes(bg, colours) + (blink ? 1 : 0),
               3 + (blink ? 1 : 0));
  if (pen == minimum_pen_unknown) return reset_form;
  int characters = 0, parameters = 0;
  const auto add = [&](int n) {
    characters += n;
    ++parameters;
  };
  if (pen == minimum_pen_reset) {
    add(field_bytes(fg, colours));
    add(field_bytes(bg, colours));
    if (blink) add(1);
  } else {
    if ((pen & 15) != fg) add(field_bytes(fg, colours));
    if ((pen >> 4 & 7) != bg) add(field_bytes(bg, colours));
    if (((pen & 128) != 0) != blink) add(blink ? 1 : 2);
  }
  return std::min(reset_form, sequence(characters, parameters));
}

namespace {

// Where a row's drawing may leave the terminal, and what it cost so far.
struct EndState {
  int cost;
  int line, column;  // column 0: unknown
  int pen;
};

bool blank_erasable(const Cell& cell, int pen) {
  return pen >= 0 && (pen & 128) == 0 && (cell.ch == 0x20 || cell.ch == 0x00) &&
         (cell.attr & 128) == 0 && (cell.attr >> 4 & 7) == (pen >> 4 & 7);
}

// Of states ending in the same place, keep only those that some later
// frame could still prefer: a pen that costs more than any colour change
// could save, or a column that costs more than any move could save, is
// dropped.
std::vector<EndState> pruned(const std::vector<EndState>& states) {
  constexpr int longest_move = 8;     // "\e[rr;ccH"
  constexpr int longest_colour = 41;  // a reset and both fields in direct colour, with blink
  int least = never;
  std::array<int, 258> least_for_pen{};
  least_for_pen.fill(never);
  for (const EndState& s : states) {
    least = std::min(least, s.cost);
    int& l = least_for_pen[static_cast<std::size_t>(s.pen) + 2];
    l = std::min(l, s.cost);
  }
  std::vector<EndState> kept;
  for (const EndState& s : states) {
    if (s.cost > least + longest_colour + longest_move) continue;
    if (s.cost > least_for_pen[static_cast<std::size_t>(s.pen) + 2] + longest_move) continue;
    kept.push_back(s);
  }
  return kept;
}

}  // namespace

namespace {

// The least cost of drawing the state's cells over shown (every cell
// counted as changed where blank) from any of the starts, the cursor put
// at the state's at the end; drew tells whether any cell was, end_pen the pen
// the cheapest way ends with.
int draw_bytes(const Grid& terminal_cells, bool blank, std::vector<EndState> starts,
               const ConsoleState& state, const MinimumModel& model, bool& drew, int& end_pen) {
  drew = false;
  for (int line = 1; line <= screen_lines; ++line) {
    const auto& want = state.cells[static_cast<std::size_t>(line - 1)];
    const auto& shown = terminal_cells[static_cast<std::size_t>(line - 1)];
    // Where a glyph in the bottom-right cell would scroll, that cell is
    // left out (it costs nothing).
    const int width =
        model.wrap_at_once && line == screen_lines ? screen_columns - 1 : screen_columns;
    std::array<bool, screen_columns + 2> changed{};
    int first = 0, last = 0;
    for (int c = 1; c <= width; ++c) {
      changed[static_cast<std::size_t>(c)] = blank || !(want[static_cast<std::size_t>(c - 1)] ==
                                                        shown[static_cast<std::size_t>(c - 1)]);
      if (changed[static_cast<std::size_t>(c)]) {
        if (first == 0) first = c;
        last = c;
      }
    }
    if (first == 0) continue;
    drew = true;
    const auto cell_at = [&](int c) -> const Cell& {
      return want[static_cast<std::size_t>(c - 1)];
    };

    // The pens worth holding: those the row may start with and every cell's.
    std::vector<int> pens;
    std::array<int, 258> pen_index{};  // by pen + 2
    pen_index.fill(-1);
    const auto index_of = [&](int pen) {
      int& i = pen_index[static_cast<std::size_t>(pen) + 2];
      if (i < 0) {
        i = static_cast<int>(pens.size());
        pens.push_back(pen);
      }
      return static_cast<std::size_t>(i);
    };
    for (const EndState& s : starts) index_of(s.pen);
    for (const Cell& cell : want) index_of(cell.attr);
    // An erase may first change the pen's background alone (or the whole
    // pen): pens of each held foreground on each background a blank wants.
    if (model.erase_characters || model.erase_line) {
      std::array<bool, 8> blank_background{};
      for (const Cell& cell : want) {
        if (blank_erasable(cell, cell.attr)) blank_background[cell.attr >> 4 & 7] = true;
      }
      const std::size_t held = pens.size();
      for (std::size_t h = 0; h < held; ++h) {
        const int pen = pens[h];
        if (pen < 0) continue;
        for (int bg = 0; bg < 8; ++bg) {
          if (blank_background[static_cast<std::size_t>(bg)]) index_of((pen & 15) | bg << 4);
        }
      }
    }
    const std::size_t n_pens = pens.size();
    // best[column][pen]: the least cost with every changed cell left of the
    // column drawn, the cursor at the column and the pen held; column 81 is
    // past the last (the cursor's column then unknown).
    std::vector<int> best((screen_columns + 2) * n_pens, never);
    const auto at = [&](int column, std::size_t pen) -> int& {
      return best[static_cast<std::size_t>(column) * n_pens + pen];
    };
    const auto lower = [](int& slot, int cost) { slot = std::min(slot, cost); };
    for (const EndState& s : starts) {
      const std::size_t p = index_of(s.pen);
      for (int c = 1; c <= first; ++c) {
        lower(at(c, p), s.cost + minimum_move_bytes(s.line, s.column, line, c, model));
      }
    }
    // Ends where the cursor stays put: after an erase.
    std::vector<EndState> ends;
    const bool erase_line = model.erase_line;
    for (int c = 1; c <= last; ++c) {
      const Cell& cell = cell_at(c);
      const std::size_t cell_pen = index_of(cell.attr);
      int next_changed = c + 1;
      while (next_changed <= last && !changed[static_cast<std::size_t>(next_changed)])
        ++next_changed;
      // Cells like this one just after it, for a repeat.
      int same = 0;
      while (c + same + 1 <= width && cell_at(c + same + 1) == cell) ++same;
      // Before erasing a blank, the pen may change to one that erases it.
      if ((model.erase_characters || model.erase_line) && blank_erasable(cell, cell.attr)) {
        for (std::size_t q = 0; q < n_pens; ++q) {
          if (!blank_erasable(cell, pens[q])) continue;
          for (std::size_t p = 0; p < n_pens; ++p) {
            if (p == q || at(c, p) >= never) continue;
            lower(at(c, q),
                  at(c, p) + minimum_colour_bytes(pens[p], static_cast<std::uint8_t>(pens[q]),
                                                  model.colours));
          }
        }
      }
      for (std::size_t p = 0; p < n_pens; ++p) {
        const int here = at(c, p);
        if (here >= never) continue;
        // Draw the cell (changed, or unchanged and sent again), and maybe
        // repeat it.
        const int drawn = here + minimum_colour_bytes(pens[p], cell.attr, model.colours) +
                          glyph_bytes(cell.ch, model);
        lower(at(c + 1, cell_pen), drawn);
        if (model.repeat && glyph_bytes(cell.ch, model) == 1) {
          for (int k = 1; k <= same; ++k) lower(at(c + 1 + k, cell_pen), drawn + counted_bytes(k));
        }
        // Erase blanks from here on, then move on (or end the row here).
        if (blank_erasable(cell, pens[p])) {
          if (erase_line) {
            bool to_end = true;
            for (int e = c; e <= screen_columns && to_end; ++e) {
              to_end = blank_erasable(cell_at(e), pens[p]);
            }
            if (to_end) ends.push_back({here + 3, line, c, pens[p]});
          }
          if (model.erase_characters) {
            for (int e = 1; c + e - 1 <= width && blank_erasable(cell_at(c + e - 1), pens[p]);
                 ++e) {
              const int erased = here + counted_bytes(e);
              const int after = c + e;  // the first cell not erased
              if (after > last) {
                ends.push_back({erased, line, c, pens[p]});
                break;
              }
              int stop = after;
              while (stop < last && !changed[static_cast<std::size_t>(stop)]) ++stop;
              for (int to = after; to <= stop; ++to) {
                lower(at(to, p), erased + column_bytes(c, to, model));
              }
            }
          }
        }
        // Or step over unchanged cells up to the next changed one.
        if (changed[static_cast<std::size_t>(c)]) continue;
        for (int to = c + 1; to <= next_changed; ++to) {
          lower(at(to, p), here + column_bytes(c, to, model));
        }
      }
    }
    for (int c = last + 1; c <= width + 1; ++c) {
      for (std::size_t p = 0; p < n_pens; ++p) {
        if (at(c, p) >= never) continue;
        if (c <= screen_columns) {
          ends.push_back({at(c, p), line, c, pens[p]});
        } else {
          // Past the last column: a wrap that waits keeps the line.
          ends.push_back({at(c, p), model.wrap_at_once ? 0 : line, 0, pens[p]});
        }
      }
    }
    starts = pruned(ends);
  }
  const int line = std::clamp(state.line, 1, screen_lines);
  const int column = std::clamp(state.column, 1, screen_columns);
  int total = never;
  end_pen = starts.front().pen;
  for (const EndState& s : starts) {
    const int cost = s.cost + minimum_move_bytes(s.line, s.column, line, column, model);
    if (cost < total) {
      total = cost;
      end_pen = s.pen;
    }
  }
  return total;
}

}  // namespace

std::size_t minimum_frame_bytes(MinimumTerminal& terminal, const ConsoleState& state,
                                const MinimumModel& model) {
  const int hide = model.cursor_visibility ? hide_bytes : 0;
  const int show = model.cursor_visibility ? show_bytes : 0;
  const bool blank = terminal.blank;
  // What was there before: a terminal not known starts over.
  const int pen_before = blank ? minimum_pen_unknown : terminal.pen;
  bool drew = false;
  int pen = minimum_pen_reset;
  int best = 0;
  if (blank) {
    best =
        hide + clear_bytes +
        draw_bytes(terminal.cells, true, {{0, 1, 1, minimum_pen_reset}}, state, model, drew, pen) +
        show;
  } else {
    best = draw_bytes(terminal.cells, false, {{0, terminal.line, terminal.column, terminal.pen}},
                      state, model, drew, pen);
    if (drew) best += hide + show;
  }
  if (model.erase_display) {
    // Or the pen set (to one of the console's that does not blink), the
    // screen cleared to its background with "\e[H\e[2J", and the cells
    // unlike a blank of it drawn. A background no blank of the state has
    // is never cheaper than drawing every cell, which the diff may do too.
    for (int bg = 0; bg < 8; ++bg) {
      const int plain = bg << 4 | 7;
      Grid cleared{};
      bool useful = false;
      for (std::size_t l = 0; l < cleared.size(); ++l) {
        for (std::size_t c = 0; c < cleared[l].size(); ++c) {
          const Cell& want = state.cells[l][c];
          const bool erased = blank_erasable(want, plain);
          useful = useful || erased;
          cleared[l][c] = erased ? want : Cell{' ', static_cast<std::uint8_t>(plain)};
        }
      }
      if (!useful) continue;
      std::vector<EndState> starts;
      for (int fg = 0; fg < 16; ++fg) {
        const int p = bg << 4 | fg;
        starts.push_back(
            {minimum_colour_bytes(pen_before, static_cast<std::uint8_t>(p), model.colours) + 7, 1,
             1, p});
      }
      bool drew_cleared = false;
      int pen_cleared = minimum_pen_reset;
      const int cost =
          hide + draw_bytes(cleared, false, starts, state, model, drew_cleared, pen_cleared) + show;
      if (cost < best) {
        best = cost;
        pen = pen_cleared;
      }
    }
  }
  terminal.blank = false;
  terminal.cells = state.cells;
  terminal.pen = pen;
  terminal.line = std::clamp(state.line, 1, screen_lines);
  terminal.column = std::clamp(state.column, 1, screen_columns);
  return static_cast<std::size_t>(best);
}

}  // namespace wq
