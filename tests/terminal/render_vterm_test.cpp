// SPDX-License-Identifier: MIT
// The renderer's frames fed straight into terminals: one whose wrap at the
// last column waits for the next glyph (libvterm, which erases in the pen's
// background as a terminal with back-colour erase does) and one that wraps
// at once (terminal_model.hpp), each taking only the operations it is said
// to have. Whatever moves, colour changes, erases, repeats and inserts the
// renderer picks, no sequence the terminal lacks may be sent, no frame may
// scroll, and every visible cell and the cursor must come out as the
// console holds them: in every colour mode, with each operation on and off,
// with LF arriving bare or as CR LF, on terminals of the grid's size,
// larger and smaller, over random frames and every page turn and full
// repaint of the issue.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/host/render.hpp"
#include "console/host/terminfo.hpp"
#include "console/interpreter.hpp"
#include "content/types.hpp"
#include "navigation/page_navigator.hpp"
#include "pty_harness.hpp"
#include "terminal_model.hpp"

namespace wq {
namespace {

// Whether the renderer leaves the bottom-right cell as it was: on a
// terminal of the grid's size that wraps at once, with no insertion, when
// the cell is not a blank that an erase to the end of the line can paint.
bool corner_left_alone(const Cell& want, const RenderOptions& o) {
  return o.wrap_at_once && o.rows == screen_lines && o.columns == screen_columns &&
         !o.insert_character && !o.insert_mode &&
         !(o.erase_line && (want.ch == ' ' || want.ch == 0) && (want.attr & 128) == 0);
}

// The first visible cell (or the cursor) where the terminal differs from
// the console; empty when they agree. Without blink, blinking cells are
// drawn steady.
template <typename Terminal>
std::string difference(const Terminal& e, const ConsoleState& s, const RenderOptions& o) {
  const int lines = terminal_too_small(o) ? std::min(screen_lines, o.rows - 1) : screen_lines;
  const int columns = std::min(screen_columns, o.columns);
  for (int line = 0; line < lines; ++line) {
    for (int column = 0; column < columns; ++column) {
      Cell want = s.cells[static_cast<std::size_t>(line)][static_cast<std::size_t>(column)];
      if (!o.blink) want.attr &= 0x7F;
      if (line == screen_lines - 1 && column == screen_columns - 1 && corner_left_alone(want, o)) {
        continue;
      }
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

// The operations beyond "\e[r;cH" and SGR colours, each of which a
// terminal may lack: all of them, none, and all but one.
struct Operations {
  std::string name;
  RenderOptions options;
};

std::vector<Operations> operation_sets() {
  struct Flag {
    const char* name;
    bool RenderOptions::*flag;
  };
  constexpr Flag flags[] = {
      {"HPA", &RenderOptions::column_address}, {"CUF", &RenderOptions::relative_moves},
      {"CR", &RenderOptions::carriage_return}, {"LF", &RenderOptions::line_feed},
      {"BS", &RenderOptions::backspace},       {"ECH", &RenderOptions::erase_characters},
      {"EL", &RenderOptions::erase_line},      {"ED", &RenderOptions::erase_display},
      {"REP", &RenderOptions::repeat},         {"ICH", &RenderOptions::insert_character},
      {"SMIR", &RenderOptions::insert_mode},   {"CIVIS", &RenderOptions::cursor_visibility},
      {"BLINK", &RenderOptions::blink},
  };
  RenderOptions all, none;
  for (const Flag& f : flags) {
    all.*f.flag = true;
    none.*f.flag = false;
  }
  std::vector<Operations> sets{{"all", all}, {"none", none}};
  for (const Flag& f : flags) {
    RenderOptions o = all;
    o.*f.flag = false;
    sets.push_back({std::string("all but ") + f.name, o});
  }
  // Insert mode alone for the corner, insertion of a character aside.
  RenderOptions smir = none;
  smir.insert_mode = true;
  sets.push_back({"SMIR alone", smir});
  // The sets real terminals get: a PC-ANSI one, and those of entries.
  RenderOptions pc_ansi;
  apply_pc_ansi_terminal(pc_ansi);
  sets.push_back({"PC-ANSI", pc_ansi});
  for (const char* term : {"xterm-256color", "ansi", "vt100", "linux", "wq-no-such-terminal"}) {
    RenderOptions o;
    apply_terminal_entry(read_terminal_entry(term), o);
    sets.push_back({std::string("TERM=") + term, o});
  }
  return sets;
}

// One terminal of each kind the frames go to: one that wraps at once (the
// model alone), and one whose wrap waits (libvterm, and the model to hold
// the bytes to the operations).
class Terminals {
 public:
  Terminals(const RenderOptions& o)
      : options_(o),
        model_(model_kind_for(o)),
        vterm_(o.wrap_at_once ? nullptr : new TerminalScreen(o.rows, o.columns)) {}

  // The frame as it reaches the terminal; empty, or what went wrong.
  std::string take(const std::string& frame, const ConsoleState& state) {
    std::string sent = frame;
    if (options_.line_feed_returns) {
      // The terminal's output processing adds a CR before each LF.
      sent.clear();
      for (const char c : frame) {
        if (c == '\n') sent += '\r';
        sent += c;
      }
    }
    if (!model_.feed(sent)) return "not taken: " + model_.error();
    if (model_.scrolls() > 0) return "the screen scrolled";
    std::string differs = difference(model_, state, options_);
    if (!differs.empty()) return "the model: " + differs;
    if (vterm_) {
      if (options_.glyphs == GlyphEncoding::cp437) {
        vterm_->feed_cp437(sent);
      } else {
        vterm_->feed(sent);
      }
      differs = difference(*vterm_, state, options_);
      if (!differs.empty()) return "libvterm: " + differs;
    }
    return "";
  }

 private:
  RenderOptions options_;
  ModelTerminal model_;
  std::unique_ptr<TerminalScreen> vterm_;
};

constexpr ColourMode all_modes[] = {ColourMode::truecolor, ColourMode::palette256,
                                    ColourMode::ansi16, ColourMode::ansi8_bold};

struct Terminal {
  int rows, columns;
};

TEST(RenderOnATerminal, EveryFrameShowsTheConsole) {
  const Terminal sizes[] = {{25, 80}, {30, 100}, {20, 60}};
  std::mt19937 rng(2024);
  for (const Operations& ops : operation_sets()) {
    for (const bool at_once : {true, false}) {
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
                           << ops.name << (at_once ? ", wraps at once" : ", wrap waits")
                           << ", mode " << int(mode) << ", LF as CR LF " << returns << ", "
                           << size.rows << "x" << size.columns << ", glyphs " << int(glyphs));
              RenderOptions options = ops.options;
              options.wrap_at_once = at_once;
              options.colours = mode;
              options.glyphs = glyphs;
              options.line_feed_returns = returns;
              options.rows = size.rows;
              options.columns = size.columns;
              Terminals terminals(options);
              ConsoleState state;
              TerminalView view;
              std::string out;
              for (int frame = 0; frame < 40; ++frame) {
                interpret_stream(state, random_change(rng));
                if (frame % 3 == 1) mutate(state, rng);
                out.clear();
                render_frame(view, state, options, out);
                ASSERT_EQ(terminals.take(out, state), "") << "frame " << frame;
              }
            }
          }
        }
      }
    }
  }
}

