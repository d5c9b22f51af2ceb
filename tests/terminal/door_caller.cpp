// SPDX-License-Identifier: MIT
#include "door_caller.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "console/scan_codes.hpp"
#include "console/scripted_backend.hpp"
#include "pty_harness.hpp"

namespace wq {
namespace {

constexpr unsigned char IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
// The options answer can agree to by name; binary (0), echo (1) and suppress-go-ahead (3) appear
// there as bare numbers.
constexpr unsigned char naws = 31, ttype = 24;

// write may take only part of the bytes, so each pass drops what went and sends the rest. On false
// some of the bytes may already have gone out.
bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Takes over fd: hang_up closes it, at the latest from the destructor.
Caller::Caller(int fd, const CallerOptions& options)
    : TerminalScreen(options.rows, options.columns), fd_(fd), options_(options) {
  // The door takes a caller whose terminal it does not know to wrap at once
  // (all but those of an entry with xenl): it may leave the bottom-right
  // cell unwritten.
  corner_may_stay = true;
  if (options.wraps_at_once) {
    // The size is filled in after the PC-ANSI settings, so the caller's rows and columns stand
    // whatever those set.
    RenderOptions o;
    apply_pc_ansi_terminal(o);
    o.rows = options.rows;
    o.columns = options.columns;
    wrap_at_once(model_kind_for(o));
  }
  last_output_ = std::chrono::steady_clock::now();
  last_arrival_ = std::chrono::system_clock::now();
  // A socket stamps what it receives (a pty refuses, and keeps the read's time).
  const int on = 1;
  static_cast<void>(setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on));
}

Caller::~Caller() {
  hang_up();
}

// May be called again, as the destructor does: fd_ at -1 keeps a second call from closing a number
// that has since been given to another file.
void Caller::hang_up() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  closed_ = true;
}

// One wait and at most one read. A timeout is not a failure: it returns true as long as the
// connection stands.
bool Caller::pump(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // closed_ can already be set here with fd_ still open, after a write in send_raw failed.
  if (poll(&p, 1, timeout_ms) <= 0) return !closed_;
  unsigned char in[16384];
  iovec part{in, sizeof in};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd_, &message, 0);
  // recvmsg works on sockets only, so a pty is read plainly. The control length is zeroed because
  // nothing filled the control buffer, and the loop below must not parse it.
  if (n < 0 && errno == ENOTSOCK) {
    message.msg_controllen = 0;
    n = read(fd_, in, sizeof in);
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // Zero is the end of the stream. Other errors count as closed too, such as the EIO Linux gives
  // on a pty whose far side is gone.
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  // The time of the read stands unless a kernel stamp below replaces the wall-clock one.
  last_output_ = std::chrono::steady_clock::now();
  last_arrival_ = std::chrono::system_clock::now();
  for (cmsghdr* c = message.msg_controllen > 0 ? CMSG_FIRSTHDR(&message) : nullptr; c != nullptr;
       c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec at{};
    // Copied out because CMSG_DATA need not be aligned for a timespec. A stamp of 10 s and
    // 500000000 ns becomes 10.5 s after the epoch.
    std::memcpy(&at, CMSG_DATA(c), sizeof at);
    last_arrival_ = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
  }
  std::string data;
  if (options_.telnet) {
    // Parsing may also send replies through answer. Only the caller's data lands in data, so
    // neither received_ nor the emulator sees telnet commands.
    telnet_in(in, static_cast<std::size_t>(n), data);
  } else {
    data.assign(reinterpret_cast<const char*>(in), static_cast<std::size_t>(n));
  }
  received_ += data;
  show(data);
  return true;
}

// done is asked before the first read, then after each pump of at most 20 ms, so it may also test
// things that bring no output, such as a process having ended.
bool Caller::pump_until(const std::function<bool()>& done, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // A closed connection brings nothing more, so done is asked a last time instead of waiting out
    // the deadline.
    if (!pump(20) && closed_) return done();
  }
  return true;
}

void Caller::show(std::string_view bytes) {
  if (options_.cp437) {
    feed_cp437(bytes);
  } else {
    feed(bytes);
  }
}

void Caller::send_raw(std::string_view bytes) {
  if (fd_ >= 0 && !write_fully(fd_, bytes)) closed_ = true;
}

// Over telnet a data byte 255 is doubled so it is not taken for a command: 41 FF goes out as 41 FF
// FF.
void Caller::send(std::string_view bytes) {
  if (!options_.telnet) return send_raw(bytes);
  std::string framed;
  for (const char c : bytes) {
    framed += c;
    if (static_cast<unsigned char>(c) == IAC) framed += c;
  }
  send_raw(framed);
}

