// SPDX-License-Identifier: MIT
#include "terminal_screen.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/scripted_backend.hpp"
#include "shell/front_page.hpp"

namespace wq {

// libvterm keeps the pointers to callbacks_ and to this object, so the object must stay at its
// address. The callbacks go in before the reset so that the cursor visibility it announces reaches
// cursor_visible_.
TerminalScreen::TerminalScreen(int rows, int columns) : vt_(vterm_new(rows, columns)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<TerminalScreen*>(user)->cursor_visible_ = value->boolean;
    }
    return 1;
  };
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() {
  // This frees the screen and the state obtained from vt_ too, so screen_ needs no release of its
  // own.
  vterm_free(vt_);
}

// From here on cell(), cursor() and fault() answer from the model, while row_text() and pen()
// still read libvterm. The model starts blank: bytes fed earlier are not replayed into it.
void TerminalScreen::wrap_at_once(const ModelTerminalKind& kind) {
  model_ = std::make_unique<ModelTerminal>(kind);
}

std::string TerminalScreen::fault() const {
  if (!model_) return "";
  // An error comes before a scroll, since the model stops taking bytes at the error.
  if (!model_->error().empty()) return "the terminal took no " + model_->error();
  if (model_->scrolls() > 0) return "the terminal's screen scrolled";
  return "";
}

void TerminalScreen::feed(std::string_view bytes) {
  // The model joins split sequences itself, so it gets the bytes as they came. Its result can be
  // dropped because the error stays for fault() to report.
  if (model_) model_->feed(bytes);
  pending_.append(bytes);
  std::size_t complete = pending_.size();
  // Looks back for the lead byte of a character cut short, at most three bytes since the longest
  // has four. With E2 94 at the end, E2 is found at back = 2 and needs 3 bytes, so both wait in
  // pending_ for the next call.
  for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
    const auto b = static_cast<unsigned char>(pending_[pending_.size() - back]);
    if ((b & 0xC0) != 0x80) {
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (length > back) complete = pending_.size() - back;
      break;
    }
  }
  vterm_input_write(vt_, pending_.data(), complete);
  pending_.erase(0, complete);
}

void TerminalScreen::feed_cp437(std::string_view bytes) {
  // The model decodes code page 437 by its own kind, so it gets the raw bytes; libvterm was set to
  // UTF-8 and gets them translated.
  if (model_) model_->feed(bytes);
  std::string glyphs;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // A PC-ANSI terminal draws the bytes from 0x80 up and the inert
    // control bytes as glyphs, and acts on the other controls.
    const bool drawn = b >= 0x80 || (b < 0x20 && cp437_drawn_as_sent(b, false));
    glyphs += drawn ? cp437_utf8(b) : std::string_view(&c, 1);
  }
  vterm_input_write(vt_, glyphs.data(), glyphs.size());
}

void TerminalScreen::set_size(int rows, int columns) {
  vterm_set_size(vt_, rows, columns);
  if (model_) {
    ModelTerminalKind kind = model_->kind();
    kind.rows = rows;
    kind.columns = columns;
    // A resize starts the model over: blank cells, cursor at the top left, no error and no
    // scrolls. Call fault() before it if the earlier output matters.
    model_ = std::make_unique<ModelTerminal>(kind);
  }
}

int TerminalScreen::rows() const {
  int rows = 0, columns = 0;
  vterm_get_size(vt_, &rows, &columns);
  return rows;
}

int TerminalScreen::columns() const {
  int rows = 0, columns = 0;
  vterm_get_size(vt_, &rows, &columns);
  return columns;
}

VTermScreenCell TerminalScreen::cell(int row, int column) const {
  if (model_) return model_->cell(row, column);
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
  return c;
}

std::string TerminalScreen::row_text(int row) const {
  const int width = columns();
  // Four bytes a cell hold any single code point in UTF-8; the resize then cuts the buffer to the
  // length written.
  std::string text(static_cast<std::size_t>(width) * 4, '\0');
  text.resize(
      vterm_screen_get_text(screen_, text.data(), text.size(), VTermRect{row, row + 1, 0, width}));
  return text;
}

// Rows are searched one at a time, so text that runs over a line's end is not found.
bool TerminalScreen::screen_contains(std::string_view text) const {
  for (int r = 0, height = rows(); r < height; ++r) {
    if (row_text(r).find(text) != std::string::npos) return true;
  }
  return false;
}

VTermPos TerminalScreen::cursor() const {
  if (model_) return model_->cursor();
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos;
}

// Reads the colour member of the value, so the attribute asked for must be the foreground or the
// background.
VTermColor TerminalScreen::pen(VTermAttr which) const {
  VTermValue value{};
  vterm_state_get_penattr(vterm_obtain_state(vt_), which, &value);
  return value.color;
}

