// SPDX-License-Identifier: MIT
// The scripted backend: the console in memory over a script of keys, with
// the stream's bytes recorded and the end of the process turned into an
// exception. The tests and the snapshot tool run the reader on it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.hpp"

namespace wq {

// Thrown by ScriptedBackend::end_process, so a test sees the run end.
struct ConsoleEnded {
  int status;
};

struct ScriptedKey {
  std::uint8_t code;
  // Typed ahead: already waiting before the next wait, so a type-ahead flush
  // discards it. Otherwise the key is typed at the wait.
  bool ahead;
};

// Reads a key script: every character is typed as its own code; {NAME}
// types a named key (ESC, Enter, BS, Tab, F1 to F12, Home, End, PgUp, PgDn,
// Up, Down, Left, Right, Ins, Del) and "{{" a "{" itself. Every key is typed
// at the wait, and an extended key is its 0 with the scan code already
// waiting behind it, as on a PC. nullopt, with error saying why, when a name
// is unknown or a "{" is not closed.
std::optional<std::vector<ScriptedKey>> parse_key_script(std::string_view script,
                                                         std::string& error);

// The key codes of scripted keys as bytes, as stream mode reads them from a pipe.
std::string key_bytes(const std::vector<ScriptedKey>& keys);

class ScriptedBackend : public ConsoleBackend {
 public:
  // Key codes typed at the wait, each byte as it is (no named keys).
  void type(std::string_view codes);
  // Keys typed ahead, waiting before the next wait.
  void type_ahead(std::string_view codes);
  void add(ScriptedKey key) { keys_.push_back(key); }
  // Keys of a key script (parse_key_script); false, typing nothing, when the
  // script does not parse.
  bool type_script(std::string_view script);

  // The output stream as a terminal receives it: every LF as CR LF and the
  // newline after each Screen as CR LF.
  const std::string& stream_bytes() const { return stream_; }
  void clear_stream() { stream_.clear(); }
  // Called at every key wait with the console as it stands then, so a test
  // can look at a pop-up while it waits.
  std::function<void(const ConsoleState&)> on_wait;

  int keys_left() const { return static_cast<int>(keys_.size()); }
  int presents() const { return presents_; }
  int bells() const { return bells_; }
  bool ended() const { return ended_; }
  int exit_status() const { return status_; }

  void stream_written(std::string_view text, bool new_line) override;
  void present(const ConsoleState& state) override;
  bool key_waiting() override;
  int wait_key(const ConsoleState& state) override;
  [[noreturn]] void end_process(const ConsoleState& state, int status) override;

 private:
  std::deque<ScriptedKey> keys_;
  std::string stream_;
  int presents_ = 0;
  int bells_ = 0;
  bool ended_ = false;
  int status_ = -1;
};

// Installs a fresh ScriptedBackend as the console's backend and returns it.
ScriptedBackend& install_scripted_backend();

}  // namespace wq
