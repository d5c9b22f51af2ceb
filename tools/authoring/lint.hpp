// SPDX-License-Identifier: MIT
// The content linter: holds each Screen to the escape subset and the screen
// edges the reader relies on, each menu to its item list, and the whole
// catalogue to the issue's layout (issue_layout.hpp). Used by wirequill-lint
// on the source files and by the tests on the embedded catalogue.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/issue_layout.hpp"
#include "content/types.hpp"

namespace wq {

// What a Screen is for, which decides how free its bytes may be:
//   designed      ANSI art: any escape of the subset
//   plain_page    a page of a section article: one clear, then at most 22
//                 text lines, leaving room for the page prompt below them
//   plain_single  a plain single Screen: one clear, then at most 24 lines,
//                 so the last LF never scrolls the screen
enum class ScreenRole { designed, plain_page, plain_single };

// The offset of a fault about a Screen as a whole (its size, a missing menu
// line) rather than about one byte of it.
inline constexpr std::size_t whole_screen = static_cast<std::size_t>(-1);

struct LintFault {
  std::size_t offset;  // of the offending byte or of the ESC that starts its sequence
  std::string message;
};

// Appends the faults of one Screen's bytes, in offset order.
void lint_screen(std::string_view bytes, ScreenRole role, std::vector<LintFault>& faults);

// Appends a whole-Screen fault when bytes.size() is not expected_bytes.
void lint_size(std::string_view bytes, int expected_bytes, std::vector<LintFault>& faults);

// Appends the faults of a section menu against its items: the shown screen
// (the bytes as the console leaves it) must show "[K]" for every listed item
// K, no "[K]" for a hidden one, and an "[R]" line.
void lint_menu(std::string_view menu, std::span<const ExpectedItem> items,
               std::vector<LintFault>& faults);

// The role a Screen of a unit gets from where it sits: pages of section
// articles and the recipes' single Screens are plain, all else is designed.
inline constexpr const char* recipes_unit = "recipes";
ScreenRole page_role();
ScreenRole single_screen_role(const ExpectedSection& section);

// The layout entries by unit folder name; nullptr when the unit has none.
const ExpectedSection* expected_section(std::string_view unit);
const ExpectedFrontArticle* expected_front_article(std::string_view unit);

// "paged article", "single screen" or "nested section", for messages.
std::string item_kind_name(ItemKind kind);

struct CatalogueFault {
  std::string place;   // e.g. "section S item D page 1", "shell title_screen_1", "issue"
  std::size_t offset;  // within that Screen, or whole_screen
  std::string message;
};

// Appends every way the catalogue departs from the layout, and the faults of
// every Screen in it.
void lint_catalogue(const IssueCatalogue& catalogue, std::vector<CatalogueFault>& faults);

// The structural features of the issue's Screens and the figures of the
// whole issue, counted over the catalogue. The console's edge cases exist
// for them, and a later edit must not lose or add one silently
// (lint_features holds them to the issue's numbers).
struct FeatureCounts {
  int notice_pages_ending_reset = 0;  // notice pages ending "\e[23;1H\e[0m"
  int notice_pages_leaving_line_24 = 0;
  int wrap_screens = 0;             // Screens relying on the wrap after column 80:
  int wraps_continuing_text = 0;    //   a glyph comes first after the wrap
  int wraps_then_cursor_move = 0;   //   a cursor move comes first after the wrap
  int left_255 = 0;                 // Screens using "\e[255D"
  int black_double_clears = 0;      // "\e[2J", colours with a black background, "\e[2J"
  int ornament_double_clears = 0;   // "\e[2J", one glyph, "\e[2J"
  int longest_save_run = 0;         // consecutive "\e[s"
  bool ornaments[3] = {};           // bytes 2, 4 and 15 shown
  bool colour_parameters[48] = {};  // which colour parameters occur
  int ads_leaving_line_25 = 0;      // single Screens whose newline scrolls the display
  int recipes_leaving_line_25 = 0;
  int page_percent_signs = 0;  // "%" bytes in article pages
  int page_percent_shown = 0;  // "%" cells those pages show
  int smallest_page = 0;       // bytes of the smallest and largest page
  int largest_page = 0;
  int pages_at_smallest = 0;
  std::size_t total_bytes = 0;  // every Screen counted once
};

// The issue's own figures, which lint_features holds the catalogue to.
inline constexpr std::size_t issue_bytes = 327000;  // within 2%
inline constexpr int issue_percent_signs = 15;
inline constexpr int issue_smallest_page = 66;
inline constexpr int issue_largest_page = 3567;
inline constexpr int issue_longest_save_run = 24;
inline constexpr int issue_colour_parameters[] = {0,  1,  5,  30, 31, 32, 33, 34, 35,
                                                  36, 37, 40, 41, 43, 44, 46, 47};

// Phrases the temporary stand-in Screens used; none may remain.
inline constexpr const char* placeholder_markers[] = {
    "Placeholder", "comes later", "This page will hold", ", to come:", "........ ........"};

// The first marker phrase found in the glyphs as written or on the screen as
// shown (art may write a phrase piece by piece); nullptr when none.
const char* placeholder_marker(std::string_view bytes);

// Adds one Screen's features, read with the stream's escape parser and
// followed on the console state by the interpreter.
void count_screen_features(std::string_view bytes, FeatureCounts& counts);

FeatureCounts count_features(const IssueCatalogue& catalogue);

// Appends a fault for every feature or figure that departs from the issue's
// numbers, naming the figure, its value and the rule, and for every Screen
// that must end with "\e[23;1H\e[0m" and does not (PageOne, the menus, the
// second title screen and the closing screens).
void lint_features(const IssueCatalogue& catalogue, std::vector<CatalogueFault>& faults);

// The size of all the catalogue's Screens, each counted once.
std::size_t catalogue_total_bytes(const IssueCatalogue& catalogue);

}  // namespace wq
