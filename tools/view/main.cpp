// SPDX-License-Identifier: MIT
// Preview tool for authors: shows .ans and .txt Screen files through the
// same console and conversion as the reader, one after another; any key
// shows the next.
//
// Usage: wirequill-view FILE...
#include <iostream>
#include <string>
#include <vector>

#include "authoring/source_files.hpp"
#include "console/console.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: wirequill-view FILE...\n"
                 "Shows each Screen file (.ans or .txt) in turn; any key shows the next.\n";
    return 2;
  }
  // Every file is read before anything is drawn, so a fault is reported on
  // a normal terminal rather than under the console.
  std::vector<std::string> screens;
  bool failed = false;
  for (int i = 1; i < argc; ++i) {
    wq::SourceError error;
    const auto bytes = wq::load_screen_file(argv[i], error);
    if (!bytes) {
      std::cerr << wq::describe(error) << "\n";
      failed = true;
      continue;
    }
    // The reader's Screens end at their first NUL.
    screens.push_back(bytes->substr(0, bytes->find('\0')));
  }
  if (failed) return 1;
  for (const std::string& screen : screens) {
    wq::write_screen(screen.c_str());
    // An extended key counts once: its scan code is taken with it.
    if (wq::read_key() == 0) wq::read_key();
  }
  wq::write_text("\x1b[0;m");
  wq::end_run(0);
}
