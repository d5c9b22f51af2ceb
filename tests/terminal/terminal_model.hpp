// SPDX-License-Identifier: MIT
// A strict model of a terminal of the renderer's kind, for the renderer's
// tests: it takes only the operations it is told the terminal has, and any
// other byte sequence is an error; a glyph in the last column wraps at once
// (as a DOS console, ANSI.SYS and entries with am but no xenl do) or waits
// for the next glyph (xenl); a scroll is recorded, since no frame may
// cause one. Its cells read back as libvterm's do, so one comparison
// serves both.
#pragma once

#include <vterm.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/host/render.hpp"

namespace wq {

struct ModelTerminalKind {
  int rows = screen_lines, columns = screen_columns;
  bool wrap_at_once = true;  // else the wrap waits for the next glyph
  GlyphEncoding glyphs = GlyphEncoding::utf8;
  // The operations taken beyond "\e[r;cH", "\e[2J", SGR 0 and the colours.
  bool column_address = true;     // "\e[cG"
  bool relative_moves = true;     // "\e[nA" "\e[nB" "\e[nC" "\e[nD"
  bool carriage_return = true;    // CR
  bool line_feed = true;          // LF (never turned into CR LF here)
  bool backspace = true;          // BS
  bool erase_characters = false;  // "\e[nX"
  bool erase_line = false;        // "\e[K"
  // "\e[2J" in a pen of the console's; without it only in the terminal's
  // own background.
  bool erase_display = false;
  bool repeat = false;             // "\e[nb", after a one-byte glyph only
  bool insert_character = false;   // "\e[n@"
  bool insert_mode = false;        // "\e[4h" "\e[4l"
  bool cursor_visibility = false;  // "\e[?25l" "\e[?25h"
  bool blink = true;               // SGR 5 and 25
};

class ModelTerminal {
 public:
  explicit ModelTerminal(const ModelTerminalKind& kind);

  // Takes the bytes (an escape sequence may be split between calls);
  // false, with error() saying what, at the first byte sequence the
  // terminal does not take. The state then stays as it was at that point.
  bool feed(std::string_view bytes);

  const ModelTerminalKind& kind() const { return kind_; }
  const std::string& error() const { return error_; }
  int scrolls() const { return scrolls_; }
  VTermScreenCell cell(int row, int column) const;
  VTermPos cursor() const { return VTermPos{line_, column_}; }

 private:
  struct Pen {
    VTermColor fg, bg;
    bool bold = false, blink = false, reverse = false;
  };
  bool fail(std::string what);
  bool sequence(std::string_view parameters, char final_byte, bool is_private, bool after_one_byte);
  bool sgr(std::string_view parameters);
  void glyph(char32_t c, bool one_byte);
  void line_feed();
  void blank(VTermScreenCell& c) const;

  ModelTerminalKind kind_;
  std::vector<VTermScreenCell> cells_;
  Pen pen_;
  int line_ = 0, column_ = 0;
  // After a glyph in the last column: the column the renderer may not rely
  // on (a wrap that waits), or line and column (one that wrapped at once).
  bool line_unsettled_ = false, column_unsettled_ = false;
  bool inserting_ = false;
  bool last_one_byte_ = false;  // the last thing sent was a one-byte glyph
  char32_t last_glyph_ = 0;
  int scrolls_ = 0;
  std::string error_;
  std::string pending_;     // an unfinished UTF-8 sequence
  std::string unfinished_;  // an escape sequence the bytes so far cut short
};

// A terminal that takes exactly what the options let the renderer send.
ModelTerminalKind model_kind_for(const RenderOptions& options);

}  // namespace wq
