// SPDX-License-Identifier: MIT
// Where a byte-stream host takes its keys: a terminal or a connection read
// from a file descriptor, through an input filter where the connection
// carries a protocol (telnet), and decoded into PC key codes; or the bytes
// of a pipe or a file, each byte one key code. One wake pipe ends a wait
// when a resize, a resume or the connection asks for a repaint, so a signal
// that comes just before the wait is never missed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "console/key_decoder.hpp"

namespace wq {

// What next() returns besides a key code.
inline constexpr int key_end_of_input = -1;
inline constexpr int key_repaint = -2;  // resized or resumed: draw everything again
inline constexpr int key_timeout = -3;

// Asks the host for a full repaint and ends the key wait in progress.
// Async-signal-safe; opens the wake pipe on first use from the main flow.
void request_repaint();
// True when a repaint was asked for since the last call.
bool take_repaint_request();
// Has SIGWINCH ask for a repaint (unless it is ignored).
void repaint_on_resize();

// Turns the bytes read into the bytes typed, appended to typed (telnet
// takes its protocol out and may answer it).
using InputFilter =
    std::function<void(const std::uint8_t* bytes, std::size_t n, std::string& typed)>;

class KeySource {
 public:
  // Keys decoded from fd, a terminal or a connection, through filter when
  // one is given.
  void read_decoded(int fd, InputFilter filter = {});
  // Keys from fd a byte each: a pipe or a file.
  void read_piped(int fd);
  bool decoded() const { return decoded_; }
  // Whether decoded input is UTF-8; else its bytes 128-255 are Latin-1.
  void set_utf8(bool utf8) { decoder_.utf8 = utf8; }
  // The decoded input has ended (end of file, or a hang-up).
  bool ended() const { return input_ended_; }

  // True when a key code is waiting, or decoded input has ended; never
  // blocks. Of piped keys only the scan code after a 0 counts as waiting,
  // so scripted keys are not flushed away as type-ahead.
  bool waiting();
  // Discards every key code waiting from decoded input in one step: what
  // the decoder holds and all the input there now, decoded and dropped. A
  // sequence cut at the end stays pending, so its rest is not read as keys,
  // and its key is dropped too once the rest (or the ESC timeout) ends it.
  // Never waits. False for piped keys, which the caller reads away itself.
  bool discard_waiting();
  // Waits up to timeout_ms (-1: for ever) for the next key code, 0-255;
  // key_end_of_input at the end of input, key_repaint when a repaint was
  // asked for, key_timeout when the time ran out.
  int next(int timeout_ms = -1);
  // Takes the decoded input that comes within timeout_ms into the decoder
  // (as the door does while it negotiates); false when none came.
  bool take_input_within(int timeout_ms);
  // Forgets every key held and any sequence in progress (after something
  // else has had the input).
  void reset();

 private:
  int next_piped();
  bool decoded_waiting();
  int next_decoded(int timeout_ms);
  bool take_input();
  std::size_t read_filtered(std::uint8_t* buf, std::size_t size, const std::uint8_t*& bytes);
  int wait_limit(int timeout_ms) const;
  void feed(const std::uint8_t* bytes, std::size_t n);
  void settle(int elapsed_ms);
  bool poll_once(int timeout_ms);

  int fd_ = -1;
  bool decoded_ = false;
  InputFilter filter_;
  std::string filtered_;
  KeyDecoder decoder_;
  // Decoded input: whether it ended (end of file or hang-up), and when its
  // last bytes came, for the ESC timeout.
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
