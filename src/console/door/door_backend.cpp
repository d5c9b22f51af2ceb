// SPDX-License-Identifier: MIT
#include "console/door/door_backend.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/door/telnet.hpp"
#include "console/host/byte_stream_backend.hpp"
#include "console/host/render_plain.hpp"
#include "console/host/terminal_names.hpp"
#include "console/host/way_out.hpp"
#include "console/monotonic_clock.hpp"
#include "console/reader_place.hpp"
#include "console/text_window.hpp"
#include "console/write_all.hpp"

namespace wq {
namespace {

// After a Zmodem send: how long the caller's side must stay silent before
// the door takes it for out of Zmodem, and the longest the door waits.
constexpr long long zmodem_quiet_ms = 500;
constexpr long long zmodem_leave_ms = 5000;

// What the door says on the last line.
constexpr std::string_view time_notice = " One minute of your time is left. ";
constexpr std::string_view time_up = " Your time is up. Thank you for reading Wirequill Magazine! ";
constexpr std::string_view idle_warning =
    " No key for a while: press a key within a minute, or the call ends. ";
constexpr std::string_view idle_end =
    " No key for too long: the call ends. Thank you for reading Wirequill Magazine! ";
constexpr std::string_view zmodem_start =
    " Start your Zmodem download now. Ctrl-X five times cancels it. ";

// Ctrl-C, which the caller's terminal sends as a byte.
constexpr char ctrl_c = 3;

// The caller hung up: the call's line, nothing left behind, and the
// hang-up's status.
[[noreturn]] void hang_up() {
  end_call_log(CallEnd::hung_up);
  undo_everything();
  _exit(door_status_hung_up);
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
    if (!settings_.telnet) return send_raw(bytes);
    framed_.clear();
    telnet_frame(telnet_, bytes, framed_);
    send_raw(framed_);
  }
  // Sends protocol bytes (no framing).
  // A caller whose side takes nothing for a minute (one who never reads)
  // is taken for gone too.
  void send_raw(std::string_view bytes) {
    const auto stall = static_cast<int>(std::min<long long>(settings_.times.stall_ms(), INT_MAX));
    if (!bytes.empty() && !write_all(settings_.out_fd, bytes, stall)) hang_up();
  }

  // The caller's bytes with telnet taken out (and answered) where it is
  // telnet, appended to data.
  void take_in(const std::uint8_t* bytes, std::size_t n, std::string& data) {
    if (!settings_.telnet) {
      data.append(reinterpret_cast<const char*>(bytes), n);
      return;
    }
    reply_.clear();
    telnet_receive(telnet_, bytes, n, data, reply_);
    send_raw(reply_);
  }

  // Waits up to timeout_ms for the caller's bytes (for the Zmodem relay,
  // beside the key source); returns whether any came (data may still be
  // empty when only telnet came). A caller who hung up ends the door here.
  bool receive(int timeout_ms, std::string& data) {
    data.clear();
    pollfd p{settings_.in_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    std::uint8_t in[4096];
    const ssize_t n = read(settings_.in_fd, in, sizeof in);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) hang_up();
    take_in(in, static_cast<std::size_t>(n), data);
    return true;
  }

 private:
  DoorSettings settings_;
  TelnetState telnet_;
  std::string framed_, reply_;
};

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

// ---------------------------------------------------------------------------
// The backend.

class DoorBackend;
DoorBackend* the_door = nullptr;  // the one door of this process, while it lives

class DoorBackend : public ByteStreamBackend {
 public:
  explicit DoorBackend(const DoorSettings& s) : connection_(s) {
    // A board's socket is the door's alone: sz and anything else it runs
    // get the connection only through the door.
    for (const int fd : {s.in_fd, s.out_fd}) {
      if (fd > 2) static_cast<void>(fcntl(fd, F_SETFD, FD_CLOEXEC));
    }
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    static_cast<void>(signal(SIGXFSZ, SIG_IGN));
    install_way_out(ExitRule::door);
    begin_call_log(s.call, s.times.minute_ms, s.log_socket);
    set_signal_ending(door_status_hung_up, end_call_log_by_signal);
    take_terminal();
    prepare_connection();
    keys_.read_decoded(s.in_fd, [this](const std::uint8_t* bytes, std::size_t n,
                                       std::string& typed) { take_typed(bytes, n, typed); });
    time_.minutes = s.minutes;
    time_.minute_ms = s.times.minute_ms;
    time_.start_ms = time_.last_key_ms = monotonic_ms();
    time_.idle_minutes = s.idle_minutes;
    if (s.telnet && s.negotiate) negotiate();
    choose_options();
    take_size();
    the_door = this;
  }
  ~DoorBackend() override {
    undo_everything();
    the_door = nullptr;
  }

