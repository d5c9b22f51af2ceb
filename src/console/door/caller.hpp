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
//   address, no "\e[nX", no repeat;
// - drop-file emulation 0: ASCII look-alikes, the 8 colours with bold;
// - any other name: the colour mode and the operations of its terminfo
//   entry, as the reader takes TERM's (a name with no entry gets what the
//   reader gives a TERM with none); UTF-8 for a UTF-8 family's name or, on
//   stdio, a UTF-8 locale; else code page 437 over telnet (a board's
//   caller) and look-alikes on stdio.
// The size is the renderer's default; the door sets the caller's.
CallerOutput choose_caller_output(const CallerFacts& facts);

// The caller's time: a number of minutes from the start, told a minute
// before the end and ended at the end, both at command waits. Times in
// milliseconds on any one clock.
struct CallerTime {
  int minutes = -1;  // -1: no limit
  long long minute_ms = 60000;
  long long start_ms = 0;
  bool notice_shown = false;
};

enum class TimeEvent : std::uint8_t { none, notice, end };

// What is due at now_ms: the end once the time is up, else the notice once
// (marked shown), else nothing.
TimeEvent caller_time_due(CallerTime& time, long long now_ms);

// Milliseconds from now_ms until the next event is due, 0 when one is due
// now; -1 without a limit.
int caller_time_wait_ms(const CallerTime& time, long long now_ms);

}  // namespace wq
