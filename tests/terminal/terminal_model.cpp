// SPDX-License-Identifier: MIT
#include "terminal_model.hpp"

#include <algorithm>
#include <charconv>

#include "console/cp437.hpp"

namespace wq {
namespace {

// The terminal's own colours: of a kind no DOS colour is read back as.
VTermColor own_colour(bool foreground) {
  VTermColor c{};
  vterm_color_rgb(&c, 1, 2, 3);
  // The flag is or'ed in last because vterm_color_rgb sets the whole type. vterm_color_is_equal
  // compares types as well, so a background set by SGR 48;2;1;2;3 still differs from this one.
  c.type = static_cast<std::uint8_t>(
      c.type | (foreground ? VTERM_COLOR_DEFAULT_FG : VTERM_COLOR_DEFAULT_BG));
  return c;
}

// The parameters of a sequence, empty ones as -1.
std::vector<int> numbers(std::string_view parameters) {
  // "5;;7" gives 5, -1, 7 and an empty string gives a single -1, so the result is never empty.
  std::vector<int> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(parameters.find(';', start), parameters.size());
    const std::string_view p = parameters.substr(start, end - start);
    int n = -1;
    if (!p.empty()) {
      const auto r = std::from_chars(p.data(), p.data() + p.size(), n);
      // A number too large for an int becomes -2, which keeps it apart from an empty parameter.
      if (r.ec != std::errc() || r.ptr != p.data() + p.size()) n = -2;
    }
    out.push_back(n);
    if (end == parameters.size()) return out;
    start = end + 1;
  }
}

}  // namespace

ModelTerminal::ModelTerminal(const ModelTerminalKind& kind)
    : kind_(kind), cells_(static_cast<std::size_t>(kind.rows * kind.columns)) {
  // blank() paints with the pen, so the pen needs its colours before the cells are cleared.
  pen_.fg = own_colour(true);
  pen_.bg = own_colour(false);
  for (VTermScreenCell& c : cells_) blank(c);
}

// Leaves chars[0] at 0, which the comparison reads as a space. The pen's colours go in unswapped
// even under reverse, and bold and blink are dropped.
void ModelTerminal::blank(VTermScreenCell& c) const {
  c = VTermScreenCell{};
  c.width = 1;
  c.fg = pen_.fg;
  c.bg = pen_.bg;
}

// Cells lie row after row, counted from 0: with 80 columns, row 2 column 5 is index 165. Nothing
// checks the range, so the caller must stay on the screen.
VTermScreenCell ModelTerminal::cell(int row, int column) const {
  return cells_[static_cast<std::size_t>(row * kind_.columns + column)];
}

// Keeps the first error, with the cursor's place counted from 1. The false it returns travels up
// to feed(), which takes no more bytes once an error is set.
bool ModelTerminal::fail(std::string what) {
  if (error_.empty()) {
    error_ =
        what + " at line " + std::to_string(line_ + 1) + " column " + std::to_string(column_ + 1);
  }
  return false;
}

void ModelTerminal::line_feed() {
  if (line_ + 1 < kind_.rows) {
    ++line_;
    return;
  }
  // Below the last line: the screen scrolls, a line of the terminal's own
  // colours coming in.
  ++scrolls_;
  // The top line is lost. blank() reads the pen, so the pen gets the terminal's colours for the
  // new line and is then put back whole, bold and reverse included.
  std::move(cells_.begin() + kind_.columns, cells_.end(), cells_.begin());
  const Pen pen = pen_;
  pen_.fg = own_colour(true);
  pen_.bg = own_colour(false);
  for (int c = 0; c < kind_.columns; ++c) {
    blank(cells_[static_cast<std::size_t>((kind_.rows - 1) * kind_.columns + c)]);
  }
  pen_ = pen;
}

