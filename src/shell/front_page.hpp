// SPDX-License-Identifier: MIT
// Start-up and PageOne: the command line, the title screens, and the
// PageOne loop that opens the sections and the two front-page articles.
#pragma once

#include "content/types.hpp"

namespace wq {

enum class FrontPageAction : std::uint8_t {
  extended_key,
  open_section,
  open_notice_article,
  quit,
  instant_quit
};

struct FrontPageKey {
  int code;
  FrontPageAction action;
  const Section* section;  // open_section
  const Article* article;  // open_notice_article
};

// The PageOne key table, 25 entries in this order: 0, A, B, E, F, H, I, N,
// Q, R, S, V, W, then the same letters in lower case.
extern const FrontPageKey front_page_keys[25];

// The PageOne loop; never returns.
[[noreturn]] void run_front_page();

// The whole run: "/0" as the first argument selects brief mode; then the
// title screens, PageOne and its loop. Never returns.
[[noreturn]] void run_reader(int argc, const char* const* argv);

}  // namespace wq
