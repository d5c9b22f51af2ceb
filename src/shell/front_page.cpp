// SPDX-License-Identifier: MIT
#include "shell/front_page.hpp"

#include <cstring>

#include "console/console.hpp"
#include "console/reader_place.hpp"
#include "content/titles.hpp"
#include "navigation/article_viewer.hpp"
#include "navigation/key_input.hpp"
#include "navigation/section_menu.hpp"
#include "shell/closing.hpp"

namespace wq {

// Drives a run from the command line through the title screens to the PageOne key loop. Each key
// read there is looked up in this table, and the matching entry's action decides whether a
// section, an article, the extended-key handling or the end of the run comes next. The loop and
// the level it opens share the object behind reader_place(): it is filled before a section or
// article runs and reset when that returns. An entry must carry the pointer its action uses, since
// the loop dereferences it without a null check.
const FrontPageKey front_page_keys[25] = {
    {0, FrontPageAction::extended_key, nullptr, nullptr},
    {'A', FrontPageAction::open_notice_article, nullptr, issue_catalogue.announcements},
    {'B', FrontPageAction::open_section, issue_catalogue.bbs_ads, nullptr},
    {'E', FrontPageAction::open_section, issue_catalogue.editors_corner, nullptr},
    {'F', FrontPageAction::open_section, issue_catalogue.fillers, nullptr},
    {'H', FrontPageAction::open_section, issue_catalogue.humor_and_fun, nullptr},
    {'I', FrontPageAction::instant_quit, nullptr, nullptr},
    {'N', FrontPageAction::open_notice_article, nullptr, issue_catalogue.linkstall_news},
    {'Q', FrontPageAction::quit, nullptr, nullptr},
    {'R', FrontPageAction::open_section, issue_catalogue.roundabout, nullptr},
    {'S', FrontPageAction::open_section, issue_catalogue.some_reviews, nullptr},
    {'V', FrontPageAction::open_section, issue_catalogue.views_and_news, nullptr},
    {'W', FrontPageAction::open_section, issue_catalogue.writers_block, nullptr},
    {'a', FrontPageAction::open_notice_article, nullptr, issue_catalogue.announcements},
    {'b', FrontPageAction::open_section, issue_catalogue.bbs_ads, nullptr},
    {'e', FrontPageAction::open_section, issue_catalogue.editors_corner, nullptr},
    {'f', FrontPageAction::open_section, issue_catalogue.fillers, nullptr},
    {'h', FrontPageAction::open_section, issue_catalogue.humor_and_fun, nullptr},
    {'i', FrontPageAction::instant_quit, nullptr, nullptr},
    {'n', FrontPageAction::open_notice_article, nullptr, issue_catalogue.linkstall_news},
    {'q', FrontPageAction::quit, nullptr, nullptr},
    {'r', FrontPageAction::open_section, issue_catalogue.roundabout, nullptr},
    {'s', FrontPageAction::open_section, issue_catalogue.some_reviews, nullptr},
    {'v', FrontPageAction::open_section, issue_catalogue.views_and_news, nullptr},
    {'w', FrontPageAction::open_section, issue_catalogue.writers_block, nullptr},
};

namespace {

// The reader's place on PageOne, and a level below it: a section's menu
// named by its PageOne label, or a front-page article titled by it.
void leave_to_page_one() {
  // Starting from a fresh ReaderPlace drops the route, section, title and page count of the level
  // just left, so none of them lingers on PageOne.
  reader_place() = ReaderPlace{};
  reader_place().kind = PlaceKind::page_one;
  write_screen(issue_catalogue.page_one_screen);
}

void enter_from_page_one(const FrontPageKey& entry, PlaceKind kind) {
  ReaderPlace& place = reader_place();
  // Both cases of a key give one route and label: 'e' (101) less 32 is 'E' (69).
  const char letter = static_cast<char>(entry.code >= 'a' ? entry.code - ('a' - 'A') : entry.code);
  place.kind = kind;
  place.route = std::string(1, letter);
  if (kind == PlaceKind::menu) {
    place.section = page_one_label(letter);
  } else {
    place.title = page_one_label(letter);
    // Needs an entry with an article, so a kind other than menu may be passed only for
    // open_notice_article entries.
    place.page_count = entry.article->page_count;
  }
}

}  // namespace

void run_front_page() {
  for (;;) {
    const int code = await_key();
    const FrontPageKey* entry = nullptr;
    // The codes are unique, so the first match is the only one; a key not in the table leaves
    // entry null and the loop waits for another.
    for (const FrontPageKey& k : front_page_keys) {
      if (k.code == code) {
        entry = &k;
        break;
      }
    }
    if (!entry) continue;
    switch (entry->action) {
      case FrontPageAction::extended_key:
        read_extended_key(front_page_help);
        break;
      case FrontPageAction::open_section:
        // The place is set first, because run_section returns only once the reader is done with
        // the section.
        enter_from_page_one(*entry, PlaceKind::menu);
        run_section(*entry->section);
        leave_to_page_one();
        break;
      case FrontPageAction::open_notice_article:
        enter_from_page_one(*entry, PlaceKind::article);
        view_notice_article(*entry->article);
        leave_to_page_one();
        break;
      case FrontPageAction::instant_quit:
        // No break follows, so this relies on end_run not returning; otherwise control would run
        // on into the closing sequence.
        end_run(0);
      case FrontPageAction::quit:
        // PageOne writes the reset once more after the closing sequence's
        // own: a quit from PageOne ends with it twice, one from a menu once.
        show_closing();
        write_screen(attribute_reset);
        end_run(0);
    }
  }
}

void run_reader(int argc, const char* const* argv) {
  // Only an exact "/0" in first position counts; argc is tested before argv[1] is read.
  brief_mode = (argc > 1 && std::strcmp(argv[1], "/0") == 0) ? 1 : 0;
  if (brief_mode != 1) {
    write_screen(issue_catalogue.title_screen_1);
    await_key();
    write_screen(issue_catalogue.title_screen_2);
    await_key();
  }
  // Runs in both modes, before PageOne is drawn, so that keys typed ahead are not taken as PageOne
  // choices.
  flush_typeahead();
  leave_to_page_one();
  run_front_page();
}

}  // namespace wq