// Every page turn of every article, forward and back, and a random jump
// now and then, as the reader draws them; then a full repaint of every
// Screen of the issue. One test for each colour mode and wrap, so they run
// side by side.
class PageTurns : public testing::TestWithParam<std::tuple<ColourMode, bool>> {};

TEST_P(PageTurns, EveryPageTurnAndRepaintShowsTheConsole) {
  const auto [mode, at_once] = GetParam();
  std::vector<const Article*> articles;
  std::vector<Screen> screens;
  const IssueCatalogue& c = issue_catalogue;
  articles.push_back(c.announcements);
  articles.push_back(c.linkstall_news);
  for (const Screen s : {c.title_screen_1, c.title_screen_2, c.page_one_screen, c.closing_screen_1,
                         c.closing_screen_2, c.goodbye_screen}) {
    screens.push_back(s);
  }
  for (const Section* s : {c.editors_corner, c.views_and_news, c.fillers, c.recipes, c.some_reviews,
                           c.bbs_ads, c.humor_and_fun, c.roundabout, c.writers_block}) {
    screens.push_back(s->menu);
    for (const SectionItem& item : s->items) {
      if (item.kind == ItemKind::paged_article) articles.push_back(item.target.article);
      if (item.kind == ItemKind::single_screen) screens.push_back(item.target.screen);
    }
  }
  for (const Article* a : articles) {
    for (int i = 0; i < a->page_count; ++i) screens.push_back(a->pages[i]);
  }
  std::mt19937 rng(7);
  for (const Operations& ops : operation_sets()) {
    SCOPED_TRACE(testing::Message() << ops.name << (at_once ? ", wraps at once" : ", wrap waits")
                                    << ", mode " << int(mode));
    RenderOptions options = ops.options;
    options.wrap_at_once = at_once;
    options.colours = mode;
    options.glyphs = mode == ColourMode::ansi8_bold ? GlyphEncoding::cp437 : GlyphEncoding::utf8;
    std::string out;
    for (const Article* a : articles) {
      Terminals terminals(options);
      ConsoleState state;
      TerminalView view;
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
        ASSERT_EQ(terminals.take(out, state), "") << "page " << page + 1;
      }
    }
    Terminals terminals(options);
    TerminalView view;
    for (std::size_t i = 0; i < screens.size(); ++i) {
      ConsoleState state;
      interpret_stream(state, "\x1b[2J");
      interpret_stream(state, screens[i]);
      interpret_stream(state, "\n");
      view.valid = false;
      out.clear();
      render_frame(view, state, options, out);
      ASSERT_EQ(terminals.take(out, state), "") << "repaint of Screen " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RenderOnATerminal, PageTurns,
                         testing::Combine(testing::ValuesIn(all_modes), testing::Bool()));

}  // namespace
}  // namespace wq
