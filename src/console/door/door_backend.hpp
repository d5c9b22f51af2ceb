// SPDX-License-Identifier: MIT
// The door host: the console served to one caller over a connection (a
// telnet socket, or a terminal or pipe on stdio) with no termios between:
// the caller's bytes go through telnet (where it is telnet) and the key
// decoder, and the frames through the renderer, framed for telnet.
#pragma once

#include <memory>
#include <string>

#include "console/backend.hpp"

namespace wq {

// What the caller's terminal takes.
enum class CallerTerminal : std::uint8_t {
  by_name,  // by TERM, or by the telnet terminal type
  ansi,     // a PC-ANSI terminal: code page 437 (drop-file emulation 1 and up)
  ascii     // look-alikes (drop-file emulation 0)
};

struct DoorSettings {
  int in_fd = 0;
  int out_fd = 1;
  bool telnet = false;     // the connection carries telnet
  bool negotiate = false;  // the door offers its telnet options itself
  CallerTerminal terminal = CallerTerminal::by_name;
  int minutes = -1;  // the caller's time; -1 without a limit
  // How long a minute lasts, in milliseconds (tests shorten it).
  long minute_ms = 60000;
};

// The door's backend, one per process.
std::unique_ptr<ConsoleBackend> make_door_backend(const DoorSettings& settings);

// Sends the file to the caller by Zmodem: sz (found on PATH, run without a
// shell) over the connection, framed for telnet where it is telnet. False
// when sz is missing or fails, or the caller's side stays silent. The next
// frame repaints the caller's screen.
bool send_file_by_zmodem(const std::string& path);

// A file and its folder to remove on every way out, hang-ups and signals
// included; empty names forget them.
void remove_on_exit(const std::string& file, const std::string& folder);

}  // namespace wq
