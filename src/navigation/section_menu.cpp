// SPDX-License-Identifier: MIT
#include "navigation/section_menu.hpp"

#include "console/console.hpp"
#include "console/reader_place.hpp"
#include "content/titles.hpp"
#include "navigation/article_viewer.hpp"
#include "navigation/key_input.hpp"
// The one include that runs upward, from navigation to the shell: Q in a
// menu leaves through the closing sequence, which belongs to the shell
// with the rest of quitting.
#include "shell/closing.hpp"

namespace wq {
namespace {

enum class MenuAction : std::uint8_t { extended_key, go_back, instant_quit, quit };

struct MenuKey {
  int code;
  MenuAction action;
};

// The keys every menu answers the same way.
constexpr MenuKey common_keys[] = {
    {0, MenuAction::extended_key}, {27, MenuAction::go_back},       {'R', MenuAction::go_back},
    {'r', MenuAction::go_back},    {'I', MenuAction::instant_quit}, {'i', MenuAction::instant_quit},
    {'Q', MenuAction::quit},       {'q', MenuAction::quit},
};

// The item for a key code: only the ASCII letters fold to upper case.
const SectionItem* find_item(const Section& section, int code) {
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  for (const SectionItem& item : section.items) {
    if (item.key == code) return &item;
  }
  return nullptr;
}

// The item is a level below the menu: its place, left again on return.
void open_item(const Section& section, const SectionItem& item) {
  const PlaceRestore menu_place;
  ReaderPlace& place = reader_place();
  place.route += item.key;
  const std::string title = menu_item_title(section.menu, item.key);
  switch (item.kind) {
    case ItemKind::paged_article:
      place.kind = PlaceKind::article;
      place.title = title;
      place.page_count = item.target.article->page_count;
      view_article(*item.target.article);
      break;
    case ItemKind::single_screen:
      place.kind = PlaceKind::single_screen;
      place.title = title;
      write_screen(item.target.screen);
      read_key();  // any key, one already waiting included
      break;
    case ItemKind::nested_section:
      place.section = title;
      run_section(*item.target.section);
      break;
  }
}

}  // namespace

void run_section(const Section& section) {
  reader_place().kind = PlaceKind::menu;
  write_screen(section.menu);
  for (;;) {
    const int code = await_key();
    const MenuKey* common = nullptr;
    for (const MenuKey& k : common_keys) {
      if (k.code == code) common = &k;
    }
    if (common) {
      switch (common->action) {
        case MenuAction::extended_key:
          read_extended_key(article_help);
          continue;
        case MenuAction::go_back:
          return;
        case MenuAction::instant_quit:
          end_run(0);
        case MenuAction::quit:
          show_closing();
          end_run(0);
      }
    }
    if (const SectionItem* item = find_item(section, code)) {
      open_item(section, *item);
      write_screen(section.menu);
    }
  }
}

}  // namespace wq