// Width then height, each as two bytes with the high one first: 80 by 25 goes out as FF FA 1F 00
// 50 00 19 FF F0.
void Caller::send_size() {
  const unsigned char b[] = {IAC,
                             SB,
                             naws,
                             static_cast<unsigned char>(options_.columns >> 8),
                             static_cast<unsigned char>(options_.columns & 0xFF),
                             static_cast<unsigned char>(options_.rows >> 8),
                             static_cast<unsigned char>(options_.rows & 0xFF),
                             IAC,
                             SE};
  std::string out;
  for (std::size_t i = 0; i < sizeof b; ++i) {
    out += static_cast<char>(b[i]);
    // Only bytes 3 to 6 hold the size. At 255 columns the low byte is FF and must be doubled,
    // while the framing IACs stay single.
    if (i >= 3 && i <= 6 && b[i] == IAC) out += static_cast<char>(IAC);
  }
  send_raw(out);
}

void Caller::resize(int rows, int columns) {
  options_.rows = rows;
  options_.columns = columns;
  // The emulator changes size before the door is told, so the repaint that follows meets a screen
  // of the new size.
  set_size(rows, columns);
  if (options_.telnet && options_.tell_size) send_size();
}

// A client's answers: it does binary, SGA, NAWS and the terminal type when
// asked, and lets the door echo.
void Caller::answer(unsigned char verb, unsigned char option) {
  if (answered_[option] && verb != WILL && verb != DO) return;
  std::string out;
  const auto put = [&](unsigned char v) {
    out += static_cast<char>(IAC);
    out += static_cast<char>(v);
    out += static_cast<char>(option);
  };
  if (verb == DO) {
    const bool can = option == 0 || option == 3 || (option == naws && options_.tell_size) ||
                     (option == ttype && !options_.terminal_type.empty());
    // A repeated DO gets no second reply, which keeps two sides from answering each other without
    // end.
    if (answered_[option]) return;
    answered_[option] = true;
    put(can ? WILL : WONT);
    send_raw(out);
    // The size goes after WILL NAWS, since the door may expect it only once the option is agreed.
    if (option == naws && can) send_size();
  } else if (verb == WILL) {
    put(option <= 3 ? DO : DONT);
    send_raw(out);
  }
}

// States: 0 data, 1 after IAC, 2 a verb waiting for its option, 3 inside a subnegotiation, 4 an
// IAC inside one. The state lives in the object, so a sequence split between two reads carries on
// in the next call.
void Caller::telnet_in(const unsigned char* bytes, std::size_t n, std::string& data) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = bytes[i];
    switch (in_state_) {
      case 0:
        if (b == IAC) {
          in_state_ = 1;
        } else {
          data += static_cast<char>(b);
        }
        break;
      case 1:
        // Set first, so a command without an option byte is dropped and data resumes; the branches
        // below move on where more bytes belong to the command.
        in_state_ = 0;
        if (b == IAC) {
          data += static_cast<char>(b);
        } else if (b == WILL || b == WONT || b == DO || b == DONT) {
          verb_ = b;
          in_state_ = 2;
        } else if (b == SB) {
          sub_.clear();
          in_state_ = 3;
        }
        break;
      case 2:
        answer(verb_, b);
        in_state_ = 0;
        break;
      case 3:
        if (b == IAC) {
          in_state_ = 4;
        } else {
          sub_ += static_cast<char>(b);
        }
        break;
      case 4:
        if (b == IAC) {
          sub_ += static_cast<char>(b);
          in_state_ = 3;
          break;
        }
        in_state_ = 0;
        // Option 24 with a 1 is the request to send the terminal type. The reply carries a 0
        // before the name, which the list form of the string keeps.
        if (sub_.size() == 2 && static_cast<unsigned char>(sub_[0]) == ttype && sub_[1] == 1) {
          std::string out = {static_cast<char>(IAC), static_cast<char>(SB),
                             static_cast<char>(ttype), 0};
          out += options_.terminal_type;
          out += static_cast<char>(IAC);
          out += static_cast<char>(SE);
          send_raw(out);
        }
        break;
    }
  }
}

