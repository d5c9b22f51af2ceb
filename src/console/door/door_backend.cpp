// SPDX-License-Identifier: MIT
#include "console/door/door_backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/door/telnet.hpp"
#include "console/host/render.hpp"
#include "console/host/terminal_names.hpp"
#include "console/key_decoder.hpp"
#include "console/text_window.hpp"
#include "console/write_all.hpp"

namespace wq {
namespace {

using Clock = std::chrono::steady_clock;

// How long the opening waits for the caller's answers to the telnet options.
constexpr int negotiation_ms = 2000;
// How long a Zmodem transfer waits for the caller's side to say anything.
constexpr int zmodem_silence_ms = 20000;

// ---------------------------------------------------------------------------
// What must go on every way out, signals included: the terminal's mode on a
// terminal caller, a running sz, and a save's file and folder. Fixed buffers,
// so a signal handler can use them.

struct Leftovers {
  int tty_fd = -1;
  termios tty_mode{};
  pid_t sz = -1;
  char file[PATH_MAX] = {};
  char folder[PATH_MAX] = {};
};
Leftovers leftovers;

void clean_up() {
  if (leftovers.sz > 0) {
    kill(leftovers.sz, SIGKILL);
    waitpid(leftovers.sz, nullptr, 0);
    leftovers.sz = -1;
  }
  if (leftovers.file[0]) unlink(leftovers.file);
  if (leftovers.folder[0]) rmdir(leftovers.folder);
  leftovers.file[0] = leftovers.folder[0] = '\0';
  if (leftovers.tty_fd >= 0) tcsetattr(leftovers.tty_fd, TCSAFLUSH, &leftovers.tty_mode);
}

// The caller hung up, or the door was told to end: nothing is left behind.
[[noreturn]] void hang_up() {
  clean_up();
  _exit(0);
}

volatile sig_atomic_t resized = 0;

void on_end_signal(int) {
  hang_up();
}

void install_signals() {
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  static_cast<void>(signal(SIGXFSZ, SIG_IGN));
  struct sigaction end {};
  end.sa_handler = on_end_signal;
  sigemptyset(&end.sa_mask);
  for (const int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2}) {
    sigaction(sig, &end, nullptr);
  }
  struct sigaction winch {};
  winch.sa_handler = [](int) { resized = 1; };
  sigemptyset(&winch.sa_mask);
  sigaction(SIGWINCH, &winch, nullptr);
}

// Writes all of bytes; a board may hand over its socket non-blocking, so a
// full send buffer is waited out rather than taken for a hang-up.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ---------------------------------------------------------------------------
// The connection: bytes in through telnet (where it is telnet), bytes out
// framed for it.

class Connection {
 public:
  explicit Connection(const DoorSettings& s) : settings_(s) {}

  const DoorSettings& settings() const { return settings_; }
  TelnetState& telnet() { return telnet_; }

  // Sends bytes as they are or framed for telnet; a failed write is a
  // caller who has gone.
  void send(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!settings_.telnet) {
      if (!send_all(settings_.out_fd, bytes)) hang_up();
      return;
    }
    framed_.clear();
    telnet_frame(telnet_, bytes, framed_);
    if (!send_all(settings_.out_fd, framed_)) hang_up();
  }
  // Sends protocol bytes (no framing).
  void send_raw(std::string_view bytes) {
    if (!bytes.empty() && !send_all(settings_.out_fd, bytes)) hang_up();
  }

  // Waits up to timeout_ms (-1 for ever) for the caller's bytes; returns
  // whether any came (data may still be empty when only telnet came). A
  // caller who hung up ends the door here. EINTR returns false.
  bool receive(int timeout_ms, std::string& data) {
    data.clear();
    pollfd p{settings_.in_fd, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return false;
    std::uint8_t in[4096];
    const ssize_t n = read(settings_.in_fd, in, sizeof in);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) hang_up();
    if (!settings_.telnet) {
      data.assign(reinterpret_cast<const char*>(in), static_cast<std::size_t>(n));
      return true;
    }
    reply_.clear();
    telnet_receive(telnet_, in, static_cast<std::size_t>(n), data, reply_);
    send_raw(reply_);
    return true;
  }

