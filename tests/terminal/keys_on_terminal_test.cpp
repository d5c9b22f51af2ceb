// SPDX-License-Identifier: MIT
// The keys on a terminal while the screen goes to a file or a pipe: one
// line on stderr (when it is a terminal) says so and how to end, Ctrl-D at a
// command wait ends the run with status 0, and in the save dialog it is a
// typed key like any other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "pty_harness.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

constexpr auto give_up_after = std::chrono::seconds(10);

enum class Output { file, pipe };

// The reader with stdin on a pseudo-terminal of its own and stdout into a
// file or a pipe; stderr on the same terminal or, when not, into a pipe.
class KeysOnTerminal {
 public:
  KeysOnTerminal(Output output, bool stderr_on_terminal, const std::vector<std::string>& args,
                 const std::string& dir)
      : out_file_(dir + "/screen.out") {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (output == Output::pipe && pipe(out_pipe) != 0) ADD_FAILURE() << "pipe failed";
    if (!stderr_on_terminal && pipe(err_pipe) != 0) ADD_FAILURE() << "pipe failed";
    std::vector<std::string> argv = {WIREQUILL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> environment = {"TERM=xterm", "LC_ALL=C.UTF-8"};
    const std::vector<char*> argv_array = exec_array(argv);
    const std::vector<char*> envp = exec_array(environment);
    pid_ = fork();
    if (pid_ == 0) {
      if (login_tty(slave_) != 0) _exit(126);
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int out = output == Output::pipe
                          ? out_pipe[1]
                          : open(out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
      if (!stderr_on_terminal && dup2(err_pipe[1], STDERR_FILENO) < 0) _exit(126);
      execve(argv_array[0], argv_array.data(), envp.data());
      _exit(127);
    }
    if (output == Output::pipe) {
      close(out_pipe[1]);
      out_fd_ = out_pipe[0];
    }
    if (!stderr_on_terminal) {
      close(err_pipe[1]);
      err_fd_ = err_pipe[0];
    }
  }
  ~KeysOnTerminal() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {master_, slave_, out_fd_, err_fd_}) {
      if (fd >= 0) close(fd);
    }
  }
  KeysOnTerminal(const KeysOnTerminal&) = delete;
  KeysOnTerminal& operator=(const KeysOnTerminal&) = delete;

  // Sends a key once the reader sleeps in its key wait, so that the key is
  // not discarded as type-ahead.
  void key(std::string_view bytes) {
    ASSERT_TRUE(pump_until([&] { return asleep(); })) << "the reader never waited";
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The exit status, once the reader ends.
  std::optional<int> wait_exit() {
    pump_until([&] { return status_.has_value(); });
    return status_;
  }
  bool running() {
    reap();
    return !status_;
  }

  const std::string& terminal() const { return terminal_; }  // what went to the terminal
  const std::string& err() const { return err_; }            // stderr, when a pipe
  std::string out() const {
    if (out_fd_ >= 0) return out_;
    std::ifstream in(out_file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  bool asleep() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'S';
  }
  void reap() {
    int status = 0;
    if (!status_ && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }
  // Drains the terminal and the pipes until done() holds (false after ten
  // seconds, a limit only there to keep a broken run from hanging).
  bool pump_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + give_up_after;
    for (;;) {
      pollfd fds[3] = {{master_, POLLIN, 0}, {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      poll(fds, 3, 20);
      const std::pair<int, std::string*> sinks[3] = {
          {master_, &terminal_}, {out_fd_, &out_}, {err_fd_, &err_}};
      for (int i = 0; i < 3; ++i) {
        if (sinks[i].first < 0 || !(fds[i].revents & POLLIN)) continue;
        char buf[4096];
        const ssize_t n = read(sinks[i].first, buf, sizeof buf);
        if (n > 0) sinks[i].second->append(buf, static_cast<std::size_t>(n));
      }
      reap();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
    }
  }

  std::string out_file_;
  int master_ = -1;
  int slave_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string terminal_, out_, err_;
};

constexpr const char* ctrl_d = "\x04";

// The line on the terminal and Ctrl-D at PageOne: into a file, into a pipe
// (which says to give the keys some other way), and with stderr elsewhere
// (no line).
TEST(KeysOnTerminal, OneLineSaysSoAndCtrlDEndsAtPageOne) {
  struct Case {
    Output output;
    bool stderr_on_terminal;
    const char* told;  // a part of the line, or nullptr for none
  };
  const Case cases[] = {
      {Output::file, true, "keys are read from this terminal as they are typed (Ctrl-D ends)"},
      {Output::pipe, true, "give the keys from a file or a pipe instead (Ctrl-D ends)"},
      {Output::file, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told ? c.told : "stderr not a terminal");
    TempDir dir;
    KeysOnTerminal run(c.output, c.stderr_on_terminal, {"/0"}, dir.path());
    run.key(ctrl_d);
    const std::optional<int> status = run.wait_exit();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_NE(run.out().find("Writer"), std::string::npos) << "PageOne not on stdout";
    if (c.told) {
      EXPECT_NE(run.terminal().find(c.told), std::string::npos) << run.terminal();
      EXPECT_EQ(run.terminal().find("wirequill:"), run.terminal().rfind("wirequill:"));
      EXPECT_TRUE(run.terminal().ends_with("\r\n")) << run.terminal();
    } else {
      EXPECT_EQ(run.terminal(), "");
      EXPECT_EQ(run.err(), "");
    }
  }
}

// Ctrl-D ends a menu and an article page too; in the save dialog it is a
// typed key: typed after an X and erased by Backspace, the X stays, and the
// article is saved as X.TXT; after that, Ctrl-D on the page ends the run.
TEST(KeysOnTerminal, CtrlDEndsAtEveryCommandWaitButIsTypedInTheDialog) {
  {
    TempDir dir;
    KeysOnTerminal run(Output::file, true, {"/0"}, dir.path());
    run.key("E");
    run.key(ctrl_d);
    const std::optional<int> status = run.wait_exit();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "in a menu";
  }
  TempDir dir;
  KeysOnTerminal run(Output::file, true, {}, dir.path());
  run.key("x");  // the title screens
  run.key("x");
  run.key("E");       // Editor's Corner
  run.key("A");       // its first article
  run.key("\x1bOQ");  // F2
  run.key(std::string("X") + ctrl_d + "\x7f.TXT\r");
  run.key("D");  // the next page, once the save is done
  EXPECT_TRUE(run.running()) << "Ctrl-D in the dialog ended the run";
  run.key(ctrl_d);
  const std::optional<int> status = run.wait_exit();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("X.TXT")));
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"X.TXT", "screen.out"}));
}

}  // namespace
}  // namespace wq
