// SPDX-License-Identifier: MIT
// Where the terminal and stream backends take their keys: the terminal on
// stdin in raw mode, decoded into PC key codes, or the bytes of stdin when
// it is a pipe or a file, each byte one key code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/key_decoder.hpp"

namespace wq {

class KeySource {
 public:
  // Takes stdin for the keys: puts it into raw mode when it is a terminal
  // (begin_tty, with out_fd the terminal the console draws on or -1).
  // Returns whether the keys come from a terminal.
  bool start(int out_fd);
  bool from_terminal() const { return from_terminal_; }
  // Whether terminal input is UTF-8; else its bytes 128-255 are Latin-1.
  void set_utf8(bool utf8) { decoder_.utf8 = utf8; }

  // True when a key code is waiting; never blocks. Of piped keys only the
  // scan code after a 0 counts as waiting, so scripted keys are not flushed
  // away as type-ahead.
  bool waiting();
  // Discards every key code waiting from the terminal in one step: what the
  // decoder holds and all the terminal's input there now, decoded and
  // dropped. A sequence cut at the end stays pending, so its rest is not
  // read as keys, and its key is dropped too once the rest (or the ESC
  // timeout) ends it. Never waits. False for piped keys, which the caller
  // reads away itself.
  bool discard_waiting();
  // Waits for the next key code, 0-255; tty_end_of_input (-1) at the end of
  // input, tty_repaint when the terminal asks for a full repaint first.
  int next();

 private:
  int next_piped();
  bool terminal_waiting();
  int next_from_terminal();
  bool take_input();
  int wait_limit(bool block) const;
  void feed(const std::uint8_t* bytes, std::size_t n);
  void settle(int elapsed_ms);
  void poll_once(bool block);

  bool from_terminal_ = false;
  KeyDecoder decoder_;
  // Keys from the terminal: whether it closed (end of file or hang-up), and
  // when its last bytes came, for the ESC timeout.
  bool input_ended_ = false;
  long long last_input_ms_ = 0;
  // The decoder holds the start of a sequence cut at the end of discarded
  // input: the key it makes is discarded too.
  bool discarding_sequence_ = false;
  // Keys from a pipe or a file.
  bool scan_code_next_ = false;
  unsigned char in_[4096];
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace wq