// Callers check that the cursor is settled first, since the glyph goes wherever line_ and column_
// point.
void ModelTerminal::glyph(char32_t g, bool one_byte) {
  VTermScreenCell* row = &cells_[static_cast<std::size_t>(line_ * kind_.columns)];
  if (inserting_) {
    // Insert mode pushes the rest of the line right by one and drops its last cell. The move runs
    // backward because the ranges overlap; in the last column it moves nothing.
    std::move_backward(row + column_, row + kind_.columns - 1, row + kind_.columns);
  }
  VTermScreenCell& c = row[column_];
  c = VTermScreenCell{};
  c.chars[0] = g;
  c.width = 1;
  // Reverse is resolved here, so a stored cell holds the colours as seen and the comparison needs
  // no reverse attribute.
  c.fg = pen_.reverse ? pen_.bg : pen_.fg;
  c.bg = pen_.reverse ? pen_.fg : pen_.bg;
  c.attrs.bold = pen_.bold;
  c.attrs.blink = pen_.blink;
  last_glyph_ = g;
  last_one_byte_ = one_byte;
  if (column_ + 1 < kind_.columns) {
    ++column_;
  } else if (kind_.wrap_at_once) {
    column_ = 0;
    line_feed();
    // Where the terminal's entry could be wrong, the renderer counts the
    // cursor as lost: only an absolute position may follow.
    line_unsettled_ = column_unsettled_ = true;
  } else {
    // The wrap waits; terminals differ on where the cursor then stands.
    column_unsettled_ = true;
  }
}

// Parameters take effect from left to right, so those ahead of a refused one have already changed
// the pen.
bool ModelTerminal::sgr(std::string_view parameters) {
  const std::vector<int> p = numbers(parameters);
  for (std::size_t i = 0; i < p.size(); ++i) {
    // An empty parameter means 0, so "\e[m" resets the pen; an overflowing one becomes -1, which
    // no branch takes.
    const int n = p[i] < 0 ? (p[i] == -1 ? 0 : -1) : p[i];
    // On success i moves past the colour's own parameters: for 38;5;208 at i = 0 it stores index
    // 208 and leaves i at 2, so the loop goes on at 3. On failure i stays and the chain below ends
    // in fail().
    const auto colour = [&](VTermColor& into) {
      if (i + 2 < p.size() && p[i + 1] == 5 && p[i + 2] >= 0 && p[i + 2] < 256) {
        vterm_color_indexed(&into, static_cast<std::uint8_t>(p[i + 2]));
        i += 2;
        return true;
      }
      if (i + 4 < p.size() && p[i + 1] == 2 && p[i + 2] >= 0 && p[i + 2] < 256 && p[i + 3] >= 0 &&
          p[i + 3] < 256 && p[i + 4] >= 0 && p[i + 4] < 256) {
        vterm_color_rgb(&into, static_cast<std::uint8_t>(p[i + 2]),
                        static_cast<std::uint8_t>(p[i + 3]), static_cast<std::uint8_t>(p[i + 4]));
        i += 4;
        return true;
      }
      return false;
    };
    if (n == 0) {
      pen_ = Pen{own_colour(true), own_colour(false)};
    } else if (n == 1) {
      pen_.bold = true;
    } else if (n == 7) {
      pen_.reverse = true;
    } else if (n == 22) {
      pen_.bold = false;
    } else if ((n == 5 || n == 25) && kind_.blink) {
      pen_.blink = n == 5;
    } else if (n >= 30 && n <= 37) {
      vterm_color_indexed(&pen_.fg, static_cast<std::uint8_t>(n - 30));
    } else if (n >= 90 && n <= 97) {
      // The bright colours take indexes 8 to 15: 91 gives 9.
      vterm_color_indexed(&pen_.fg, static_cast<std::uint8_t>(n - 90 + 8));
    } else if (n >= 40 && n <= 47) {
      vterm_color_indexed(&pen_.bg, static_cast<std::uint8_t>(n - 40));
    } else if (n == 38 && colour(pen_.fg)) {
    } else if (n == 48 && colour(pen_.bg)) {
    } else {
      return fail("SGR " + std::string(parameters) + " not taken");
    }
  }
  return true;
}

