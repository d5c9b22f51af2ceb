// SPDX-License-Identifier: MIT
// The F1 help pop-up: a fixed text in black on cyan over columns 17-65,
// rows 4-21, shown until one key is pressed, the covered cells put back.
#pragma once

#include <cstdint>
#include <memory>

namespace wq {

extern const char front_page_help_text[];  // 833 characters, for PageOne
extern const char article_help_text[];     // 833 characters, for menus and articles

// Which help text F1 shows: the front page's or the menus' and articles'.
enum HelpKind : int { front_page_help = 1, article_help = 2 };

inline constexpr int help_left = 17, help_top = 4, help_right = 65, help_bottom = 21;
// The covered cells, 2 bytes each (character, attribute).
inline constexpr int help_buffer_bytes =
    2 * (help_right - help_left + 1) * (help_bottom - help_top + 1);

// Obtains the pop-up's cell buffer; null when none can be had. Tests replace
// it to take the path where the covered cells cannot be saved.
extern std::unique_ptr<std::uint8_t[]> (*obtain_help_buffer)();

// Shows the help text of kind until one key is pressed.
void show_help(HelpKind kind);

}  // namespace wq
