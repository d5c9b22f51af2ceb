// SPDX-License-Identifier: MIT
// The console operations over the scripted backend: the stream's bytes, key
// waits and type-ahead, echo, and the end of the run.
#include "console/console.hpp"

#include <gtest/gtest.h>

#include "console/scripted_backend.hpp"

namespace wq {
namespace {

TEST(Console, StreamBytesAndGrid) {
  ScriptedBackend& t = install_scripted_backend();
  write_screen("\x1b[2Jab\ncd");
  write_text("\x1b[1;31mE\n");
  EXPECT_EQ(t.stream_bytes(), "\x1b[2Jab\r\ncd\r\n\x1b[1;31mE\r\n");
  const ConsoleState& s = console_state();
  EXPECT_EQ(s.cells[1][0].ch, 'c');
  EXPECT_EQ(s.cells[2][0], (Cell{'E', 0x0C}));
  EXPECT_EQ(s.line, 4);
  EXPECT_EQ(s.column, 1);
}

TEST(Console, WindowOutputStaysOutOfTheStream) {
  ScriptedBackend& t = install_scripted_backend();
  set_window(10, 5, 20, 6);
  set_text_color(0);
  set_text_background(7);
  window_format(" %s ", "Save");
  EXPECT_EQ(t.stream_bytes(), "");
  EXPECT_EQ(console_state().cells[4][10], (Cell{'S', 0x70}));
}

TEST(Console, TypeAheadAndWaits) {
  ScriptedBackend& t = install_scripted_backend();
  t.type_ahead("xy");
  t.type("a");
  t.type_script("{F1}");
  // Keys typed ahead wait; a key typed at the wait does not.
  EXPECT_TRUE(key_ready());
  EXPECT_EQ(read_key(), 'x');
  EXPECT_EQ(read_key(), 'y');
  EXPECT_FALSE(key_ready());
  EXPECT_EQ(read_key(), 'a');
  EXPECT_EQ(read_key(), 0);
  // The scan code of an extended key is waiting after its 0.
  EXPECT_TRUE(key_ready());
  EXPECT_EQ(read_key(), 59);
  // Every wait shows the frame first.
  EXPECT_GE(t.presents(), 5);
}

TEST(Console, ReadKeyEchoWritesToTheWindow) {
  ScriptedBackend& t = install_scripted_backend();
  set_window(12, 5, 55, 15);
  set_text_color(0);
  set_text_background(7);
  t.type("A\b");
  EXPECT_EQ(read_key_echo(), 'A');
  EXPECT_EQ(console_state().cells[4][11], (Cell{'A', 0x70}));
  EXPECT_EQ(read_key_echo(), 8);
  EXPECT_EQ(console_state().column, 12);
  t.type("\x07");
  read_key_echo();
  key_ready();  // the bell is sounded with the next frame
  EXPECT_EQ(t.bells(), 1);
}

TEST(Console, EndOfInputEndsTheRunWithStatusZero) {
  ScriptedBackend& t = install_scripted_backend();
  t.type("q");
  EXPECT_EQ(read_key(), 'q');
  try {
    read_key();
    FAIL() << "read_key came back at the end of input";
  } catch (const ConsoleEnded& e) {
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_TRUE(t.ended());
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_THROW(end_run(3), ConsoleEnded);
  EXPECT_EQ(t.exit_status(), 3);
}

}  // namespace
}  // namespace wq
