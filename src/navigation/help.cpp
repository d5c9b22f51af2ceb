// SPDX-License-Identifier: MIT
#include "navigation/help.hpp"

#include <new>

#include "console/console.hpp"
#include "console/reader_place.hpp"

namespace wq {

// 17 rows of 49 characters with no line breaks: the window's wrap at its
// right edge makes the rows. Box bytes: 201 205 187 186 200 188.
const char front_page_help_text[] =
    "                                                 "
    " \311\315\315\315\315\315\315\315 Welcome To Wirequill Magazine "
    "\315\315\315\315\315\315\315\273 "
    " \272                                             \272 "
    " \272   From Page One just hit any key that is    \272 "
    " \272    highlighted and you will be taken to     \272 "
    " \272    that area of our magazine.  Simple !     \272 "
    " \272   You will then be presented with another   \272 "
    " \272    menu and several more choices.  F1 will  \272 "
    " \272    bring you a help screen from there and   \272 "
    " \272              from any article.              \272 "
    " \272                                             \272 "
    " \272     While on this page you may press        \272 "
    " \272               [Q] to QUIT                   \272 "
    " \272           [I] for INSTANT QUIT              \272 "
    " \272                                             \272 "
    " \310\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315"
    "\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315"
    "\274 "
    "                                                 ";

// Laid out like the front page's text: 17 rows of 49 characters run together, so adding or
// dropping one character shifts everything after it.
const char article_help_text[] =
    "                                                 "
    " \311\315\315\315\315\315\315\315\315\315\315\315\315\315\315 Wirequill Help! "
    "\315\315\315\315\315\315\315\315\315\315\315\315\315\315\273 "
    " \272                                             \272 "
    " \272 While reading an article;                   \272 "
    " \272          PgUp, [U] = Page Up                \272 "
    " \272          PgDn, [D] = Page Down              \272 "
    " \272          HOME, [B] = First Page             \272 "
    " \272           END, [L] = Last Page              \272 "
    " \272               [ESC]= Quit Article           \272 "
    " \272               [F2] = Save the present       \272 "
    " \272                      article being viewed:  \272 "
    " \272                      Press F2 from any page \272 "
    " \272 From Any Menu; [R] = Go to PageOne          \272 "
    " \272           ESC, [Q] = Quit                   \272 "
    " \272                [I] = Instant Quit           \272 "
    " \310\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315"
    "\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315\315"
    "\274 "
    "                                                 ";

// 17 rows of 49 make 833 characters, and the closing null makes 834. Only the total is checked:
// one row too long and another too short by the same amount still pass.
static_assert(sizeof front_page_help_text == 834 && sizeof article_help_text == 834);

namespace {

// With nothrow a failed allocation comes back as null instead of an exception, and show_help then
// goes on without saving the cells. The bytes start out unset; save_region fills them before
// restore_region reads them.
std::unique_ptr<std::uint8_t[]> new_help_buffer() {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[help_buffer_bytes]);
}

}  // namespace

std::unique_ptr<std::uint8_t[]> (*obtain_help_buffer)() = new_help_buffer;

// Any kind other than front_page_help gets the article text.
void show_help(HelpKind kind) {
  // Taken before the overlay is set, so that leaving the function puts back the place the pop-up
  // covered.
  const PlaceRestore covered_place;
  reader_place().overlay = PlaceOverlay::help;
  // Setting the foreground also clears blink: the text shows as 0x30.
  set_text_color(0);
  // Background 3 in the high half of the attribute and foreground 0 in the low half give 3 * 16 +
  // 0 = 0x30.
  set_text_background(3);
  std::unique_ptr<std::uint8_t[]> buffer = obtain_help_buffer();
  // 49 columns by 18 rows at 2 bytes a cell is 1764 bytes. Without a buffer the span is empty, so
  // its length never claims memory that isn't there.
  const std::span<std::uint8_t> cells(buffer.get(), buffer ? help_buffer_bytes : 0);
  // The cells must be saved before window_write draws over them.
  if (buffer) save_region(help_left, help_top, help_right, help_bottom, cells);
  // The window has to be exactly 49 columns wide, since its wrap is what breaks the text into
  // rows. It is 18 rows high, one more than the text fills.
  set_window(help_left, help_top, help_right, help_bottom);
  window_write(kind == front_page_help ? front_page_help_text : article_help_text);
  // The key that closes the pop-up is used up; of an extended key only the
  // 0 is read here and its scan code is left for the caller's flush.
  read_key();
  // Needs the same rectangle as the save. With no buffer the help text stays on the screen.
  if (buffer) restore_region(help_left, help_top, help_right, help_bottom, cells);
  // Back to the full 80 by 25 screen, whatever window was set before the call.
  set_window(1, 1, 80, 25);
}

}  // namespace wq
