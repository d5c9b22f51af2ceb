// SPDX-License-Identifier: MIT
// The door served by the system's own servers, each started here in the
// foreground on a loopback port and stopped at the end: openbsd-inetd with
// the GNU telnet client under tmux as the caller, and sshd with a throwaway
// host key and the door as the forced command, with ssh -tt under tmux.
// The screen is read back from tmux cell by cell against the console. None
// of the servers runs the door as root: as root the test makes a
// throwaway user for it.
#include "servers.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/host/terminfo.hpp"
#include "door_caller.hpp"
#include "pty_harness.hpp"
#include "support/test_files.hpp"
#include "support/unprivileged.hpp"
#include "terminal_screen.hpp"

namespace wq {
namespace {

using namespace std::chrono_literals;

// Every occurrence of from in text replaced by to; as a whole word only
// (between blanks or the line's ends) when word is set.
std::string replaced(std::string text, const std::string& from, const std::string& to,
                     bool word = false) {
  const auto blank = [&](std::size_t at) {
    return at >= text.size() || text[at] == ' ' || text[at] == '\t';
  };
  for (std::size_t at = text.find(from); at != std::string::npos;) {
    if (word && !((at == 0 || blank(at - 1)) && blank(at + from.size()))) {
      at = text.find(from, at + 1);
      continue;
    }
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
  }
  return text;
}

// The package's example, its lines that are not comments, with the door's
// path and user made the test's.
std::string example(const std::string& name, const std::string& door, const std::string& user,
                    const std::string& example_user) {
  std::istringstream in(read_back(std::string(WIREQUILL_EXAMPLES) + "/" + name));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    line = replaced(line, example_user, user, true);
    out += replaced(line, "/usr/bin/wirequill-door", door) + "\n";
  }
  return out;
}

constexpr std::string_view tmux_socket_prefix = "wq-door-test-";

// Where tmux keeps its sockets for this user.
std::string tmux_socket_dir() {
  const char* base = std::getenv("TMUX_TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/tmux-" + std::to_string(geteuid());
}

// The tmux servers of test runs that have ended (a test killed on the way,
// say by ctest's timeout, never stops its own) are stopped, their sockets
// removed; the number stopped.
int sweep_tmux_servers() {
  int swept = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tmux_socket_dir(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(tmux_socket_prefix)) continue;
    const std::string pid = name.substr(tmux_socket_prefix.size());
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::exists("/proc/" + pid)) continue;
    run_command({"/usr/bin/tmux", "-L", name, "kill-server"});
    std::filesystem::remove(entry.path(), error);
    ++swept;
  }
  return swept;
}

// A tmux server of its own running one command in an 80x25 window.
class Tmux {
 public:
  explicit Tmux(const std::string& command)
      : socket_(std::string(tmux_socket_prefix) + std::to_string(getpid())) {
    sweep_tmux_servers();
    run_command({"/usr/bin/tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "80",
                 "-y", "25", "-s", "caller", command});
    run_command({"/usr/bin/tmux", "-L", socket_, "set-option", "-g", "remain-on-exit", "on"});
  }
  ~Tmux() {
    run_command({"/usr/bin/tmux", "-L", socket_, "kill-server"});
    std::error_code ignored;
    std::filesystem::remove(tmux_socket_dir() + "/" + socket_, ignored);
  }

  void keys(const std::vector<std::string>& keys, bool literal) {
    std::vector<std::string> argv = {"/usr/bin/tmux", "-L", socket_, "send-keys", "-t", "caller"};
    if (literal) argv.push_back("-l");
    argv.insert(argv.end(), keys.begin(), keys.end());
    run_command(argv);
  }
  void resize(int rows, int columns) {
    run_command({"/usr/bin/tmux", "-L", socket_, "resize-window", "-t", "caller", "-x",
                 std::to_string(columns), "-y", std::to_string(rows)});
  }
  // The pane's rows with their colours (capture-pane -e), trailing blanks kept.
  std::string capture() {
    std::string out;
    run_command({"/usr/bin/tmux", "-L", socket_, "capture-pane", "-p", "-e", "-N", "-t", "caller"},
                &out);
    return out;
  }
  // The colours the door draws its caller in: those of the terminfo entry
  // of the TERM tmux gives its panes, which telnet sends as the terminal
  // type and ssh passes on.
  ColourMode colour_mode() {
    std::string term;
    run_command({"/usr/bin/tmux", "-L", socket_, "show-options", "-gv", "default-terminal"}, &term);
    while (!term.empty() && (term.back() == '\n' || term.back() == '\r')) term.pop_back();
    ColourEnvironment environment;
    environment.term = term.c_str();
    return choose_colour_mode(read_terminal_entry(term.c_str()), environment);
  }
  bool pane_dead() {
    std::string out;
    run_command(
        {"/usr/bin/tmux", "-L", socket_, "display-message", "-p", "-t", "caller", "#{pane_dead}"},
        &out);
    return out.starts_with("1");
  }

