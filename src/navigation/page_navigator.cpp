// SPDX-License-Identifier: MIT
#include "navigation/page_navigator.hpp"

#include "console/console.hpp"
#include "console/scan_codes.hpp"
#include "navigation/key_input.hpp"

namespace wq {

// Turns a key press under a page into a page number or a negative request. navigate_page writes
// the prompt once, then waits until a key matches one of two tables: one for plain codes, one for
// what read_extended_key returns after a 0. The matching entry's move is then worked out from the
// current page and the page count.
const char navigator_prompt[] =
    "\n   <D>Pgdown  <U>PgUp  <B>Begin  <L>Last Page   <ESC>Quit this article";
static_assert(sizeof navigator_prompt == 72);

namespace {

enum class PageMove : std::uint8_t { leave, save, first, next, last, previous };

struct PageKey {
  int code;
  PageMove move;
};

// The letter commands, and the extended keys by what read_extended_key
// gives: U and PgUp, D and PgDn, B and Home, L and End in pairs.
constexpr PageKey letter_keys[] = {
    {27, PageMove::leave}, {'B', PageMove::first},    {'b', PageMove::first},
    {'D', PageMove::next}, {'d', PageMove::next},     {'L', PageMove::last},
    {'l', PageMove::last}, {'U', PageMove::previous}, {'u', PageMove::previous},
};
constexpr PageKey extended_keys[] = {
    {scan::f2, PageMove::save},        {scan::page_up, PageMove::previous},
    {scan::page_down, PageMove::next}, {scan::home, PageMove::first},
    {scan::end, PageMove::last},
};

const PageKey* find(const PageKey* begin, const PageKey* end, int code) {
  for (const PageKey* k = begin; k != end; ++k) {
    if (k->code == code) return k;
  }
  return nullptr;
}

std::int16_t result_of(PageMove move, std::int16_t page, std::int16_t count) {
  switch (move) {
    case PageMove::leave:
      return leave_article;
    case PageMove::save:
      return save_article;
    case PageMove::first:
      return 0;
    case PageMove::next:
      return static_cast<std::int16_t>(page + 1);  // no upper limit: count leaves
    case PageMove::last:
      // Relies on a count of at least 1: a count of 0 would give -1, which is leave_article.
      return static_cast<std::int16_t>(count - 1);
    case PageMove::previous:
      // Page 0 stays at 0, since 0 - 1 would read as leave_article.
      return page > 0 ? static_cast<std::int16_t>(page - 1) : std::int16_t{0};
  }
  return leave_article;
}

}  // namespace

std::int16_t navigate_page(std::int16_t page, std::int16_t count) {
  write_text(navigator_prompt);
  for (;;) {
    const int code = await_key();
    const PageKey* key = nullptr;
    if (code == 0) {
      const int scan = read_extended_key(article_help);
      // F1 has no entry, so the wait goes on once its help closes. The 32 that brief mode gives
      // has none either, so extended keys do nothing there.
      key = find(std::begin(extended_keys), std::end(extended_keys), scan);
    } else {
      key = find(std::begin(letter_keys), std::end(letter_keys), code);
    }
    if (key) return result_of(key->move, page, count);
  }
}

}  // namespace wq
