// SPDX-License-Identifier: MIT
// Ctrl-Z and fg under a real shell with job control, in a tmux pane: a
// plain pseudo-terminal cannot show this, since the kernel does not stop a
// process group without a parent shell (an orphaned one). The console check
// program must give the terminal back when it stops and take it again,
// repainted, when it resumes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "pty_harness.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

#ifdef WIREQUILL_CONSOLE_CHECK
constexpr const char* check_binary = WIREQUILL_CONSOLE_CHECK;
#else
constexpr const char* check_binary = WIREQUILL_BINARY;
#endif

constexpr std::string_view title = "Wirequill console check";
constexpr std::string_view key_prompt = "Press any key to end.";
constexpr std::string_view shell_prompt = "wq-shell$ ";

using Lines = std::vector<std::string>;

// Quotes a word for the shell.
std::string shell_word(std::string_view word) {
  std::string q = "'";
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not run or exit
  std::string out;
};

// Runs a command (looked up on PATH) and collects its stdout. tmux keeps its
// socket under tmux_dir and must not take the test's own tmux (if any) for
// the one to talk to.
CommandResult run_command(const std::vector<std::string>& args, const std::string& tmux_dir) {
  CommandResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(null_fd, 2);
    close(out[0]);
    close(out[1]);
    close(null_fd);
    if (!tmux_dir.empty()) setenv("TMUX_TMPDIR", tmux_dir.c_str(), 1);
    unsetenv("TMUX");
    const std::vector<char*> argv = exec_array(args);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return result;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// A tmux server of its own running one interactive shell in a 100x30 pane;
// the server is killed however the test ends.
class TmuxShell {
 public:
  TmuxShell(const TempDir& dir, const std::string& shell_command)
      : dir_(dir.path()),
        socket_("wq-suspend-" + std::to_string(getpid()) + "-" + std::to_string(++runs)) {
    const char* path = std::getenv("PATH");
    const std::string shell =
        "env -i PATH=" + shell_word(path ? path : "/usr/bin:/bin") + " HOME=" + shell_word(dir_) +
        " TERM=screen LANG=C.UTF-8 HISTFILE= PS1=" + shell_word(shell_prompt) + " " + shell_command;
    started_ = tmux({"new-session", "-d", "-s", "wq", "-x", "100", "-y", "30", shell}).status == 0;
  }
  ~TmuxShell() { tmux({"kill-server"}); }
  TmuxShell(const TmuxShell&) = delete;
  TmuxShell& operator=(const TmuxShell&) = delete;

  bool started() const { return started_; }

  CommandResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return run_command(args, dir_);
  }

  // Types a line into the pane and presses Enter.
  void type_line(const std::string& text) {
    tmux({"send-keys", "-t", "wq", "-l", text});
    tmux({"send-keys", "-t", "wq", "Enter"});
  }
  void press(const std::string& key) { tmux({"send-keys", "-t", "wq", key}); }

  // The visible lines of the pane, trailing blanks cut.
  Lines screen() {
    Lines lines;
    std::istringstream in(tmux({"capture-pane", "-p", "-t", "wq"}).out);
    for (std::string line; std::getline(in, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      lines.push_back(line);
    }
    return lines;
  }

  // Polls the pane until done() holds for it; false after ten seconds, a
  // limit only there to keep a broken run from hanging.
  bool wait_for(const std::function<bool(const Lines&)>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      last_ = screen();
      if (done(last_)) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The pane as last seen, for failure messages.
  std::string last_screen() const {
    std::string s = "\n--- pane ---\n";
    for (const std::string& line : last_) s += line + "\n";
    return s + "------------";
  }

 private:
  static inline int runs = 0;
  std::string dir_;
  std::string socket_;
  bool started_ = false;
  Lines last_;
};

bool has_line(const Lines& lines, std::string_view text) {
  for (const std::string& line : lines) {
    if (line == text) return true;
  }
  return false;
}

bool line_has(const Lines& lines, std::size_t index, std::string_view text) {
  return index < lines.size() && lines[index].find(text) != std::string::npos;
}

// The program's screen: the title on line 1 and the key prompt on line 24.
bool shows_program(const Lines& lines) {
  return line_has(lines, 0, title) && line_has(lines, 23, key_prompt);
}

// The shell waits for a command: the last non-blank line ends in a prompt.
bool shows_shell_prompt(const Lines& lines) {
  const std::string_view bare = shell_prompt.substr(0, shell_prompt.size() - 1);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->empty()) return it->ends_with(bare);
  }
  return false;
}

