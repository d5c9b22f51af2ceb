// SPDX-License-Identifier: MIT
#include "content/titles.hpp"

#include <memory>

#include "console/console_state.hpp"
#include "console/interpreter.hpp"

namespace wq {
namespace {

// Plays a screen through the console interpreter into a ConsoleState of its own and searches the
// resulting rows, so names are found where they show rather than among escape sequences. Menu
// titles and PageOne labels both start from shown_rows and are cut out by text_at.
bool is_text(unsigned char c) {
  return c >= 0x20 && c < 0x7f;
}

}  // namespace

std::vector<std::string> shown_rows(Screen screen) {
  const auto state = std::make_unique<ConsoleState>();
  interpret_stream(*state, screen ? screen : "");
  std::vector<std::string> rows;
  for (const auto& cells : state->cells) {
    std::string row;
    for (const Cell& c : cells) row += static_cast<char>(c.ch);
    // On an all-blank row the search gives npos, and adding 1 wraps to 0, so the whole row is
    // erased.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

std::string text_at(const std::string& row, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < row.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(row[i]);
    // At the row's last character the compare sees one byte against two and cannot match; a lone
    // final blank is trimmed after the loop.
    if (!is_text(c) || row.compare(i, 2, "  ") == 0) break;
    out += static_cast<char>(c);
  }
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string menu_item_title(Screen menu, char key) {
  const std::string label = std::string("[") + key + "]";
  for (const std::string& row : shown_rows(menu)) {
    const std::size_t at = row.find(label);
    if (at == std::string::npos) continue;
    std::size_t from = at + label.size();
    while (from < row.size() && row[from] == ' ') ++from;
    return text_at(row, from);
  }
  return {};
}

std::vector<PageOneLabel> page_one_labels() {
  std::vector<PageOneLabel> labels;
  for (const std::string& row : shown_rows(issue_catalogue.page_one_screen)) {
    for (std::size_t i = 0; i + 3 < row.size(); ++i) {
      const char c = row[i];
      // The letter must start a word: in "NB: x" the B follows another letter, so it gives no
      // label.
      if (c >= 'A' && c <= 'Z' && row[i + 1] == ':' && row[i + 2] == ' ' &&
          (i == 0 || !is_text(static_cast<unsigned char>(row[i - 1])) || row[i - 1] == ' ')) {
        labels.push_back({c, text_at(row, i + 3)});
      }
    }
  }
  return labels;
}

// Renders the screen again on each call; if a letter is labelled twice, the first in reading order
// wins.
std::string page_one_label(char letter) {
  for (const PageOneLabel& label : page_one_labels()) {
    if (label.letter == letter) return label.name;
  }
  return {};
}

}  // namespace wq
