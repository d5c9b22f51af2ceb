// SPDX-License-Identifier: MIT
#include "console/host/terminfo.hpp"

#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these clash with the options.
#undef column_address
#undef carriage_return
#undef insert_character

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace wq {
namespace {

// A string capability, or null when the entry lacks it or cancels it
// (tigetstr gives (char*)-1 for a name that is no string capability).
const char* string_capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) return nullptr;
  return value;
}

// A capability's text with its padding ("$<5>", for the terminal's
// output routine, not sent) left out.
std::string without_padding(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

// Whether the capability is present and, given these parameters, comes out
// as expected.
bool gives(const char* name, std::string_view expected, long a = 0, long b = 0) {
  const char* capability = string_capability(name);
  if (capability == nullptr) return false;
  const char* text = tiparm(capability, a, b);
  return text != nullptr && without_padding(text) == expected;
}

// Whether the capability is present and holds these bytes.
bool contains(const char* name, std::string_view part) {
  const char* capability = string_capability(name);
  return capability != nullptr && std::string_view(capability).find(part) != std::string::npos;
}

bool starts_with(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

bool ends_with(const char* text, std::string_view suffix) {
  if (text == nullptr) return false;
  const std::string_view t(text);
  return t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix;
}

bool says_truecolor(const char* colorterm) {
  return colorterm != nullptr &&
         (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

}  // namespace

TerminalEntry read_terminal_entry(const char* term) {
  TerminalEntry entry;
  if (term == nullptr || *term == '\0') return entry;
  int error = 0;
  // fd -1: only the entry is read, no terminal is looked at; error given,
  // so a missing entry is told here and not printed.
  if (setupterm(term, -1, &error) != OK) return entry;
  TERMINAL* const loaded = cur_term;
  entry.found = true;
  entry.colours = std::max(0, tigetnum("colors"));
  entry.direct_colour = tigetflag("RGB") > 0 || entry.colours >= (1 << 24);
  entry.back_colour_erase = tigetflag("bce") > 0;
  // cup and hpa count lines and columns from 0; the bytes from 1.
  entry.cursor_position = gives("cup", "\x1b[12;34H", 11, 33);
  entry.column_address = gives("hpa", "\x1b[34G", 33);
  entry.relative_moves = gives("cuf", "\x1b[5C", 5) && gives("cub", "\x1b[5D", 5) &&
                         gives("cud", "\x1b[5B", 5) && gives("cuu", "\x1b[5A", 5);
  entry.carriage_return = gives("cr", "\r");
  entry.line_feed = gives("cud1", "\n");
  entry.backspace = gives("cub1", "\b");
  entry.erase_characters = gives("ech", "\x1b[5X", 5);
  entry.erase_line = gives("el", "\x1b[K");
  // The renderer clears with "\e[H\e[2J", as it does to start over; an
  // entry that clears with ED, from home or whole, has it.
  entry.erase_display = gives("clear", "\x1b[H\x1b[2J") || gives("clear", "\x1b[H\x1b[J") ||
                        gives("clear", "\x1b[2J") || gives("ed", "\x1b[J");
  entry.repeat = gives("rep", "x\x1b[4b", 'x', 5);
  entry.auto_margin = tigetflag("am") > 0;
  entry.pending_wrap = tigetflag("xenl") > 0;
  entry.insert_character = gives("ich1", "\x1b[@") || gives("ich", "\x1b[5@", 5);
  entry.insert_mode = gives("smir", "\x1b[4h") && gives("rmir", "\x1b[4l");
  // Entries hide and show more than the cursor (xterm's cnorm also stops
  // its blinking); the renderer sends only the part that does this.
  entry.cursor_visibility = contains("civis", "\x1b[?25l") && contains("cnorm", "\x1b[?25h");
  entry.blink = gives("blink", "\x1b[5m");
  del_curterm(loaded);
  cur_term = nullptr;
  return entry;
}

bool terminal_can_position_cursor(const char* term) {
  return read_terminal_entry(term).cursor_position;
}

ColourMode choose_colour_mode(const TerminalEntry& entry, const ColourEnvironment& environment) {
  const bool colorterm = says_truecolor(environment.colorterm);
  const bool wide_term = ends_with(environment.term, "-256color");
  if (!entry.found) {
    if (colorterm) return ColourMode::truecolor;
    return wide_term ? ColourMode::palette256 : ColourMode::ansi16;
  }
  if (entry.direct_colour) return ColourMode::truecolor;
  if (colorterm && !environment.inside_screen) return ColourMode::truecolor;
  if (entry.colours >= 256 || wide_term) return ColourMode::palette256;
  return ColourMode::ansi16;
}

void apply_terminal_entry(const TerminalEntry& entry, RenderOptions& options) {
  if (!entry.found) {
    options.column_address = false;
    options.relative_moves = true;
    options.carriage_return = options.line_feed = options.backspace = true;
    options.erase_characters = options.erase_line = options.erase_display = false;
    options.repeat = false;
    options.wrap_at_once = true;
    options.insert_character = options.insert_mode = false;
    options.cursor_visibility = false;
    options.blink = true;
    return;
  }
  options.column_address = entry.column_address;
  options.relative_moves = entry.relative_moves;
  options.carriage_return = entry.carriage_return;
  options.line_feed = entry.line_feed;
  options.backspace = entry.backspace;
  options.erase_characters = entry.back_colour_erase && entry.erase_characters;
  options.erase_line = entry.back_colour_erase && entry.erase_line;
  options.erase_display = entry.back_colour_erase && entry.erase_display;
  options.repeat = entry.repeat;
  options.wrap_at_once = entry.auto_margin && !entry.pending_wrap;
  options.insert_character = entry.insert_character;
  options.insert_mode = entry.insert_mode;
  options.cursor_visibility = entry.cursor_visibility;
  options.blink = entry.blink;
}

Multiplexer multiplexer_from(const char* tmux, const char* sty) {
  if (tmux != nullptr && *tmux != '\0') return Multiplexer::tmux;
  if (sty != nullptr && *sty != '\0') return Multiplexer::screen;
  return Multiplexer::none;
}

TerminalEntry read_terminal_entry_inside(const char* term, Multiplexer multiplexer) {
  TerminalEntry entry = read_terminal_entry(term);
  if (multiplexer == Multiplexer::none || !entry.found) return entry;
  // tmux takes screen's names as its own too.
  const bool own = starts_with(term, "screen") ||
                   (multiplexer == Multiplexer::tmux && starts_with(term, "tmux"));
  if (own) return entry;
  TerminalEntry inner =
      read_terminal_entry(multiplexer == Multiplexer::tmux ? "tmux-256color" : "screen-256color");
  if (!inner.found) {
    // Without the multiplexer's entry nothing beyond a VT100's moves is
    // taken for granted, and its wrap is taken to come at once.
    inner.cursor_position = inner.relative_moves = true;
    inner.carriage_return = inner.line_feed = inner.backspace = true;
    inner.auto_margin = true;
  }
  entry.back_colour_erase = entry.back_colour_erase && inner.back_colour_erase;
  entry.cursor_position = entry.cursor_position && inner.cursor_position;
  entry.column_address = entry.column_address && inner.column_address;
  entry.relative_moves = entry.relative_moves && inner.relative_moves;
  entry.carriage_return = entry.carriage_return && inner.carriage_return;
  entry.line_feed = entry.line_feed && inner.line_feed;
  entry.backspace = entry.backspace && inner.backspace;
  entry.erase_characters = entry.erase_characters && inner.erase_characters;
  entry.erase_line = entry.erase_line && inner.erase_line;
  entry.erase_display = entry.erase_display && inner.erase_display;
  entry.repeat = entry.repeat && inner.repeat;
  // The wrap waits only where both say so.
  entry.auto_margin = entry.auto_margin || inner.auto_margin;
  entry.pending_wrap = entry.pending_wrap && inner.pending_wrap;
  entry.insert_character = entry.insert_character && inner.insert_character;
  entry.insert_mode = entry.insert_mode && inner.insert_mode;
  entry.cursor_visibility = entry.cursor_visibility && inner.cursor_visibility;
  entry.blink = entry.blink && inner.blink;
  return entry;
}

}  // namespace wq
