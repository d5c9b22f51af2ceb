// SPDX-License-Identifier: MIT
#include "shell/closing.hpp"

#include "console/console.hpp"
#include "console/reader_place.hpp"
#include "content/types.hpp"
#include "navigation/key_input.hpp"

namespace wq {

const char attribute_reset[] = "\x1b[0;m";

void show_closing() {
  // Clears the whole place first, so no route, title or overlay from the menus remains during the
  // closing.
  reader_place() = ReaderPlace{};
  reader_place().kind = PlaceKind::closing;
  if (brief_mode != 1) {
    write_screen(issue_catalogue.closing_screen_1);
    read_key();
    write_screen(issue_catalogue.closing_screen_2);
    read_key();
  }
  // Shown in brief mode too, and it still waits for a key before the reset.
  write_screen(issue_catalogue.goodbye_screen);
  read_key();
  write_screen(attribute_reset);
}

}  // namespace wq
