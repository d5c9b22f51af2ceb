// SPDX-License-Identifier: MIT
// The door served by the system's own servers, each started here in the
// foreground on a loopback port and stopped at the end: openbsd-inetd with
// the GNU telnet client under tmux as the caller, and sshd with a throwaway
// host key and the door as the forced command, with ssh -tt under tmux.
// The screen is read back from tmux cell by cell against the console. None
// of the servers runs the door as root: as root the test makes a
// throwaway user for it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.hpp"
#include "door_caller.hpp"
#include "pty_harness.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

using namespace std::chrono_literals;

bool executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

bool wait_listening(int port, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const int s = connect_to(port);
    if (s >= 0) {
      close(s);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Runs a command to its end; its exit status, its output in out.
int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  const PipeRun r = run_over_pipes(argv, "");
  if (out) *out = r.out;
  return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

// The unprivileged user the servers run the door as: as root a throwaway
// one made here (and removed), with the shell given; else this user.
class DoorUser {
 public:
  explicit DoorUser(const std::string& shell) {
    if (geteuid() != 0) {
      const passwd* pw = getpwuid(geteuid());
      if (pw) name_ = pw->pw_name;
      return;
    }
    const std::string name = "wqdoor" + std::to_string(getpid() % 100000);
    if (run({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
             "--shell", shell, name}) != 0) {
      return;
    }
    // Not locked (sshd without PAM refuses a locked account even by key),
    // and no password can match.
    run({"/usr/sbin/usermod", "-p", "*", name});
    name_ = name;
    made_ = true;
  }
  ~DoorUser() {
    if (made_) run({"/usr/sbin/userdel", name_});
  }
  const std::string& name() const { return name_; }
  bool made() const { return made_; }

 private:
  std::string name_;
  bool made_ = false;
};

// A folder others may enter, holding a copy of the door any user can run.
struct DoorCopy {
  TempDir dir;
  std::string door;
  DoorCopy() {
    chmod(dir.path().c_str(), 0755);
    door = dir.file("wirequill-door");
    std::filesystem::copy_file(WIREQUILL_DOOR, door);
    chmod(door.c_str(), 0755);
  }
};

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

// A server started in the foreground, stopped (and reaped) at the end.
class Server {
 public:
  Server(const std::vector<std::string>& argv, const std::string& log) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = start_program(argv, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"},
                         {{0, null}, {1, out}, {2, out}});
    close(out);
    close(null);
  }
  ~Server() {
    kill(pid_, SIGTERM);
    if (!wait_for(pid_, 5000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// A tmux server of its own running one command in an 80x25 window.
class Tmux {
 public:
  explicit Tmux(const std::string& command) : socket_("wq-door-test-" + std::to_string(getpid())) {
    run({"/usr/bin/tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
         "25", "-s", "caller", command});
    run({"/usr/bin/tmux", "-L", socket_, "set-option", "-g", "remain-on-exit", "on"});
  }
  ~Tmux() { run({"/usr/bin/tmux", "-L", socket_, "kill-server"}); }

  void keys(const std::vector<std::string>& keys, bool literal) {
    std::vector<std::string> argv = {"/usr/bin/tmux", "-L", socket_, "send-keys", "-t", "caller"};
    if (literal) argv.push_back("-l");
    argv.insert(argv.end(), keys.begin(), keys.end());
    run(argv);
  }
  void resize(int rows, int columns) {
    run({"/usr/bin/tmux", "-L", socket_, "resize-window", "-t", "caller", "-x",
         std::to_string(columns), "-y", std::to_string(rows)});
  }
  // The pane's rows with their colours (capture-pane -e), trailing blanks kept.
  std::string capture() {
    std::string out;
    run({"/usr/bin/tmux", "-L", socket_, "capture-pane", "-p", "-e", "-N", "-t", "caller"}, &out);
    return out;
  }
  bool pane_dead() {
    std::string out;
    run({"/usr/bin/tmux", "-L", socket_, "display-message", "-p", "-t", "caller", "#{pane_dead}"},
        &out);
    return out.starts_with("1");
  }

 private:
  std::string socket_;
};

// One cell of a captured pane: the glyph and the colours tmux keeps.
struct PaneCell {
  char32_t glyph = U' ';
  int fg = -1, bg = -1;  // 0-15, -1 the default
  bool blink = false;
};

// Reads capture-pane -e output into cells, rows by columns.
std::vector<std::vector<PaneCell>> pane_cells(const std::string& text) {
  std::vector<std::vector<PaneCell>> rows(1);
  PaneCell pen;
  bool bold = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (b == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
      if (end < text.size() && text[end] == 'm') {
        std::vector<int> p;
        std::stringstream s(text.substr(i + 2, end - i - 2));
        for (std::string item; std::getline(s, item, ';');)
          p.push_back(item.empty() ? 0 : std::stoi(item));
        if (p.empty()) p.push_back(0);
        for (std::size_t k = 0; k < p.size(); ++k) {
          const int n = p[k];
          if (n == 0) {
            pen = PaneCell{};
            bold = false;
          } else if (n == 1) {
            bold = true;
          } else if (n == 22) {
            bold = false;
          } else if (n == 5) {
            pen.blink = true;
          } else if (n == 25) {
            pen.blink = false;
          } else if (n >= 30 && n <= 37) {
            pen.fg = n - 30;
          } else if (n >= 90 && n <= 97) {
            pen.fg = n - 90 + 8;
          } else if (n == 39) {
            pen.fg = -1;
          } else if (n >= 40 && n <= 47) {
            pen.bg = n - 40;
          } else if (n == 49) {
            pen.bg = -1;
          } else if ((n == 38 || n == 48) && k + 2 < p.size() && p[k + 1] == 5) {
            (n == 38 ? pen.fg : pen.bg) = p[k + 2];
            k += 2;
          }
        }
        (void)bold;
      }
      i = end + 1;
      continue;
    }
    // A UTF-8 character.
    int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : b & (0xFF >> (length + 1));
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    PaneCell c = pen;
    c.glyph = cp;
    rows.back().push_back(c);
  }
  return rows;
}

// The first cell where the pane differs from the console (UTF-8 glyphs,
// the 16 colours); empty when they agree.
std::string pane_difference(const std::string& capture, const ConsoleState& want) {
  const auto rows = pane_cells(capture);
  for (int row = 0; row < screen_lines; ++row) {
    for (int column = 0; column < screen_columns; ++column) {
      const Cell& w = want.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      PaneCell got;
      if (static_cast<std::size_t>(row) < rows.size() &&
          static_cast<std::size_t>(column) < rows[static_cast<std::size_t>(row)].size()) {
        got = rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      }
      const int fg = ansi_colour_of_dos(w.attr & 7) + (w.attr & 8);
      const int bg = ansi_colour_of_dos(w.attr >> 4 & 7);
      if (got.glyph != cp437_glyphs[w.ch] || got.fg != fg || got.bg != bg ||
          got.blink != bool(w.attr & 128)) {
        return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) +
               ": byte " + std::to_string(w.ch) + " attr " + std::to_string(w.attr) +
               " expected; seen U+" + std::to_string(static_cast<unsigned>(got.glyph)) + " fg " +
               std::to_string(got.fg) + " bg " + std::to_string(got.bg);
      }
    }
  }
  return "";
}

// The caller in tmux, its keys typed one at a time, each once the door
// sleeps in its wait with the console's screen shown.
class TmuxCaller {
 public:
  TmuxCaller(Tmux& tmux, std::string door) : tmux_(tmux), door_(std::move(door)) {}

  bool shows(const std::string& keys, std::chrono::milliseconds limit = 15s) {
    const ConsoleState want = console_after(keys);
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string differs;
    for (;;) {
      differs = pane_difference(tmux_.capture(), want);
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
  DoorCopy copy;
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
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!processes_of(copy.door).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(processes_of(copy.door).empty()) << "a door is left";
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
  DoorCopy copy;
  // The reader account: its login shell is the door itself.
  DoorUser user(copy.door);
  if (!user.made()) GTEST_SKIP() << "cannot make a throwaway reader account (useradd)";
  // sshd wants its privilege separation folder; one made here goes again.
  struct MadeFolder {
    bool made = std::filesystem::create_directory("/run/sshd");
    ~MadeFolder() {
      std::error_code ignored;
      if (made) std::filesystem::remove("/run/sshd", ignored);
    }
  } run_sshd;
  const std::string dir = copy.dir.path();
  ASSERT_EQ(run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"}),
            0);
  ASSERT_EQ(
      run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/caller_key"}), 0);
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
    Server server({sshd, "-D", "-e", "-f", conf}, dir + "/sshd.log");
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
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (!processes_of(copy.door).empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
      }
      EXPECT_TRUE(processes_of(copy.door).empty()) << "a door is left";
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
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t client =
        start_program(forward, {"PATH=/usr/bin:/bin"}, {{0, null}, {1, null}, {2, null}});
    close(null);
    ASSERT_TRUE(wait_listening(local));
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
    kill(client, SIGTERM);
    wait_for(client, 5000);
    EXPECT_TRUE(processes_of(copy.door).empty());
  }
}

}  // namespace
}  // namespace wq