  int wait_key(const ConsoleState& state) override { return timed_key(state, false); }
  int wait_command_key(const ConsoleState& state) override { return timed_key(state, true); }

  // The reader quits (Q or I).
  [[noreturn]] void end_process(const ConsoleState& state, int status) override {
    finish(state, CallEnd::quit, status);
  }

  // The last frame, the call's line, and the status.
  [[noreturn]] void finish(const ConsoleState& state, CallEnd how, int status) {
    present(state);
    // The cursor was hidden only where the caller's terminal can show it
    // again; plain text has no escape sequence at all.
    if (!plain_text_) connection_.send(options_.cursor_visibility ? "\x1b[0m\x1b[?25h" : "\x1b[0m");
    end_call_log(how);
    undo_everything();
    std::exit(status);
  }

  // A caller with ASCII emulation gets plain text: no escape sequence at
  // all.
  void present(const ConsoleState& state) override {
    if (!plain_text_) return ByteStreamBackend::present(state);
    if (take_repaint_request()) repaint_all();
    if (!view_.valid) {
      plain_view_.valid = false;
      view_.valid = true;
    }
    plain_frame_.clear();
    render_plain_frame(plain_view_, state, plain_frame_);
    if (state.pending_bells > 0) plain_frame_ += '\a';
    connection_.send(plain_frame_);
  }

  bool send_file(const std::string& path);

 private:
  // The next key at any wait, with the caller's time counted: its end or
  // the idle limit ends the call wherever the caller is (help and the save
  // dialog too); the idle warning comes at any wait, the notice of the
  // session's last minute only at a command wait past the title screens
  // (PageOne, a menu, an article page).
  int timed_key(const ConsoleState& state, bool command_wait) {
    const bool notice_here = command_wait && reader_place().kind != PlaceKind::title_screen;
    for (;;) {
      switch (caller_time_due(time_, monotonic_ms(), notice_here)) {
        case TimeEvent::end:
          end_call(state, time_up, CallEnd::time_up);
        case TimeEvent::idle_end:
          end_call(state, idle_end, CallEnd::idle);
        case TimeEvent::notice:
          last_line(time_notice);
          present(state);
          break;
        case TimeEvent::idle_warning:
          show_last_line(idle_warning);
          present(state);
          break;
        case TimeEvent::none:
          break;
      }
      const int code = next_key(state, caller_time_wait_ms(time_, monotonic_ms(), notice_here));
      if (code == key_timeout) continue;
      if (code == key_end_of_input) hang_up();
      return code;
    }
  }

  // The caller's time is up: a pop-up (help, the save dialog, the notice)
  // is closed, the screen under it cleared, the message goes on the last
  // line, and the call ends with its line and the time's status.
  [[noreturn]] void end_call(const ConsoleState& state, std::string_view text, CallEnd how) {
    if (reader_place().overlay != PlaceOverlay::none) {
      for (auto& row : console_state().cells) row.fill(Cell{});
    }
    last_line(text);
    finish(state, how, door_status_time_up);
  }

