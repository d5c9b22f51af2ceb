// SPDX-License-Identifier: MIT
// The boxes F2 shows over an article page: the save dialog, which asks for
// a file name and opens the export file, and the notice that the front-page
// articles cannot be saved. Both share one frame, drawn through text windows.
#pragma once

#include <string>

namespace wq {

// A light grey box with a red border over columns 12-55, rows 5-15; leaves
// the inner window (columns 13-54, rows 6-14) current in black on light grey.
void draw_dialog_frame();

// What ask_save_file gives.
inline constexpr int save_ready = 0;      // the export file is open for the pages
inline constexpr int save_cancelled = 1;  // ESC, or the file cannot be opened

// Asks for a file name and opens the export file with its banner written.
int ask_save_file();

// After a save whose writes or close failed: says so in the dialog's box
// and waits for one key.
void show_save_failure();

// The notice that the article cannot be saved; waits for one key.
void show_no_save_notice();

// The name the dialog last read, as typed (code page 437 bytes).
const std::string& typed_file_name();

// The name as the file system gets it: code page 437 converted to UTF-8.
std::string file_system_name(const std::string& typed);

// Where a save goes: by default the file under the typed name. A host that
// must not write its own disk under a caller's name (the door) installs
// its own.
struct SaveDestination {
  // Opens the export file for the typed name (code page 437 bytes); false
  // when the name is refused or the file cannot be opened.
  bool (*open)(const std::string& typed);
  // Called once the export file is closed (whole: whether every write and
  // the close succeeded); false when the article did not get where it goes.
  bool (*deliver)(bool whole);
  // The failure message's verb: "could not save %s".
  const char* failure_text;
};
void set_save_destination(const SaveDestination& destination);

// Closes the export file and delivers it; false when the save failed.
bool finish_save();

}  // namespace wq
