// SPDX-License-Identifier: MIT
// The issue's figures: the whole catalogue held to the numbers of its
// structural features and totals (lint.hpp names them), and the Screens that
// must end with the reset held to it.
#include <string>

#include "authoring/lint.hpp"
#include "authoring/lint_support.hpp"

namespace wq {

using lint_support::reset_ending;

// Faults are appended to the list, so what it already holds stays. Endings are checked one Screen
// at a time; after that the figures are sums over the whole catalogue and carry the place "issue".
void lint_features(const IssueCatalogue& catalogue, std::vector<CatalogueFault>& faults) {
  auto missing = [&](std::string message) {
    faults.push_back({"issue", whole_screen, std::move(message)});
  };
  // A null Screen passes without a fault here, since this check is about the ending alone. The
  // bytes must match exactly, so a shorter spelling of the same reset would not do.
  auto must_end_with_reset = [&](Screen s, const std::string& place) {
    if (s && !std::string_view(s).ends_with(reset_ending)) {
      faults.push_back({place, whole_screen, "does not end with ESC[23;1HESC[0m"});
    }
  };
  must_end_with_reset(catalogue.page_one_screen, "shell page_one_screen");
  must_end_with_reset(catalogue.title_screen_2, "shell title_screen_2");
  must_end_with_reset(catalogue.closing_screen_1, "shell closing_screen_1");
  must_end_with_reset(catalogue.closing_screen_2, "shell closing_screen_2");
  must_end_with_reset(catalogue.goodbye_screen, "shell goodbye_screen");
  // The member pointer picks the section out of the catalogue. A section that is null is passed
  // over, which keeps section->menu from being read through a null pointer.
  for (const ExpectedSection& e : expected_sections) {
    if (const Section* section = catalogue.*e.member) {
      must_end_with_reset(section->menu, std::string("section ") + e.unit + " menu");
    }
  }
  const FeatureCounts f = count_features(catalogue);
  // A figure the issue holds exactly, or at least.
  struct Figure {
    long have;
    long want;
    bool exact;
    const char* what;
  };
  // A Screen gets one kind of wrap reliance, so the 2 that run on and the 1 that moves must add up
  // to the 3 of wrap_screens; change these three together. The figure for "%" cells is held to the
  // count just measured, not to a constant.
  const Figure figures[] = {
      {f.notice_pages_ending_reset, 6, true, "notice pages ending with ESC[23;1HESC[0m"},
      {f.notice_pages_leaving_line_24, 1, true, "notice pages leaving the cursor on line 24"},
      {f.wrap_screens, 3, true, "designed Screens relying on the wrap after column 80"},
      {f.wraps_continuing_text, 2, true, "Screens whose text runs on past column 80"},
      {f.wraps_then_cursor_move, 1, true, "Screens moving the cursor on from a wrap"},
      {f.left_255, 3, true, "Screens using ESC[255D"},
      {f.longest_save_run, issue_longest_save_run, true, "ESC[s in the longest run"},
      {f.black_double_clears, 1, false, "Screens clearing twice with a black background between"},
      {f.ornament_double_clears, 1, false, "Screens with one glyph between their two clears"},
      {f.ads_leaving_line_25, 1, true, "advertisements leaving the cursor on line 25"},
      {f.recipes_leaving_line_25, 1, true, "recipes leaving the cursor on line 25"},
      {f.page_percent_signs, issue_percent_signs, true, "\"%\" characters in pages"},
      {f.page_percent_shown, f.page_percent_signs, true,
       "\"%\" cells shown by the pages, one for each written"},
      {f.smallest_page, issue_smallest_page, true, "bytes in the smallest page"},
      {f.pages_at_smallest, 1, true, "pages of the smallest size"},
      {f.largest_page, issue_largest_page, true, "bytes in the largest page"},
  };
  for (const Figure& n : figures) {
    // With want 1, a count of 2 fails an exact figure but passes an "at least" one; a count of 0
    // fails both.
    if (n.exact ? n.have != n.want : n.have < n.want) {
      missing(std::to_string(n.have) + " " + n.what + ", expected " +
              (n.exact ? "exactly " : "at least ") + std::to_string(n.want));
    }
  }
  // The issue totals about 327,000 bytes; 2% either way.
  const std::size_t slack = issue_bytes / 50;
  // The slack is added on either side instead of subtracted, so the unsigned numbers cannot drop
  // below zero. For a total of 327,000 the slack is 6,540, and 320,460 to 333,540 pass, both ends
  // included.
  if (f.total_bytes + slack < issue_bytes || f.total_bytes > issue_bytes + slack) {
    missing(std::to_string(f.total_bytes) + " bytes in all Screens, expected " +
            std::to_string(issue_bytes) + " within 2% (" + std::to_string(issue_bytes - slack) +
            " to " + std::to_string(issue_bytes + slack) + ")");
  }
  // The order must match the slots of the ornaments array, where slot 0 is byte 2, slot 1 byte 4
  // and slot 2 byte 15.
  const int ornament_bytes[3] = {2, 4, 15};
  for (int i = 0; i < 3; ++i) {
    if (!f.ornaments[i])
      missing("no Screen shows the ornament byte " + std::to_string(ornament_bytes[i]));
  }
  bool named[48] = {};
  // Each value is used as an index without a check, so the colour set must stay within 0 to 47.
  for (const int v : issue_colour_parameters) named[v] = true;
  // The set is compared in both directions: a listed parameter nobody uses is a fault, and so is a
  // used one that is not listed.
  for (int v = 0; v < 48; ++v) {
    if (named[v] && !f.colour_parameters[v]) {
      missing("no Screen uses the colour parameter " + std::to_string(v) +
              ", which the issue's colour set holds");
    } else if (!named[v] && f.colour_parameters[v]) {
      missing("the colour parameter " + std::to_string(v) +
              " occurs, outside the issue's colour set");
    }
  }
}

}  // namespace wq
