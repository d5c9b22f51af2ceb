// SPDX-License-Identifier: MIT
// Build time: writes the reader's table of contents, in UTF-8 text, from the
// issue as the reader holds it. The sections and their letters come from
// PageOne's labels and the reader's PageOne keys, the titles from each menu
// as it is shown, the bylines from each item's first screen and the page
// counts from the page tables; an item its menu does not list is left out.
//
// Usage: wq_contents OUT
#include <cctype>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp437.hpp"
#include "content/titles.hpp"
#include "shell/front_page.hpp"

namespace {

using Row = std::string;  // one shown row, code page 437, trailing blanks removed
using wq::shown_rows;
using wq::text_at;

bool is_text(unsigned char c) {
  return c >= 0x20 && c < 0x7f;
}

std::string trimmed_text(const Row& row) {
  std::size_t from = 0;
  while (from < row.size() &&
         (row[from] == ' ' || !is_text(static_cast<unsigned char>(row[from])))) {
    ++from;
  }
  return text_at(row, from);
}

std::string utf8(std::string_view cp437) {
  std::string out;
  for (const char c : cp437) out += wq::cp437_utf8(static_cast<unsigned char>(c));
  return out;
}

// The credit line of an item, as it stands on its first screen: a line
// near the top that starts with "by " or names someone with " by " after a
// few words ("compiled by ...", "Readers, answered by ..."), the title's own
// line aside; or, on a single screen (art has no credit line), a name set
// right of the title on its line after a wide gap.
std::string byline(const std::vector<Row>& page, const std::string& title, bool credit_line) {
  constexpr std::size_t rows_looked_at = 8;
  for (std::size_t r = 0; credit_line && r < page.size() && r < rows_looked_at; ++r) {
    std::string text = trimmed_text(page[r]);
    if (text == title) continue;
    if (text.starts_with("by ")) return text;
    const std::size_t by = text.find(" by ");
    if (by != std::string::npos && by < 24 && text.find_first_of(".!?") == std::string::npos) {
      return text;
    }
  }
  for (std::size_t r = 0; !credit_line && r < page.size() && r < rows_looked_at; ++r) {
    const Row& row = page[r];
    const std::size_t at = row.find(title);
    if (title.empty() || at == std::string::npos) continue;
    std::size_t from = at + title.size();
    std::size_t gap = 0;
    for (; from < row.size() && !std::isalnum(static_cast<unsigned char>(row[from])); ++from) {
      if (row[from] == ' ') ++gap;
    }
    if (gap >= 3) return "by " + text_at(row, from);
  }
  return {};
}

std::string pages_of(int count) {
  return count == 1 ? "1 page" : std::to_string(count) + " pages";
}

// One entry: the key and title, the length at the right, the byline below.
void write_entry(std::string& out, const std::string& indent, char key, const std::string& title,
                 const std::string& length, const std::string& by) {
  std::string head = indent + key + "  " + title;
  constexpr std::size_t length_column = 60;
  const std::size_t shown = head.size();  // ASCII: one column a byte
  head += shown + 2 <= length_column ? std::string(length_column - shown, ' ') : "  ";
  out += utf8(head) + length + "\n";
  if (!by.empty()) out += utf8(indent + "   " + by) + "\n";
}

void write_section(std::string& out, const wq::Section& section, const std::string& indent) {
  for (const wq::SectionItem& item : section.items) {
    const std::string title = wq::menu_item_title(section.menu, item.key);
    if (title.empty()) continue;  // not on the menu
    switch (item.kind) {
      case wq::ItemKind::paged_article: {
        const wq::Article& a = *item.target.article;
        const std::string by = a.page_count > 0 ? byline(shown_rows(a.pages[0]), title, true) : "";
        write_entry(out, indent, item.key, title, pages_of(a.page_count), by);
        break;
      }
      case wq::ItemKind::single_screen: {
        const std::string by = byline(shown_rows(item.target.screen), title, false);
        write_entry(out, indent, item.key, title, "one screen", by);
        break;
      }
      case wq::ItemKind::nested_section:
        write_entry(out, indent, item.key, title, "a menu", "");
        write_section(out, *item.target.section, indent + "   ");
        break;
    }
  }
}

const wq::FrontPageKey* page_one_key(char letter) {
  for (const wq::FrontPageKey& k : wq::front_page_keys) {
    if (k.code == letter) return &k;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: wq_contents OUT\n";
    return 2;
  }
  std::string out =
      "Wirequill Magazine, Volume 2, Number 11, November 1993: contents\n"
      "\n"
      "On PageOne, the letter of a section opens its menu, and there the letter\n"
      "of an item opens it. A and N open the two front-page articles directly.\n";
  int sections = 0;
  for (const wq::PageOneLabel& label : wq::page_one_labels()) {
    const wq::FrontPageKey* key = page_one_key(label.letter);
    if (!key) continue;
    if (key->action == wq::FrontPageAction::open_notice_article) {
      out += "\n";
      write_entry(out, "", label.letter, label.name + " (front page)",
                  pages_of(key->article->page_count), "");
    } else if (key->action == wq::FrontPageAction::open_section) {
      out += "\n" + utf8(std::string(1, label.letter) + "  " + label.name) + "\n";
      write_section(out, *key->section, "   ");
      ++sections;
    }
  }
  if (sections == 0) {
    std::cerr << "wq_contents: no section found on PageOne\n";
    return 1;
  }
  std::ofstream file(argv[1], std::ios::binary);
  file << out;
  file.close();
  if (!file) {
    std::cerr << "wq_contents: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
