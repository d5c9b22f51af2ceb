// SPDX-License-Identifier: MIT
// The real terminal underneath the reader: raw mode, given back on every way
// out (the host's way out, console/host/way_out.hpp) and across a stop. The
// key source reads the keys.
#pragma once

namespace wq {

// Puts the terminal on in_fd into raw mode, registers it with the way out
// and installs its handlers (install_way_out, the reader's rule), and takes
// care of stops: Ctrl-Z, SIGTTIN and SIGTTOU give the terminal back, and
// every resume in the foreground takes it again and asks for a repaint, as
// a resize does. Signals ignored at the start stay ignored. out_fd is the
// terminal the console draws on, or -1 when only the keys come from a
// terminal; when only out_fd is a terminal, the handlers still give it back.
// Returns whether the keys come from a terminal.
bool begin_tty(int in_fd, int out_fd);

// Gives the terminal back for good (its mode, and the exit bytes the way
// out holds); safe to call more than once.
void end_tty();

// The terminal the console draws on, -1 when there is none.
int tty_output_fd();

}  // namespace wq