 private:
  DoorSettings settings_;
  TelnetState telnet_;
  std::string framed_, reply_;
};

Connection* the_connection = nullptr;

// ---------------------------------------------------------------------------
// The backend.

class DoorBackend : public ConsoleBackend {
 public:
  explicit DoorBackend(const DoorSettings& s) : connection_(s) {
    the_connection = &connection_;
    // A board's socket is the door's alone: sz and anything else it runs
    // get the connection only through the door.
    for (const int fd : {s.in_fd, s.out_fd}) {
      if (fd > 2) static_cast<void>(fcntl(fd, F_SETFD, FD_CLOEXEC));
    }
    install_signals();
    frame_.reserve(1 << 16);
    take_terminal();
    if (s.minutes >= 0) {
      start_ = Clock::now();
      end_ = start_ + std::chrono::milliseconds(static_cast<long long>(s.minutes) * s.minute_ms);
      notice_ = end_ - std::chrono::milliseconds(s.minute_ms);
    }
    if (s.telnet && s.negotiate) negotiate();
    choose_options();
  }
  ~DoorBackend() override { clean_up(); }

  void stream_written(std::string_view, bool) override {}

  void present(const ConsoleState& state) override {
    if (resized) {
      resized = 0;
      take_size();
    }
    frame_.clear();
    render_frame(view_, state, options_, frame_);
    if (state.pending_bells > 0) frame_ += '\a';
    connection_.send(frame_);
  }

  bool key_waiting() override {
    take_input(0);
    settle_escape();
    return keys_waiting(decoder_) > 0;
  }

  // Type-ahead goes in one step: whatever the caller has sent, a sequence
  // cut at its end settled first. The wait that follows is a command wait.
  bool discard_waiting_keys() override {
    while (take_input(0)) {
    }
    settle_escape();
    while (next_key(decoder_) >= 0) {
    }
    command_wait_next_ = true;
    return true;
  }

  int wait_key(const ConsoleState& state) override {
    const bool command_wait = command_wait_next_;
    command_wait_next_ = false;
    for (;;) {
      if (command_wait) check_time(state);
      if (keys_waiting(decoder_) > 0) return next_key(decoder_);
      int timeout = decoder_pending(decoder_) ? escape_timeout_ms : -1;
      if (command_wait && connection_.settings().minutes >= 0) {
        const auto next = notice_shown_ ? end_ : notice_;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        const int until = static_cast<int>(std::clamp<long long>(left + 1, 0, INT_MAX));
        timeout = timeout < 0 ? until : std::min(timeout, until);
      }
      if (!take_input(timeout)) {
        if (decoder_pending(decoder_)) decode_idle(decoder_, escape_timeout_ms);
      }
      if (resized || size_or_type_changed()) {
        view_.valid = false;
        present(state);
      }
    }
  }

  void end_process(const ConsoleState& state, int status) override {
    present(state);
    connection_.send("\x1b[0m\x1b[?25h");
    clean_up();
    std::exit(status);
  }

  // After a transfer: the caller's screen and keys are unknown.
  void after_transfer() {
    view_.valid = false;
    reset_decoder(decoder_);
  }

 private:
  // A caller on a terminal (sshd's pty): raw mode, its size, and its mode
  // given back on every way out.
  void take_terminal() {
    const int fd = connection_.settings().in_fd;
    if (!isatty(fd) || tcgetattr(fd, &leftovers.tty_mode) != 0) return;
    termios raw = leftovers.tty_mode;
    cfmakeraw(&raw);
    leftovers.tty_fd = fd;
    tcsetattr(fd, TCSAFLUSH, &raw);
    on_tty_ = true;
    take_size();
  }

  void take_size() {
    if (on_tty_) {
      winsize w{};
      if (ioctl(connection_.settings().out_fd, TIOCGWINSZ, &w) == 0 && w.ws_row && w.ws_col) {
        options_.rows = w.ws_row;
        options_.columns = w.ws_col;
      }
    }
    view_.valid = false;
  }

