// SPDX-License-Identifier: MIT
// The door's decisions about its caller, as plain functions with no I/O:
// what the caller's terminal takes (from the drop file, the telnet terminal
// type, TERM and the locale), and the caller's time, counted on a clock the
// door hands in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/host/render.hpp"
#include "console/host/terminfo.hpp"

namespace wq {

// What the drop file says of the caller's terminal.
enum class CallerTerminal : std::uint8_t {
  by_name,  // no drop file: by TERM, or by the telnet terminal type
  ansi,     // a PC-ANSI terminal: code page 437 (drop-file emulation 1 and up)
  ascii     // look-alikes (drop-file emulation 0)
};

// What decides the caller's output.
struct CallerFacts {
  CallerTerminal terminal = CallerTerminal::by_name;
  bool telnet = false;
  std::string_view name;  // the telnet terminal type with telnet, else TERM
  // The name's terminfo entry (read_terminal_entry of terminal_entry_name).
  TerminalEntry entry;
  // COLORTERM and GNU screen, as the reader takes them; not with telnet,
  // where the environment is the board's, not the caller's.
  const char* colorterm = nullptr;
  bool inside_screen = false;
  bool locale_utf8 = false;  // environment_locale_is_utf8(); not with telnet
};

struct CallerOutput {
  RenderOptions options;
  // The caller types code page 437 bytes, which the door turns into their
  // glyphs' UTF-8 for the key decoder.
  bool cp437_keys = false;
  bool utf8_keys = false;  // the key decoder takes UTF-8
  // No escape sequence at all: each frame as rows of text (render_plain).
  bool plain_text = false;
};

// The name to look up in terminfo for a caller's terminal: the name in
// lower case (telnet clients often send it in capitals), or empty, so that
// nothing is looked up, when it holds anything but letters, digits and
// ".+-_" (a name from the wire never becomes a path) or is longer than 64.
std::string terminal_entry_name(std::string_view name);

// The caller's glyphs, colours and operations:
// - a PC-ANSI caller (drop-file emulation 1 and up, a PC-ANSI name, or a
//   telnet caller that names no terminal): what apply_pc_ansi_terminal
//   gives, code page 437, the 8 colours with bright as bold, and only
//   ANSI.SYS's operations: relative moves and erase to the end of the line
//   ("\e[K" erases in the pen's background as ANSI.SYS does), no column
//   address, no "\e[nX", no repeat; the name of a DOS console's driver
//   (ansi.sys) gets its controls as glyphs too;
// - drop-file emulation 0: plain text (plain_text), ASCII look-alikes;
// - any other name: the colour mode and the operations of its terminfo
//   entry, as the reader takes TERM's (a name with no entry gets what the
//   reader gives a TERM with none); UTF-8 for a UTF-8 family's name or, on
//   stdio, a UTF-8 locale; else ASCII look-alikes (a telnet caller that
//   names a terminal names none that takes code page 437).
// The size is the renderer's default; the door sets the caller's.
CallerOutput choose_caller_output(const CallerFacts& facts);

// The caller's time, on any one clock in milliseconds: a session limit (a
// number of minutes from the start), told a minute before the end, and an
// idle limit (minutes without a key), warned of a minute before. Either
// ends the call wherever the caller is.
struct CallerTime {
  int minutes = -1;  // the session's minutes; -1: no limit
  long long minute_ms = 60000;
  long long start_ms = 0;
  bool notice_shown = false;
  int idle_minutes = -1;  // minutes without a key; -1: no limit
  long long last_key_ms = 0;
  bool idle_warned = false;
};

enum class TimeEvent : std::uint8_t {
  none,
  notice,        // a minute of the session is left
  idle_warning,  // a minute more without a key ends the call
  end,           // the session's time is up
  idle_end       // the caller has been idle for the whole idle limit
};

// What is due at now_ms: an end once one is reached (the session's before
// the idle one), else a warning once (marked shown), else nothing. The
// session's notice is due only where notice_here holds (the waits that
// show it); elsewhere it stays due for the next such wait.
TimeEvent caller_time_due(CallerTime& time, long long now_ms, bool notice_here);

// Milliseconds from now_ms until the next event (as caller_time_due counts
// them with notice_here) is due, 0 when one is due now; -1 without any.
int caller_time_wait_ms(const CallerTime& time, long long now_ms, bool notice_here);

// A key from the caller at now_ms: the idle time starts again. True when
// the idle warning was up, so that the door takes it down.
bool caller_key(CallerTime& time, long long now_ms);

// The session's end in milliseconds on the clock, or -1 without a limit
// (a transfer is cut there).
long long caller_time_end_ms(const CallerTime& time);

}  // namespace wq
