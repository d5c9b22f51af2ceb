// SPDX-License-Identifier: MIT
#include "console/door/call_log.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace wq {
namespace {

// Fixed storage, filled at the start and only read at the end.
struct Log {
  char socket_path[sizeof(sockaddr_un::sun_path)] = {};
  char start[512] = {};  // "<14>wirequill-door[PID]: node ..., "
  std::size_t start_length = 0;
  long long minute_ms = 60000;
  timespec began{};
  int fd = -1;
  // Stays 0 while begin_call_log fills the other fields and becomes 1 last, so a signal handler
  // that reaches send_line in between sends nothing instead of a half-made line.
  volatile sig_atomic_t ready = 0;
};

Log the_log;
// Taken by the first ending that finds the log ready and not cleared again, so a signal that
// arrives during a normal ending adds no second line.
std::atomic_flag ended = ATOMIC_FLAG_INIT;

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 64)) {
    const auto b = static_cast<unsigned char>(c);
    out += b >= 0x20 && b < 0x7f ? c : '?';
  }
  return out;
}

// Appends to a fixed buffer, cutting what does not fit; async-signal-safe.
struct Line {
  char text[640];
  std::size_t length = 0;
  void add(const char* bytes, std::size_t n) {
    // Once the buffer is full the room left is 0, so further adds copy nothing and length stays at
    // most 640.
    n = std::min(n, sizeof text - length);
    std::memcpy(text + length, bytes, n);
    length += n;
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  void add(long long n) {
    char digits[24];
    std::size_t at = sizeof digits;
    const bool negative = n < 0;
    // Negating in unsigned arithmetic keeps the lowest long long defined, where -n would overflow.
    // Its 19 digits and the sign fit in the 24 bytes.
    unsigned long long u =
        negative ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    // Digits fill the array from its end, since the lowest comes out first: 307 stores 7, 0, 3
    // backwards. The test at the bottom lets 0 still give one digit.
    do {
      digits[--at] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (negative) digits[--at] = '-';
    add(digits + at, sizeof digits - at);
  }
};

void add_time_used(Line& line, long long elapsed_ms, long long minute_ms) {
  if (minute_ms <= 0) minute_ms = 60000;
  if (elapsed_ms < 0) elapsed_ms = 0;
  line.add(elapsed_ms / minute_ms);
  line.add(" min ");
  // The seconds are sixtieths of minute_ms, whatever its length: 125000 ms at 60000 gives 2 min
  // and 5000 * 60 / 60000 = 5 s; 2500 ms at 1000 gives 2 min 30 s. Multiplying comes first, as
  // dividing first would give 0.
  line.add(elapsed_ms % minute_ms * 60 / minute_ms);
  line.add(" s");
}

// The descriptor is kept when connect fails, so a later call tries again on the same socket.
// Connecting a datagram socket again just sets its peer anew.
bool connect_log() {
  if (the_log.fd < 0) {
    the_log.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (the_log.fd < 0) return false;
  }
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, the_log.socket_path, sizeof to.sun_path);
  return connect(the_log.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

void send_line(const char* ending, int sig) {
  // The order matters: an ending that comes before the log is ready returns without using up the
  // flag.
  if (the_log.ready == 0 || ended.test_and_set()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative and still come out right: from 10.9 s to 12.1 s is 2000 -
  // 800 = 1200 ms.
  const long long elapsed_ms = (now.tv_sec - the_log.began.tv_sec) * 1000LL +
                               (now.tv_nsec - the_log.began.tv_nsec) / 1000000;
  Line line;
  // The start takes at most 512 of the 640 bytes, which leaves 128 for the time used and the
  // ending.
  line.add(the_log.start, the_log.start_length);
  add_time_used(line, elapsed_ms, the_log.minute_ms);
  line.add(", ");
  line.add(ending);
  if (sig > 0) line.add(sig);
  // Sent once the log is reached; a log that has gone (a syslog daemon
  // restarted) is reached again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // MSG_DONTWAIT keeps a full log queue from holding up the exit, and MSG_NOSIGNAL keeps a lost
    // peer from raising SIGPIPE.
    if (send(the_log.fd, line.text, line.length, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return;
    if (!connect_log()) return;
  }
}

}  // namespace

// Node 2, user "guest", alias "owl", board "Hall" and way in "telnet" give "node 2, guest (owl) of
// Hall, by telnet, ". The closing comma and space lead on to the time used.
std::string call_line_start(const CallRecord& r) {
  std::string line = "node ";
  line += r.node > 0 ? std::to_string(r.node) : "-";
  line += ", ";
  line += r.user.empty() ? "a caller" : printable(r.user);
  if (!r.alias.empty() && r.alias != r.user) line += " (" + printable(r.alias) + ")";
  if (!r.board.empty()) line += " of " + printable(r.board);
  line += ", by " + printable(r.way_in);
  if (!r.from.empty()) line += " from " + printable(r.from);
  line += ", ";
  return line;
}

std::string call_time_used(long long elapsed_ms, long long minute_ms) {
  Line line;
  add_time_used(line, elapsed_ms, minute_ms);
  return std::string(line.text, line.length);
}

void begin_call_log(const CallRecord& record, long long minute_ms, std::string_view socket_path) {
  the_log.ready = 0;
  const std::string start =
      "<14>wirequill-door[" + std::to_string(getpid()) + "]: " + call_line_start(record);
  the_log.start_length = std::min(start.size(), sizeof the_log.start);
  std::memcpy(the_log.start, start.data(), the_log.start_length);
  // One byte is held back so that the path stays zero-terminated; connect_log copies the whole
  // array.
  const std::size_t n = std::min(socket_path.size(), sizeof the_log.socket_path - 1);
  std::memset(the_log.socket_path, 0, sizeof the_log.socket_path);
  std::memcpy(the_log.socket_path, socket_path.data(), n);
  the_log.minute_ms = minute_ms;
  clock_gettime(CLOCK_MONOTONIC, &the_log.began);
  // A failure here costs nothing yet: the send at the end then fails too, and send_line connects
  // again.
  static_cast<void>(connect_log());
  the_log.ready = 1;
}

void end_call_log(CallEnd how) {
  switch (how) {
    case CallEnd::quit:
      return send_line("the caller quit", 0);
    case CallEnd::hung_up:
      return send_line("the caller hung up", 0);
    case CallEnd::time_up:
      return send_line("the caller's time ran out", 0);
    case CallEnd::idle:
      return send_line("no key for too long", 0);
  }
}

// Endings that close with a space get the signal's number appended, as in "ended by signal 15"; a
// sig of 0 tells send_line to add none.
void end_call_log_by_signal(int sig) {
  switch (sig) {
    case SIGHUP:
      return send_line("the caller hung up", 0);
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
      return send_line("the door crashed with signal ", sig);
    default:
      return send_line("ended by signal ", sig);
  }
}

}  // namespace wq
