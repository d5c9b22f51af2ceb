// SPDX-License-Identifier: MIT
// wirequill-door with a caller at the other end of a real connection: a
// socket named by a DOOR32.SYS (comm type 2), the caller on stdio (comm
// type 0), inetd-style telnet; every frame read back by a terminal emulator
// as a code page 437 or UTF-8 terminal and compared with the console; the
// drop file's faults, hang-ups, the time limit and F2 received by rz.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/host/render_plain.hpp"
#include "door_caller.hpp"
#include "pty_harness.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

enum class Way { comm2_socket, comm0_stdio, telnet };

struct DoorStart {
  Way way = Way::comm2_socket;
  int emulation = 1;
  int minutes = 30;
  bool brief = false;
  CallerOptions caller;
  std::string path = "/usr/bin:/bin";
  long minute_ms = 0;        // 0: a real minute
  bool nonblocking = false;  // the board hands over its socket non-blocking
  // With comm0_stdio, a drop file of another layout in place of DOOR32.SYS.
  std::string drop_name;
  std::string drop_text;
  std::string tmp;                   // the board's TMPDIR, when not one of the run's own
  std::vector<std::string> env;      // more of the door's environment
  int leaked_fd = -1;                // a descriptor the board leaves open to the door
  std::vector<std::string> options;  // before the way in (--idle N, --minutes N)
  bool tcp = false;                  // a TCP connection on loopback in place of a local socket pair
  int socket_buffer = 0;  // the door's send buffer and the caller's receive buffer; 0 as they are
};

// A start on the way in; the caller speaks telnet where the way carries it.
DoorStart way_in(Way way) {
  DoorStart s;
  s.way = way;
  s.caller.telnet = way != Way::comm0_stdio;
  return s;
}
DoorStart brief(DoorStart s) {
  s.brief = true;
  return s;
}
DoorStart told_type(DoorStart s, const std::string& type, bool cp437 = true) {
  s.caller.terminal_type = type;
  s.caller.cp437 = cp437;
  return s;
}
DoorStart timed(DoorStart s, int minutes, long minute_ms) {
  s.minutes = minutes;
  s.minute_ms = minute_ms;
  return s;
}

// The drop file a board writes; handle is the socket's number in the door.
std::string drop_file_text(int comm, int handle, int minutes, int emulation) {
  return std::to_string(comm) + "\r\n" + std::to_string(handle) +
         "\r\n38400\r\nTest Board 1.0\r\n1\r\nJo Caller\r\nJo\r\n20\r\n" + std::to_string(minutes) +
         "\r\n" + std::to_string(emulation) + "\r\n1\r\n";
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A TCP connection on loopback: sv[0] the caller's end, sv[1] the board's.
void tcp_pair(int sv[2]) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n), 0);
  sv[0] = connect_to(ntohs(a.sin_port));
  sv[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
}

