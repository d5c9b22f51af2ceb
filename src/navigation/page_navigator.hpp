// SPDX-License-Identifier: MIT
// The page navigator: writes the prompt under a page, waits for a page
// command and turns it into the next page, or a request to leave or save.
#pragma once

#include <cstdint>

namespace wq {

inline constexpr std::int16_t leave_article = -1;
inline constexpr std::int16_t save_article = -2;

// 71 characters: a line break, then 70 visible ones; no line break after.
extern const char navigator_prompt[];

// page is the page on screen, count the article's page count (at least 1).
// Returns -1 (leave), -2 (save), 0 to count - 1 (the page to show), or
// count (paged past the last page, which callers treat like -1).
std::int16_t navigate_page(std::int16_t page, std::int16_t count);

}  // namespace wq
