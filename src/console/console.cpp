// SPDX-License-Identifier: MIT
#include "console/console.hpp"

#include <cstdlib>
#include <cstring>

#include "console/interpreter.hpp"
#include "console/reader_place.hpp"
#include "console/text_window.hpp"

namespace wq {
namespace {

// The pair that the functions below share: backend stays null until one is installed or first
// needed, while state can be used without it.
struct Console {
  ConsoleState state;
  std::unique_ptr<ConsoleBackend> backend;
};

Console& the_console() {
  static Console console;
  return console;
}

// Makes the standard backend only when none is set, so a host that installs its own first never
// starts the standard one. Installing null brings the standard one back at the next use.
ConsoleBackend& backend() {
  Console& c = the_console();
  if (!c.backend) c.backend = make_standard_backend();
  return *c.backend;
}

// The state is brought up to date before the backend is told, so the backend may rely on it. The
// added newline goes to the backend as a flag, not as part of text.
void stream_write(std::string_view text, bool new_line) {
  ConsoleState& s = the_console().state;
  interpret_stream(s, text);
  if (new_line) interpret_stream(s, "\n");
  backend().stream_written(text, new_line);
}

// The backend shows the state as it stands; the bells it was given are
// then sounded and no longer pending.
void present(ConsoleBackend& b) {
  ConsoleState& s = the_console().state;
  b.present(s);
  // Without this reset the same bells would be handed over again at every later key wait.
  s.pending_bells = 0;
}

}  // namespace

// Replacing the backend destroys the old one, so a reference taken from backend() earlier must not
// be used after this.
void install_backend(std::unique_ptr<ConsoleBackend> backend) {
  Console& c = the_console();
  c.backend = std::move(backend);
  c.state = ConsoleState{};
  reader_place() = ReaderPlace{};
}

ConsoleState& console_state() {
  return the_console().state;
}

void write_screen(const char* text) {
  stream_write(text, true);
}
void write_text(const char* text) {
  stream_write(text, false);
}
void write_text(std::string_view text) {
  stream_write(text, false);
}

void show_console() {
  present(backend());
}

int key_ready() {
  ConsoleBackend& b = backend();
  present(b);
  return b.key_waiting() ? 1 : 0;
}

void discard_waiting_keys() {
  ConsoleBackend& b = backend();
  present(b);
  // In the fallback, read_key runs only after key_ready has seen a key, so the loop doesn't wait
  // for new typing.
  if (b.discard_waiting_keys()) return;
  while (key_ready()) read_key();
}

int read_key() {
  ConsoleBackend& b = backend();
  present(b);
  const int code = b.wait_key(the_console().state);
  // A negative code is the end of input; end_run does not return, so callers never see it.
  if (code < 0) end_run(0);
  return code;
}

int read_command_key() {
  ConsoleBackend& b = backend();
  present(b);
  const int code = b.wait_command_key(the_console().state);
  if (code < 0) end_run(0);
  return code;
}

// The explicit length of 1 lets code 0, the first half of an extended key, reach window_write; as
// a C string it would be empty.
int read_key_echo() {
  const int code = read_key();
  const char ch = static_cast<char>(code);
  window_write(std::string_view(&ch, 1));
  return code;
}

// From here to restore_region, each call forwards to the overload that takes the state. The
// backend isn't told, so changes show at the next present.
void set_window(int left, int top, int right, int bottom) {
  set_window(the_console().state, left, top, right, bottom);
}
void set_text_color(int colour) {
  set_text_color(the_console().state, colour);
}
void set_text_background(int colour) {
  set_text_background(the_console().state, colour);
}
void clear_window() {
  clear_window(the_console().state);
}
void window_write(const char* text) {
  window_write(the_console().state, text);
}
void window_write(std::string_view text) {
  window_write(the_console().state, text);
}
void window_format(const char* format, const char* text) {
  window_format(the_console().state, format, text);
}
int save_region(int left, int top, int right, int bottom, std::span<std::uint8_t> buffer) {
  return save_region(the_console().state, left, top, right, bottom, buffer);
}
int restore_region(int left, int top, int right, int bottom, std::span<const std::uint8_t> buffer) {
  return restore_region(the_console().state, left, top, right, bottom, buffer);
}

void end_run(int status) {
  backend().end_process(the_console().state, status);
  std::_Exit(status);  // a backend's end_process never comes back
}

}  // namespace wq
