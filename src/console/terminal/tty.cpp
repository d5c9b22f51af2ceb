// SPDX-License-Identifier: MIT
#include "console/terminal/tty.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "console/write_all.hpp"

namespace wq {
namespace {

// What the signal handlers share with the rest of this file, in one place.
// A handler may run between any two statements of the main flow, so every
// field is set before the handlers are installed (in, out, saved, the wake
// pipe), is a sig_atomic_t flag, or is published in an order a handler can
// rely on (the exit bytes, see set_tty_exit_bytes).
struct TtyShared {
  int in = -1;                       // the terminal the keys come from, -1 when they do not
  int out = -1;                      // the terminal the console draws on, -1 when none
  termios saved{};                   // the terminal's own mode, put back on every way out
  volatile sig_atomic_t active = 0;  // begin_tty done, end_tty not yet
  volatile sig_atomic_t raw = 0;     // the terminal is in raw mode now
  volatile sig_atomic_t repaint_requested = 0;
  // Written to out when the terminal is given back; a handler reads only
  // the first exit_length bytes.
  char exit_bytes[64] = {};
  volatile sig_atomic_t exit_length = 0;
  // A handler writes a byte here to end a poll in progress; both ends are
  // non-blocking and closed on exec.
  int wake_pipe[2] = {-1, -1};
};

TtyShared tty;

// Raw mode: no line editing, no echo, no flow control, no CR/LF
// translation on input and no LF to CR LF on output (the renderer moves the
// cursor with a bare LF). Signals stay on, so Ctrl-C and Ctrl-Z reach their
// handlers. The saved mode comes back on every way out.
void enter_raw_mode() {
  if (tty.in < 0) return;
  termios raw = tty.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(tty.in, TCSANOW, &raw) == 0) tty.raw = 1;
}

// Async-signal-safe: gives the terminal its own mode back and leaves the
// cursor visible below the grid in plain colours.
void give_back_terminal() {
  if (tty.out >= 0 && tty.exit_length > 0) {
    write_all(tty.out, tty.exit_bytes, static_cast<std::size_t>(tty.exit_length));
  }
  if (tty.raw) {
    tcsetattr(tty.in, TCSANOW, &tty.saved);
    tty.raw = 0;
  }
}

void wake_up() {
  if (tty.wake_pipe[1] >= 0) {
    const char c = 'w';
    [[maybe_unused]] const ssize_t n = write(tty.wake_pipe[1], &c, 1);
  }
}

// Every catchable signal whose default action ends the process gives the
// terminal back first and then ends it as that signal would; SIGPIPE and
// SIGXFSZ are ignored instead (make_standard_backend), so that a write
// fails and says so. The signals a fault raises can come while their
// handler runs, so those are not held back during it.
constexpr int quit_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGPROF, SIGVTALRM, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

void on_quit_signal(int sig) {
  end_tty();
  // Ctrl-C ends the run like an instant quit; the others end as their
  // signal would have (the handler was installed with SA_RESETHAND).
  if (sig == SIGINT) _exit(0);
  // raise() and signal() fail only for a signal number that does not exist.
  static_cast<void>(raise(sig));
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
    if (tty.active && !tty.raw) enter_raw_mode();
    tty.repaint_requested = 1;
    wake_up();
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
    tty.repaint_requested = 1;
    wake_up();
  }
  errno = saved_errno;
}

void on_resize(int) {
  const int saved_errno = errno;
  tty.repaint_requested = 1;
  wake_up();
  errno = saved_errno;
}

// Installs a handler, unless the signal is ignored (see signal_ignored).
void install(int sig, void (*handler)(int), int flags) {
  if (signal_ignored(sig)) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

bool signal_ignored(int sig) {
  struct sigaction now {};
  return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

bool begin_tty(int in_fd, int out_fd) {
  const bool keys = isatty(in_fd) && tcgetattr(in_fd, &tty.saved) == 0;
  if (!keys && out_fd < 0) return false;
  tty.in = keys ? in_fd : -1;
  tty.out = out_fd;
  if (tty.wake_pipe[0] < 0 && pipe(tty.wake_pipe) == 0) {
    for (const int fd : tty.wake_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  tty.active = 1;
  enter_raw_mode();
  for (const int sig : quit_signals) install(sig, on_quit_signal, SA_RESETHAND);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, on_quit_signal, SA_RESETHAND);
  for (const int sig : fault_signals) install(sig, on_quit_signal, SA_RESETHAND | SA_NODEFER);
  for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    if (!signal_ignored(sig)) install_stop_handler(sig);
  }
  install(SIGCONT, on_continue, 0);
  if (out_fd >= 0) install(SIGWINCH, on_resize, 0);
  return keys;
}

void set_tty_exit_bytes(std::string_view bytes) {
  // A handler may run at any point in here and writes exit_length bytes.
  // The length goes to 0 before the bytes change and to the new length only
  // after they are all in place, so a handler sees either no exit bytes or
  // whole ones, never a mix of old and new. The fences keep the compiler
  // from moving the copy across the two stores (a handler runs on this
  // thread, so a compiler fence is all the ordering it needs).
  const std::size_t n = std::min(bytes.size(), sizeof tty.exit_bytes);
  tty.exit_length = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(tty.exit_bytes, bytes.data(), n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tty.exit_length = static_cast<sig_atomic_t>(n);
}

void end_tty() {
  if (!tty.active) return;
  tty.active = 0;
  give_back_terminal();
}

TtySize tty_size() {
  winsize ws{};
  if (tty.out >= 0 && ioctl(tty.out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    return {ws.ws_row, ws.ws_col};
  }
  return {};
}

bool take_repaint_request() {
  if (!tty.repaint_requested) return false;
  tty.repaint_requested = 0;
  return true;
}

int tty_input_fd() {
  return tty.in;
}

int tty_wake_fd() {
  return tty.wake_pipe[0];
}

void drain_tty_wake() {
  char buf[64];
  while (read(tty.wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

bool locale_is_utf8() {
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset) return false;
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0;
}

}  // namespace wq