// Returns rz's raw wait status, to be read with WIFEXITED and WEXITSTATUS, or -1 when no pipe
// could be made.
int Caller::receive_with_rz(const std::string& dir) {
  int to_rz[2], from_rz[2];
  if (pipe(to_rz) != 0 || pipe(from_rz) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_rz[0], 0);
    dup2(from_rz[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // This includes the child's own copy of the write end of to_rz; with it open rz would never
    // see the end of its input.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execlp("rz", "rz", "-q", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_rz[0]);
  // With the parent's copy of this end closed, the read below reports the end once rz has gone.
  close(from_rz[1]);
  // What the door sent since the transfer began goes to rz first.
  const std::size_t start = received_.find(
      "**\x18"
      "B00");
  if (start != std::string::npos) write_fully(to_rz[1], std::string_view(received_).substr(start));
  received_.clear();
  const bool telnet = options_.telnet;
  for (;;) {
    pollfd p[2] = {{from_rz[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    if (poll(p, 2, 200) < 0 && errno != EINTR) break;
    if (p[0].revents) {
      char buffer[8192];
      const ssize_t n = read(from_rz[0], buffer, sizeof buffer);
      if (n <= 0) break;
      // Through send, so that a byte 255 in rz's output is doubled over telnet.
      send(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (p[1].revents) {
      unsigned char buffer[8192];
      // Read here and not by pump, so the file's bytes go to rz and reach neither the emulator nor
      // received_.
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::string data;
      if (telnet) {
        telnet_in(buffer, static_cast<std::size_t>(n), data);
      } else {
        data.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
      }
      write_fully(to_rz[1], data);
    }
  }
  // If the connection ended first, this end of input lets rz finish, so the wait below can return.
  close(to_rz[1]);
  close(from_rz[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The link is compared as the kernel gives it, so path must be absolute and free of symbolic
// links.
std::vector<pid_t> processes_of(const std::string& path) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end during the scan, or its link may be unreadable; either is skipped without
    // an exception.
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe == path) found.push_back(std::stoi(name));
  }
  return found;
}

int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which makes the kernel pick a free one at bind; getsockname then tells
  // which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static_cast<void>(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

int connect_to(int port, const std::string& from) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!from.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(s);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  // close may change errno, and the caller reads it for the reason the connection failed.
  const int error = errno;
  close(s);
  errno = error;
  return -1;
}

// A code of 0 announces a scan code in the next entry. "A{PgDn}" gives A, then 0 and the scan
// code, and becomes 41 1B 5B 36 7E. A script that does not parse fails the test and gives no
// bytes.
std::string terminal_key_bytes(std::string_view script) {
  struct Sent {
    int scan;
    std::string_view bytes;
  };
  constexpr Sent sent[] = {{scan::f1, "\x1bOP"},         {scan::f2, "\x1bOQ"},
                           {scan::page_down, "\x1b[6~"}, {scan::page_up, "\x1b[5~"},
                           {scan::home, "\x1b[H"},       {scan::end, "\x1b[F"}};
  std::string error;
  const auto keys = parse_key_script(script, error);
  EXPECT_TRUE(keys) << error;
  std::string out;
  for (std::size_t i = 0; keys && i < keys->size(); ++i) {
    const ScriptedKey& k = (*keys)[i];
    // A 0 in last place has no scan code after it and is sent as it stands.
    if (k.code != 0 || i + 1 == keys->size()) {
      out += static_cast<char>(k.code);
      continue;
    }
    const int scan = (*keys)[++i].code;
    const auto it = std::find_if(std::begin(sent), std::end(sent),
                                 [scan](const Sent& s) { return s.scan == scan; });
    EXPECT_NE(it, std::end(sent)) << "no terminal bytes for scan code " << scan;
    if (it != std::end(sent)) out += it->bytes;
  }
  return out;
}

pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::vector<std::pair<int, int>>& fd_map) {
  std::vector<char*> args = exec_array(argv);
  std::vector<char*> envp = exec_array(env);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // It ends with the test: one killed on the way (say by ctest's timeout)
  // leaves no server or door running.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl took effect no signal would ever come; a changed parent shows
  // that case.
  if (getppid() != parent) _exit(126);
  // Each source first moved above every target, so no dup2 overwrites one
  // still to be copied.
  std::vector<std::pair<int, int>> moved;
  moved.reserve(fd_map.size());
  // F_DUPFD takes the lowest free number from 100 up, so targets must stay below 100. To swap 0
  // and 5, copies are made at, say, 100 and 101 first; direct dup2 calls would leave both naming
  // the same file.
  for (const auto& [target, source] : fd_map)
    moved.emplace_back(target, fcntl(source, F_DUPFD, 100));
  // A descriptor made by dup2 is not close-on-exec, so sources opened with that flag still reach
  // the program.
  for (const auto& [target, source] : moved) dup2(source, target);
  for (int fd = 0; fd < 1024; ++fd) {
    const bool kept =
        std::any_of(moved.begin(), moved.end(), [fd](const auto& m) { return m.first == fd; });
    if (!kept) close(fd);
  }
  // An ignored signal stays ignored across exec, so the program would otherwise inherit that from
  // the test.
  static_cast<void>(signal(SIGPIPE, SIG_DFL));
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

// Asks every 5 ms, and at least once even with a timeout of 0. Nothing means still running or no
// such child. A status is given once only: the wait reaps the process, so callers must keep it.
std::optional<int> wait_for(pid_t pid, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace wq
