// SPDX-License-Identifier: MIT
#include "pty_harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "console/host/terminal_names.hpp"
#include "console/host/terminfo.hpp"

namespace wq {
namespace {

// Two ways to run a program under test, both bounded by this limit: PtySession gives it a
// pseudo-terminal and feeds its output to the screen emulator, and run_over_pipes gives it three
// pipes and returns what came out. Both fork, wire up the descriptors in the child and exec, with
// exit status 126 for a failed setup step and 127 for a failed exec. A session advances only
// inside pump_until, which reads the master and reaps the child, so what a test sees of the screen
// or the exit status is as of the last pump.
constexpr auto give_up_after = std::chrono::seconds(10);

}  // namespace

std::vector<char*> exec_array(const std::vector<std::string>& strings) {
  std::vector<char*> array;
  array.reserve(strings.size() + 1);
  // The cast only satisfies execve's signature, which does not write to the strings.
  for (const std::string& s : strings) array.push_back(const_cast<char*>(s.c_str()));
  array.push_back(nullptr);
  return array;
}

PtySession::PtySession(int rows, int columns, const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment)
    : TerminalScreen(rows, columns) {
  // Where the program is the reader and takes its terminal to wrap at once
  // (a PC-ANSI TERM, or one without an entry), it may leave the
  // bottom-right cell unwritten.
  for (const std::string& v : environment) {
    // With several TERM entries the last one decides; with none, corner_may_stay is left as it
    // was.
    if (!v.starts_with("TERM=")) continue;
    const std::string term = v.substr(5);
    RenderOptions o;
    apply_terminal_entry(read_terminal_entry(term.c_str()), o);
    corner_may_stay = o.wrap_at_once || is_pc_ansi_terminal(term);
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty failed";
    return;
  }
  // The program must not inherit the master: a copy there would keep the terminal's other end open
  // after this side closes it.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // Read before the fork, so the program cannot have changed the mode yet.
  tcgetattr(master_, &initial_mode_);

  const std::vector<char*> args = exec_array(argv);
  const std::vector<char*> envp = exec_array(environment);
  pid_ = fork();
  if (pid_ == 0) {
    // No core files from the signals that would leave one.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Starts a new session with the slave as controlling terminal and as stdin, stdout and stderr,
    // so terminal signals such as SIGWINCH reach the program.
    if (login_tty(slave_) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

PtySession::~PtySession() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so
  // only an unreaped child is killed.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

// done() is tested before any read, so a condition that already holds consumes no output. The 20
// ms poll limit lets done(), the deadline and the child's end be checked even while the program is
// silent.
bool PtySession::pump_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + give_up_after;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 20) > 0 && (fd.revents & POLLIN)) {
      char buf[8192];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        received_.append(buf, static_cast<std::size_t>(n));
        feed(std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
    reap();
  }
  return true;
}

bool PtySession::wait_exit() {
  return pump_until([&] { return status_.has_value(); });
}

void PtySession::send(std::string_view bytes) {
  ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void PtySession::resize(int rows, int columns) {
  // The emulator changes size first, so that output the program sends on SIGWINCH is already laid
  // out on the new grid.
  set_size(rows, columns);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &ws);
}

bool process_asleep(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold spaces or a ')', so the last ')' is taken: in "71 (a)
  // b) S 1" the state letter is two places after it.
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.size() < name_end + 3 || stat[name_end + 2] == 'S';
}

termios PtySession::mode() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

void PtySession::reap() {
  // Stops after the first success, since a reaped pid must not be waited for again.
  if (pid_ <= 0 || status_) return;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
}

void expect_mode_cursor_and_pen_given_back(const PtySession& run) {
  const termios now = run.mode();
  const termios& before = run.initial_mode();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cflag, before.c_cflag);
  EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(now.c_cc[VTIME], before.c_cc[VTIME]);
  EXPECT_TRUE(run.cursor_visible());
  // The pen is compared with the default colours, not with a saved state; the macros need an
  // address, hence the local copies.
  VTermColor fg = run.pen(VTERM_ATTR_FOREGROUND);
  VTermColor bg = run.pen(VTERM_ATTR_BACKGROUND);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&fg));
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&bg));
}

PipeRun run_over_pipes(const std::vector<std::string>& argv, const std::string& input,
                       const PipeOptions& options, const ChildSetup& setup) {
  PipeRun r;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe failed";
    return r;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1] above all, or it would never see end of file on its
    // own stdin.
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!setup.stdout_file.empty()) {
      const int fd = open(setup.stdout_file.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    if (setup.stdout_closed) close(1);
    if (setup.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                         static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Comes after stdout_file is opened, so a relative stdout_file is resolved in the caller's
    // directory but a relative argv[0] in options.dir.
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
    const std::vector<char*> args = exec_array(argv);
    execv(args[0], args.data());
    _exit(127);
  }
  // While this process held a writing end of out or err, reading them would never reach end of
  // file and the loop below would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (options.close_stdout_early) {
    close(out[0]);
    out[0] = -1;
  }
  // The program may end before it read all its input.
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  int in_fd = in[1];
  // With nothing to send, the program gets end of file on stdin at once.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int sinks[2] = {out[0], err[0]};
  std::string* into[2] = {&r.out, &r.err};
  const auto give_up = std::chrono::steady_clock::now() + give_up_after;
  while (sinks[0] >= 0 || sinks[1] >= 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the program did not end";
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    for (const int fd : sinks) {
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    }
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, 100) <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      // Any event counts, not just POLLIN: a hang-up arrives as POLLHUP, and the read of 0 bytes
      // that follows closes that sink.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = write(in_fd, input.data() + r.sent, input.size() - r.sent);
        if (w > 0) r.sent += static_cast<std::size_t>(w);
        // A failed write means the program stopped reading; r.sent then keeps the count that got
        // through.
        if (w < 0 || r.sent == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      for (int k = 0; k < 2; ++k) {
        if (fds[i].fd != sinks[k]) continue;
        char buf[8192];
        const ssize_t got = read(sinks[k], buf, sizeof buf);
        if (got > 0) {
          into[k]->append(buf, static_cast<std::size_t>(got));
        } else {
          close(sinks[k]);
          sinks[k] = -1;
        }
      }
    }
  }
  // Closed before the wait, so a program still reading stdin gets end of file and can end.
  for (const int fd : {in_fd, sinks[0], sinks[1]}) {
    if (fd >= 0) close(fd);
  }
  waitpid(pid, &r.status, 0);
  return r;
}

std::string control_sequence_finals(std::string_view bytes) {
  std::string finals;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '\x1b' || bytes[i + 1] != '[') continue;
    std::size_t j = i + 2;
    while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3F) ++j;
    // For "\x1b[1;31mA\x1b[0m\x1b[2J" the result is "mJ": the second m is already there. A
    // sequence cut off before its final byte adds nothing.
    if (j < bytes.size() && finals.find(bytes[j]) == std::string::npos) finals += bytes[j];
    i = j;
  }
  return finals;
}

}  // namespace wq
