#include "console/terminal/tty.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "console/write_all.hpp"

namespace wq {
namespace {

int tty_in = -1;
int tty_out = -1;
termios saved_mode{};
volatile sig_atomic_t tty_active = 0;  // begin_tty done, end_tty not yet
volatile sig_atomic_t tty_raw = 0;     // the terminal is in raw mode now
volatile sig_atomic_t repaint_requested = 0;
bool input_ended = false;
char exit_bytes[64];
volatile sig_atomic_t exit_length = 0;
int wake_pipe[2] = {-1, -1};
long long last_input_ms = 0;

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Raw mode: no line editing, no echo, no flow control, no CR/LF
// translation on input and no LF to CR LF on output (the renderer moves the
// cursor with a bare LF). Signals stay on, so Ctrl-C and Ctrl-Z reach their
// handlers. The saved mode comes back on every way out.
void enter_raw_mode() {
  if (tty_in < 0) return;
  termios raw = saved_mode;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(tty_in, TCSANOW, &raw) == 0) tty_raw = 1;
}

// Async-signal-safe: gives the terminal its own mode back and leaves the
// cursor visible below the grid in plain colours.
void give_back_terminal() {
  if (tty_out >= 0 && exit_length > 0) {
    write_all(tty_out, exit_bytes, static_cast<std::size_t>(exit_length));
  }
  if (tty_raw) {
    tcsetattr(tty_in, TCSANOW, &saved_mode);
    tty_raw = 0;
  }
}

void wake_up() {
  if (wake_pipe[1] >= 0) {
    const char c = 'w';
    [[maybe_unused]] const ssize_t n = write(wake_pipe[1], &c, 1);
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

void on_suspend(int) {
  const int saved_errno = errno;
  give_back_terminal();
  static_cast<void>(signal(SIGTSTP, SIG_DFL));
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  static_cast<void>(raise(SIGTSTP));
  // Resumed: raw mode again and a full repaint.
  struct sigaction sa {};
  sa.sa_handler = on_suspend;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  if (tty_active && !tty_raw) enter_raw_mode();
  repaint_requested = 1;
  wake_up();
  errno = saved_errno;
}

// On every resume, whatever stopped the process: a stop the reader did not
// ask for (SIGSTOP, SIGTTIN) leaves the terminal to the shell, which may
// have put its own mode back, so raw mode is set again whether or not the
// reader gave it up.
void on_continue(int) {
  const int saved_errno = errno;
  if (tty_active) enter_raw_mode();
  repaint_requested = 1;
  wake_up();
  errno = saved_errno;
}

void on_resize(int) {
  const int saved_errno = errno;
  repaint_requested = 1;
  wake_up();
  errno = saved_errno;
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void drain_wake_pipe() {
  char buf[64];
  while (read(wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

// Reads what the terminal holds into the decoder; false at end of input.
bool take_input(KeyDecoder& d) {
  std::uint8_t buf[256];
  const ssize_t n = read(tty_in, buf, sizeof buf);
  if (n > 0) {
    decode_keys(d, buf, static_cast<std::size_t>(n));
    last_input_ms = now_ms();
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // End of file, or the terminal hung up (EIO).
  input_ended = true;
  decode_idle(d, escape_timeout_ms);
  return false;
}

// Milliseconds to wait for input: the rest of the ESC timeout while a
// sequence is held, else forever (-1) or not at all.
int wait_limit(const KeyDecoder& d, bool block) {
  if (decoder_pending(d)) {
    const long long left = escape_timeout_ms - (now_ms() - last_input_ms);
    return static_cast<int>(std::max(0LL, left));
  }
  return block ? -1 : 0;
}

// One round of waiting; returns after input, a timeout or a wake-up.
void poll_once(KeyDecoder& d, bool block) {
  pollfd fds[2] = {{tty_in, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
  const int timeout = wait_limit(d, block);
  const int r = poll(fds, wake_pipe[0] >= 0 ? 2 : 1, timeout);
  if (r < 0) return;  // interrupted: the caller looks again
  if (r == 0) {
    if (decoder_pending(d)) decode_idle(d, static_cast<int>(now_ms() - last_input_ms));
    return;
  }
  if (wake_pipe[0] >= 0 && (fds[1].revents & POLLIN)) drain_wake_pipe();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) take_input(d);
}

}  // namespace

bool begin_tty(int in_fd, int out_fd) {
  const bool keys = isatty(in_fd) && tcgetattr(in_fd, &saved_mode) == 0;
  if (!keys && out_fd < 0) return false;
  tty_in = keys ? in_fd : -1;
  tty_out = out_fd;
  if (wake_pipe[0] < 0 && pipe(wake_pipe) == 0) {
    for (const int fd : wake_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  tty_active = 1;
  enter_raw_mode();
  for (const int sig : quit_signals) install(sig, on_quit_signal, SA_RESETHAND);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, on_quit_signal, SA_RESETHAND);
  for (const int sig : fault_signals) install(sig, on_quit_signal, SA_RESETHAND | SA_NODEFER);
  install(SIGTSTP, on_suspend, 0);
  install(SIGCONT, on_continue, 0);
  if (out_fd >= 0) install(SIGWINCH, on_resize, 0);
  return keys;
}

void set_tty_exit_bytes(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), sizeof exit_bytes);
  exit_length = 0;
  std::memcpy(exit_bytes, bytes.data(), n);
  exit_length = static_cast<sig_atomic_t>(n);
}

void end_tty() {
  if (!tty_active) return;
  tty_active = 0;
  give_back_terminal();
}

TtySize tty_size() {
  winsize ws{};
  if (tty_out >= 0 && ioctl(tty_out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    return {ws.ws_row, ws.ws_col};
  }
  return {};
}

bool take_repaint_request() {
  if (!repaint_requested) return false;
  repaint_requested = 0;
  return true;
}

bool tty_key_waiting(KeyDecoder& d) {
  if (input_ended) return true;
  // Take in everything already there; settle a held ESC (bounded by the
  // ESC timeout) so that a waiting ESC key counts and a dropped sequence
  // does not.
  for (int round = 0; round < 64 && keys_waiting(d) == 0 && !input_ended; ++round) {
    pollfd fd{tty_in, POLLIN, 0};
    const int timeout = wait_limit(d, false);
    const int r = poll(&fd, 1, timeout);
    if (r < 0) continue;
    if (r == 0) {
      if (!decoder_pending(d)) break;
      decode_idle(d, static_cast<int>(now_ms() - last_input_ms));
      continue;
    }
    take_input(d);
  }
  return keys_waiting(d) > 0 || input_ended;
}

int wait_tty_key(KeyDecoder& d) {
  for (;;) {
    if (keys_waiting(d) > 0) return next_key(d);
    if (input_ended) return tty_end_of_input;
    if (take_repaint_request()) return tty_repaint;
    poll_once(d, true);
  }
}

bool locale_is_utf8() {
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset) return false;
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0;
}

}  // namespace wq
