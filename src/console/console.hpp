// SPDX-License-Identifier: MIT
// The text console the reader draws on: an 80x25 code-page-437 colour screen
// with an escape-interpreting output stream, text windows and a PC keyboard.
// One console exists per process; install_backend chooses where it goes,
// and without one the first use installs make_standard_backend's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "console/backend.hpp"
#include "console/console_state.hpp"

namespace wq {

// Makes backend the console's backend and resets the console state.
void install_backend(std::unique_ptr<ConsoleBackend> backend);
// The console's state, for inspection (tests, snapshots).
ConsoleState& console_state();

// Writes a NUL-terminated Screen through the escape interpreter, then a newline.
void write_screen(const char* text);
// The same with no newline added.
void write_text(const char* text);
void write_text(std::string_view text);

// Makes the backend show the console as it stands now, as it does before
// every key wait; for a message that must be seen before work that takes
// time.
void show_console();
// Nonzero when a key code is waiting; never waits.
int key_ready();
// Discards every key code waiting (type-ahead); never waits. The end of the
// input ends the run here or at the next read_key.
void discard_waiting_keys();
// Waits for a key code, 0-255, without echo; an extended key gives 0 and then
// its scan code. At the end of input the run ends with status 0.
int read_key();
// read_key, then the code written with window_write.
int read_key_echo();
// read_key at a command wait (PageOne, a menu, an article page): the same,
// except that a host may end the input there on a key of its own (Ctrl-D,
// when the keys come from a terminal the console is not shown on).
int read_command_key();

void set_window(int left, int top, int right, int bottom);
void set_text_color(int colour);
void set_text_background(int colour);
void clear_window();
void window_write(const char* text);
void window_write(std::string_view text);
void window_format(const char* format, const char* text);
int save_region(int left, int top, int right, int bottom, std::span<std::uint8_t> buffer);
int restore_region(int left, int top, int right, int bottom, std::span<const std::uint8_t> buffer);

// Ends the process with the status after the backend has put back what it
// changed (the terminal's mode above all).
[[noreturn]] void end_run(int status);

}  // namespace wq