 private:
  std::string socket_;
};

// The first cell where the pane, as capture-pane -e gives it (its rows with
// their colours as SGR sequences, the pen carried from row to row), differs
// from the console: the rows drawn on a terminal screen of their own, each
// at its place, and that compared (UTF-8 glyphs, the colours in mode);
// empty when they agree.
std::string pane_difference(const std::string& capture, const ConsoleState& want, ColourMode mode) {
  TerminalScreen pane(screen_lines * 4, screen_columns * 4);
  std::istringstream rows(capture);
  int row = 0;
  for (std::string line; std::getline(rows, line) && row < pane.rows(); ++row) {
    pane.feed("\x1b[" + std::to_string(row + 1) + "H" + line);
  }
  return screen_difference(pane, want, false, GlyphEncoding::utf8, mode);
}

// The caller in tmux, its keys typed one at a time, each once the door
// sleeps in its wait with the console's screen shown.
class TmuxCaller {
 public:
  TmuxCaller(Tmux& tmux, std::string door)
      : tmux_(tmux), door_(std::move(door)), mode_(tmux.colour_mode()) {}

  bool shows(const std::string& keys, std::chrono::milliseconds limit = 15s) {
    const ConsoleState want = console_after(keys);
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string differs;
    for (;;) {
      differs = pane_difference(tmux_.capture(), want, mode_);
      const auto doors = processes_of(door_);
      if (differs.empty() && doors.size() == 1 && process_asleep(doors[0])) return true;
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(30ms);
    }
    ADD_FAILURE() << "after the keys \"" << keys << "\": " << differs;
    return false;
  }
  // Types a key script's key: a letter or space, or a tmux key name.
  void press(const std::string& script_key, const std::string& tmux_key) {
    keys_ += script_key;
    if (tmux_key.empty()) {
      tmux_.keys({script_key}, true);
    } else {
      tmux_.keys({tmux_key}, false);
    }
  }
  bool shows_keys() { return shows(keys_); }

 private:
  Tmux& tmux_;
  std::string door_;
  std::string keys_;
  ColourMode mode_;
};

struct Step {
  std::string script, tmux;  // the key in a key script, and as tmux names it
};

const std::vector<Step> walk_steps = {
    {" ", ""}, {" ", ""},           {"{F1}", "F1"},      {"x", ""},          {"E", ""},
    {"A", ""}, {"{PgDn}", "NPage"}, {"{ESC}", "Escape"}, {"{ESC}", "Escape"}};

TEST(DoorServers, InetdServesTelnetCallersUnderTmux) {
  const std::string inetd = "/usr/sbin/inetd";
  if (!executable(inetd) || !executable("/usr/bin/telnet") || !executable("/usr/bin/tmux")) {
    GTEST_SKIP() << "needs openbsd-inetd, telnet and tmux (scripts/install-deps tests)";
  }
  DoorCopy copy(WIREQUILL_DOOR);
  DoorUser user("/usr/sbin/nologin");
  if (user.name().empty()) GTEST_SKIP() << "cannot make an unprivileged user for the door";
  const int port = free_port();
  const std::string conf = copy.dir.file("inetd.conf");
  // The package's line, on a loopback port of the test's.
  const std::string line = example("inetd.conf", copy.door, user.name(), "wirequill");
  ASSERT_TRUE(line.starts_with("2323\t")) << line;
  std::ofstream(conf) << "127.0.0.1:" << port << line.substr(4);
  Server server({inetd, "-d", "-i", conf}, copy.dir.file("inetd.log"));
  ASSERT_TRUE(wait_listening(port)) << read_back(copy.dir.file("inetd.log"));
  {
    // GNU telnet in tmux, which tells its terminal type (tmux's TERM).
    Tmux tmux("env LANG=C.UTF-8 /usr/bin/telnet 127.0.0.1 " + std::to_string(port));
    TmuxCaller caller(tmux, copy.door);
    ASSERT_TRUE(caller.shows(""));
    const auto doors = processes_of(copy.door);
    ASSERT_EQ(doors.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(doors[0])).c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u) << "the door runs as root";
    for (const Step& step : walk_steps) {
      caller.press(step.script, step.tmux);
      ASSERT_TRUE(caller.shows_keys());
    }
    // The window size followed: a larger window, then 80x25 again.
    tmux.resize(30, 100);
    EXPECT_TRUE(caller.shows_keys());
    // Too small: the door, told the size, says so on the last line.
    tmux.resize(20, 60);
    bool notice = false;
    for (int i = 0; i < 300 && !notice; ++i) {
      notice = tmux.capture().find("80x25") != std::string::npos;
      if (!notice) std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(notice) << tmux.capture();
    tmux.resize(25, 80);
    EXPECT_TRUE(caller.shows_keys());
    caller.press("I", "");
    EXPECT_TRUE(none_running(copy.door)) << "a door is left";
  }
}

