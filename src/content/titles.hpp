// SPDX-License-Identifier: MIT
// The names the issue gives its parts, read from its own screens as they
// show: a menu item's title from its menu's "[K] Title" line, a section's
// name from PageOne's "K: Name" label. The reader's place and its table of
// contents both take them from here.
#pragma once

#include <string>
#include <vector>

#include "content/types.hpp"

namespace wq {

// The rows a Screen leaves on a freshly reset console, code page 437, trailing
// blanks removed.
std::vector<std::string> shown_rows(Screen screen);

// The longest stretch of ASCII text at from, cut at a gap of two blanks or
// a glyph outside ASCII, trailing blanks removed.
std::string text_at(const std::string& row, std::size_t from);

// The title a menu shows for key: the text after "[K]" on its line; empty
// when the menu does not list it.
std::string menu_item_title(Screen menu, char key);

// PageOne's labels, "K: Name", in reading order.
struct PageOneLabel {
  char letter;
  std::string name;
};
std::vector<PageOneLabel> page_one_labels();

// The name PageOne's label gives letter; empty when it has none.
std::string page_one_label(char letter);

}  // namespace wq
