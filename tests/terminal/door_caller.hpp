// SPDX-License-Identifier: MIT
// A caller at the far end of the door's connection: a terminal emulator
// (libvterm) that reads the door's frames as a code page 437 or a UTF-8
// terminal, and answers telnet as a client does. Also starts the door and
// receives a Zmodem transfer with rz.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_state.hpp"
#include "terminal_screen.hpp"

namespace wq {

struct CallerOptions {
  bool telnet = false;        // the connection carries telnet
  bool cp437 = true;          // else the bytes are UTF-8
  std::string terminal_type;  // the telnet terminal type told; empty: refused
  bool tell_size = true;      // answer DO NAWS with the size
  int rows = screen_lines, columns = screen_columns;
  // A PC-ANSI terminal as a DOS console is: a glyph in the last column
  // wraps at once, and only ANSI.SYS's operations are taken
  // (TerminalScreen::wrap_at_once); else libvterm, whose wrap waits.
  bool wraps_at_once = false;
};

// The caller's terminal: the screen this is shows what the door sent.
class Caller : public TerminalScreen {
 public:
  Caller(int fd, const CallerOptions& options);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // Reads what the door sent within timeout_ms; false when the connection
  // closed.
  bool pump(int timeout_ms);
  // Pumps until done() holds; false after timeout_ms.
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000);
  // Sends keys as a terminal sends them (framed for telnet where it is).
  void send(std::string_view bytes);
  // The caller's window changes: the emulator and, over telnet, NAWS.
  void resize(int rows, int columns);
  // Closes the connection: the caller hangs up.
  void hang_up();

  bool closed() const { return closed_; }
  int fd() const { return fd_; }
  // Every byte of the door's output after telnet, as received.
  const std::string& received() const { return received_; }
  void clear_received() { received_.clear(); }
  std::chrono::steady_clock::time_point last_output() const { return last_output_; }
  // When the last bytes read reached the connection: the kernel's receive
  // time of a socket (the wall clock), so a busy reader's own delay in
  // getting to them is not counted; the time of the read elsewhere.
  std::chrono::system_clock::time_point last_arrival() const { return last_arrival_; }

  // Runs rz in dir as the caller's side of a Zmodem transfer that has begun
  // (the door's "**\x18B00" seen): relays until rz ends; rz's status.
  int receive_with_rz(const std::string& dir);

 private:
  void show(std::string_view bytes);
  void telnet_in(const unsigned char* bytes, std::size_t n, std::string& data);
  void answer(unsigned char verb, unsigned char option);
  void send_raw(std::string_view bytes);
  void send_size();

  int fd_;
  CallerOptions options_;
  bool closed_ = false;
  std::string received_;
  std::chrono::steady_clock::time_point last_output_;
  std::chrono::system_clock::time_point last_arrival_;
  // Telnet parsing.
  int in_state_ = 0;
  unsigned char verb_ = 0;
  std::string sub_;
  bool answered_[256] = {};
};

// The bytes a terminal sends for a key script's keys (F1, F2, PgUp, PgDn,
// Home, End as xterm sends them).
std::string terminal_key_bytes(std::string_view script);

// A free TCP port on 127.0.0.1 (free when asked; the server takes it next).
int free_port();
// A connection to 127.0.0.1:port, from the loopback address from when one
// is given, or -1 (errno says why).
int connect_to(int port, const std::string& from = "");

// The processes running the program at path.
std::vector<pid_t> processes_of(const std::string& path);

// The door started with the given argument list (argv[0] its path) and
// environment; fd_map gives each of its file numbers the parent's fd to
// dup there (0, 1, 2 and any others); everything else is closed. It is sent
// SIGTERM when the thread that started it ends.
pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::vector<std::pair<int, int>>& fd_map);

// Waits up to timeout_ms for pid to end; its wait status, or nothing.
std::optional<int> wait_for(pid_t pid, int timeout_ms);

}  // namespace wq
