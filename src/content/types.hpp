// SPDX-License-Identifier: MIT
// The shapes the issue's content comes in: Screens, the Articles that page
// through them, the Sections with their menus and items, and the one
// catalogue of the whole issue. All of it is static read-only data.
#pragma once

#include <cstdint>
#include <span>

namespace wq {

// One full-screen text: NUL-terminated code-page-437 bytes with embedded
// escape sequences, shown whole with write_screen.
using Screen = const char*;

struct Article {
  const Screen* pages;  // reading order; entry 0 is the first page
  std::int16_t page_count;
};

// An article's page table as it is stored: the page references with the
// count directly after them.
template <int count>
struct PageTable {
  Screen pages[count];
  std::int16_t page_count;
};

enum class ItemKind : std::uint8_t { paged_article, single_screen, nested_section };

struct Section;

union ItemTarget {
  const Article* article;  // paged_article
  Screen screen;           // single_screen
  const Section* section;  // nested_section
};

struct SectionItem {
  char key;  // upper-case letter; the menus take the lower case too
  ItemKind kind;
  ItemTarget target;
};

struct Section {
  Screen menu;
  std::span<const SectionItem> items;
};

struct IssueCatalogue {
  Screen title_screen_1;
  Screen title_screen_2;
  Screen page_one_screen;
  Screen closing_screen_1;
  Screen closing_screen_2;
  Screen goodbye_screen;
  // The eight sections of PageOne, by their keys, and the recipes menu
  // under Fillers.
  const Section* editors_corner;  // E
  const Section* views_and_news;  // V
  const Section* fillers;         // F
  const Section* recipes;         // F, item A
  const Section* some_reviews;    // S
  const Section* bbs_ads;         // B
  const Section* humor_and_fun;   // H
  const Section* roundabout;      // R
  const Section* writers_block;   // W
  // The two front-page articles, which cannot be saved.
  const Article* announcements;   // A
  const Article* linkstall_news;  // N
};

// The issue.
extern const IssueCatalogue issue_catalogue;

}  // namespace wq