bool ModelTerminal::sequence(std::string_view parameters, char final_byte, bool is_private,
                             bool after_one_byte) {
  const std::vector<int> p = numbers(parameters);
  // A missing, empty or zero parameter counts as 1, so "\e[H" goes to the top left and "\e[C"
  // moves by one.
  const auto count = [&](std::size_t i) { return i < p.size() && p[i] > 0 ? p[i] : 1; };
  const std::string name =
      std::string("\\e[") + (is_private ? "?" : "") + std::string(parameters) + final_byte;
  if (is_private) {
    if (parameters == "25" && (final_byte == 'l' || final_byte == 'h') && kind_.cursor_visibility) {
      return true;
    }
    return fail(name + " not taken");
  }
  if (final_byte == 'm') return sgr(parameters);
  if (final_byte == 'H') {
    if (p.size() > 2) return fail(name);
    const int line = count(0), column = count(1);
    // A position beyond the screen is an error here, not clamped to the edge.
    if (line > kind_.rows || column > kind_.columns) return fail(name + " off the screen");
    line_ = line - 1;
    column_ = column - 1;
    line_unsettled_ = column_unsettled_ = false;
    return true;
  }
  if (final_byte == 'J') {
    if (parameters != "2") return fail(name);
    const VTermColor own = own_colour(false);
    if (!kind_.erase_display && !vterm_color_is_equal(&pen_.bg, &own)) {
      return fail(name + " in a background of its own not taken");
    }
    // The cursor stays where it is, settled or not.
    for (VTermScreenCell& c : cells_) blank(c);
    return true;
  }
  if (final_byte == 'h' || final_byte == 'l') {
    if (parameters != "4" || !kind_.insert_mode) return fail(name + " not taken");
    inserting_ = final_byte == 'h';
    return true;
  }
  if (final_byte == 'G') {
    if (!kind_.column_address) return fail(name + " not taken");
    // The line alone must be known: after a wrap that waits this settles the column, after one
    // taken at once it fails.
    if (line_unsettled_) return fail(name + " from a lost line");
    if (count(0) > kind_.columns) return fail(name + " off the screen");
    column_ = count(0) - 1;
    column_unsettled_ = false;
    return true;
  }
  // Everything below works from the cursor's position. The sequences above come first because they
  // do without it or settle it themselves.
  if (line_unsettled_ || column_unsettled_) return fail(name + " from a cursor not known");
  VTermScreenCell* row = &cells_[static_cast<std::size_t>(line_ * kind_.columns)];
  const int n = count(0);
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      if (!kind_.relative_moves) return fail(name + " not taken");
      const int line = line_ + (final_byte == 'B' ? n : final_byte == 'A' ? -n : 0);
      // From column_ 5, "\e[3D" goes to 2, while "\e[6D" would reach -1 and is refused.
      const int column = column_ + (final_byte == 'C' ? n : final_byte == 'D' ? -n : 0);
      if (line < 0 || line >= kind_.rows || column < 0 || column >= kind_.columns) {
        return fail(name + " off the screen");
      }
      line_ = line;
      column_ = column;
      return true;
    }
    case 'X':
      if (!kind_.erase_characters) return fail(name + " not taken");
      // A count past the line's end is cut: at column_ 78 of 80, "\e[5X" blanks 78 and 79. The
      // cursor does not move.
      for (int c = column_; c < std::min(kind_.columns, column_ + n); ++c) blank(row[c]);
      return true;
    case 'K':
      if (!kind_.erase_line || !(parameters.empty() || parameters == "0")) {
        return fail(name + " not taken");
      }
      for (int c = column_; c < kind_.columns; ++c) blank(row[c]);
      return true;
    case 'b':
      // Only a one-byte glyph just sent may be repeated (what tmux and
      // terminfo's rep take); the repeat stays inside the line.
      if (!kind_.repeat) return fail(name + " not taken");
      if (!after_one_byte) return fail(name + " not right after a one-byte glyph");
      for (int k = 0; k < n; ++k) {
        // The check runs before each copy, so a repeat may fill the last column but not go on. At
        // column_ 77 of 80, a count of 3 passes and a count of 4 fails on its last copy.
        if (line_unsettled_ || column_unsettled_) return fail(name + " past the line's end");
        glyph(last_glyph_, true);
      }
      return true;
    case '@': {
      if (!kind_.insert_character) return fail(name + " not taken");
      // Limiting k keeps the move inside the line: at column_ 70 of 80, a count of 20 becomes 10,
      // nothing is moved and 70 to 79 are blanked.
      const int k = std::min(n, kind_.columns - column_);
      std::move_backward(row + column_, row + kind_.columns - k, row + kind_.columns);
      for (int c = column_; c < column_ + k; ++c) blank(row[c]);
      return true;
    }
    default:
      return fail(name + " not taken");
  }
}

