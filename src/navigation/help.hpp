// The F1 help pop-up: a fixed text in black on cyan over columns 17-65,
// rows 4-21, shown until one key is pressed, the covered cells put back.
#pragma once

#include <cstdint>
#include <memory>

namespace wq {

extern const char front_page_help_text[];  // 833 characters, for PageOne
extern const char article_help_text[];     // 833 characters, for menus and articles

inline constexpr int help_left = 17, help_top = 4, help_right = 65, help_bottom = 21;
inline constexpr int help_buffer_bytes = 2 * 49 * 18;

// Obtains the pop-up's cell buffer; null when none can be had. Tests replace
// it to take the path where the covered cells cannot be saved.
extern std::unique_ptr<std::uint8_t[]> (*obtain_help_buffer)();

void show_help(int kind);

}  // namespace wq
