// SPDX-License-Identifier: MIT
// The door served by the system's own servers, each started here in the
// foreground on a loopback port and stopped at the end: openbsd-inetd with
// the GNU telnet client under tmux as the caller (and a burst of callers,
// and the firewall example's limits in a network namespace of the test's
// own), the systemd socket under a user manager of the test's own, and
// sshd with a throwaway host key and the door as the forced command, with
// ssh -tt under tmux (and the guests its limits end). The screen is read
// back from tmux cell by cell against the console. None of the servers
// runs the door as root: as root the test makes a throwaway user for it.
#include "servers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// Settings of an example given the test's own values: a line whose first
// word is the name gets the value in place of its own.
using Settings = std::vector<std::pair<std::string, std::string>>;

// The package's example, its lines that are not comments, with the door's
// path and user made the test's, and the settings given.
std::string example(const std::string& name, const std::string& door, const std::string& user,
                    const std::string& example_user, const Settings& settings = {}) {
  std::istringstream in(read_back(std::string(WIREQUILL_EXAMPLES) + "/" + name));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    line = replaced(line, example_user, user, true);
    const std::size_t start = line.find_first_not_of(" \t");
    const std::size_t end = line.find_first_of(" \t", start);
    for (const auto& [setting, value] : settings) {
      if (start != std::string::npos && end != std::string::npos &&
          line.compare(start, end - start, setting) == 0) {
        line = line.substr(0, end + 1) + value;
      }
    }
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

// The home an example's comment makes its account with (adduser's --home).
std::string example_home(const std::string& name) {
  const std::string text = read_back(std::string(WIREQUILL_EXAMPLES) + "/" + name);
  const std::size_t at = text.find("--home ");
  if (at == std::string::npos) return "";
  const std::size_t start = at + 7;
  return text.substr(start, text.find_first_of(" \t\n", start) - start);
}

// openbsd-inetd serving the package's line on a loopback port of the test's.
std::unique_ptr<Server> start_inetd(const DoorCopy& copy, const DoorUser& user, int port) {
  const std::string line = example("inetd.conf", copy.door, user.name(), "wirequill");
  EXPECT_TRUE(line.starts_with("2323\t")) << line;
  const std::string conf = copy.dir.file("inetd.conf");
  std::ofstream(conf) << "127.0.0.1:" << port << line.substr(4);
  return std::make_unique<Server>(std::vector<std::string>{"/usr/sbin/inetd", "-d", "-i", conf},
                                  copy.dir.file("inetd.log"));
}

// A telnet caller of a board's terminal who waits for the title screen.
bool sees_title(int fd, std::string* difference = nullptr) {
  CallerOptions options;
  options.telnet = true;
  options.terminal_type = "ANSI";
  Caller caller(fd, options);
  const ConsoleState title = console_after("");
  const auto shows = [&] {
    return screen_difference(caller, title, true, GlyphEncoding::cp437, ColourMode::ansi8_bold);
  };
  const bool seen = caller.pump_until([&] { return shows().empty(); }, 20000);
  if (!seen && difference) *difference = caller.closed() ? "the door hung up" : shows();
  return seen;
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
// empty when they agree. The door takes a caller whose terminal it does not
// know to wrap at once, and may leave the bottom-right cell unwritten.
std::string pane_difference(const std::string& capture, const ConsoleState& want, ColourMode mode) {
  TerminalScreen pane(screen_lines * 4, screen_columns * 4);
  pane.corner_may_stay = true;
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
  const auto server = start_inetd(copy, user, port);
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

// One host's burst of 400 connections, each hung up at once, as a flood
// makes them: inetd keeps serving the line, and the next caller gets the
// title screen.
TEST(DoorServers, InetdTakesABurstFromOneAddress) {
  if (!executable("/usr/sbin/inetd")) GTEST_SKIP() << "needs openbsd-inetd";
  DoorCopy copy(WIREQUILL_DOOR);
  DoorUser user("/usr/sbin/nologin");
  if (user.name().empty()) GTEST_SKIP() << "cannot make an unprivileged user for the door";
  const int port = free_port();
  const auto server = start_inetd(copy, user, port);
  ASSERT_TRUE(wait_listening(port)) << read_back(copy.dir.file("inetd.log"));
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 400; ++i) {
    const int s = connect_to(port);
    ASSERT_GE(s, 0) << "connection " << i << ": " << std::strerror(errno);
    close(s);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  std::string difference;
  EXPECT_TRUE(sees_title(connect_to(port), &difference)) << difference;
  EXPECT_TRUE(none_running(copy.door, 30s)) << "a door is left";
}

// The package's systemd socket as it stands, on a loopback port of the
// test's, under a systemd user manager of the test's own (in a mount
// namespace with a /run of its own, so the machine's systemd, if any, is
// never touched). Its service is a stand-in that runs the door as the
// door's user, since a user manager cannot set up the package's sandbox.
// A burst of 400 connections from one address leaves it listening, and
// the next caller gets the title screen; a fifth caller at once from one
// address is closed at once while another address still gets in.
TEST(DoorServers, SystemdSocketTakesABurstAndCapsOneAddress) {
  const std::string systemd = "/lib/systemd/systemd";
  if (geteuid() != 0 || !executable(systemd) || !executable("/usr/bin/setpriv") ||
      run_command({"/usr/bin/unshare", "--mount", "/bin/true"}) != 0) {
    GTEST_SKIP() << "needs root, systemd, setpriv and a mount namespace of its own";
  }
  DoorCopy copy(WIREQUILL_DOOR);
  DoorUser user("/usr/sbin/nologin");
  const passwd* pw = getpwnam(user.name().c_str());
  if (!user.made() || pw == nullptr) GTEST_SKIP() << "cannot make an unprivileged user";
  const int port = free_port();
  const std::string units = copy.dir.file("units");
  std::filesystem::create_directories(units + "/systemd/user/sockets.target.wants");
  std::ofstream(units + "/systemd/user/wirequill-door.socket")
      << replaced(read_back(std::string(WIREQUILL_EXAMPLES) + "/wirequill-door.socket"),
                  "ListenStream=2323", "ListenStream=127.0.0.1:" + std::to_string(port));
  std::ofstream(units + "/systemd/user/wirequill-door@.service")
      << "[Service]\nExecStart=/usr/bin/setpriv --reuid=" << pw->pw_uid << " --regid=" << pw->pw_gid
      << " --clear-groups " << copy.door
      << " --telnet\nStandardInput=socket\nStandardOutput=socket\n";
  std::filesystem::create_symlink(
      "../wirequill-door.socket",
      units + "/systemd/user/sockets.target.wants/wirequill-door.socket");
  const Server server({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                       "mount -t tmpfs -o mode=0755 wq-run /run && mkdir -p /run/systemd/system && "
                       "mkdir -m 0700 -p /run/user/0 && exec \"$0\" --user",
                       systemd},
                      copy.dir.file("systemd.log"),
                      {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "XDG_RUNTIME_DIR=/run/user/0",
                       "XDG_CONFIG_HOME=" + units, "HOME=" + copy.dir.path()});
  ASSERT_TRUE(wait_listening(port, 20s)) << read_back(copy.dir.file("systemd.log"));
  for (int i = 0; i < 400; ++i) {
    const int s = connect_to(port);
    ASSERT_GE(s, 0) << "connection " << i << ": " << std::strerror(errno);
    close(s);
  }
  // The next caller, from an address of its own (the burst's may still
  // hold its four places): the socket still listens.
  std::string difference;
  EXPECT_TRUE(sees_title(connect_to(port, "127.0.0.2"), &difference)) << difference;
  ASSERT_TRUE(none_running(copy.door, 20s));
  // Four at once from one address, each with its door.
  std::vector<int> four;
  for (int i = 0; i < 4; ++i) four.push_back(connect_to(port, "127.0.0.3"));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (processes_of(copy.door).size() < 4 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(processes_of(copy.door).size(), 4u);
  // The fifth is taken and closed at once; another address gets in.
  const int fifth = connect_to(port, "127.0.0.3");
  ASSERT_GE(fifth, 0);
  pollfd p{fifth, POLLIN, 0};
  char byte = 0;
  EXPECT_TRUE(poll(&p, 1, 10000) == 1 && read(fifth, &byte, 1) == 0) << "a fifth caller got in";
  close(fifth);
  EXPECT_TRUE(sees_title(connect_to(port, "127.0.0.4"), &difference)) << difference;
  for (const int fd : four) close(fd);
  EXPECT_TRUE(none_running(copy.door, 20s)) << "a door is left";
}

// The test's own network namespace, its loopback apart from the machine's,
// for as long as this lives; back in the first one at the end.
class OwnNetwork {
 public:
  OwnNetwork() : home_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (home_ < 0 || unshare(CLONE_NEWNET) != 0) return;
    entered_ = true;
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    up_ = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0 &&
          (lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP), ioctl(s, SIOCSIFFLAGS, &lo)) ==
              0;
    if (s >= 0) close(s);
  }
  ~OwnNetwork() {
    if (entered_) setns(home_, CLONE_NEWNET);
    if (home_ >= 0) close(home_);
  }
  OwnNetwork(const OwnNetwork&) = delete;
  OwnNetwork& operator=(const OwnNetwork&) = delete;
  bool ready() const { return entered_ && up_; }

 private:
  int home_;
  bool entered_ = false, up_ = false;
};

// Connections from one loopback address until one is refused; the
// connections made, and whether the last was refused with a reset.
std::pair<std::vector<int>, bool> connect_until_refused(int port, const std::string& from,
                                                        int most) {
  std::vector<int> made;
  while (static_cast<int>(made.size()) < most) {
    const int s = connect_to(port, from);
    if (s < 0) return {made, errno == ECONNREFUSED};
    made.push_back(s);
  }
  return {made, false};
}

// Tries to connect from an address for a while: a caller who hung up is
// no longer counted once the door has closed its side.
int connect_within(int port, const std::string& from, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int s = connect_to(port, from);
    if (s >= 0 || std::chrono::steady_clock::now() > until) return s;
    std::this_thread::sleep_for(50ms);
  }
}

// The firewall example loaded in the test's own network namespace, in
// front of the package's inetd line: a fifth caller at once from one
// address is refused while another address still gets in, the 201st at
// once from anywhere is refused, and a caller who hung up frees the place.
TEST(DoorServers, FirewallExampleCapsOneAddressAndAll) {
  if (!executable("/usr/sbin/inetd") || !executable("/usr/sbin/nft")) {
    GTEST_SKIP() << "needs openbsd-inetd and nftables (scripts/install-deps tests)";
  }
  if (geteuid() != 0) GTEST_SKIP() << "a firewall of the test's own needs root";
  DoorCopy copy(WIREQUILL_DOOR);
  DoorUser user("/usr/sbin/nologin");
  if (user.name().empty()) GTEST_SKIP() << "cannot make an unprivileged user for the door";
  OwnNetwork network;
  if (!network.ready()) GTEST_SKIP() << "cannot make a network namespace of the test's own";
  const int port = free_port();
  const std::string rules = copy.dir.file("wirequill-door.nft");
  std::ofstream(rules) << replaced(
      read_back(std::string(WIREQUILL_EXAMPLES) + "/wirequill-door.nft"), "dport 2323",
      "dport " + std::to_string(port));
  std::string said;
  ASSERT_EQ(run_command({"/usr/sbin/nft", "-f", rules}, &said), 0) << said;
  const auto server = start_inetd(copy, user, port);
  ASSERT_TRUE(wait_listening(port)) << read_back(copy.dir.file("inetd.log"));
  const auto hang_up = [](std::vector<int>& fds) {
    for (const int fd : fds) close(fd);
    fds.clear();
  };
  {
    // Not 127.0.0.1, whose probe above may still be counted.
    auto [four, refused] = connect_until_refused(port, "127.0.0.3", 10);
    EXPECT_EQ(four.size(), 4u);
    EXPECT_TRUE(refused);
    std::string difference;
    EXPECT_TRUE(sees_title(connect_to(port, "127.0.0.2"), &difference)) << difference;
    close(four.back());
    four.pop_back();
    const int again = connect_within(port, "127.0.0.3", 10s);
    EXPECT_GE(again, 0) << "a caller who hung up still counts";
    if (again >= 0) four.push_back(again);
    hang_up(four);
  }
  ASSERT_TRUE(none_running(copy.door, 20s));
  std::vector<int> all;
  for (int host = 1; host <= 50; ++host) {
    const std::string from = "127.0.1." + std::to_string(host);
    for (int i = 0; i < 4; ++i) {
      const int s = connect_to(port, from);
      ASSERT_GE(s, 0) << "caller " << all.size() << ": " << std::strerror(errno);
      all.push_back(s);
    }
  }
  EXPECT_LT(connect_to(port, "127.0.2.1"), 0) << "a 201st caller got in";
  EXPECT_EQ(errno, ECONNREFUSED);
  close(all.back());
  all.pop_back();
  const int next = connect_within(port, "127.0.2.1", 10s);
  EXPECT_GE(next, 0) << "a caller who hung up still counts";
  if (next >= 0) all.push_back(next);
  hang_up(all);
  EXPECT_TRUE(none_running(copy.door, 30s)) << "a door is left";
}

// Why sshd's tests cannot run here; empty when they can.
std::string sshd_missing() {
  if (!executable("/usr/sbin/sshd") || !executable("/usr/bin/ssh") ||
      !executable("/usr/bin/ssh-keygen") || !executable("/usr/bin/tmux")) {
    return "needs openssh-server, openssh-client and tmux (scripts/install-deps tests)";
  }
  if (geteuid() != 0) {
    return "sshd's test needs root, to make a throwaway reader account for the door";
  }
  if (run_command({"/usr/bin/unshare", "--mount", "/bin/true"}) != 0) {
    return "sshd's test needs a mount namespace of its own (unshare)";
  }
  return "";
}

// sshd on a loopback port of the test's with a throwaway host key and the
// package's Match block (its settings given the test's values where
// asked) for the reader account, which a key of the test's logs in.
class TestSshd {
 public:
  TestSshd(const DoorCopy& copy, const std::string& account, const Settings& settings = {},
           const std::string& name = "sshd")
      : dir_(copy.dir.path()), account_(account), port_(free_port()) {
    if (!std::filesystem::exists(dir_ + "/caller_key")) {
      for (const char* key : {"/host_key", "/caller_key"}) {
        run_command({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + key});
      }
      std::filesystem::copy_file(dir_ + "/caller_key.pub", dir_ + "/authorized_keys");
      chmod((dir_ + "/authorized_keys").c_str(), 0644);
    }
    log_ = dir_ + "/" + name + ".log";
    const std::string conf = dir_ + "/" + name + "_config";
    std::ofstream(conf) << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_
                        << "/host_key\nPidFile none\nAuthorizedKeysFile " << dir_
                        << "/authorized_keys\nStrictModes no\nUsePAM no\n"
                           "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                           "AllowUsers "
                        << account
                        << "\n"
                        // The package's Match block, for the test's account.
                        << example("sshd_config", copy.door, account, "wqreader", settings);
    // sshd wants its privilege separation folder, /run/sshd: it runs in a
    // mount namespace of its own with a /run of its own that holds one, so
    // the system's /run is never touched (a folder made there and removed
    // again would pull it from under another test's sshd).
    const std::string own_run =
        "mount -t tmpfs -o mode=0755 wq-run /run && mkdir -m 0755 /run/sshd && exec \"$0\" \"$@\"";
    server_ = std::make_unique<Server>(
        std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation", "private",
                                 "/bin/sh", "-c", own_run, "/usr/sbin/sshd", "-D", "-e", "-f",
                                 conf},
        log_);
  }
  // ssh to the reader account with the options given.
  std::vector<std::string> ssh(const std::vector<std::string>& options) const {
    std::vector<std::string> argv = {"/usr/bin/ssh",
                                     "-F",
                                     "/dev/null",
                                     "-i",
                                     dir_ + "/caller_key",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "LogLevel=ERROR",
                                     "-p",
                                     std::to_string(port_)};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(account_ + "@127.0.0.1");
    return argv;
  }
  int port() const { return port_; }
  std::string log() const { return read_back(log_); }

 private:
  std::string dir_, account_, log_;
  int port_;
  std::unique_ptr<Server> server_;
};

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

