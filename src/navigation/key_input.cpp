#include "navigation/key_input.hpp"

#include "console/console.hpp"
#include "navigation/help.hpp"

namespace wq {

int brief_mode = 0;

void flush_typeahead() {
  while (key_ready()) read_key();
}

int await_key() {
  flush_typeahead();
  return read_key();
}

int read_extended_key(int kind) {
  const int scan_code = read_key();
  if (brief_mode == 1) return ' ';
  switch (scan_code) {
    case 59:  // F1
      show_help(kind);
      return 59;
    case 60:  // F2
    case 71:  // Home
    case 73:  // PgUp
    case 79:  // End
    case 81:  // PgDn
      return scan_code;
    default:
      return 0;
  }
}

}  // namespace wq
