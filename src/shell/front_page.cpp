#include "shell/front_page.hpp"

#include <cstring>

#include "console/console.hpp"
#include "navigation/article_viewer.hpp"
#include "navigation/key_input.hpp"
#include "navigation/section_menu.hpp"
#include "shell/closing.hpp"

namespace wq {

namespace {
using A = FrontPageAction;
const IssueCatalogue& c = issue_catalogue;
}  // namespace

const FrontPageKey front_page_keys[25] = {
    {0, A::extended_key, nullptr, nullptr},
    {'A', A::open_notice_article, nullptr, c.announcements},
    {'B', A::open_section, c.bbs_ads, nullptr},
    {'E', A::open_section, c.editors_corner, nullptr},
    {'F', A::open_section, c.fillers, nullptr},
    {'H', A::open_section, c.humor_and_fun, nullptr},
    {'I', A::instant_quit, nullptr, nullptr},
    {'N', A::open_notice_article, nullptr, c.linkstall_news},
    {'Q', A::quit, nullptr, nullptr},
    {'R', A::open_section, c.roundabout, nullptr},
    {'S', A::open_section, c.some_reviews, nullptr},
    {'V', A::open_section, c.views_and_news, nullptr},
    {'W', A::open_section, c.writers_block, nullptr},
    {'a', A::open_notice_article, nullptr, c.announcements},
    {'b', A::open_section, c.bbs_ads, nullptr},
    {'e', A::open_section, c.editors_corner, nullptr},
    {'f', A::open_section, c.fillers, nullptr},
    {'h', A::open_section, c.humor_and_fun, nullptr},
    {'i', A::instant_quit, nullptr, nullptr},
    {'n', A::open_notice_article, nullptr, c.linkstall_news},
    {'q', A::quit, nullptr, nullptr},
    {'r', A::open_section, c.roundabout, nullptr},
    {'s', A::open_section, c.some_reviews, nullptr},
    {'v', A::open_section, c.views_and_news, nullptr},
    {'w', A::open_section, c.writers_block, nullptr},
};

void run_front_page() {
  for (;;) {
    const int code = await_key();
    const FrontPageKey* entry = nullptr;
    for (const FrontPageKey& k : front_page_keys) {
      if (k.code == code) {
        entry = &k;
        break;
      }
    }
    if (!entry) continue;
    switch (entry->action) {
      case A::extended_key:
        read_extended_key(front_page_help);
        break;
      case A::open_section:
        run_section(*entry->section);
        write_screen(c.page_one_screen);
        break;
      case A::open_notice_article:
        view_notice_article(*entry->article);
        write_screen(c.page_one_screen);
        break;
      case A::instant_quit:
        end_run(0);
      case A::quit:
        show_closing();
        write_screen(attribute_reset);
        end_run(0);
    }
  }
}

void run_reader(int argc, const char* const* argv) {
  brief_mode = (argc > 1 && std::strcmp(argv[1], "/0") == 0) ? 1 : 0;
  if (brief_mode != 1) {
    write_screen(c.title_screen_1);
    await_key();
    write_screen(c.title_screen_2);
    await_key();
  }
  flush_typeahead();
  write_screen(c.page_one_screen);
  run_front_page();
}

}  // namespace wq