  // Keepalive on a socket, so that a caller whose network has gone is
  // found gone; and writes to the caller that wait rather than block, so
  // that one who stops reading can be given up on (the flags are put back
  // on the way out, as the board or the terminal may use the file again).
  void prepare_connection() {
    const DoorSettings& s = connection_.settings();
    for (const int fd : {s.in_fd, s.out_fd}) {
      int on = 1;
      if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) continue;
      // First probe after a minute of silence, then every 10 s; six unanswered
      // end the connection. Only TCP has these; a local socket has no network.
      int idle = 60, interval = 10, count = 6;
      static_cast<void>(setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle));
      static_cast<void>(setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval));
      static_cast<void>(setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count));
    }
    const int flags = fcntl(s.out_fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
      keep_descriptor_flags(s.out_fd, flags);
      static_cast<void>(fcntl(s.out_fd, F_SETFL, flags | O_NONBLOCK));
    }
  }

  bool send_frame(std::string_view frame) override {
    connection_.send(frame);
    return true;
  }

  // A new window size or terminal type from telnet, or a new size of the
  // caller's terminal: the options follow it.
  void follow_terminal() override {
    TelnetState& t = connection_.telnet();
    if (t.size_changed || t.terminal_type != chosen_type_) {
      t.size_changed = false;
      choose_options();
    }
    take_size();
  }

  // A caller on a terminal (sshd's pty): raw mode, its size, and its mode
  // given back on every way out.
  void take_terminal() {
    const int fd = connection_.settings().in_fd;
    termios mode{};
    if (!isatty(fd) || tcgetattr(fd, &mode) != 0) return;
    keep_terminal(fd, mode, -1);
    termios raw = mode;
    cfmakeraw(&raw);
    terminal_mode_changed(true);
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) terminal_mode_changed(false);
    on_tty_ = true;
    repaint_on_resize();
  }

  void take_size() {
    if (on_tty_) take_window_size(connection_.settings().out_fd, options_);
  }

  // Offers the options and waits a little for the answers: the terminal
  // type decides what the first frame is drawn in.
  void negotiate() {
    TelnetState& t = connection_.telnet();
    connection_.send_raw(telnet_greeting(t));
    const long long until = monotonic_ms() + connection_.settings().times.negotiation_ms();
    while (!(t.type_settled && t.size_settled)) {
      const long long left = until - monotonic_ms();
      if (left <= 0) break;
      keys_.take_input_within(static_cast<int>(left));
      if (keys_.ended()) hang_up();
    }
  }

  void choose_options() {
    const DoorSettings& s = connection_.settings();
    const TelnetState& t = connection_.telnet();
    const char* term = std::getenv("TERM");
    CallerFacts facts;
    facts.terminal = s.terminal;
    facts.telnet = s.telnet;
    facts.name = s.telnet ? std::string_view(t.terminal_type) : term ? term : "";
    if (s.terminal == CallerTerminal::by_name) {
      facts.entry = read_terminal_entry(terminal_entry_name(facts.name).c_str());
    }
    facts.colorterm = std::getenv("COLORTERM");
    facts.inside_screen = std::getenv("STY") != nullptr && std::getenv("TMUX") == nullptr;
    facts.locale_utf8 = environment_locale_is_utf8();
    const CallerOutput out = choose_caller_output(facts);
    const int rows = options_.rows, columns = options_.columns;
    options_ = out.options;
    options_.rows = rows;
    options_.columns = columns;
    if (t.rows > 0 && t.columns > 0) {
      options_.rows = t.rows;
      options_.columns = t.columns;
    }
    cp437_keys_ = out.cp437_keys;
    plain_text_ = out.plain_text;
    keys_.set_utf8(out.utf8_keys);
    chosen_type_ = t.terminal_type;
    view_.valid = false;
  }

  // The key source's filter: telnet taken out, and a code page 437
  // terminal's own bytes from 0x80 up turned into their glyphs' UTF-8, which
  // the key decoder turns back into the byte. A new size or terminal type
  // asks for a repaint.
  void take_typed(const std::uint8_t* bytes, std::size_t n, std::string& typed) {
    data_.clear();
    connection_.take_in(bytes, n, data_);
    // Ctrl-C, or Interrupt Process or Break over telnet: the call ends as I
    // ends it.
    TelnetState& telnet = connection_.telnet();
    if (telnet.interrupted || data_.find(ctrl_c) != std::string::npos) {
      telnet.interrupted = false;
      end_process(console_state(), 0);
    }
    if (!data_.empty() && caller_key(time_, monotonic_ms())) take_down_last_line();
    if (!cp437_keys_) {
      typed += data_;
    } else {
      for (const char c : data_) {
        const auto b = static_cast<std::uint8_t>(c);
        typed += b < 0x80 ? std::string_view(&c, 1) : cp437_utf8(b);
      }
    }
    const TelnetState& t = connection_.telnet();
    if (t.size_changed || t.terminal_type != chosen_type_) request_repaint();
  }

  bool run_sz(const std::string& file);
  void wait_out_zmodem();

  // A message on the last line, bright white on red, with the cursor and
  // the window as they were.
  // The same, with the line as it was kept, to be put back by
  // take_down_last_line while the message is still there.
  void show_last_line(std::string_view text) {
    ConsoleState& s = console_state();
    auto& row = s.cells[screen_lines - 1];
    const auto before = row;
    last_line(text);
    saved_line_ = {true, before, row};
  }
  void take_down_last_line() {
    auto& row = console_state().cells[screen_lines - 1];
    if (saved_line_.kept && row == saved_line_.shown) row = saved_line_.before;
    saved_line_.kept = false;
  }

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
  std::string chosen_type_;
  std::string data_;
  bool on_tty_ = false;
  bool cp437_keys_ = false;  // the caller types code page 437 bytes
  bool plain_text_ = false;  // no escape sequences: render_plain
  PlainView plain_view_;
  std::string plain_frame_;
  CallerTime time_;
  // The last line under a message of the door's, and the message.
  struct SavedLine {
    bool kept = false;
    std::array<Cell, screen_columns> before{}, shown{};
  } saved_line_;
};