bool shows_colour(const VTermColor& got, int dos, ColourMode mode) {
  switch (mode) {
    case ColourMode::truecolor: {
      // The colour is packed as 0xRRGGBB, so 0xAA5500 is compared as AA, 55 and 00.
      const std::uint32_t rgb = vga_rgb[dos & 15];
      return VTERM_COLOR_IS_RGB(&got) && got.rgb.red == (rgb >> 16 & 0xFF) &&
             got.rgb.green == (rgb >> 8 & 0xFF) && got.rgb.blue == (rgb & 0xFF);
    }
    case ColourMode::palette256:
      return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == nearest_palette_index(dos);
    case ColourMode::ansi16: {
      // The low three bits are mapped to ANSI order and the bright bit is added back, which gives
      // 8 to 15, the indexes SGR 90 to 97 set.
      const int ansi = ansi_colour_of_dos(dos & 7) + (dos & 8);
      return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == ansi;
    }
    case ColourMode::ansi8_bold:
      // Bright shows as bold, which shows_cell checks.
      return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == ansi_colour_of_dos(dos & 7);
  }
  return false;
}

bool shows_cell(const VTermScreenCell& got, const Cell& want, ColourMode mode,
                GlyphEncoding glyphs) {
  // An erased cell has no character and counts as a space.
  const char32_t glyph = got.chars[0] ? got.chars[0] : U' ';
  // Code page 437 bytes show their glyphs, but the control bytes a terminal
  // acts on and 0x7F go as look-alikes.
  const bool control = !cp437_drawn_as_sent(want.ch, false);
  const char32_t expected =
      glyphs == GlyphEncoding::utf8 || (glyphs == GlyphEncoding::cp437 && !control)
          ? cp437_glyphs[want.ch]
          : char32_t(cp437_ascii(want.ch));
  // In the attribute, bit 7 is blink, bits 4 to 6 the background and bits 0 to 3 the foreground:
  // 0x9E is blinking 14 on 1.
  const bool blink = (want.attr & 128) != 0;
  // A space shows no foreground, so its colour and boldness may differ, but its background must
  // match. A blinking one is compared in full.
  const bool blank = (want.ch == ' ' || want.ch == 0) && !blink;
  const bool bold = mode == ColourMode::ansi8_bold && (want.attr & 8) != 0;
  return glyph == expected && (blank || shows_colour(got.fg, want.attr & 15, mode)) &&
         shows_colour(got.bg, want.attr >> 4 & 7, mode) && bool(got.attrs.blink) == blink &&
         (blank || bool(got.attrs.bold) == bold);
}

namespace {

// A colour read back, for a message.
std::string colour_text(const VTermColor& c) {
  // Tested first because a default colour also carries an RGB or indexed type.
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&c)) return std::to_string(c.indexed.idx);
  std::string rgb = "#";
  for (const std::uint8_t part : {c.rgb.red, c.rgb.green, c.rgb.blue}) {
    rgb += "0123456789ABCDEF"[part >> 4];
    rgb += "0123456789ABCDEF"[part & 15];
  }
  return rgb;
}

}  // namespace

// Returns an empty string when all matches, otherwise the first difference in reading order. A
// fault goes first, as the cells mean little after one. The terminal must have at least
// screen_lines by screen_columns cells.
std::string screen_difference(const TerminalScreen& screen, const ConsoleState& want,
                              bool with_cursor, GlyphEncoding glyphs, ColourMode mode) {
  const std::string fault = screen.fault();
  if (!fault.empty()) return fault;
  for (int row = 0; row < screen_lines; ++row) {
    for (int column = 0; column < screen_columns; ++column) {
      if (screen.corner_may_stay && row == screen_lines - 1 && column == screen_columns - 1) {
        continue;
      }
      const Cell& w = want.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      const VTermScreenCell got = screen.cell(row, column);
      if (shows_cell(got, w, mode, glyphs)) continue;
      const char32_t glyph = got.chars[0] ? got.chars[0] : U' ';
      return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) +
             ": byte " + std::to_string(w.ch) + " attr " + std::to_string(w.attr) +
             " expected; seen U+" + std::to_string(static_cast<unsigned>(glyph)) + " fg " +
             colour_text(got.fg) + " bg " + colour_text(got.bg) + (got.attrs.bold ? " bold" : "") +
             (got.attrs.blink ? " blink" : "") + "; row text: " + screen.row_text(row);
    }
  }
  const VTermPos at = screen.cursor();
  if (with_cursor && (at.row != want.line - 1 || at.col != want.column - 1)) {
    return "cursor at " + std::to_string(at.row + 1) + "," + std::to_string(at.col + 1) +
           ", expected " + std::to_string(want.line) + "," + std::to_string(want.column);
  }
  return "";
}

ConsoleState console_after(const std::string& script, const std::string& dir, bool brief) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before returning, for
  // the tests that follow.
  if (!dir.empty()) std::filesystem::current_path(dir);
  ScriptedBackend& backend = install_scripted_backend();
  EXPECT_TRUE(backend.type_script(script));
  // With brief unset the second entry is already the closing null, which matches the count of 1
  // passed below.
  const char* argv[] = {"wirequill", brief ? "/0" : nullptr, nullptr};
  try {
    // The reader may return or throw ConsoleEnded; both count as the end of the script, and the
    // console's state is read afterwards.
    run_reader(brief ? 2 : 1, argv);
  } catch (const ConsoleEnded&) {
  }
  if (!dir.empty()) std::filesystem::current_path(before);
  return console_state();
}

}  // namespace wq