// One door run with its caller.
class DoorRun {
 public:
  explicit DoorRun(const DoorStart& start) : start_(start) {
    int sv[2];
    if (start.tcp) {
      tcp_pair(sv);
    } else {
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    }
    // The board keeps its end of the connection, as a board does.
    if (start.tcp) board_socket = fcntl(sv[1], F_DUPFD_CLOEXEC, 3);
    if (start.nonblocking) fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
    int err[2];
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    std::vector<std::string> argv = {WIREQUILL_DOOR};
    if (start.brief) argv.push_back("/0");
    argv.insert(argv.end(), start.options.begin(), start.options.end());
    if (start.socket_buffer > 0) {
      setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &start.socket_buffer, sizeof start.socket_buffer);
      setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &start.socket_buffer, sizeof start.socket_buffer);
    }
    std::vector<std::pair<int, int>> fds;
    constexpr int socket_handle = 5;
    switch (start.way) {
      case Way::comm2_socket:
        write_file(dir.file("DOOR32.SYS"),
                   drop_file_text(2, socket_handle, start.minutes, start.emulation));
        argv.push_back(dir.file("DOOR32.SYS"));
        fds = {{0, null}, {1, null}, {2, err[1]}, {socket_handle, sv[1]}};
        break;
      case Way::comm0_stdio:
        if (start.drop_name.empty()) {
          write_file(dir.file("DOOR32.SYS"), drop_file_text(0, 0, start.minutes, start.emulation));
          argv.push_back(dir.file("DOOR32.SYS"));
        } else {
          write_file(dir.file(start.drop_name), start.drop_text);
          argv.push_back(dir.file(start.drop_name));
        }
        fds = {{0, sv[1]}, {1, sv[1]}, {2, err[1]}};
        break;
      case Way::telnet:
        argv.push_back("--telnet");
        fds = {{0, sv[1]}, {1, sv[1]}, {2, err[1]}};
        break;
    }
    std::filesystem::create_directory(board_tmp());
    if (start.leaked_fd >= 0) fds.emplace_back(start.leaked_fd, null);
    std::vector<std::string> env = {"PATH=" + start.path, "TMPDIR=" + board_tmp(), "LANG=C"};
    env.insert(env.end(), start.env.begin(), start.env.end());
    if (start.minute_ms > 0) {
      env.push_back("WIREQUILL_DOOR_MINUTE_MS=" + std::to_string(start.minute_ms));
    }
    pid = start_program(argv, env, fds);
    close(sv[1]);
    close(err[1]);
    close(null);
    err_fd_ = err[0];
    caller = std::make_unique<Caller>(sv[0], start.caller);
  }
  ~DoorRun() {
    if (!ended_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(err_fd_);
    if (board_socket >= 0) close(board_socket);
  }

  std::string board_tmp() const { return start_.tmp.empty() ? dir.file("board-tmp") : start_.tmp; }

  // Waits until the caller sees what the console holds after the keys
  // typed so far, and the door sleeps in its next key wait.
  void expect_shows(GlyphEncoding glyphs, ColourMode mode, const std::string& save_dir = "") {
    const ConsoleState want = console_after(keys, save_dir, start_.brief);
    const auto differs = [&] { return screen_difference(*caller, want, true, glyphs, mode); };
    if (!caller->pump_until([&] { return differs().empty() && process_asleep(pid); })) {
      ADD_FAILURE() << "after the keys " << keys << ": " << differs();
    }
  }
  // The same for a caller that gets plain text: every row's text as the
  // console's row in look-alikes, after a frame that sent the whole screen.
  void expect_shows_plain() {
    const ConsoleState want = console_after(keys, "", start_.brief);
    const auto differs = [&]() -> std::string {
      for (int row = 0; row < screen_lines; ++row) {
        std::string seen = caller->row_text(row);
        seen.erase(seen.find_last_not_of(' ') + 1);
        const std::string expected = plain_row(want.cells[static_cast<std::size_t>(row)]);
        if (seen != expected) return "row " + std::to_string(row + 1) + ": \"" + seen + "\"";
      }
      return "";
    };
    if (!caller->pump_until([&] { return differs().empty() && process_asleep(pid); })) {
      ADD_FAILURE() << "after the keys " << keys << ": " << differs();
    }
  }
  void press(const std::string& script) {
    keys += script;
    caller->send(terminal_key_bytes(script));
  }
  // The door's wait status once it ended (within five seconds).
  std::optional<int> ended() {
    std::optional<int> status;
    caller->pump_until(
        [&] {
          status = wait_for(pid, 0);
          return status.has_value();
        },
        5000);
    if (!status) status = wait_for(pid, 5000);
    ended_ = status.has_value();
    return status;
  }
  // The door's wait status once it ended within timeout_ms, with nothing
  // read from it meanwhile.
  std::optional<int> ended_unread(int timeout_ms) {
    const std::optional<int> status = wait_for(pid, timeout_ms);
    ended_ = status.has_value();
    return status;
  }
  bool board_tmp_empty() const { return std::filesystem::is_empty(board_tmp()); }
  std::string stderr_text() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_fd_, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

  TempDir dir;
  pid_t pid = -1;
  int board_socket = -1;  // with tcp: the board's own descriptor of the door's socket
  std::unique_ptr<Caller> caller;
  std::string keys;

 private:
  DoorStart start_;
  int err_fd_ = -1;
  bool ended_ = false;
};

// The door's exit statuses: the caller quit, hung up, or ran out of time.
constexpr int quit_status = 0, hung_up_status = 3, time_up_status = 4;

bool ended_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}
bool ended_with_status_0(const std::optional<int>& status) {
  return ended_with(status, quit_status);
}

struct Encoding {
  GlyphEncoding glyphs;
  ColourMode colours;
  bool plain = false;  // plain text: rows of look-alikes, no escape sequence
};
constexpr Encoding pc_ansi = {GlyphEncoding::cp437, ColourMode::ansi8_bold};
constexpr Encoding plain_text = {GlyphEncoding::ascii, ColourMode::ansi8_bold, true};
constexpr Encoding look_alikes = {GlyphEncoding::ascii, ColourMode::ansi16};
constexpr Encoding utf8 = {GlyphEncoding::utf8, ColourMode::ansi16};

// A walk through the issue: title screens, help, a section, an article's
// pages, back out and an instant quit; every frame compared.
void walk(DoorRun& run, Encoding e, bool brief) {
  const auto shows = [&] {
    if (e.plain) {
      run.expect_shows_plain();
    } else {
      run.expect_shows(e.glyphs, e.colours);
    }
  };
  shows();
  const std::vector<std::string> steps =
      brief ? std::vector<std::string>{"E", "A", "{PgDn}", "{ESC}", "{ESC}"}
            : std::vector<std::string>{" ",      " ",    "{F1}", "x",     "E",    "A",
                                       "{PgDn}", "{F1}", "q",    "{ESC}", "{ESC}"};
  for (const std::string& key : steps) {
    run.press(key);
    shows();
  }
  run.press("I");
  EXPECT_TRUE(ended_with_status_0(run.ended()));
}