// ---------------------------------------------------------------------------
// Sending a file by Zmodem.

bool DoorBackend::send_file(const std::string& path) {
  show_last_line(zmodem_start);
  present(console_state());
  const bool sent = run_sz(path);
  take_down_last_line();
  // The transfer was the caller at work: the idle time starts again, and a
  // Ctrl-C in it was meant for the transfer.
  caller_key(time_, monotonic_ms());
  connection_.telnet().interrupted = false;
  // The caller's screen and keys are unknown now.
  view_.valid = false;
  keys_.reset();
  return sent;
}

// Runs sz over the connection: its output framed for telnet where it is
// telnet, the caller's bytes (telnet taken out) as its input. False when sz
// is missing, fails, or the caller's side says nothing for too long.
bool DoorBackend::run_sz(const std::string& file) {
  const std::string sz = find_sz();
  if (sz.empty()) return false;
  int to_sz[2], from_sz[2];
  if (pipe2(to_sz, O_CLOEXEC) != 0) return false;
  if (pipe2(from_sz, O_CLOEXEC) != 0) {
    close(to_sz[0]);
    close(to_sz[1]);
    return false;
  }
  // sz's own environment: a PATH, and its home and temporary folder in the
  // save's folder, which goes with the file; nothing of the board's or the
  // caller's (a caller's LC_* over SSH, say). Made before the fork.
  const std::size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos || slash == 0 ? "/" : file.substr(0, slash);
  std::string path_variable = "PATH=/usr/local/bin:/usr/bin:/bin";
  std::string home_variable = "HOME=" + folder;
  std::string tmpdir_variable = "TMPDIR=" + folder;
  char* const environment[] = {path_variable.data(), home_variable.data(), tmpdir_variable.data(),
                               nullptr};
  const char* argv[] = {"sz", "--", file.c_str(), nullptr};
  const pid_t pid = fork_for_exec();
  if (pid == 0) {
    // Only its three descriptors: the relay's pipes and /dev/null for its
    // talk, each first moved above 2 so that none is overwritten on the way
    // whatever the door started with; every other descriptor is closed.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int in = fcntl(to_sz[0], F_DUPFD_CLOEXEC, 3);
    const int out = fcntl(from_sz[1], F_DUPFD_CLOEXEC, 3);
    const int talk = null < 0 ? -1 : fcntl(null, F_DUPFD_CLOEXEC, 3);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    if (talk < 0 || dup2(talk, 2) < 0) close(2);
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 65536; ++fd) close(fd);
    }
    execve(sz.c_str(), const_cast<char* const*>(argv), environment);
    _exit(127);
  }
  close(to_sz[0]);
  close(from_sz[1]);
  if (pid < 0) {
    close(to_sz[1]);
    close(from_sz[0]);
    return false;
  }
  Connection& c = connection_;
  // The transfer's bytes pass as they are; a CR just typed (Enter on the
  // name) must not take the transfer's first byte with it.
  c.telnet().pass_binary = true;
  if (c.telnet().in == TelnetState::In::cr) c.telnet().in = TelnetState::In::data;
  const int in_fd = c.settings().in_fd;
  const long long silence_ms = c.settings().times.zmodem_silence_ms();
  long long heard = monotonic_ms();
  // The whole transfer has a limit of its own, which the caller's typing
  // does not put off, and ends with the caller's time.
  long long deadline = heard + c.settings().times.zmodem_transfer_ms();
  if (const long long end = caller_time_end_ms(time_); end >= 0) deadline = std::min(deadline, end);
  // sz that stops reading must not hold the door: its input waits at most
  // the silence.
  const int to_sz_flags = fcntl(to_sz[1], F_GETFL);
  if (to_sz_flags >= 0) static_cast<void>(fcntl(to_sz[1], F_SETFL, to_sz_flags | O_NONBLOCK));
  bool cut = false;
  std::string data;
  char buffer[8192];
  for (;;) {
    pollfd p[2] = {{from_sz[0], POLLIN, 0}, {in_fd, POLLIN, 0}};
    const long long wait =
        std::clamp<long long>(std::min(heard + silence_ms, deadline) - monotonic_ms(), 0, 1000);
    const int r = poll(p, 2, static_cast<int>(wait));
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(from_sz[0], buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && errno == EINTR)) break;  // sz is done
      if (n > 0) c.send(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (r > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (c.receive(0, data)) heard = monotonic_ms();
      if (!data.empty() && !write_all(to_sz[1], data, static_cast<int>(silence_ms))) break;
    }
    if (monotonic_ms() - heard > silence_ms || monotonic_ms() >= deadline) {
      cut = true;
      break;
    }
  }
  close(to_sz[1]);
  close(from_sz[0]);
  if (cut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  keep_child(-1);
  // The file is sent or never will be: it goes before the wait below.
  remove_kept_file();
  wait_out_zmodem();
  c.telnet().pass_binary = false;
  return !cut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Once sz is done, the caller's side may still be in Zmodem: its rz ends
// only after the closing exchange, and a terminal hands everything to rz
// until then, so a repaint sent at once would go into rz. The caller's side
// has left Zmodem once it has sent nothing for a while; what it sends until
// then belongs to the transfer and is dropped. A caller who keeps typing,
// or has no rz, is repainted after the longest wait.
void DoorBackend::wait_out_zmodem() {
  const long long began = monotonic_ms();
  long long heard = began;
  std::string data;
  for (;;) {
    const long long now = monotonic_ms();
    const long long wait = std::min(heard + zmodem_quiet_ms, began + zmodem_leave_ms) - now;
    if (wait <= 0) return;
    if (connection_.receive(static_cast<int>(wait), data)) heard = monotonic_ms();
  }
}

}  // namespace

bool send_file_by_zmodem(const std::string& path) {
  return the_door != nullptr && the_door->send_file(path);
}

std::unique_ptr<ConsoleBackend> make_door_backend(const DoorSettings& settings) {
  return std::make_unique<DoorBackend>(settings);
}

}  // namespace wq