TEST(DoorServers, SshdForcesTheDoorAndRefusesForwarding) {
  const std::string sshd = "/usr/sbin/sshd";
  if (!executable(sshd) || !executable("/usr/bin/ssh") || !executable("/usr/bin/ssh-keygen") ||
      !executable("/usr/bin/tmux")) {
    GTEST_SKIP() << "needs openssh-server, openssh-client and tmux (scripts/install-deps tests)";
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "sshd's test needs root, to make a throwaway reader account for the door";
  }
  DoorCopy copy(WIREQUILL_DOOR);
  // The reader account: its login shell is the door itself.
  DoorUser user(copy.door);
  if (!user.made()) GTEST_SKIP() << "cannot make a throwaway reader account (useradd)";
  if (run_command({"/usr/bin/unshare", "--mount", "/bin/true"}) != 0) {
    GTEST_SKIP() << "sshd's test needs a mount namespace of its own (unshare)";
  }
  const std::string dir = copy.dir.path();
  ASSERT_EQ(run_command(
                {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"}),
            0);
  ASSERT_EQ(run_command({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                         dir + "/caller_key"}),
            0);
  std::filesystem::copy_file(dir + "/caller_key.pub", dir + "/authorized_keys");
  chmod((dir + "/authorized_keys").c_str(), 0644);
  const int port = free_port();
  const std::string conf = dir + "/sshd_config";
  std::ofstream(conf) << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << dir
                      << "/host_key\nPidFile none\nAuthorizedKeysFile " << dir
                      << "/authorized_keys\nStrictModes no\nUsePAM no\n"
                         "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                         "AllowUsers "
                      << user.name()
                      << "\n"
                      // The package's Match block, for the test's account.
                      << example("sshd_config", copy.door, user.name(), "wqreader");
  const std::string ssh = "/usr/bin/ssh -F /dev/null -i " + dir +
                          "/caller_key -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                          "-o BatchMode=yes -o LogLevel=ERROR -p " +
                          std::to_string(port) + " " + user.name() + "@127.0.0.1";
  {
    // sshd wants its privilege separation folder, /run/sshd: it runs in a
    // mount namespace of its own with a /run of its own that holds one, so
    // the system's /run is never touched (a folder made there and removed
    // again would pull it from under another test's sshd).
    Server server({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                   "mount -t tmpfs -o mode=0755 wq-run /run && mkdir -m 0755 /run/sshd && "
                   "exec \"$0\" \"$@\"",
                   sshd, "-D", "-e", "-f", conf},
                  dir + "/sshd.log");
    ASSERT_TRUE(wait_listening(port)) << read_back(dir + "/sshd.log");
    {
      Tmux tmux("env LANG=C.UTF-8 " + ssh + " -tt");
      TmuxCaller caller(tmux, copy.door);
      ASSERT_TRUE(caller.shows("")) << read_back(dir + "/sshd.log");
      for (const Step& step : walk_steps) {
        caller.press(step.script, step.tmux);
        ASSERT_TRUE(caller.shows_keys());
      }
      caller.press("I", "");
      EXPECT_TRUE(none_running(copy.door)) << "a door is left";
    }
    // ssh -N -L: the forward is refused, so a connection to it carries
    // nothing and is closed.
    const int local = free_port();
    const std::vector<std::string> forward = {
        "/usr/bin/ssh",
        "-F",
        "/dev/null",
        "-i",
        dir + "/caller_key",
        "-o",
        "StrictHostKeyChecking=no",
        "-o",
        "UserKnownHostsFile=/dev/null",
        "-o",
        "BatchMode=yes",
        "-o",
        "LogLevel=ERROR",
        "-p",
        std::to_string(port),
        "-N",
        "-L",
        "127.0.0.1:" + std::to_string(local) + ":127.0.0.1:" + std::to_string(port),
        user.name() + "@127.0.0.1"};
    // Stopped at the end like a server, however the test ends.
    const Server client(forward, dir + "/forward.log", {"PATH=/usr/bin:/bin"});
    ASSERT_TRUE(wait_listening(local))
        << read_back(dir + "/forward.log") << read_back(dir + "/sshd.log");
    const int s = connect_to(local);
    ASSERT_GE(s, 0);
    pollfd p{s, POLLIN, 0};
    std::string got;
    char buffer[256];
    bool closed = false;
    while (poll(&p, 1, 5000) > 0) {
      const ssize_t n = read(s, buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    close(s);
    EXPECT_TRUE(closed) << "the forwarded connection stayed open";
    EXPECT_EQ(got.find("SSH-"), std::string::npos) << "the forward reached sshd";
    EXPECT_TRUE(processes_of(copy.door).empty());
  }
}

// ctest runs this after every terminal test, as their fixture's clean-up:
// no throwaway user and no tmux server is left by a run that has ended.
TEST(Leftovers, NoneFromEndedRuns) {
  sweep_throwaway_users();
  EXPECT_EQ(left_throwaway_users(), std::vector<std::string>{});
  sweep_tmux_servers();
  EXPECT_EQ(sweep_tmux_servers(), 0);
}

// A throwaway user whose maker was killed (its destructor never ran) is
// removed by the next sweep, and what still ran as it is ended; one whose
// maker still runs is kept.
TEST(ThrowawayUsers, OnesLeftByAKilledTestAreRemoved) {
  if (geteuid() != 0 || !executable("/usr/sbin/useradd")) {
    GTEST_SKIP() << "only root makes throwaway users";
  }
  // The children end with the test whatever fails.
  struct Child {
    pid_t pid;
    ~Child() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  };
  const pid_t maker = fork();
  if (maker == 0) {
    pause();
    _exit(0);
  }
  Child maker_child{maker};
  const std::string name = throwaway_user_prefix + std::to_string(maker);
  ASSERT_EQ(run_command({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir",
                         "/nonexistent", "--shell", "/usr/sbin/nologin", "--comment",
                         throwaway_user_comment(maker), name}),
            0);
  const passwd* pw = getpwnam(name.c_str());
  ASSERT_NE(pw, nullptr);
  const uid_t uid = pw->pw_uid;
  // A process of the user's, as a server's child would be; it says when it
  // has become the user.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t left = fork();
  if (left == 0) {
    close(ready[0]);
    if (setgid(unprivileged_gid) != 0 || setuid(uid) != 0) _exit(126);
    static_cast<void>(write(ready[1], "u", 1));
    pause();
    _exit(0);
  }
  Child left_child{left};
  close(ready[1]);
  char became = 0;
  ASSERT_EQ(read(ready[0], &became, 1), 1);
  close(ready[0]);
  const std::vector<std::string> removed = sweep_throwaway_users();
  EXPECT_EQ(std::find(removed.begin(), removed.end(), name), removed.end())
      << "the user of a running maker was removed";
  EXPECT_NE(getpwnam(name.c_str()), nullptr);
  kill(maker, SIGKILL);
  waitpid(maker, nullptr, 0);
  maker_child.pid = -1;
  // Gone after the sweep (which may be another test's run beside this one).
  sweep_throwaway_users();
  EXPECT_EQ(getpwnam(name.c_str()), nullptr);
  const auto status = wait_for(left, 5000);
  ASSERT_TRUE(status) << "the user's process still runs";
  left_child.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  if (getpwnam(name.c_str())) run_command({"/usr/sbin/userdel", name});
}

}  // namespace
}  // namespace wq