TEST(Door, EachWayInShowsTheConsoleFrameByFrame) {
  struct Case {
    const char* what;
    DoorStart start;
    Encoding encoding;
  };
  DoorStart nonblocking = way_in(Way::comm2_socket);
  nonblocking.nonblocking = true;
  DoorStart ascii = brief(way_in(Way::comm0_stdio));
  ascii.emulation = 0;
  ascii.caller.cp437 = false;
  // DOOR.SYS and DORINFOn.DEF of a caller on the local port.
  DoorStart door_sys = way_in(Way::comm0_stdio);
  door_sys.drop_name = "DOOR.SYS";
  door_sys.drop_text = "COM0:\r\n" + std::string(17, '\n') + "45\r\nGR\r\n" + std::string(32, '\n');
  DoorStart dorinfo = brief(way_in(Way::comm0_stdio));
  dorinfo.drop_name = "DORINFO2.DEF";
  dorinfo.drop_text =
      "THE ROOST\r\nQUILL\r\nDRIVER\r\nCOM0\r\n0 BAUD,N,8,1\r\n 0\r\nJO\r\nCALLER\r\n"
      "MARROWBRIDGE\r\n0\r\n30\r\n50\r\n";
  dorinfo.caller.cp437 = false;
  const Case cases[] = {
      {"comm type 2 socket, ANSI", way_in(Way::comm2_socket), pc_ansi},
      {"comm type 2 non-blocking socket", nonblocking, pc_ansi},
      {"comm type 0 stdio, ANSI", way_in(Way::comm0_stdio), pc_ansi},
      {"comm type 0 stdio, ASCII, brief", ascii, plain_text},
      {"DOOR.SYS, local port, ANSI", door_sys, pc_ansi},
      {"DORINFO2.DEF, local port, ASCII, brief", dorinfo, plain_text},
      {"telnet, ANSI terminal type", told_type(way_in(Way::telnet), "ANSI"), pc_ansi},
      {"telnet, no terminal type", way_in(Way::telnet), pc_ansi},
      {"telnet, XTERM terminal type", told_type(way_in(Way::telnet), "XTERM", false), utf8},
      // A type that names neither a PC-ANSI nor a UTF-8 terminal.
      {"telnet, vt100 terminal type", told_type(way_in(Way::telnet), "vt100", false), look_alikes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A PC-ANSI caller's terminal wraps at once, as a DOS console does: no
    // frame may scroll it, nor send what ANSI.SYS lacks.
    DoorStart start = c.start;
    start.caller.wraps_at_once = c.encoding.glyphs == GlyphEncoding::cp437;
    DoorRun run(start);
    walk(run, c.encoding, c.start.brief);
    if (c.encoding.glyphs == GlyphEncoding::ascii) {
      for (const char ch : run.caller->received()) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
    }
    if (c.encoding.plain) {
      EXPECT_EQ(run.caller->received().find('\x1b'), std::string::npos) << "no escape sequence";
    }
    if (c.encoding.glyphs == GlyphEncoding::cp437) {
      EXPECT_EQ(run.caller->received().find("\xe2\x95"), std::string::npos) << "no UTF-8";
    }
  }
}

TEST(Door, TelnetWindowSizeIsFollowed) {
  DoorRun run(told_type(way_in(Way::telnet), "ANSI"));
  run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  run.caller->resize(30, 100);
  run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  // Too small: the notice on the last line.
  run.caller->resize(20, 60);
  EXPECT_TRUE(run.caller->pump_until([&] { return run.caller->screen_contains("80x25"); }));
  run.caller->resize(25, 80);
  run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  run.press(" ");
  run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
}

TEST(Door, DropFileFaultsGiveOneLineAndStatus2) {
  TempDir dir;
  write_file(dir.file("short"), "2\r\n5\r\n");
  write_file(dir.file("serial"), drop_file_text(1, 1, 10, 1));
  write_file(dir.file("bad-emulation"), drop_file_text(0, 0, 10, 9));
  write_file(dir.file("not-socket"), drop_file_text(2, 0, 10, 1));
  write_file(dir.file("closed-handle"), drop_file_text(2, 77, 10, 1));
  write_file(dir.file("long"), drop_file_text(0, 0, 10, 1) + std::string(20000, 'x'));
  write_file(dir.file("words"), "two\r\n" + drop_file_text(0, 0, 10, 1).substr(3));
  std::filesystem::create_directory(dir.file("node2"));
  // A DOOR.SYS of a caller on a serial port: line 1 the port, 19 the
  // minutes left, 20 the graphics.
  write_file(dir.file("node2/DOOR.SYS"),
             "COM2:\r\n" + std::string(17, '\n') + "45\r\nGR\r\n" + std::string(32, '\n'));
  mkfifo(dir.file("fifo").c_str(), 0600);
  std::filesystem::create_directory(dir.file("folder"));
  // Sockets that are no caller's connection, handed down at their numbers.
  const int listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  const int datagram = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_TRUE(unconnected >= 0 && datagram >= 0);
  write_file(dir.file("listening"), drop_file_text(2, listening, 10, 1));
  write_file(dir.file("unconnected"), drop_file_text(2, unconnected, 10, 1));
  write_file(dir.file("datagram"), drop_file_text(2, datagram, 10, 1));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{dir.file("missing")}, "cannot open"},
      {{dir.file("folder")}, "is not a file"},
      {{dir.file("fifo")}, "is not a file"},
      {{dir.file("short")}, "has 2 lines"},
      {{dir.file("serial")}, "serial"},
      {{dir.file("bad-emulation")}, "emulation"},
      {{dir.file("not-socket")}, "not an open socket"},
      {{dir.file("closed-handle")}, "not an open socket"},
      {{dir.file("listening")}, "a listening socket, not a caller's connection"},
      {{dir.file("unconnected")}, "a socket that is not connected, not a caller's connection"},
      {{dir.file("datagram")}, "a datagram socket, not a caller's connection"},
      {{dir.file("long")}, "too long"},
      {{dir.file("words")}, "comm type"},
      {{dir.file("node2/DOOR.SYS")}, "names a serial port; the door needs its caller on stdio"},
      {{"/0", dir.file("short")}, "has 2 lines"},
      {{}, "usage:"},
      {{"--telnet", "--stdio"}, "usage:"},
      {{"--bogus"}, "usage:"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {WIREQUILL_DOOR};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const PipeRun r = run_over_pipes(argv, "");
    SCOPED_TRACE(c.says);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 2) << r.status;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  for (const int fd : {listening, unconnected, datagram}) close(fd);
}

