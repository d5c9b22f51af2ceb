// SPDX-License-Identifier: MIT
// The one boundary between the emulated console and the world: a backend
// shows the console and supplies its keys. Terminal, stream and scripted
// backends implement it; one is chosen at start-up.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/console_state.hpp"

namespace wq {

// Appends text as the output stream carries it to a terminal: every LF as
// CR LF, and CR LF for the newline that write_screen adds (new_line).
inline void append_stream_bytes(std::string& out, std::string_view text, bool new_line) {
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  if (new_line) out += "\r\n";
}

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;

  // Text written to the output stream, already interpreted into the state;
  // new_line is set when write_screen adds its newline after the text.
  virtual void stream_written(std::string_view text, bool new_line) = 0;
  // Makes what the state shows visible, bells included; called before every
  // key wait, so a frame is complete before a key is awaited. The console
  // clears the pending bells afterwards.
  virtual void present(const ConsoleState& state) = 0;
  // True when a key code is waiting; never blocks.
  virtual bool key_waiting() = 0;
  // Discards every key code waiting in one step, without waiting, where the
  // backend can: false when it cannot, and the console reads them away one
  // by one (key_waiting, wait_key) instead.
  virtual bool discard_waiting_keys() { return false; }
  // Waits for the next key code, 0-255; -1 at the end of input.
  virtual int wait_key(const ConsoleState& state) = 0;
  // The same at a command wait (PageOne, a menu, an article page), where a
  // host may take a key of its own as the end of input.
  virtual int wait_command_key(const ConsoleState& state) { return wait_key(state); }
  // Ends the run: restores what the backend changed and ends the process
  // with the status (the scripted backend makes this observable instead).
  [[noreturn]] virtual void end_process(const ConsoleState& state, int status) = 0;
};

// The backend the console installs on its first use, one per host: on a
// terminal host the terminal backend when stdout is a terminal, else the
// stream backend (console/terminal/); in the web build the page
// (console/web/).
std::unique_ptr<ConsoleBackend> make_standard_backend();

}  // namespace wq
