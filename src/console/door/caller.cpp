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
    // isalnum and tolower are defined for unsigned char values and EOF, so a negative char must be
    // converted first.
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
  // An empty name counts as PC-ANSI with telnet only; on stdio an empty TERM goes to the last
  // branch and is judged by its entry and the locale.
  const bool named_pc_ansi =
      facts.terminal == CallerTerminal::by_name &&
      (is_pc_ansi_terminal(facts.name) || (facts.telnet && facts.name.empty()));
  if (facts.terminal == CallerTerminal::ansi || named_pc_ansi) {
    apply_pc_ansi_terminal(o);
    // A DOS console draws every byte as its glyph but the few it acts on.
    if (named_pc_ansi && shows_controls_as_glyphs(facts.name)) {
      // Must follow apply_pc_ansi_terminal, whose choice of glyphs it replaces.
      o.glyphs = GlyphEncoding::cp437_console;
    }
  } else if (facts.terminal == CallerTerminal::ascii) {
    // Plain text: no escape sequence at all.
    o.glyphs = GlyphEncoding::ascii;
    o.colours = ColourMode::ansi8_bold;
    o.column_address = o.relative_moves = true;
    o.erase_characters = o.erase_line = o.erase_display = o.repeat = false;
    out.plain_text = true;
  } else {
    const bool utf8 = is_utf8_terminal(facts.name) || (!facts.telnet && facts.locale_utf8);
    o.glyphs = utf8 ? GlyphEncoding::utf8 : GlyphEncoding::ascii;
    // A string_view promises no terminating zero, so the name is copied for c_str(). The copy has
    // to outlive choose_colour_mode, which reads it through environment.
    const std::string term(facts.name);
    ColourEnvironment environment;
    environment.term = term.c_str();
    environment.colorterm = facts.telnet ? nullptr : facts.colorterm;
    environment.inside_screen = !facts.telnet && facts.inside_screen;
    o.colours = choose_colour_mode(facts.entry, environment);
    apply_terminal_entry(facts.entry, o);
  }
  out.cp437_keys = o.glyphs == GlyphEncoding::cp437 || o.glyphs == GlyphEncoding::cp437_console;
  // True for code page 437 callers as well: the door turns their bytes into UTF-8 before the key
  // decoder sees them.
  out.utf8_keys = o.glyphs != GlyphEncoding::ascii;
  return out;
}

long long caller_time_end_ms(const CallerTime& time) {
  // Minutes of 0 is a limit that is reached at once; a negative number means none. 30 minutes of
  // 60000 ms from 5000 end at 1805000.
  return time.minutes < 0 ? -1 : time.start_ms + time.minutes * time.minute_ms;
}

namespace {

long long idle_end_ms(const CallerTime& time) {
  return time.idle_minutes < 0 ? -1 : time.last_key_ms + time.idle_minutes * time.minute_ms;
}

// An idle limit of a minute or less ends the call with no warning, which
// would otherwise stand from the last key on.
bool idle_warning_given(const CallerTime& time) {
  // With a limit of 1 the warning would fall due at last_key_ms itself.
  return time.idle_minutes > 1;
}

// The next moment something is due, or -1.
long long next_due_ms(const CallerTime& time, bool notice_here) {
  // The conditions below must match those of caller_time_due. A moment counted here that it does
  // not act on would, once past, make every wait 0, and the door's key loop would spin.
  long long next = -1;
  const auto take = [&next](long long at) {
    // Skips the -1 of a missing limit and keeps the earliest moment.
    if (at >= 0 && (next < 0 || at < next)) next = at;
  };
  const long long end = caller_time_end_ms(time);
  take(end);
  if (end >= 0 && notice_here && !time.notice_shown) take(end - time.minute_ms);
  const long long idle_end = idle_end_ms(time);
  take(idle_end);
  if (idle_end >= 0 && idle_warning_given(time) && !time.idle_warned) {
    take(idle_end - time.minute_ms);
  }
  return next;
}

}  // namespace

TimeEvent caller_time_due(CallerTime& time, long long now_ms, bool notice_here) {
  const long long end = caller_time_end_ms(time);
  const long long idle_end = idle_end_ms(time);
  // Both ends are tested before the warnings, so a wait that wakes late ends the call instead of
  // announcing a minute that has already gone.
  if (end >= 0 && now_ms >= end) return TimeEvent::end;
  if (idle_end >= 0 && now_ms >= idle_end) return TimeEvent::idle_end;
  if (end >= 0 && notice_here && !time.notice_shown && now_ms >= end - time.minute_ms) {
    // Marked as it is returned, so the caller must show it now. An idle warning due at the same
    // moment comes with the next call, as the door asks again after each event.
    time.notice_shown = true;
    return TimeEvent::notice;
  }
  if (idle_end >= 0 && idle_warning_given(time) && !time.idle_warned &&
      now_ms >= idle_end - time.minute_ms) {
    time.idle_warned = true;
    return TimeEvent::idle_warning;
  }
  return TimeEvent::none;
}

int caller_time_wait_ms(const CallerTime& time, long long now_ms, bool notice_here) {
  const long long next = next_due_ms(time, notice_here);
  if (next < 0) return -1;
  // A moment already past gives 0. One beyond INT_MAX ms, about 24.8 days, gives a shorter wait,
  // after which the door works out the rest anew.
  return static_cast<int>(std::clamp<long long>(next - now_ms, 0, INT_MAX));
}

bool caller_key(CallerTime& time, long long now_ms) {
  time.last_key_ms = now_ms;
  // Read before it is cleared, as the result tells of the warning this key answers. Clearing it
  // lets the warning come again after the next idle spell.
  const bool warned = time.idle_warned;
  time.idle_warned = false;
  return warned;
}

}  // namespace wq
