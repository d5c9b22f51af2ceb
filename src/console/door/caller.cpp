// SPDX-License-Identifier: MIT
#include "console/door/caller.hpp"

#include <algorithm>
#include <cctype>
#include <climits>

#include "console/host/terminal_names.hpp"

namespace wq {

std::string terminal_entry_name(std::string_view name) {
  if (name.size() > 64) return "";
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (!std::isalnum(b) && c != '.' && c != '+' && c != '-' && c != '_') return "";
    out += static_cast<char>(std::tolower(b));
  }
  return out;
}

CallerOutput choose_caller_output(const CallerFacts& facts) {
  CallerOutput out;
  RenderOptions& o = out.options;
  // The caller's side takes every line control as it is: no termios stands
  // between (a terminal caller's is put into raw mode).
  o.line_feed_returns = false;
  o.line_controls = true;
  const bool named_pc_ansi =
      facts.terminal == CallerTerminal::by_name &&
      (is_pc_ansi_terminal(facts.name) || (facts.telnet && facts.name.empty()));
  if (facts.terminal == CallerTerminal::ansi || named_pc_ansi) {
    apply_pc_ansi_terminal(o);
  } else if (facts.terminal == CallerTerminal::ascii) {
    o.glyphs = GlyphEncoding::ascii;
    o.colours = ColourMode::ansi8_bold;
    o.column_address = o.relative_moves = true;
    o.erase_characters = o.erase_line = o.repeat = false;
  } else {
    const bool utf8 = is_utf8_terminal(facts.name) || (!facts.telnet && facts.locale_utf8);
    o.glyphs = utf8           ? GlyphEncoding::utf8
               : facts.telnet ? GlyphEncoding::cp437
                              : GlyphEncoding::ascii;
    const std::string term(facts.name);
    ColourEnvironment environment;
    environment.term = term.c_str();
    environment.colorterm = facts.telnet ? nullptr : facts.colorterm;
    environment.inside_screen = !facts.telnet && facts.inside_screen;
    o.colours = choose_colour_mode(facts.entry, environment);
    apply_terminal_entry(facts.entry, o);
  }
  out.cp437_keys = o.glyphs == GlyphEncoding::cp437;
  out.utf8_keys = o.glyphs != GlyphEncoding::ascii;
  return out;
}

TimeEvent caller_time_due(CallerTime& time, long long now_ms) {
  if (time.minutes < 0) return TimeEvent::none;
  const long long end = time.start_ms + time.minutes * time.minute_ms;
  if (now_ms >= end) return TimeEvent::end;
  if (!time.notice_shown && now_ms >= end - time.minute_ms) {
    time.notice_shown = true;
    return TimeEvent::notice;
  }
  return TimeEvent::none;
}

int caller_time_wait_ms(const CallerTime& time, long long now_ms) {
  if (time.minutes < 0) return -1;
  const long long end = time.start_ms + time.minutes * time.minute_ms;
  const long long next = time.notice_shown ? end : end - time.minute_ms;
  return static_cast<int>(std::clamp<long long>(next - now_ms, 0, INT_MAX));
}

}  // namespace wq
