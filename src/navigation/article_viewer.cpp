// SPDX-License-Identifier: MIT
#include "navigation/article_viewer.hpp"

#include "console/console.hpp"
#include "console/reader_place.hpp"
#include "export/dialog.hpp"
#include "export/exporter.hpp"
#include "navigation/page_navigator.hpp"

namespace wq {
namespace {

// Pages through an article from page 0 until the reader leaves. save is
// what F2 does; it returns false when the viewing ends there.
template <typename Save>
void page_through(const Article& article, Save save) {
  std::int16_t page = 0;
  reader_place().page = page;
  write_screen(article.pages[page]);
  for (;;) {
    const std::int16_t r = navigate_page(page, article.page_count);
    if (r == leave_article || r == article.page_count) return;
    if (r == save_article) {
      if (!save()) return;
      page = 0;
    } else {
      page = r;
    }
    reader_place().page = page;
    write_screen(article.pages[page]);
  }
}

}  // namespace

void view_article(const Article& article) {
  write_text("\x1b[2J");
  page_through(article, [&] {
    // The dialog is up until the article shows again.
    const PlaceRestore article_place;
    reader_place().overlay = PlaceOverlay::save_dialog;
    if (ask_save_file() == save_cancelled) return false;
    for (std::int16_t i = 0; i < article.page_count; ++i) export_page(article.pages[i]);
    // A write or the close that failed is told in the dialog's box; the
    // reader goes on at page 0 either way.
    if (!finish_save()) show_save_failure();
    return true;
  });
}

void view_notice_article(const Article& article) {
  page_through(article, [] {
    const PlaceRestore article_place;
    reader_place().overlay = PlaceOverlay::notice;
    show_no_save_notice();
    return true;
  });
}

}  // namespace wq
