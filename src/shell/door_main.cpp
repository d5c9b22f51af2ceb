// SPDX-License-Identifier: MIT
// wirequill-door: the reader served to a bulletin board's caller, as a
// door (a DOOR32.SYS drop file), inetd-style over telnet, or on stdio as
// sshd's ForceCommand gives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/door/door_backend.hpp"
#include "console/door/drop_file.hpp"
#include "console/write_all.hpp"
#include "shell/door_command.hpp"
#include "shell/door_saves.hpp"
#include "shell/front_page.hpp"

namespace {

constexpr std::string_view usage =
    "usage: wirequill-door [/0] [--minutes N] [--idle N] DROPFILE | --telnet | --stdio\n";

constexpr std::string_view help =
    "usage: wirequill-door [/0] [--minutes N] [--idle N] DROPFILE | --telnet | --stdio\n"
    "Serves the Wirequill Magazine to one caller of a bulletin board.\n"
    "  DROPFILE   a door of the board: DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT\n"
    "  --telnet   an accepted telnet connection on stdin and stdout (inetd, systemd)\n"
    "  --stdio    the caller on stdin and stdout, as sshd's ForceCommand gives it\n"
    "  /0         brief: no title screens, a short closing, no extended keys\n"
    "  --minutes N  the caller's time, 1-1440 (with a drop file, at most its own)\n"
    "  --idle N   minutes without a key that end the call, 0-1440 (0: none; 10)\n"
    "  --help     this text;  --version  the version\n"
    "See wirequill-door(1).\n";

[[noreturn]] void fail(const std::string& message) {
  wq::write_all(STDERR_FILENO, "wirequill-door: " + message + "\n");
  std::_Exit(2);
}

// How long a minute of the caller's time lasts: a minute, unless the
// environment shortens it (for tests); the door's other waits shrink with
// it (DoorTimes).
long long minute_ms() {
  const char* value = std::getenv("WIREQUILL_DOOR_MINUTE_MS");
  long long ms = 0;
  if (value) {
    const char* end = value + std::strlen(value);
    const auto [at, error] = std::from_chars(value, end, ms);
    if (error == std::errc() && at == end && ms > 0) return ms;
  }
  return 60000;
}

// A number of minutes from low to 1440 (a day), or -1 when the text is
// not one.
int minutes_option(const char* text, int low) {
  const char* end = text + std::strlen(text);
  int value = 0;
  const auto [at, error] = std::from_chars(text, end, value);
  if (error != std::errc() || at != end || at == text || value < low || value > 1440) return -1;
  return value;
}

// The address at the far end of a socket; empty for anything else.
std::string peer_address(int fd) {
  sockaddr_storage peer{};
  socklen_t n = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

// A caller on stdio: by SSH where sshd says so (its SSH_CONNECTION, which
// begins with the caller's address), from the address that telnet or a
// board's socket has, or on a terminal or pipe.
void caller_on_stdio(wq::CallRecord& call, int fd) {
  const char* ssh = std::getenv("SSH_CONNECTION");
  call.from = peer_address(fd);
  if (!call.from.empty()) return;
  if (ssh && *ssh) {
    if (call.way_in == "stdio") call.way_in = "ssh";
    const std::string_view words = ssh;
    call.from = std::string(words.substr(0, words.find(' ')));
  }
}

int run_door(int argc, const char* const* argv) {
  int first = 1;
  const bool brief = argc > 1 && std::strcmp(argv[1], "/0") == 0;
  if (brief) ++first;
  wq::DoorSettings settings;
  int minutes = -1;
  while (argc - first > 2 &&
         (std::strcmp(argv[first], "--minutes") == 0 || std::strcmp(argv[first], "--idle") == 0)) {
    const bool idle = argv[first][2] == 'i';
    const int value = minutes_option(argv[first + 1], idle ? 0 : 1);
    if (value < 0) {
      fail(std::string(argv[first]) + " takes a number of minutes from " + (idle ? "0" : "1") +
           " to 1440, not \"" + argv[first + 1] + "\"");
    }
    if (idle) {
      settings.idle_minutes = value == 0 ? -1 : value;
    } else {
      minutes = value;
    }
    first += 2;
  }
  if (argc - first != 1) {
    wq::write_all(STDERR_FILENO, usage);
    return 2;
  }
  const std::string_view way = argv[first];
  settings.minutes = minutes;
  settings.times.minute_ms = minute_ms();
  if (way == "--telnet") {
    settings.telnet = true;
    settings.negotiate = true;
    settings.call.way_in = "telnet";
    caller_on_stdio(settings.call, settings.in_fd);
  } else if (way == "--stdio") {
    settings.call.way_in = "stdio";
    caller_on_stdio(settings.call, settings.in_fd);
  } else if (way.starts_with("-")) {
    wq::write_all(STDERR_FILENO, usage);
    return 2;
  } else {
    std::string error;
    const auto drop = wq::read_drop_file(argv[first], error);
    if (!drop) fail(error);
    if (drop->comm == wq::CommType::telnet) {
      settings.in_fd = settings.out_fd = drop->handle;
      settings.telnet = true;
    }
    settings.terminal = drop->emulation == 0 ? wq::CallerTerminal::ascii : wq::CallerTerminal::ansi;
    settings.minutes = minutes < 0 ? drop->minutes : std::min(minutes, drop->minutes);
    settings.call.node = drop->node;
    settings.call.user = drop->user_name;
    settings.call.alias = drop->alias;
    settings.call.board = drop->board;
    settings.call.way_in =
        std::string(wq::drop_format_name(drop->format)) +
        (drop->comm == wq::CommType::telnet ? " on a telnet socket" : " on stdio");
    caller_on_stdio(settings.call, settings.in_fd);
  }
  // Where the call's line goes: syslog, or for the tests a socket of their own.
  if (const char* log = std::getenv("WIREQUILL_DOOR_SYSLOG"); log && *log) {
    settings.log_socket = log;
  }
  wq::install_backend(wq::make_door_backend(settings));
  wq::install_door_saves();
  const char* reader_argv[] = {"wirequill-door", brief ? "/0" : nullptr, nullptr};
  wq::run_reader(brief ? 2 : 1, reader_argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    return wq::write_all(STDOUT_FILENO, help) ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return wq::write_all(STDOUT_FILENO, "wirequill-door " WIREQUILL_VERSION "\n") ? 0 : 1;
  }
  // A login shell (argv[0] starting with "-", as login, su - and sshd
  // without a ForceCommand start it) with nothing to run: the caller is on
  // stdio.
  if (argc == 1 && argv[0] && argv[0][0] == '-') {
    const char* stdio_argv[] = {argv[0], "--stdio", nullptr};
    return run_door(2, stdio_argv);
  }
  if (argc == 3 && std::strcmp(argv[1], "-c") == 0) {
    const std::vector<const char*> stdio_argv = wq::door_arguments_for_command(argv[0], argv[2]);
    return run_door(static_cast<int>(stdio_argv.size()) - 1, stdio_argv.data());
  }
  return run_door(argc, argv);
}