// Whether the process has become the check program (its name, as the
// kernel keeps it, is the start of the binary's).
bool runs_check(pid_t pid) {
  std::string comm = read_back("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  const std::string binary = std::filesystem::path(check_binary).filename().string();
  return !comm.empty() && binary.starts_with(comm);
}

// Whether the terminal settings printed by `stty -a` have a flag on.
bool stty_has(const std::string& stty_all, const std::string& flag) {
  std::set<std::string> words;
  std::istringstream in(stty_all);
  for (std::string w; in >> w;) words.insert(w.back() == ';' ? w.substr(0, w.size() - 1) : w);
  return words.count(flag) > 0;
}

struct Shell {
  const char* name;
  const char* command;
};

void PrintTo(const Shell& shell, std::ostream* os) {
  *os << shell.name;
}

// bash puts its own terminal mode back when a job stops, so only under dash
// is the mode seen while stopped the one the program left.
class Suspend : public testing::TestWithParam<Shell> {
 protected:
  // The shell under tmux, at its first prompt.
  void SetUp() override {
    if (run_command({"tmux", "-V"}, "").status != 0) GTEST_SKIP() << "tmux is not installed";
    if (run_command({GetParam().name, "-c", "exit 0"}, "").status != 0) {
      GTEST_SKIP() << GetParam().name << " is not installed";
    }
    ASSERT_FALSE(dir.path().empty()) << "mkdtemp failed";
    shell_.emplace(dir, GetParam().command);
    ASSERT_TRUE(shell_->started()) << "tmux new-session failed";
    ASSERT_TRUE(shell_->wait_for(shows_shell_prompt)) << shell_->last_screen();
  }

  TempDir dir;
  std::optional<TmuxShell> shell_;
};

INSTANTIATE_TEST_SUITE_P(Shells, Suspend,
                         testing::Values(Shell{"bash", "bash --norc --noprofile"},
                                         Shell{"dash", "dash -i"}),
                         [](const testing::TestParamInfo<Shell>& shell) {
                           return std::string(shell.param.name);
                         });

TEST_P(Suspend, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
  TmuxShell& sh = *shell_;

  // The shell's own terminal mode, before the program changes it. The
  // markers are typed split so that only their output matches.
  sh.type_line("stty -g > " + shell_word(dir.file("before")) + "; echo MARK\"\"1");
  ASSERT_TRUE(sh.wait_for([](const Lines& l) { return has_line(l, "MARK1"); })) << sh.last_screen();
  const std::string before = read_back(dir.file("before"));
  ASSERT_FALSE(before.empty());

  sh.type_line(shell_word(check_binary));
  ASSERT_TRUE(sh.wait_for(shows_program)) << sh.last_screen();

  // Ctrl-Z: the shell reports the job stopped, below the grid, and prompts
  // again.
  sh.press("C-z");
  std::size_t stopped_line = 0;
  ASSERT_TRUE(sh.wait_for([&](const Lines& l) {
    for (stopped_line = l.size(); stopped_line-- > 0;) {
      if (l[stopped_line].find("Stopped") != std::string::npos) break;
    }
    return stopped_line < l.size() && shows_shell_prompt(l);
  })) << sh.last_screen();
  EXPECT_GE(stopped_line, 25u) << "the cursor was not left below the grid" << sh.last_screen();
  // The cursor is visible again.
  const std::string cursor = sh.tmux({"display-message", "-p", "-t", "wq", "#{cursor_flag}"}).out;
  EXPECT_EQ(cursor, "1\n") << "cursor not shown after Ctrl-Z";

  // The terminal is back in the shell's mode.
  sh.type_line("stty -g > " + shell_word(dir.file("stopped")) + "; stty -a > " +
               shell_word(dir.file("stopped_all")) + "; echo MARK\"\"2");
  ASSERT_TRUE(sh.wait_for([](const Lines& l) { return has_line(l, "MARK2"); }))
      << "the shell took no command after Ctrl-Z" << sh.last_screen();
  EXPECT_EQ(read_back(dir.file("stopped")), before) << "Ctrl-Z left the terminal in another mode";
  const std::string stopped_all = read_back(dir.file("stopped_all"));
  EXPECT_TRUE(stty_has(stopped_all, "icanon")) << stopped_all;
  EXPECT_TRUE(stty_has(stopped_all, "echo")) << stopped_all;

  // fg on a cleared screen: only a full repaint brings the program's screen
  // back (the shell writes the job's name on line 1).
  sh.type_line("printf '\\033[2J\\033[H'; fg");
  ASSERT_TRUE(sh.wait_for(shows_program)) << "no repaint after fg" << sh.last_screen();

  // One key, with no Enter, ends it: raw mode is back (in the shell's mode
  // the key would wait for a line and be echoed).
  sh.press("x");
  ASSERT_TRUE(sh.wait_for(shows_shell_prompt))
      << "a key did not end the resumed run" << sh.last_screen();
  sh.type_line("echo EXIT=$?; stty -g > " + shell_word(dir.file("after")) + "; echo MARK\"\"3");
  ASSERT_TRUE(sh.wait_for([](const Lines& l) { return has_line(l, "MARK3"); })) << sh.last_screen();
  EXPECT_TRUE(has_line(sh.screen(), "EXIT=0")) << sh.last_screen();
  EXPECT_EQ(read_back(dir.file("after")), before) << "the run left the terminal in another mode";
}

// A stop the program did not ask for (SIGSTOP from outside, so no handler
// runs before it): bash puts its own mode back while the job is stopped,
// and fg must bring raw mode and the screen back all the same.
TEST_P(Suspend, StopFromOutsideIsUndoneByFg) {
  TmuxShell& sh = *shell_;

  // The program's pid, from a shell that becomes the program.
  const std::string pid_file = dir.file("pid");
  sh.type_line("sh -c " + shell_word("echo $$ > " + shell_word(pid_file) + "; exec " +
                                     shell_word(check_binary)));
  ASSERT_TRUE(sh.wait_for(shows_program)) << sh.last_screen();
  const pid_t pid = static_cast<pid_t>(std::atoi(read_back(pid_file).c_str()));
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(sh.wait_for([](const Lines& l) {
    for (const std::string& line : l) {
      if (line.find("Stopped") != std::string::npos) return shows_shell_prompt(l);
    }
    return false;
  })) << sh.last_screen();

  // Under dash the terminal is still raw while the job is stopped, so the
  // line ends with Ctrl-J (LF), which both shells read as a line end.
  sh.tmux({"send-keys", "-t", "wq", "-l", "printf '\\033[2J\\033[H'; fg"});
  sh.press("C-j");
  ASSERT_TRUE(sh.wait_for(shows_program)) << "no repaint after fg" << sh.last_screen();
  // One key, with no Enter, ends it: raw mode is back.
  sh.press("x");
  ASSERT_TRUE(sh.wait_for(shows_shell_prompt))
      << "a key did not end the resumed run" << sh.last_screen();
  sh.type_line("echo EXIT=$?; echo MARK\"\"4");
  ASSERT_TRUE(sh.wait_for([](const Lines& l) { return has_line(l, "MARK4"); })) << sh.last_screen();
  EXPECT_TRUE(has_line(sh.screen(), "EXIT=0")) << sh.last_screen();
}

// SIGTTIN and SIGTTOU stop the program as Ctrl-Z does, and give the
// terminal back first (under dash a terminal left raw would take no line
// ended with Enter); fg takes it again. A program started in the background
// never changes the shell's mode.
TEST_P(Suspend, TtinAndTtouGiveTheTerminalBack) {
  TmuxShell& sh = *shell_;
  sh.type_line("stty -g > " + shell_word(dir.file("before")) + "; echo MARK\"\"0");
  ASSERT_TRUE(sh.wait_for([](const Lines& l) { return has_line(l, "MARK0"); })) << sh.last_screen();
  const std::string before = read_back(dir.file("before"));
  ASSERT_FALSE(before.empty());

  int round = 0;
  for (const int sig : {SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string mark = "MARK" + std::to_string(++round);
    const std::string pid_file = dir.file("pid" + std::to_string(round));
    sh.type_line("clear; sh -c " + shell_word("echo $$ > " + shell_word(pid_file) + "; exec " +
                                              shell_word(check_binary)));
    // The last round's screen stays in the pane until the clear: the
    // program is known to run, its handlers set, once its pid is written,
    // it has become the check program and it waits for its key.
    pid_t pid = 0;
    ASSERT_TRUE(sh.wait_for([&](const Lines& l) {
      pid = static_cast<pid_t>(std::atoi(read_back(pid_file).c_str()));
      return pid > 0 && runs_check(pid) && process_asleep(pid) && shows_program(l);
    })) << sh.last_screen();
    ASSERT_EQ(kill(pid, sig), 0);
    ASSERT_TRUE(sh.wait_for([](const Lines& l) {
      for (const std::string& line : l) {
        if (line.find("Stopped") != std::string::npos) return shows_shell_prompt(l);
      }
      return false;
    })) << sh.last_screen();
    const std::string stopped = dir.file("stopped" + std::to_string(round));
    sh.type_line("stty -g > " + shell_word(stopped) + "; echo " + mark.substr(0, 4) + "\"\"" +
                 mark.substr(4));
    ASSERT_TRUE(sh.wait_for([&](const Lines& l) { return has_line(l, mark); }))
        << "the shell took no line ended with Enter: the terminal was left raw" << sh.last_screen();
    EXPECT_EQ(read_back(stopped), before);
    sh.type_line("printf '\\033[2J\\033[H'; fg");
    ASSERT_TRUE(sh.wait_for(shows_program)) << "no repaint after fg" << sh.last_screen();
    sh.press("x");
    ASSERT_TRUE(sh.wait_for(shows_shell_prompt))
        << "a key did not end the resumed run" << sh.last_screen();
  }

  // In the background: it stops when it needs the terminal, and the shell's
  // mode is untouched until fg.
  const std::string pid_file = dir.file("pid-background");
  sh.type_line(
      "clear; sh -c " +
      shell_word("echo $$ > " + shell_word(pid_file) + "; exec " + shell_word(check_binary)) +
      " &");
  // Stopped ('T' in /proc) once it asks for the terminal.
  bool stopped = false;
  for (int i = 0; i < 200 && !stopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const pid_t pid = static_cast<pid_t>(std::atoi(read_back(pid_file).c_str()));
    if (pid <= 0) continue;
    const std::string stat = read_back("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    stopped = name_end != std::string::npos && name_end + 2 < stat.size() &&
              stat[name_end + 2] == 'T' && read_back(pid_file).size() > 1;
  }
  ASSERT_TRUE(stopped) << sh.last_screen();
  sh.type_line("stty -g > " + shell_word(dir.file("background")) + "; echo MARK\"\"9");
  ASSERT_TRUE(sh.wait_for([](const Lines& l) { return has_line(l, "MARK9"); })) << sh.last_screen();
  EXPECT_EQ(read_back(dir.file("background")), before);
  sh.type_line("fg");
  ASSERT_TRUE(sh.wait_for(shows_program)) << sh.last_screen();
  sh.press("x");
  ASSERT_TRUE(sh.wait_for(shows_shell_prompt)) << sh.last_screen();
  sh.type_line("stty -g > " + shell_word(dir.file("after")) + "; echo MARK\"\"10");
  ASSERT_TRUE(sh.wait_for([](const Lines& l) { return has_line(l, "MARK10"); }))
      << sh.last_screen();
  EXPECT_EQ(read_back(dir.file("after")), before);
}

}  // namespace
}  // namespace wq