bool ModelTerminal::feed(std::string_view more) {
  if (!error_.empty()) return false;
  // A sequence cut short by the last read goes on in this one.
  std::string joined = std::move(unfinished_);
  // A moved-from string has no promised content, so it is cleared before it may be filled again.
  unfinished_.clear();
  joined += more;
  const std::string_view bytes = joined;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (!pending_.empty() || (b >= 0x80 && kind_.glyphs == GlyphEncoding::utf8)) {
      // UTF-8: the glyph is whole when its sequence is.
      pending_ += static_cast<char>(b);
      const auto lead = static_cast<unsigned char>(pending_[0]);
      const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
      if (size == 0) return fail("a stray UTF-8 byte");
      if (pending_.size() < size) continue;
      // The mask keeps the lead byte's payload bits, and each later byte adds six. E2 94 80 has
      // size 3: 2, then 0x94, then 0x2500.
      char32_t g = lead & (0x7F >> size);
      for (std::size_t k = 1; k < size; ++k) g = g << 6 | (pending_[k] & 0x3F);
      pending_.clear();
      if (line_unsettled_ || column_unsettled_) return fail("a glyph from a cursor not known");
      glyph(g, false);
      continue;
    }
    if (b == 0x1B) {
      if (i + 1 >= bytes.size()) {
        unfinished_ = bytes.substr(i);
        return true;
      }
      if (bytes[i + 1] != '[') return fail("ESC without [");
      std::size_t j = i + 2;
      const bool is_private = j < bytes.size() && bytes[j] == '?';
      if (is_private) ++j;
      const std::size_t start = j;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
      if (j >= bytes.size()) {
        // The sequence is kept from its ESC and parsed afresh with the next bytes; nothing of it
        // has been acted on yet.
        unfinished_ = bytes.substr(i);
        return true;
      }
      // Read before it is cleared: the repeat needs to know what came just before, and any
      // sequence, even a colour change, ends that.
      const bool after_one_byte = last_one_byte_;
      last_one_byte_ = false;
      if (!sequence(bytes.substr(start, j - start), bytes[j], is_private, after_one_byte)) {
        return false;
      }
      i = j;
      continue;
    }
    // A code page 437 terminal draws the control bytes it does not act on.
    const bool pc =
        kind_.glyphs == GlyphEncoding::cp437 || kind_.glyphs == GlyphEncoding::cp437_console;
    const bool control = b < 0x20 || b == 0x7F;
    if (control && !(pc && cp437_drawn_as_sent(b, kind_.glyphs == GlyphEncoding::cp437_console))) {
      // Even a control byte that does nothing, such as BEL, stands between a glyph and its repeat.
      last_one_byte_ = false;
      switch (b) {
        case '\a':
        case '\0':  // as telnet's CR NUL brings it: every terminal ignores it
          continue;
        case '\r':
          if (!kind_.carriage_return) return fail("CR not taken");
          // CR brings back a known column but not a known line, so it may follow a wrap that waits
          // but not one taken at once.
          if (line_unsettled_) return fail("CR from a lost line");
          column_ = 0;
          column_unsettled_ = false;
          continue;
        case '\n':
          if (!kind_.line_feed) return fail("LF not taken");
          if (line_unsettled_ || column_unsettled_) return fail("LF from a cursor not known");
          line_feed();
          continue;
        case '\b':
          if (!kind_.backspace) return fail("BS not taken");
          if (line_unsettled_ || column_unsettled_) return fail("BS from a cursor not known");
          if (column_ > 0) --column_;
          continue;
        default:
          return fail("control byte " + std::to_string(b));
      }
    }
    // This holds for a waiting wrap too: after the last column the renderer has to place the
    // cursor before it draws again.
    if (line_unsettled_ || column_unsettled_) {
      return fail("a glyph from a cursor not known");
    }
    char32_t g = b;
    // A control byte gets this far only when a code page 437 terminal draws it. Without that code
    // page, bytes from 0x80 up become the replacement character.
    if (b >= 0x80 || control) g = pc ? cp437_glyphs[b] : U'\uFFFD';
    glyph(g, true);
  }
  return true;
}

// Copied field by field: a capability added to ModelTerminalKind keeps its default until it is
// copied here as well.
ModelTerminalKind model_kind_for(const RenderOptions& o) {
  ModelTerminalKind k;
  k.rows = o.rows;
  k.columns = o.columns;
  k.wrap_at_once = o.wrap_at_once;
  k.glyphs = o.glyphs;
  k.column_address = o.column_address;
  k.relative_moves = o.relative_moves;
  k.carriage_return = o.carriage_return;
  k.line_feed = o.line_feed;
  k.backspace = o.backspace;
  k.erase_characters = o.erase_characters;
  k.erase_line = o.erase_line;
  k.erase_display = o.erase_display;
  k.repeat = o.repeat;
  k.insert_character = o.insert_character;
  k.insert_mode = o.insert_mode;
  k.cursor_visibility = o.cursor_visibility;
  k.blink = o.blink;
  return k;
}

}  // namespace wq