// --help and --version answer on stdout with status 0; a login shell with
// no command (argv[0] "-...") is a caller on stdio, whose input here is
// already at its end: a hang-up, its status, nothing said.
TEST(Door, HelpVersionAndTheLoginShell) {
  const PipeRun help = run_over_pipes({WIREQUILL_DOOR, "--help"}, "");
  EXPECT_TRUE(WIFEXITED(help.status) && WEXITSTATUS(help.status) == 0) << help.status;
  EXPECT_EQ(help.out.rfind("usage: wirequill-door", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("DORINFO"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const PipeRun version = run_over_pipes({WIREQUILL_DOOR, "--version"}, "");
  EXPECT_TRUE(WIFEXITED(version.status) && WEXITSTATUS(version.status) == 0);
  EXPECT_EQ(version.out.rfind("wirequill-door ", 0), 0u) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
  const PipeRun login =
      run_over_pipes({"/bin/bash", "-c", "exec -a -wirequill-door \"$0\"", WIREQUILL_DOOR}, "");
  EXPECT_TRUE(WIFEXITED(login.status) && WEXITSTATUS(login.status) == hung_up_status)
      << login.status;
  EXPECT_EQ(login.err, "");
}

// A caller who hangs up ends the door at once, wherever it stands, and
// nothing is left behind.
TEST(Door, HangUpEndsTheDoorAndLeavesNothing) {
  const std::vector<std::string> places[] = {
      {"E", "A", "{PgDn}"},                 // on a page
      {"{F1}"},                             // in help
      {" ", " ", "E", "A", "{F2}", "SAV"},  // in the save dialog
  };
  for (const Way way : {Way::telnet, Way::comm2_socket}) {
    for (const auto& keys : places) {
      SCOPED_TRACE(keys.back());
      // F1 and F2 need the full run; the page is reached in brief mode.
      DoorRun run(keys.front() == "E" ? brief(way_in(way)) : way_in(way));
      run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
      if (keys.front() == "{F1}") {
        for (const char* key : {" ", " "}) {
          run.press(key);
          run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
        }
      }
      for (const std::string& key : keys) {
        run.press(key);
        run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
      }
      run.caller->hang_up();
      EXPECT_TRUE(ended_with(run.ended(), hung_up_status));
      EXPECT_TRUE(run.board_tmp_empty());
    }
  }
}

bool last_row_says(Caller& caller, std::string_view text, int timeout_ms) {
  return caller.pump_until([&] { return caller.row_text(24).find(text) != std::string::npos; },
                           timeout_ms);
}

// The caller's time ends the call wherever the caller is: at a command
// wait, and inside help too (this test once held that help was never cut
// short; now the call ends there as everywhere). The notice of the last
// minute comes only at the command waits past the title screens.
TEST(Door, TimeLimitEndsTheCallEvenInsideHelp) {
  // Two minutes of 800 ms: the notice due after 800 ms, the end after
  // 1600 ms; over telnet the option gives them.
  {
    DoorStart start = timed(brief(way_in(Way::telnet)), 30, 800);
    start.options = {"--minutes", "2"};
    DoorRun run(start);
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
    EXPECT_TRUE(last_row_says(*run.caller, "One minute", 5000));
    EXPECT_TRUE(last_row_says(*run.caller, "time is up", 5000));
    EXPECT_TRUE(ended_with(run.ended(), time_up_status));
  }
  // Two minutes of 1000 ms from a drop file: no notice on a title screen
  // past its time, then the notice on PageOne, and the end inside help.
  {
    DoorRun run(timed(way_in(Way::comm2_socket), 2, 1000));
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
    run.caller->pump_until([] { return false; }, 1200);
    EXPECT_EQ(run.caller->row_text(24).find("One minute"), std::string::npos)
        << "on a title screen";
    EXPECT_FALSE(wait_for(run.pid, 0).has_value());
    run.press(" ");
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
    run.press(" ");
    EXPECT_TRUE(last_row_says(*run.caller, "One minute", 5000)) << "not on PageOne";
    run.press("{F1}");
    EXPECT_TRUE(run.caller->pump_until(
        [&] { return run.caller->screen_contains("Welcome To Wirequill Magazine"); }, 5000));
    // Inside help, with no key: the end comes all the same, and closes it.
    EXPECT_TRUE(last_row_says(*run.caller, "time is up", 5000));
    EXPECT_FALSE(run.caller->screen_contains("Welcome To Wirequill Magazine"));
    EXPECT_TRUE(ended_with(run.ended(), time_up_status));
  }
}

// Without a key for the idle limit the call ends, with a warning a minute
// before that a key takes down; a key starts the limit again.
TEST(Door, IdleCallerWarnedThenEnded) {
  // Three minutes of 500 ms: the warning after 1 s, the end after 1.5 s.
  DoorStart start = timed(brief(way_in(Way::telnet)), 30, 500);
  start.options = {"--idle", "3"};
  DoorRun run(start);
  run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  EXPECT_TRUE(last_row_says(*run.caller, "No key for a while", 5000));
  // A key PageOne ignores: the warning goes, PageOne is as it was.
  run.press("z");
  run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  const auto warned_again = std::chrono::steady_clock::now();
  EXPECT_TRUE(last_row_says(*run.caller, "No key for a while", 5000));
  EXPECT_GE(std::chrono::steady_clock::now() - warned_again, std::chrono::milliseconds(700))
      << "the key did not start the limit again";
  EXPECT_TRUE(last_row_says(*run.caller, "No key for too long", 5000));
  EXPECT_TRUE(ended_with(run.ended(), time_up_status));
  EXPECT_TRUE(run.board_tmp_empty());
}

// Ctrl-C, and telnet's Interrupt Process and Break, end the call as I
// does, from help too.
TEST(Door, CtrlCAndTelnetInterruptEndTheCall) {
  for (const char* what : {"ctrl-c", "ip", "brk"}) {
    SCOPED_TRACE(what);
    DoorRun run(told_type(way_in(Way::telnet), "ANSI"));
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
    for (const char* key : {" ", " ", "{F1}"}) {
      run.press(key);
      run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
    }
    if (std::string_view(what) == "ctrl-c") {
      run.caller->send("\x03");
    } else {
      const char command[] = {'\xff', std::string_view(what) == "ip" ? '\xf4' : '\xf3'};
      static_cast<void>(write(run.caller->fd(), command, sizeof command));
    }
    EXPECT_TRUE(ended_with_status_0(run.ended()));
    EXPECT_TRUE(run.board_tmp_empty());
  }
}

// A socket of the test's own in place of /dev/log, and the lines it got.
class TestSyslog {
 public:
  TestSyslog() : path_(dir_.file("log")) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, path_.c_str(), sizeof at.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  }
  ~TestSyslog() { close(fd_); }
  TestSyslog(const TestSyslog&) = delete;
  TestSyslog& operator=(const TestSyslog&) = delete;
  std::string variable() const { return "WIREQUILL_DOOR_SYSLOG=" + path_; }
  std::vector<std::string> lines() {
    std::vector<std::string> got;
    char buffer[2048];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

// Every call ends with one line to syslog, whatever ends it, and with the
// status of its ending: the node, the caller (name and alias) and board
// from the drop file, the way in, the time used and how it ended.
TEST(Door, EachCallEndsWithOneLogLineAndItsStatus) {
  enum class End { quit, hang_up, time_up, sighup, sigterm };
  struct Case {
    const char* what;
    Way way;
    End end;
    int status;
    const char* caller;  // the line's start after the program's name
    const char* ending;
  } cases[] = {
      {"quit", Way::comm2_socket, End::quit, quit_status,
       "node 1, Jo Caller (Jo) of Test Board 1.0, by DOOR32.SYS on a telnet socket, ",
       ", the caller quit"},
      {"hang-up", Way::telnet, End::hang_up, hung_up_status, "node -, a caller, by telnet, ",
       ", the caller hung up"},
      {"time up", Way::comm0_stdio, End::time_up, time_up_status,
       "node 1, Jo Caller (Jo) of Test Board 1.0, by DOOR32.SYS on stdio, ",
       ", the caller's time ran out"},
      {"SIGHUP", Way::telnet, End::sighup, hung_up_status, "node -, a caller, by telnet, ",
       ", the caller hung up"},
      {"SIGTERM", Way::telnet, End::sigterm, hung_up_status, "node -, a caller, by telnet, ",
       ", ended by signal 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSyslog log;
    DoorStart start = brief(way_in(c.way));
    start.env = {log.variable()};
    // Two minutes of 200 ms for the caller's time.
    if (c.end == End::time_up) start = timed(start, 2, 200);
    DoorRun run(start);
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
    EXPECT_EQ(log.lines(), std::vector<std::string>{}) << "a line before the end";
    switch (c.end) {
      case End::quit:
        run.press("I");
        break;
      case End::hang_up:
        run.caller->hang_up();
        break;
      case End::time_up:
        break;
      case End::sighup:
        kill(run.pid, SIGHUP);
        break;
      case End::sigterm:
        kill(run.pid, SIGTERM);
        break;
    }
    EXPECT_TRUE(ended_with(run.ended(), c.status));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    const std::string start_of_line =
        "<14>wirequill-door[" + std::to_string(run.pid) + "]: " + c.caller;
    ASSERT_TRUE(line.starts_with(start_of_line)) << line;
    EXPECT_TRUE(line.ends_with(c.ending)) << line;
    // The time used, in the door's minutes: the two of the caller's time,
    // where that ended the call (a few more on a busy machine).
    int minutes = -1, seconds = -1;
    const std::string used = line.substr(start_of_line.size());
    ASSERT_EQ(std::sscanf(used.c_str(), "%d min %d s,", &minutes, &seconds), 2) << line;
    EXPECT_TRUE(seconds >= 0 && seconds < 60) << line;
    if (c.end == End::time_up) {
      EXPECT_GE(minutes * 60 + seconds, 115) << line;
      EXPECT_LT(minutes, 10) << line;
    }
  }
}

// A board's TCP socket: the door turns keepalive on, so a caller whose
// network has gone is found gone, and gives the socket back to the board as
// it was (blocking) however the call ends.
TEST(Door, BoardSocketGetsKeepaliveAndItsFlagsBack) {
  for (const bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "hang-up" : "quit");
    DoorStart start = brief(way_in(Way::comm2_socket));
    start.tcp = true;
    DoorRun run(start);
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
    int on = 0, idle = 0;
    socklen_t size = sizeof on;
    ASSERT_EQ(getsockopt(run.board_socket, SOL_SOCKET, SO_KEEPALIVE, &on, &size), 0);
    EXPECT_EQ(on, 1);
    size = sizeof idle;
    ASSERT_EQ(getsockopt(run.board_socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
    EXPECT_EQ(idle, 60);
    if (hang_up) {
      run.caller->hang_up();
    } else {
      run.press("I");
    }
    EXPECT_TRUE(run.ended().has_value());
    EXPECT_EQ(fcntl(run.board_socket, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
  }
}

// A caller who never reads: once the door's writes have taken nothing for
// a minute (of 500 ms here) the call ends as a hang-up does.
TEST(Door, CallerWhoNeverReadsIsHungUpOn) {
  DoorStart start = timed(way_in(Way::comm2_socket), 30, 500);
  start.socket_buffer = 4096;
  DoorRun run(start);
  // Keys that each bring a new screen, sent while nothing is read.
  for (const char* key : {" ", " ", "E", "A", "{PgDn}", "{PgDn}", "{PgDn}", "{PgDn}", "{PgDn}"}) {
    run.caller->send(terminal_key_bytes(key));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The idle limit (10 minutes of 500 ms) is far off: only the stall ends it.
  const std::optional<int> status = run.ended_unread(4000);
  ASSERT_TRUE(status.has_value()) << "the door still waits for its caller to read";
  EXPECT_TRUE(ended_with(status, hung_up_status));
  EXPECT_TRUE(run.board_tmp_empty());
}

// Walks the caller to the save dialog with keys, each screen checked, then
// types the name: true once the door has begun its Zmodem transfer.
bool begin_transfer(DoorRun& run, std::initializer_list<const char*> keys, const char* typed) {
  run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  for (const char* key : keys) {
    run.press(key);
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  }
  run.caller->clear_received();
  run.press(typed);
  return run.caller->pump_until([&] {
    return run.caller->received().find(
               "**\x18"
               "B00") != std::string::npos;
  });
}

// F2 sends the article by Zmodem: rz on the caller's side receives the
// very file the reader writes, through telnet framing too; nothing stays on
// the board's side.
TEST(Door, SaveIsReceivedByRzByteForByte) {
  for (const Way way : {Way::telnet, Way::comm0_stdio}) {
    SCOPED_TRACE(way == Way::telnet ? "telnet" : "stdio");
    // Not brief: F2 is inert in brief mode.
    DoorRun run(way_in(way));
    TempDir received, written;
    ASSERT_TRUE(begin_transfer(run, {" ", " ", "E", "A", "{PgDn}", "{F2}"}, "..\\SAVED.TXT{Enter}"))
        << "no Zmodem transfer began";
    const int rz = run.caller->receive_with_rz(received.path());
    EXPECT_TRUE(WIFEXITED(rz) && WEXITSTATUS(rz) == 0) << rz;
    // The reader's own save of the article, under the last part of the name.
    console_after("  EA{PgDn}{F2}SAVED.TXT{Enter}", written.path());
    const std::string want = read_back(written.file("SAVED.TXT"));
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(read_back(received.file("SAVED.TXT")), want);
    // Back on page 0, as after the reader's save, and the board's side
    // already clean by the time of that repaint.
    run.keys = "  EA{PgDn}{F2}SAVED.TXT{Enter}";
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours, written.path());
    EXPECT_TRUE(run.board_tmp_empty());
    for (const char* key : {"{ESC}", "{ESC}"}) {
      run.press(key);
      run.expect_shows(pc_ansi.glyphs, pc_ansi.colours, written.path());
    }
    run.press("I");
    EXPECT_TRUE(ended_with_status_0(run.ended()));
  }
}

// sz gets the connection's relay and nothing else of the door's: the two
// pipes and /dev/null as its descriptors (none the board left open to the
// door), and an environment of its own, a PATH with its home and temporary
// folder in the save's folder, none of the caller's LC_* or the board's.
TEST(Door, SzGetsOnlyItsPipesAndAnEnvironmentOfItsOwn) {
  DoorStart start = way_in(Way::comm0_stdio);
  start.path = std::string(WIREQUILL_SZ_PROBE_DIR) + ":/usr/bin:/bin";
  start.env = {"LC_ALL=C.UTF-8", "LC_CTYPE=C.UTF-8", "HOME=/root", "BOARD_SECRET=1"};
  start.leaked_fd = 7;
  DoorRun run(start);
  run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  for (const char* key : {" ", " ", "E", "A", "{F2}"}) {
    run.press(key);
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  }
  run.caller->clear_received();
  run.press("PROBE.TXT{Enter}");
  std::size_t end = std::string::npos;
  ASSERT_TRUE(run.caller->pump_until([&] {
    end = run.caller->received().find("]\r\n");
    return end != std::string::npos;
  })) << "sz was not run";
  const std::string& got = run.caller->received();
  const std::size_t begin = got.find("[sz-probe fds: ");
  ASSERT_NE(begin, std::string::npos) << got;
  std::istringstream report(got.substr(begin + 15, end - begin - 15));
  std::vector<std::string> fds, env;
  std::string word;
  while (report >> word && word != "env:") fds.push_back(word);
  while (report >> word) env.push_back(word);
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  ASSERT_EQ(env.size(), 3u) << got.substr(begin, end - begin);
  EXPECT_EQ(env[0], "PATH=/usr/local/bin:/usr/bin:/bin");
  // The save's own folder, inside the board's TMPDIR.
  const std::string folder = env[1].substr(5);
  EXPECT_TRUE(env[1].starts_with("HOME=" + run.board_tmp() + "/")) << env[1];
  EXPECT_EQ(env[2], "TMPDIR=" + folder);
  // The stand-in fails: the dialog says so, and nothing is left.
  EXPECT_TRUE(run.caller->pump_until(
      [&] { return run.caller->screen_contains("could not send PROBE.TXT"); }, 10000));
  EXPECT_TRUE(run.board_tmp_empty());
  run.caller->hang_up();
  EXPECT_TRUE(run.ended().has_value());
}

// The processes whose command line names something under folder (sz sends
// the article from the door's folder there).
int processes_naming(const std::string& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string cmdline = read_back((entry.path() / "cmdline").string());
    if (cmdline.find(folder) != std::string::npos) ++n;
  }
  return n;
}

// A door with its article on the way to the caller: the transfer has
// begun and the article waits in the door's folder.
void start_transfer(DoorRun& run) {
  ASSERT_TRUE(begin_transfer(run, {" ", " ", "E", "A", "{F2}"}, "GONE.TXT{Enter}"));
  ASSERT_FALSE(run.board_tmp_empty()) << "the article is not where sz sends it from";
}

// A caller who hangs up during the transfer, and one whose terminal never
// answers it: sz is stopped, and nothing stays on the board's side.
TEST(Door, TransferCutShortLeavesNothing) {
  for (const bool answers_never : {false, true}) {
    SCOPED_TRACE(answers_never ? "never answers" : "hangs up");
    // Minutes of 900 ms: a silent caller is given up after 300 ms.
    DoorRun run(timed(way_in(Way::telnet), 30, 900));
    start_transfer(run);
    EXPECT_EQ(processes_naming(run.board_tmp()), 1) << "sz is not sending it";
    if (answers_never) {
      // The door gives up on a silent caller and says so.
      EXPECT_TRUE(run.caller->pump_until(
          [&] { return run.caller->screen_contains("could not send GONE.TXT"); }, 5000));
      EXPECT_TRUE(run.board_tmp_empty());
      run.caller->hang_up();
    } else {
      run.caller->hang_up();
    }
    EXPECT_TRUE(ended_with(run.ended(), hung_up_status));
    EXPECT_TRUE(run.board_tmp_empty());
    EXPECT_EQ(processes_naming(run.board_tmp()), 0) << "sz is left running";
  }
}

// A caller without rz who keeps typing: each key puts off the silence, but
// not the transfer's own limit (5 minutes) or the caller's time, which cut
// it. The last line tells the caller to start the download first.
// A transfer while the caller types Enter every 50 ms, well inside the
// silence: cut at the transfer's own limit, or at the caller's time. The
// two run as tests of their own, side by side.
void transfer_cut_while_typing(int minutes, const char* ending) {
  // Minutes of 1 s: silence 333 ms, wide of any pause a loaded machine
  // (the sanitizer build's run) puts between two typed keys; the
  // transfer's limit 5 s.
  DoorRun run(timed(way_in(Way::comm2_socket), minutes, 1000));
  run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  for (const char* key : {" ", " ", "E", "A", "{F2}"}) {
    run.press(key);
    EXPECT_TRUE(run.caller->pump_until([&] { return process_asleep(run.pid); }));
  }
  const auto began = std::chrono::steady_clock::now();
  run.caller->clear_received();
  run.press("GONE.TXT{Enter}");
  ASSERT_TRUE(run.caller->pump_until([&] {
    return run.caller->received().find(
               "**\x18"
               "B00") != std::string::npos;
  }));
  EXPECT_NE(run.caller->row_text(24).find("Start your Zmodem download now"), std::string::npos)
      << run.caller->row_text(24);
  while (processes_naming(run.board_tmp()) > 0 &&
         std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
    run.caller->send("\r");
    run.caller->pump(50);
  }
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(processes_naming(run.board_tmp()), 0) << "the transfer was never cut";
  EXPECT_TRUE(run.caller->pump_until([&] { return run.caller->screen_contains(ending); }));
  const bool own_limit = minutes == 30;
  if (own_limit) {
    EXPECT_GE(took, std::chrono::milliseconds(5000)) << "cut before its limit";
    EXPECT_EQ(run.caller->row_text(24).find("Start your Zmodem"), std::string::npos)
        << "the line is put back";
  }
  EXPECT_TRUE(run.board_tmp_empty());
  EXPECT_EQ(processes_naming(run.board_tmp()), 0) << "sz is left running";
  run.caller->hang_up();
  // Cut at its own limit the call goes on until the hang-up; the caller's
  // time ends the call itself.
  EXPECT_TRUE(ended_with(run.ended(), own_limit ? hung_up_status : time_up_status));
}

TEST(Door, TransferCutAtItsLimitHoweverMuchTheCallerTypes) {
  transfer_cut_while_typing(30, "could not send GONE.TXT");
}

TEST(Door, TransferCutAtTheCallersTimeHoweverMuchTheCallerTypes) {
  // Four minutes of 1 s: the time runs out mid-transfer.
  transfer_cut_while_typing(4, "time is up");
}

// Every signal that ends the door, sent mid-transfer: sz is stopped and
// nothing of the save stays on the board's side. A quit signal ends as a
// hang-up does, a fault as its signal.
TEST(Door, EverySignalMidTransferLeavesNothing) {
  const int signals[] = {SIGHUP,  SIGINT,    SIGQUIT,  SIGTERM,      SIGALRM, SIGUSR1,
                         SIGUSR2, SIGXCPU,   SIGPWR,   SIGVTALRM,    SIGPROF, SIGIO,
                         SIGSYS,  SIGTRAP,   SIGSEGV,  SIGABRT,      SIGBUS,  SIGFPE,
                         SIGILL,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
  for (const int sig : signals) {
    SCOPED_TRACE(testing::Message() << "signal " << sig << " (" << strsignal(sig) << ")");
    DoorRun run(way_in(Way::telnet));
    start_transfer(run);
    ASSERT_EQ(kill(run.pid, sig), 0);
    const std::optional<int> status = run.ended();
    ASSERT_TRUE(status.has_value()) << "the door did not end";
    EXPECT_TRUE(ended_with(status, hung_up_status) ||
                (WIFSIGNALED(*status) && WTERMSIG(*status) == sig))
        << *status;
    EXPECT_TRUE(run.board_tmp_empty());
    EXPECT_EQ(processes_naming(run.board_tmp()), 0) << "sz is left running";
  }
}

// What no handler sees (SIGKILL, the OOM killer): the next door to start
// removes the folder the killed one left, and leaves alone a running
// door's and what is not a door's.
TEST(Door, NextDoorRemovesWhatAKilledOneLeft) {
  TempDir board;
  DoorStart start = way_in(Way::telnet);
  start.tmp = board.file("tmp");
  std::filesystem::create_directory(start.tmp);
  std::filesystem::create_directory(board.file("tmp/wirequill-door.notadoor"));
  DoorRun killed(start);
  start_transfer(killed);
  const std::vector<std::string> left = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(start.tmp)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }();
  ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
  ASSERT_TRUE(killed.ended().has_value());
  DoorRun running(start);
  start_transfer(running);
  DoorRun next(start);
  next.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(start.tmp)) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names.size(), 2u) << testing::PrintToString(names);
  for (const std::string& n : left) {
    if (n != "wirequill-door.notadoor") {
      EXPECT_EQ(std::count(names.begin(), names.end(), n), 0) << n << " is left";
    }
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "wirequill-door.notadoor"), 1);
}

// The reader itself on a PC-ANSI terminal (TERM=ansi, a UTF-8 locale
// notwithstanding): code page 437 bytes, bright as bold and only what
// ANSI.SYS does, though the ncurses entry of that name claims more. The
// terminal wraps at once: no frame scrolls it, and line 25 keeps the
// console's colours on the title screens, help, a menu and an article page.
TEST(Door, ReaderOnAPcAnsiTerminalSendsCodePage437) {
  int master = -1;
  winsize size{};
  size.ws_row = screen_lines;
  size.ws_col = screen_columns;
  std::vector<std::string> argv = {WIREQUILL_BINARY};
  std::vector<char*> args = exec_array(argv);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char term[] = "TERM=ansi", lang[] = "LANG=C.UTF-8";
    char* env[] = {term, lang, nullptr};
    execve(args[0], args.data(), env);
    _exit(127);
  }
  CallerOptions options;
  options.cp437 = true;
  options.wraps_at_once = true;
  Caller caller(master, options);
  std::string keys;
  for (const char* key : {"", " ", " ", "{F1}", "x", "E", "A", "{PgDn}", "{ESC}"}) {
    keys += key;
    if (*key) caller.send(terminal_key_bytes(key));
    const ConsoleState want = console_after(keys);
    EXPECT_TRUE(caller.pump_until([&] {
      return screen_difference(caller, want, true, pc_ansi.glyphs, pc_ansi.colours).empty() &&
             process_asleep(pid);
    })) << keys
        << ": " << screen_difference(caller, want, true, pc_ansi.glyphs, pc_ansi.colours);
  }
  EXPECT_EQ(caller.received().find("\xe2\x95"), std::string::npos) << "no UTF-8";
  caller.send("x");
  caller.send("I");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

TEST(Door, RefusedNamesAndAMissingSz) {
  struct Case {
    std::string name;
    std::string path;
    const char* says;
  } cases[] = {
      {"..", "/usr/bin:/bin", "cannot open .."},
      {"DIR/", "/usr/bin:/bin", "cannot open DIR/"},
      {"a/.", "/usr/bin:/bin", "cannot open a/."},
      // A code page 437 caller's own bytes reach the name (0x82 is e acute).
      {"\x82/", "/usr/bin:/bin", "cannot open \u00e9/"},
      {"FINE.TXT", "/nonexistent", "could not send FINE.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorStart start = way_in(Way::telnet);
    start.path = c.path;
    DoorRun run(start);
    run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
    for (const char* key : {" ", " ", "E", "A", "{F2}"}) {
      run.press(key);
      run.expect_shows(pc_ansi.glyphs, pc_ansi.colours);
    }
    run.press(c.name + "{Enter}");
    EXPECT_TRUE(run.caller->pump_until([&] { return run.caller->screen_contains(c.says); }))
        << [&] {
             std::string rows;
             for (int r = 0; r < 25; ++r) rows += run.caller->row_text(r) + "\n";
             return rows;
           }();
    EXPECT_TRUE(run.board_tmp_empty());
    run.caller->hang_up();
    EXPECT_TRUE(ended_with(run.ended(), hung_up_status));
  }
}

}  // namespace
}  // namespace wq
