// SPDX-License-Identifier: MIT
// The real terminal underneath the console: raw mode, and the signals that
// must put the terminal back. The key source reads the keys.
#pragma once

#include <string_view>

namespace wq {

// What the key source returns besides a key code.
inline constexpr int tty_end_of_input = -1;
inline constexpr int tty_repaint = -2;  // resized or resumed: draw everything again

struct TtySize {
  int rows = 25;
  int columns = 80;
};

// Puts the terminal on in_fd into raw mode and installs the handlers that
// restore it on every way out (every signal whose default action ends the
// process) and across a stop: Ctrl-Z, SIGTTIN and SIGTTOU give it back, and
// every resume in the foreground takes it again and asks for a repaint.
// Signals ignored at the start stay ignored. out_fd is the terminal the
// console draws on, or -1 when only the keys come from a terminal; when only
// out_fd is a terminal, the handlers still give it back. Returns whether the
// keys come from a terminal.
bool begin_tty(int in_fd, int out_fd);

// Whether the signal is ignored now. A signal ignored when the reader
// started stays ignored: a parent that ignores one (nohup, a shell's
// trap '', a background job without job control) asks that it be left so.
bool signal_ignored(int sig);

// The bytes written to out_fd when the terminal is given back (attributes
// reset, cursor shown and below the drawn grid). Kept in a fixed buffer, so
// the signal handlers can write it.
void set_tty_exit_bytes(std::string_view bytes);

// Restores the terminal mode and writes the exit bytes; safe to call more
// than once and from a signal handler.
void end_tty();

// The size of the terminal on out_fd (80x25 when it cannot be read).
TtySize tty_size();

// True when a resize or a resume asked for a full repaint since the last call.
bool take_repaint_request();

// The terminal the keys come from (-1 when they do not come from one), for
// the key source to read.
int tty_input_fd();

// The end of the wake pipe to poll beside the terminal: it becomes readable
// when a resize or a resume asks for a repaint; -1 when there is none.
int tty_wake_fd();

// Empties the wake pipe after a wake-up.
void drain_tty_wake();

// Whether the locale's character set is UTF-8.
bool locale_is_utf8();

}  // namespace wq
