// SPDX-License-Identifier: MIT
// The door host: the console served to one caller over a connection (a
// telnet socket, or a terminal or pipe on stdio) with no termios between:
// the caller's bytes go through telnet (where it is telnet) into the host's
// key source, and the host's frames go out framed for telnet. What is the
// door's own is the connection, the caller's time and the Zmodem relay.
#pragma once

#include <memory>
#include <string>

#include "console/backend.hpp"
#include "console/door/call_log.hpp"
#include "console/door/caller.hpp"

namespace wq {

// The door's times, all from one length of a minute, so that a test that
// shortens the minute shortens every wait with it.
struct DoorTimes {
  long long minute_ms = 60000;
  // How long the opening waits for the caller's answers to the telnet
  // options: 2 s of a real minute.
  long long negotiation_ms() const { return minute_ms / 30; }
  // How long a Zmodem transfer waits for the caller's side to say anything:
  // 20 s of a real minute.
  long long zmodem_silence_ms() const { return minute_ms / 3; }
  // The longest a whole Zmodem transfer may take, however much the caller
  // types: 5 minutes.
  long long zmodem_transfer_ms() const { return 5 * minute_ms; }
  // How long a write to the caller may go without taking a byte before the
  // caller is taken for gone: a minute.
  long long stall_ms() const { return minute_ms; }
};

struct DoorSettings {
  int in_fd = 0;
  int out_fd = 1;
  bool telnet = false;     // the connection carries telnet
  bool negotiate = false;  // the door offers its telnet options itself
  CallerTerminal terminal = CallerTerminal::by_name;
  int minutes = -1;       // the caller's time; -1 without a limit
  int idle_minutes = 10;  // minutes without a key that end the call; -1 none
  DoorTimes times;
  CallRecord call;                      // for the call's line in syslog
  std::string log_socket = "/dev/log";  // where that line goes
};

// The door's backend, one per process. Every way out of the call sends its
// line to syslog and ends with the door's status for it: a quit 0, a
// hang-up (or a quit signal) 3, the caller's time 4.
std::unique_ptr<ConsoleBackend> make_door_backend(const DoorSettings& settings);

// Sends the file to the caller by Zmodem: sz (found on PATH, run without a
// shell) over the connection, framed for telnet where it is telnet. False
// when sz is missing or fails, the caller's side stays silent, the transfer
// takes too long or the caller's time runs out (sz is killed then). Before
// it the last line tells the caller to start the download and how to
// cancel it; it is put back afterwards. Once sz
// is done the file the way out keeps (keep_file) is removed, and the door
// waits for the caller's side to leave Zmodem (500 ms in
// which the caller sends nothing, at most 5 s), so that no byte of the
// next frame, which repaints the caller's screen, reaches the caller's rz.
bool send_file_by_zmodem(const std::string& path);

}  // namespace wq
