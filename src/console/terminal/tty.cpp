// SPDX-License-Identifier: MIT
#include "console/terminal/tty.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console/host/key_source.hpp"
#include "console/host/way_out.hpp"

namespace wq {
namespace {

// What the stop handlers share with the rest of this file. Every field is
// set before the handlers are installed, or is a sig_atomic_t flag; the
// terminal's own mode and the exit bytes live in the way out's registry.
struct TtyShared {
  int in = -1;                       // the terminal the keys come from, -1 when they do not
  int out = -1;                      // the terminal the console draws on, -1 when none
  termios saved{};                   // the terminal's own mode
  volatile sig_atomic_t active = 0;  // begin_tty done, end_tty not yet
};

TtyShared tty;

// Raw mode: no line editing, no echo, no flow control, no CR/LF
// translation on input and no LF to CR LF on output (the renderer moves the
// cursor with a bare LF). Signals stay on, so Ctrl-C and Ctrl-Z reach their
// handlers. The saved mode comes back on every way out: the registry counts
// the mode as changed before the change, so a signal in between puts back
// a mode that may not have changed yet, which does no harm.
void enter_raw_mode() {
  if (tty.in < 0) return;
  termios raw = tty.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  terminal_mode_changed(true);
  if (tcsetattr(tty.in, TCSANOW, &raw) != 0) terminal_mode_changed(false);
}

// Whether the reader's process group owns the terminal now: only then is
// the terminal's mode the reader's to change. In the background it is the
// shell's (or another job's), and is left alone.
bool in_foreground() {
  const int fd = tty.in >= 0 ? tty.in : tty.out;
  return fd >= 0 && tcgetpgrp(fd) == getpgrp();
}

void on_stop_signal(int sig);

// The stop signals' handler runs with SIGTTOU blocked as well as its own
// signal: a change of the terminal's mode by a process the kernel has just
// moved to the background then goes through instead of stopping it half way.
void install_stop_handler(int sig) {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGTTOU);
  sigaction(sig, &sa, nullptr);
}

// SIGTSTP (Ctrl-Z), SIGTTIN and SIGTTOU: the terminal goes back to its own
// mode, then the process stops as the signal would stop it.
void on_stop_signal(int sig) {
  const int saved_errno = errno;
  if (in_foreground()) give_back_terminal();
  // Stop as the signal's default action would. The handler runs with the
  // signal blocked, so a raised one would stay pending until the handler
  // returned, when this handler is installed again and would take it: the
  // process would never stop. Unblocked, raise() stops it here at once, with
  // the terminal already given back.
  static_cast<void>(signal(sig, SIG_DFL));
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  static_cast<void>(raise(sig));
  // Resumed: raw mode again and a full repaint, in the foreground.
  install_stop_handler(sig);
  if (in_foreground()) {
    if (tty.active && !terminal_mode_is_changed()) enter_raw_mode();
    request_repaint();
  }
  errno = saved_errno;
}

// On every resume, whatever stopped the process: a stop the reader did not
// ask for (SIGSTOP) leaves the terminal to the shell, which may have put its
// own mode back, so raw mode is set again whether or not the reader gave it
// up. A resume in the background (bg) changes nothing: the terminal is the
// shell's until the reader is brought to the foreground, which resumes it
// again.
void on_continue(int) {
  const int saved_errno = errno;
  if (in_foreground()) {
    if (tty.active) enter_raw_mode();
    request_repaint();
  }
  errno = saved_errno;
}

}  // namespace

bool begin_tty(int in_fd, int out_fd) {
  const bool keys = isatty(in_fd) && tcgetattr(in_fd, &tty.saved) == 0;
  if (!keys && out_fd < 0) return false;
  tty.in = keys ? in_fd : -1;
  tty.out = out_fd;
  keep_terminal(tty.in, tty.saved, out_fd);
  tty.active = 1;
  enter_raw_mode();
  install_way_out(ExitRule::reader);
  for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    if (!signal_ignored(sig)) install_stop_handler(sig);
  }
  if (!signal_ignored(SIGCONT)) {
    struct sigaction sa {};
    sa.sa_handler = on_continue;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCONT, &sa, nullptr);
  }
  if (out_fd >= 0) repaint_on_resize();
  return keys;
}

void end_tty() {
  if (!tty.active) return;
  tty.active = 0;
  release_terminal();
}

int tty_output_fd() {
  return tty.out;
}

}  // namespace wq
