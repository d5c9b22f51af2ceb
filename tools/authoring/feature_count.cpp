// SPDX-License-Identifier: MIT
// Feature counting: the structural features of the issue's Screens (the
// console's edge cases exist for them), one counter a feature, each reading
// the Screen with the stream's escape parser, and their sums over the
// catalogue.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

#include "authoring/lint.hpp"
#include "authoring/lint_support.hpp"
#include "console/console_state.hpp"
#include "console/interpreter.hpp"

namespace wq {
namespace {

using lint_support::clear_sequence;
using lint_support::esc;
using lint_support::Parameter;
using lint_support::parameter_list;
using lint_support::parameter_text;
using lint_support::reset_ending;

// Calls take for every event of the Screen's bytes, in order.
template <typename Take>
void for_each_event(std::string_view bytes, Take take) {
  EscapeParser parser;
  parse_stream(parser, bytes, take);
  finish_stream(parser, take);
}

bool is_sequence(const StreamEvent& e, char final_byte) {
  return e.kind == StreamEventKind::sequence && static_cast<char>(e.byte) == final_byte;
}

// How a Screen relies on the wrap after column 80, by what first follows a
// glyph that wrapped the cursor to a new line while nothing has put the
// cursor at a place of its own since: text, or a cursor move (LF among
// them). Colours and saves keep the wrapped position; positioning, a
// restore, a clear and a dropped sequence leave it.
enum class WrapReliance { none, text, move };

WrapReliance wrap_reliance(std::string_view bytes) {
  ConsoleState state;
  bool wrapped = false;
  WrapReliance reliance = WrapReliance::none;
  const auto rely = [&](WrapReliance how) {
    if (wrapped && reliance == WrapReliance::none) reliance = how;
    wrapped = false;
  };
  for_each_event(bytes, [&](const StreamEvent& e) {
    if (e.kind == StreamEventKind::sequence) {
      const char final_byte = static_cast<char>(e.byte);
      if (std::string_view("ABCD").find(final_byte) != std::string_view::npos) {
        rely(WrapReliance::move);
      } else if (std::string_view("HJu").find(final_byte) != std::string_view::npos) {
        wrapped = false;
      }
      apply_stream_event(state, e);
      return;
    }
    if (e.kind == StreamEventKind::dropped) {
      wrapped = false;
      apply_stream_event(state, e);
      return;
    }
    const bool line_feed = e.byte == '\n';
    rely(line_feed ? WrapReliance::move : WrapReliance::text);
    const bool at_edge = !line_feed && state.column == screen_columns;
    apply_stream_event(state, e);
    wrapped = at_edge;
  });
  return reliance;
}

// Whether the Screen goes to the start of a line with "\e[255D".
bool uses_left_255(std::string_view bytes) {
  bool used = false;
  for_each_event(bytes, [&](const StreamEvent& e) {
    if (is_sequence(e, 'D') && parameter_text(bytes, e) == "255") used = true;
  });
  return used;
}

// The longest run of "\e[s" with nothing shown or sequenced between them
// (a dropped sequence does not break a run).
int longest_save_run(std::string_view bytes) {
  int run = 0, longest = 0;
  for_each_event(bytes, [&](const StreamEvent& e) {
    if (e.kind == StreamEventKind::dropped) return;
    run = is_sequence(e, 's') ? run + 1 : 0;
    longest = std::max(longest, run);
  });
  return longest;
}

// Marks the colour parameters (0-47) the Screen's "\e[...m" use; an empty
// parameter is 0.
void note_colour_parameters(std::string_view bytes, bool (&seen)[48]) {
  for_each_event(bytes, [&](const StreamEvent& e) {
    if (!is_sequence(e, 'm')) return;
    for (const Parameter& p : parameter_list(*e.parameters)) {
      const long v = p.given ? p.value : 0;
      if (v >= 0 && v < 48) seen[v] = true;
    }
  });
}

// Marks the ornament bytes 2, 4 and 15 the Screen shows.
void note_ornaments(std::string_view bytes, bool (&seen)[3]) {
  for_each_event(bytes, [&](const StreamEvent& e) {
    if (e.kind != StreamEventKind::glyph && e.kind != StreamEventKind::control) return;
    if (e.byte == 2) seen[0] = true;
    if (e.byte == 4) seen[1] = true;
    if (e.byte == 15) seen[2] = true;
  });
}

// What stands between a Screen's two opening clears, if it has two: one
// glyph, or only colours that leave a black background.
enum class DoubleClear { none, ornament, black };

DoubleClear double_clear(std::string_view bytes) {
  if (!bytes.starts_with(clear_sequence)) return DoubleClear::none;
  const std::size_t second = bytes.find(clear_sequence, clear_sequence.size());
  if (second == std::string_view::npos) return DoubleClear::none;
  const std::string_view between =
      bytes.substr(clear_sequence.size(), second - clear_sequence.size());
  if (between.size() == 1 && static_cast<unsigned char>(between[0]) != esc) {
    return DoubleClear::ornament;
  }
  if (!between.empty() &&
      between.find_first_not_of("\x1b[;0123456789m") == std::string_view::npos) {
    ConsoleState s;
    interpret_stream(s, between);
    if (s.colours.background == 0) return DoubleClear::black;
  }
  return DoubleClear::none;
}

int line_after(std::string_view screen) {
  ConsoleState state;
  interpret_stream(state, screen);
  return state.line;
}

// The single Screens of a section, by the catalogue's own items.
int singles_leaving_line_25(const Section* section) {
  int count = 0;
  if (!section) return 0;
  for (const SectionItem& item : section->items) {
    if (item.kind == ItemKind::single_screen && item.target.screen) {
      count += line_after(item.target.screen) == screen_lines;
    }
  }
  return count;
}

void count_page(std::string_view page, FeatureCounts& f) {
  const int size = static_cast<int>(page.size());
  if (f.pages_at_smallest == 0 || size < f.smallest_page) {
    f.smallest_page = size;
    f.pages_at_smallest = 1;
  } else if (size == f.smallest_page) {
    ++f.pages_at_smallest;
  }
  f.largest_page = std::max(f.largest_page, size);
  f.page_percent_signs += static_cast<int>(std::count(page.begin(), page.end(), '%'));
  ConsoleState state;
  interpret_stream(state, page);
  for (const auto& row : state.cells) {
    for (const Cell& cell : row) f.page_percent_shown += cell.ch == '%';
  }
}

}  // namespace

void count_screen_features(std::string_view bytes, FeatureCounts& f) {
  const WrapReliance reliance = wrap_reliance(bytes);
  f.wrap_screens += reliance != WrapReliance::none;
  f.wraps_continuing_text += reliance == WrapReliance::text;
  f.wraps_then_cursor_move += reliance == WrapReliance::move;
  f.left_255 += uses_left_255(bytes);
  f.longest_save_run = std::max(f.longest_save_run, longest_save_run(bytes));
  note_colour_parameters(bytes, f.colour_parameters);
  note_ornaments(bytes, f.ornaments);
  const DoubleClear clears = double_clear(bytes);
  f.ornament_double_clears += clears == DoubleClear::ornament;
  f.black_double_clears += clears == DoubleClear::black;
}

FeatureCounts count_features(const IssueCatalogue& catalogue) {
  FeatureCounts f;
  const lint_support::CatalogueScreens walked = lint_support::walk_catalogue(catalogue, nullptr);
  for (const Screen s : walked.screens) {
    if (s) {
      count_screen_features(s, f);
      f.total_bytes += std::string_view(s).size();
    }
  }
  for (const Article* a : {catalogue.announcements, catalogue.linkstall_news}) {
    if (!a) continue;
    for (int i = 0; i < a->page_count; ++i) {
      const std::string_view page = a->pages[i];
      f.notice_pages_ending_reset += page.ends_with(reset_ending);
      f.notice_pages_leaving_line_24 += line_after(page) == 24;
    }
  }
  std::set<Screen> pages;
  for (const Article* a : walked.articles) {
    for (int i = 0; i < a->page_count; ++i) {
      if (a->pages[i]) pages.insert(a->pages[i]);
    }
  }
  for (const Screen page : pages) count_page(page, f);
  f.ads_leaving_line_25 = singles_leaving_line_25(catalogue.bbs_ads);
  f.recipes_leaving_line_25 = singles_leaving_line_25(catalogue.recipes);
  return f;
}

}  // namespace wq
