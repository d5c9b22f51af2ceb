// SPDX-License-Identifier: MIT
// Where the reader is: the kind of screen up, the menu and the item it is
// in, the page, and the pop-up over it. The navigation sets it as it moves;
// it is kept beside the console so that any host can read it when it shows
// a frame (the web page takes its title, its spoken summary and its touch
// rules from it).
#pragma once

#include <cstdint>
#include <string>

namespace wq {

enum class PlaceKind : std::uint8_t {
  title_screen,   // the two title screens before PageOne
  page_one,       // the front page
  menu,           // a section's menu, or the recipes menu inside Fillers
  article,        // a page of an article, the two front-page ones included
  single_screen,  // an ad or a recipe: one screen, any key leaves
  closing,        // the closing and goodbye screens
};

enum class PlaceOverlay : std::uint8_t {
  none,
  help,         // the F1 pop-up
  save_dialog,  // the save dialog, its messages included
  notice,       // the front-page articles' no-save notice
};

struct ReaderPlace {
  PlaceKind kind = PlaceKind::title_screen;
  PlaceOverlay overlay = PlaceOverlay::none;
  // The name of the menu the reader is in (the innermost one), code page
  // 437 text; empty on PageOne and outside the sections.
  std::string section;
  // The title of the article or single screen up, code page 437 text.
  std::string title;
  std::int16_t page = 0;        // the page shown, from 0 (articles only)
  std::int16_t page_count = 0;  // the article's page count; 0 elsewhere
  // The letters typed from PageOne to reach this menu, article or screen,
  // in upper case ("FA" is the recipes menu); the page is not part of it.
  std::string route;
};

// The one place, reset with the console by install_backend.
ReaderPlace& reader_place();

// Puts the place back as it was when made, on leaving a level.
class PlaceRestore {
 public:
  PlaceRestore() : saved_(reader_place()) {}
  ~PlaceRestore() { reader_place() = saved_; }
  PlaceRestore(const PlaceRestore&) = delete;
  PlaceRestore& operator=(const PlaceRestore&) = delete;

 private:
  ReaderPlace saved_;
};

}  // namespace wq