  // Offers the options and waits a little for the answers: the terminal
  // type decides what the first frame is drawn in.
  void negotiate() {
    TelnetState& t = connection_.telnet();
    connection_.send_raw(telnet_greeting(t));
    const auto until = Clock::now() + std::chrono::milliseconds(negotiation_ms);
    std::string data;
    while (!(t.type_settled && t.size_settled)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) break;
      if (connection_.receive(static_cast<int>(left), data)) feed(data);
    }
  }

  void choose_options() {
    const DoorSettings& s = connection_.settings();
    const TelnetState& t = connection_.telnet();
    bool cp437 = true, utf8 = false;
    switch (s.terminal) {
      case CallerTerminal::ansi:
        break;
      case CallerTerminal::ascii:
        cp437 = false;
        break;
      case CallerTerminal::by_name: {
        const char* term = std::getenv("TERM");
        const std::string name = s.telnet ? t.terminal_type : term ? term : "";
        if (is_pc_ansi_terminal(name)) break;
        // A telnet caller that names no UTF-8 terminal is taken for a
        // board's caller; on stdio, the locale decides as for the reader.
        utf8 = is_utf8_terminal(name) || (!s.telnet && locale_utf8());
        cp437 = s.telnet && !utf8;
        break;
      }
    }
    options_.glyphs = cp437  ? GlyphEncoding::cp437
                      : utf8 ? GlyphEncoding::utf8
                             : GlyphEncoding::ascii;
    options_.colours = utf8 ? ColourMode::ansi16 : ColourMode::ansi8_bold;
    options_.line_feed_returns = false;
    options_.line_controls = true;
    // A board's caller may have no more than ANSI.SYS's moves: no "\e[nG".
    options_.column_address = !cp437;
    cp437_keys_ = cp437;
    decoder_.utf8 = utf8 || cp437;
    if (t.rows > 0 && t.columns > 0) {
      options_.rows = t.rows;
      options_.columns = t.columns;
    }
    chosen_type_ = t.terminal_type;
  }

  static bool locale_utf8() {
    const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* v : vars) {
      const char* value = std::getenv(v);
      if (!value || !*value) continue;
      const std::string_view l(value);
      return l.find("UTF-8") != std::string_view::npos ||
             l.find("utf8") != std::string_view::npos || l.find("UTF8") != std::string_view::npos ||
             l.find("utf-8") != std::string_view::npos;
    }
    return false;
  }

  // A new window size or terminal type from telnet: the options follow it.
  bool size_or_type_changed() {
    TelnetState& t = connection_.telnet();
    if (!t.size_changed && t.terminal_type == chosen_type_) return false;
    t.size_changed = false;
    choose_options();
    return true;
  }

  void feed(const std::string& data) {
    if (!cp437_keys_) {
      decode_keys(decoder_, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      return;
    }
    // A code page 437 terminal types its own bytes: each from 0x80 up goes
    // to the decoder as its glyph's UTF-8, which it turns back into the byte.
    std::string keys;
    for (const char c : data) {
      const auto b = static_cast<std::uint8_t>(c);
      keys += b < 0x80 ? std::string_view(&c, 1) : cp437_utf8(b);
    }
    decode_keys(decoder_, reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size());
  }

  // A lone ESC or a cut sequence waits the ESC timeout for its rest.
  void settle_escape() {
    if (!decoder_pending(decoder_)) return;
    take_input(escape_timeout_ms);
    if (decoder_pending(decoder_)) decode_idle(decoder_, escape_timeout_ms);
  }

  // Takes what the caller sent within timeout_ms; false when nothing came.
  bool take_input(int timeout_ms) {
    std::string data;
    if (!connection_.receive(timeout_ms, data)) return false;
    feed(data);
    return true;
  }

  // At a command wait: the notice a minute before the end, then the end.
  void check_time(const ConsoleState& state) {
    if (connection_.settings().minutes < 0) return;
    const auto now = Clock::now();
    if (now >= end_) {
      last_line(" Your time is up. Thank you for reading Wirequill Magazine! ");
      end_process(state, 0);
    }
    if (now >= notice_ && !notice_shown_) {
      notice_shown_ = true;
      last_line(" One minute of your time is left. ");
      present(state);
    }
  }

  // A message on the last line, bright white on red, with the cursor and
  // the window as they were.
  static void last_line(std::string_view text) {
    ConsoleState& s = console_state();
    const TextWindow window = s.window;
    const int line = s.line, column = s.column;
    set_window(s, 1, screen_lines, screen_columns, screen_lines);
    set_text_color(s, 15);
    set_text_background(s, 4);
    clear_window(s);
    window_write(s, text);
    s.window = window;
    s.line = line;
    s.column = column;
  }

  Connection connection_;
  RenderOptions options_;
  TerminalView view_;
  KeyDecoder decoder_;
  std::string frame_;
  std::string chosen_type_;
  bool on_tty_ = false;
  bool cp437_keys_ = false;         // the caller types code page 437 bytes
  bool command_wait_next_ = false;  // the next wait follows a type-ahead discard
  Clock::time_point start_, end_, notice_;
  bool notice_shown_ = false;
};

