// SPDX-License-Identifier: MIT
#include "navigation/key_input.hpp"

#include "console/console.hpp"
#include "console/scan_codes.hpp"
#include "navigation/help.hpp"

namespace wq {

// Reads the reader's keys: a command wait first drops what was typed ahead, and an extended key's
// second code is narrowed to the few values callers act on.
int brief_mode = 0;

void flush_typeahead() {
  discard_waiting_keys();
}

int await_key() {
  flush_typeahead();
  return read_command_key();
}

int read_extended_key(HelpKind kind) {
  const int scan_code = read_key();
  // Tested after the read, so brief mode uses up the scan code too, and F1 opens no help.
  if (brief_mode == 1) return ' ';
  switch (scan_code) {
    case scan::f1:
      show_help(kind);
      return scan::f1;
    case scan::f2:
    case scan::home:
    case scan::page_up:
    case scan::end:
    case scan::page_down:
      return scan_code;
    default:
      return 0;
  }
}

}  // namespace wq
