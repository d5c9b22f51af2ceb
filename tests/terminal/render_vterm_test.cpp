// SPDX-License-Identifier: MIT
// The renderer's frames fed straight into a terminal emulator (libvterm,
// which erases in the pen's background as a terminal with back-colour erase
// does): whatever moves, colour changes, erases and repeats it picks, every
// visible cell and the cursor must come out as the console holds them, in
// every colour mode, with each operation on and off, with LF arriving bare
// or as CR LF, on terminals of the grid's size, larger and smaller.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/host/render.hpp"
#include "console/interpreter.hpp"
#include "content/types.hpp"
#include "navigation/page_navigator.hpp"
#include "pty_harness.hpp"

namespace wq {
namespace {

// The first visible cell (or the cursor) where the emulator differs from
// the console; empty when they agree.
std::string difference(const TerminalScreen& e, const ConsoleState& s, const RenderOptions& o) {
  const int lines = terminal_too_small(o) ? std::min(screen_lines, o.rows - 1) : screen_lines;
  const int columns = std::min(screen_columns, o.columns);
  for (int line = 0; line < lines; ++line) {
    for (int column = 0; column < columns; ++column) {
      const Cell& want = s.cells[static_cast<std::size_t>(line)][static_cast<std::size_t>(column)];
      if (!shows_cell(e.cell(line, column), want, o.colours, o.glyphs)) {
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

// Cells changed in place, in the shapes erasing and repeating meet: runs
// of one glyph, blanks in one background with foregrounds of every kind,
// blinking blanks, blanks to the end of a line, NULs.
void mutate(ConsoleState& state, std::mt19937& rng) {
  const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int piece = below(8); piece >= 0; --piece) {
    auto& row = state.cells[static_cast<std::size_t>(below(screen_lines))];
    const int from = below(4) == 0 ? 70 + below(10) : below(screen_columns);
    const int to = below(3) == 0 ? screen_columns : std::min(screen_columns, from + 1 + below(30));
    const int bg = below(3) == 0 ? below(8) : 0;
    const int kind = below(5);
    const auto glyph = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 0xCD : ' ');
    for (int c = from; c < to; ++c) {
      Cell& cell = row[static_cast<std::size_t>(c)];
      const int fg = kind == 4 ? below(16) : 7;
      cell.ch = kind == 3 && below(4) == 0 ? static_cast<std::uint8_t>('a' + below(26)) : glyph;
      cell.attr = static_cast<std::uint8_t>(fg | bg << 4 | (below(10) == 0 ? 128 : 0));
    }
  }
}

struct Operations {
  const char* name;
  bool erase_characters, erase_line, repeat;
};

constexpr Operations operation_sets[] = {
    {"none", false, false, false}, {"ECH", true, false, false},      {"EL", false, true, false},
    {"REP", false, false, true},   {"ECH EL REP", true, true, true},
};

void use(const Operations& ops, RenderOptions& o) {
  o.erase_characters = ops.erase_characters;
  o.erase_line = ops.erase_line;
  o.repeat = ops.repeat;
}

constexpr ColourMode all_modes[] = {ColourMode::truecolor, ColourMode::palette256,
                                    ColourMode::ansi16, ColourMode::ansi8_bold};

struct Terminal {
  int rows, columns;
};

TEST(RenderOnATerminal, EveryFrameShowsTheConsole) {
  const Terminal sizes[] = {{25, 80}, {30, 100}, {20, 60}};
  std::mt19937 rng(2024);
  for (const Operations& ops : operation_sets) {
    for (const ColourMode mode : all_modes) {
      for (const bool returns : {false, true}) {
        for (const Terminal size : sizes) {
          for (const GlyphEncoding glyphs :
               {GlyphEncoding::utf8, GlyphEncoding::ascii, GlyphEncoding::cp437}) {
            // Look-alikes in the 16 colours; code page 437 bytes with
            // bright as bold, as PC-ANSI terminals take them.
            if (glyphs == GlyphEncoding::ascii && (returns || mode != ColourMode::ansi16)) {
              continue;
            }
            if ((glyphs == GlyphEncoding::cp437) != (mode == ColourMode::ansi8_bold)) continue;
            SCOPED_TRACE(testing::Message()
                         << ops.name << ", mode " << int(mode) << ", LF as CR LF " << returns
                         << ", " << size.rows << "x" << size.columns << ", glyphs " << int(glyphs));
            RenderOptions options;
            use(ops, options);
            options.colours = mode;
            options.glyphs = glyphs;
            options.line_feed_returns = returns;
            options.rows = size.rows;
            options.columns = size.columns;
            TerminalScreen emulator(size.rows, size.columns);
            ConsoleState state;
            TerminalView view;
            std::string out;
            for (int frame = 0; frame < 60; ++frame) {
              interpret_stream(state, random_change(rng));
              if (frame % 3 == 1) mutate(state, rng);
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
              if (glyphs == GlyphEncoding::cp437) {
                emulator.feed_cp437(out);
              } else {
                emulator.feed(out);
              }
              const std::string differs = difference(emulator, state, options);
              ASSERT_EQ(differs, "") << "frame " << frame;
            }
          }
        }
      }
    }
  }
}

// Every page turn of every article, forward and back, and a random jump
// now and then, as the reader draws them.
TEST(RenderOnATerminal, EveryPageTurnShowsTheConsole) {
  std::vector<const Article*> articles;
  const IssueCatalogue& c = issue_catalogue;
  articles.push_back(c.announcements);
  articles.push_back(c.linkstall_news);
  for (const Section* s : {c.editors_corner, c.views_and_news, c.fillers, c.recipes, c.some_reviews,
                           c.bbs_ads, c.humor_and_fun, c.roundabout, c.writers_block}) {
    for (const SectionItem& item : s->items) {
      if (item.kind == ItemKind::paged_article) articles.push_back(item.target.article);
    }
  }
  std::mt19937 rng(7);
  for (const Operations& ops : operation_sets) {
    for (const ColourMode mode : all_modes) {
      SCOPED_TRACE(testing::Message() << ops.name << ", mode " << int(mode));
      RenderOptions options;
      options.colours = mode;
      use(ops, options);
      for (const Article* a : articles) {
        TerminalScreen emulator(screen_lines, screen_columns);
        ConsoleState state;
        TerminalView view;
        std::string out;
        interpret_stream(state, "\x1b[2J");
        std::vector<int> order;
        order.reserve(static_cast<std::size_t>(2 * a->page_count + 4));
        for (int i = 0; i < a->page_count; ++i) order.push_back(i);
        for (int i = a->page_count - 1; i >= 0; --i) order.push_back(i);
        for (int i = 0; i < 4; ++i) order.push_back(static_cast<int>(rng() % a->page_count));
        for (const int page : order) {
          interpret_stream(state, a->pages[page]);
          interpret_stream(state, "\n");
          interpret_stream(state, navigator_prompt);
          out.clear();
          render_frame(view, state, options, out);
          emulator.feed(out);
          ASSERT_EQ(difference(emulator, state, options), "") << "page " << page + 1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace wq