DoorBackend* the_backend = nullptr;

// ---------------------------------------------------------------------------
// Sending a file by Zmodem.

// sz on PATH (no shell looks for it); empty when there is none.
std::string find_sz() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = std::string(dir) + "/sz";
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// Runs sz over the connection: its output framed for telnet where it is
// telnet, the caller's bytes (telnet taken out) as its input. False when sz
// is missing, fails, or the caller's side says nothing for too long.
bool run_sz(const std::string& file) {
  const std::string sz = find_sz();
  if (sz.empty() || !the_connection) return false;
  int to_sz[2], from_sz[2];
  if (pipe2(to_sz, O_CLOEXEC) != 0) return false;
  if (pipe2(from_sz, O_CLOEXEC) != 0) {
    close(to_sz[0]);
    close(to_sz[1]);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_sz[0], 0);
    dup2(from_sz[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    static_cast<void>(signal(SIGPIPE, SIG_DFL));
    const char* argv[] = {"sz", "--", file.c_str(), nullptr};
    execv(sz.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  close(to_sz[0]);
  close(from_sz[1]);
  if (pid < 0) {
    close(to_sz[1]);
    close(from_sz[0]);
    return false;
  }
  leftovers.sz = pid;
  Connection& c = *the_connection;
  // The transfer's bytes pass as they are; a CR just typed (Enter on the
  // name) must not take the transfer's first byte with it.
  c.telnet().pass_binary = true;
  if (c.telnet().in == TelnetState::In::cr) c.telnet().in = TelnetState::In::data;
  const int in_fd = c.settings().in_fd;
  auto heard = Clock::now();
  bool silent = false;
  std::string data;
  char buffer[8192];
  for (;;) {
    pollfd p[2] = {{from_sz[0], POLLIN, 0}, {in_fd, POLLIN, 0}};
    const int r = poll(p, 2, 1000);
    if (r < 0 && errno != EINTR) break;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(from_sz[0], buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && errno == EINTR)) break;  // sz is done
      if (n > 0) c.send(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (c.receive(0, data)) heard = Clock::now();
      if (!data.empty() && !write_all(to_sz[1], data)) break;
    }
    if (Clock::now() - heard > std::chrono::milliseconds(zmodem_silence_ms)) {
      silent = true;
      break;
    }
  }
  close(to_sz[1]);
  close(from_sz[0]);
  if (silent) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  leftovers.sz = -1;
  c.telnet().pass_binary = false;
  return !silent && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool send_file_by_zmodem(const std::string& path) {
  const bool sent = run_sz(path);
  if (the_backend) the_backend->after_transfer();
  return sent;
}

void remove_on_exit(const std::string& file, const std::string& folder) {
  if (file.size() >= sizeof leftovers.file || folder.size() >= sizeof leftovers.folder) return;
  std::strcpy(leftovers.file, file.c_str());
  std::strcpy(leftovers.folder, folder.c_str());
}

std::unique_ptr<ConsoleBackend> make_door_backend(const DoorSettings& settings) {
  auto backend = std::make_unique<DoorBackend>(settings);
  the_backend = backend.get();
  return backend;
}

}  // namespace wq