TEST(DoorServers, SshdForcesTheDoorAndRefusesForwarding) {
  if (const std::string missing = sshd_missing(); !missing.empty()) GTEST_SKIP() << missing;
  DoorCopy copy(WIREQUILL_DOOR);
  // The reader account as the example makes it: its login shell is the
  // door itself, its home the example's.
  const std::string home = example_home("sshd_config");
  ASSERT_TRUE(std::filesystem::is_directory(home)) << "the example's home: " << home;
  DoorUser user(copy.door, home);
  if (!user.made()) GTEST_SKIP() << "cannot make a throwaway reader account (useradd)";
  const TestSshd sshd(copy, user.name());
  ASSERT_TRUE(wait_listening(sshd.port())) << sshd.log();
  {
    Tmux tmux("env LANG=C.UTF-8 " + joined(sshd.ssh({"-tt"})));
    TmuxCaller caller(tmux, copy.door);
    ASSERT_TRUE(caller.shows("")) << sshd.log();
    for (const Step& step : walk_steps) {
      caller.press(step.script, step.tmux);
      ASSERT_TRUE(caller.shows_keys());
    }
    caller.press("I", "");
    EXPECT_TRUE(none_running(copy.door)) << "a door is left";
  }
  // Nothing but the door reaches the caller: sshd has the account's home
  // to change to, so says nothing of it.
  const PipeRun plain = run_over_pipes(sshd.ssh({"-T"}), "");
  EXPECT_NE(plain.out.find("\x1b["), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err, "");
  // ssh -N -L: the forward is refused, so a connection to it carries
  // nothing and is closed.
  const int local = free_port();
  // Stopped at the end like a server, however the test ends.
  const Server client(sshd.ssh({"-N", "-L",
                                "127.0.0.1:" + std::to_string(local) +
                                    ":127.0.0.1:" + std::to_string(sshd.port())}),
                      copy.dir.file("forward.log"), {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(wait_listening(local)) << read_back(copy.dir.file("forward.log")) << sshd.log();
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

// A program started here, killed at the end unless it has ended.
class Started {
 public:
  Started(const std::vector<std::string>& argv, int input, const std::string& log) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = start_program(argv, {"PATH=/usr/bin:/bin"}, {{0, input}, {1, out}, {2, out}});
    close(out);
  }
  ~Started() {
    if (ended_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  pid_t pid() const { return pid_; }
  // Whether it ended within the limit.
  bool ends_within(std::chrono::milliseconds limit) {
    if (!ended_) ended_ = wait_for(pid_, static_cast<int>(limit.count())).has_value();
    return ended_;
  }

 private:
  pid_t pid_;
  bool ended_ = false;
};

// The Match block's limits, given a few seconds in place of their own,
// end the guests who hold a connection for nothing: a login that opens no
// session, and a caller whose side stops answering (sshd's probes go
// unanswered). A caller who answers keeps the door meanwhile.
TEST(DoorServers, SshdEndsGuestsWhoHoldAConnectionForNothing) {
  if (const std::string missing = sshd_missing(); !missing.empty()) GTEST_SKIP() << missing;
  DoorCopy copy(WIREQUILL_DOOR);
  DoorUser user(copy.door, example_home("sshd_config"));
  if (!user.made()) GTEST_SKIP() << "cannot make a throwaway reader account (useradd)";
  const TestSshd sshd(copy, user.name(),
                      {{"UnusedConnectionTimeout", "2s"},
                       {"ClientAliveInterval", "1"},
                       {"ClientAliveCountMax", "1"}});
  ASSERT_TRUE(wait_listening(sshd.port())) << sshd.log();
  // The callers' keyboards: open, and nothing typed.
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  Started no_session(sshd.ssh({"-N"}), keys[0], copy.dir.file("no-session.log"));
  Started silent(sshd.ssh({"-tt"}), keys[0], copy.dir.file("silent.log"));
  Started answering(sshd.ssh({"-tt"}), keys[0], copy.dir.file("answering.log"));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (processes_of(copy.door).size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(processes_of(copy.door).size(), 2u) << sshd.log();
  kill(silent.pid(), SIGSTOP);
  EXPECT_TRUE(no_session.ends_within(20s)) << sshd.log();
  const auto doors_until = std::chrono::steady_clock::now() + 20s;
  while (processes_of(copy.door).size() > 1 && std::chrono::steady_clock::now() < doors_until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(processes_of(copy.door).size(), 1u) << sshd.log();
  kill(silent.pid(), SIGCONT);
  EXPECT_TRUE(silent.ends_within(20s)) << sshd.log();
  EXPECT_NE(sshd.log().find("not responding"), std::string::npos) << sshd.log();
  EXPECT_FALSE(answering.ends_within(0ms)) << "the caller who answers was cut off";
  close(keys[0]);
  close(keys[1]);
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
