// SPDX-License-Identifier: MIT
// The shape of this issue, as a table: every section with its menu's size,
// every item with its kind and its page count or exact size, and the shell
// and front-page Screens with theirs. The content linter holds the
// catalogue and the source files to it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "content/types.hpp"

namespace wq {

// Which numbers matter depends on the kind: a single Screen leaves pages at 0, an article of
// several pages leaves bytes at 0, and a nested section leaves both at 0.
struct ExpectedItem {
  char key;
  ItemKind kind;
  int pages;    // paged_article: its page count
  int bytes;    // exact size of a single Screen or a one-page article; 0 when free
  // A hidden item must be in the section's item table like the others, but its "[key]" must not
  // appear on the menu.
  bool hidden;  // answered but not listed on the menu
};

// Rows name their catalogue field by a pointer to member, so the table can be constexpr and one
// loop can read any catalogue with catalogue.*e.member.
struct ExpectedSection {
  const char* unit;  // the unit folder's name
  char key;          // PageOne key; 0 for the recipes menu
  int menu_bytes;
  // The span only points at an item array, so that array needs static storage, as the arrays in
  // namespace layout have.
  std::span<const ExpectedItem> items;
  const Section* IssueCatalogue::*member;  // where the catalogue holds it
};

struct ExpectedScreen {
  const char* unit;
  const char* name;
  int bytes;
  Screen IssueCatalogue::*member;
};

// There is no separate page count: the length of page_bytes is the count, and each page has an
// exact size.
struct ExpectedFrontArticle {
  const char* unit;
  char key;
  std::span<const int> page_bytes;
  const Article* IssueCatalogue::*member;
};

namespace layout {

using K = ItemKind;
// Items are matched with the catalogue's by position, so the order of the rows counts as well as
// their keys.
inline constexpr ExpectedItem e_items[] = {{'A', K::paged_article, 13, 0, false},
                                           {'B', K::paged_article, 10, 0, false}};
inline constexpr ExpectedItem v_items[] = {{'A', K::paged_article, 1, 0, false},
                                           {'B', K::paged_article, 4, 0, false},
                                           {'C', K::paged_article, 7, 0, false}};
// Item A opens the recipes menu, which has a row of its own in expected_sections; its Screens are
// therefore not counted here.
inline constexpr ExpectedItem f_items[] = {{'A', K::nested_section, 0, 0, false},
                                           {'B', K::paged_article, 13, 0, false},
                                           {'C', K::paged_article, 7, 0, false},
                                           {'D', K::paged_article, 19, 0, false},
                                           {'E', K::paged_article, 14, 0, false}};
inline constexpr ExpectedItem recipe_items[] = {{'A', K::single_screen, 0, 727, false},
                                                {'B', K::single_screen, 0, 1283, false},
                                                {'C', K::single_screen, 0, 742, false},
                                                {'D', K::single_screen, 0, 602, false},
                                                {'E', K::single_screen, 0, 1046, false}};
// D and E are hidden articles of one page, held to 70 bytes each. F also has an exact size but is
// listed on the menu.
inline constexpr ExpectedItem s_items[] = {
    {'A', K::paged_article, 7, 0, false},  {'B', K::paged_article, 4, 0, false},
    {'C', K::paged_article, 13, 0, false}, {'D', K::paged_article, 1, 70, true},
    {'E', K::paged_article, 1, 70, true},  {'F', K::paged_article, 1, 312, false}};
inline constexpr ExpectedItem b_items[] = {
    {'A', K::single_screen, 0, 1529, false},  {'B', K::single_screen, 0, 2284, false},
    {'C', K::single_screen, 0, 2707, false},  {'D', K::single_screen, 0, 1501, false},
    {'E', K::single_screen, 0, 4608, false},  {'F', K::single_screen, 0, 1501, false},
    {'G', K::single_screen, 0, 2476, false},  {'H', K::single_screen, 0, 1240, false},
    {'J', K::single_screen, 0, 17979, false}, {'K', K::single_screen, 0, 4163, false}};
inline constexpr ExpectedItem h_items[] = {{'A', K::paged_article, 22, 0, false},
                                           {'B', K::paged_article, 7, 0, false},
                                           {'C', K::paged_article, 6, 0, false}};
inline constexpr ExpectedItem r_items[] = {{'A', K::paged_article, 25, 0, false},
                                           {'B', K::paged_article, 8, 0, false},
                                           {'C', K::paged_article, 26, 0, false},
                                           {'D', K::paged_article, 1, 76, true}};
inline constexpr ExpectedItem w_items[] = {{'A', K::paged_article, 12, 0, false},
                                           {'B', K::paged_article, 8, 0, false},
                                           {'C', K::paged_article, 4, 0, false}};

// Five pages here and four in news_pages make the nine front pages within expected_pages.
inline constexpr int announcement_pages[] = {1047, 1423, 2131, 3567, 1372};
inline constexpr int news_pages[] = {968, 1669, 2870, 1021};

}  // namespace layout

// The recipes row has key 0 because it is reached through item A of fillers. It still counts as a
// section with a menu of its own.
inline constexpr std::array<ExpectedSection, 9> expected_sections = {{
    {"editors_corner", 'E', 790, layout::e_items, &IssueCatalogue::editors_corner},
    {"views_and_news", 'V', 868, layout::v_items, &IssueCatalogue::views_and_news},
    {"fillers", 'F', 1270, layout::f_items, &IssueCatalogue::fillers},
    {"recipes", 0, 1070, layout::recipe_items, &IssueCatalogue::recipes},
    {"some_reviews", 'S', 836, layout::s_items, &IssueCatalogue::some_reviews},
    {"bbs_ads", 'B', 1477, layout::b_items, &IssueCatalogue::bbs_ads},
    {"humor_and_fun", 'H', 946, layout::h_items, &IssueCatalogue::humor_and_fun},
    {"roundabout", 'R', 911, layout::r_items, &IssueCatalogue::roundabout},
    {"writers_block", 'W', 973, layout::w_items, &IssueCatalogue::writers_block},
}};

// These six Screens belong to no section or article, and their sizes are exact.
inline constexpr std::array<ExpectedScreen, 6> expected_shell_screens = {{
    {"shell", "title_screen_1", 15194, &IssueCatalogue::title_screen_1},
    {"shell", "title_screen_2", 1654, &IssueCatalogue::title_screen_2},
    {"shell", "page_one_screen", 2187, &IssueCatalogue::page_one_screen},
    {"closing", "closing_screen_1", 567, &IssueCatalogue::closing_screen_1},
    {"closing", "closing_screen_2", 1763, &IssueCatalogue::closing_screen_2},
    {"closing", "goodbye_screen", 961, &IssueCatalogue::goodbye_screen},
}};

inline constexpr std::array<ExpectedFrontArticle, 2> expected_front_articles = {{
    {"announcements", 'A', layout::announcement_pages, &IssueCatalogue::announcements},
    {"linkstall_news", 'N', layout::news_pages, &IssueCatalogue::linkstall_news},
}};

// 25 articles in the section tables and the 2 front articles. This and the next four numbers are
// written by hand, so a change to a table above must be carried into them.
inline constexpr int expected_articles = 27;
// 234 pages in the section articles plus the 9 front pages.
inline constexpr int expected_pages = 243;
// 5 recipes and 10 advertisements.
inline constexpr int expected_single_screens = 15;
inline constexpr int expected_menus = 9;
// 243 pages, 15 single Screens, 9 menus and 6 shell Screens. The sum holds only while no Screen is
// used in two places, since the walk counts distinct pointers.
inline constexpr int expected_screens = 273;

}  // namespace wq
