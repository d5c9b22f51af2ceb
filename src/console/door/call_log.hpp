// SPDX-License-Identifier: MIT
// One line to syslog for each call, written as the call ends however it
// ends (a quit, a hang-up, the caller's time, a signal): the node, the
// caller, the way in, the time used and the ending. The line is made ready
// when the call starts and sent with async-signal-safe calls only, so the
// signal handlers of the way out send it too. Also the door's exit
// statuses, which tell the endings apart.
#pragma once

#include <string>
#include <string_view>

namespace wq {

// The door's exit statuses.
inline constexpr int door_status_quit = 0;     // the caller quit (Q or I)
inline constexpr int door_status_usage = 2;    // a wrong command line or drop file
inline constexpr int door_status_hung_up = 3;  // the caller hung up, or a signal ended it
inline constexpr int door_status_time_up = 4;  // the caller's time ran out

// How a call ended, as its line says.
enum class CallEnd : unsigned char { quit, hung_up, time_up, idle };

// Who called and how.
struct CallRecord {
  int node = 0;        // 0: not known (no drop file, or none named)
  std::string user;    // the caller's name; empty: not known
  std::string alias;   // empty where there is none
  std::string board;   // the board's name; empty: not known
  std::string way_in;  // "telnet", "stdio", "DOOR32.SYS, stdio" and the like
  std::string from;    // the caller's address where known
};

// The text of a call's line up to its time used: the record's fields, each
// cut to 64 bytes with anything but printable ASCII as '?', so a name from
// a drop file or the network never adds a line or a control byte.
std::string call_line_start(const CallRecord& record);

// The time used as the line says it, from milliseconds and the length of
// a minute: "0 min 5 s".
std::string call_time_used(long long elapsed_ms, long long minute_ms);

// Begins the call's log: the line's start is made ready, the clock starts,
// and the log socket (socket_path, normally /dev/log) is opened. Nothing
// is sent until the end; a log that cannot be reached is passed over.
void begin_call_log(const CallRecord& record, long long minute_ms,
                    std::string_view socket_path = "/dev/log");

// Sends the call's line with its ending, once: later calls do nothing.
// Async-signal-safe.
void end_call_log(CallEnd how);
// The same for a signal that ends the call: a quit signal as a hang-up
// (SIGHUP) or an ending by that signal, a fault as a crash.
// Async-signal-safe.
void end_call_log_by_signal(int sig);

}  // namespace wq
