// SPDX-License-Identifier: MIT
#include "console/terminal/key_source.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/terminal/tty.hpp"

namespace wq {
namespace {

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Drops the decoded codes; the decoder's state (a sequence in progress)
// stays.
void drop_decoded(KeyDecoder& d) {
  d.head = 0;
  d.count = 0;
}

}  // namespace

bool KeySource::start(int out_fd) {
  from_terminal_ = begin_tty(STDIN_FILENO, out_fd);
  return from_terminal_;
}

bool KeySource::waiting() {
  return from_terminal_ ? terminal_waiting() : scan_code_next_;
}

int KeySource::next() {
  return from_terminal_ ? next_from_terminal() : next_piped();
}

int KeySource::next_piped() {
  if (at_ == filled_) {
    ssize_t n;
    do {
      n = read(STDIN_FILENO, in_, sizeof in_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return tty_end_of_input;
    at_ = 0;
    filled_ = static_cast<std::size_t>(n);
  }
  const int code = in_[at_++];
  scan_code_next_ = (code == 0) && !scan_code_next_;
  return code;
}

// Reads what the terminal holds into the decoder; false at end of input.
bool KeySource::take_input() {
  std::uint8_t buf[256];
  const ssize_t n = read(tty_input_fd(), buf, sizeof buf);
  if (n > 0) {
    feed(buf, static_cast<std::size_t>(n));
    last_input_ms_ = now_ms();
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // End of file, or the terminal hung up (EIO).
  input_ended_ = true;
  settle(escape_timeout_ms);
  return false;
}

// Milliseconds to wait for input: the rest of the ESC timeout while a
// sequence is held, else forever (-1) or not at all.
int KeySource::wait_limit(bool block) const {
  if (decoder_pending(decoder_)) {
    const long long left = escape_timeout_ms - (now_ms() - last_input_ms_);
    return static_cast<int>(std::max(0LL, left));
  }
  return block ? -1 : 0;
}

// One round of waiting; returns after input, a timeout or a wake-up.
void KeySource::poll_once(bool block) {
  const int wake = tty_wake_fd();
  pollfd fds[2] = {{tty_input_fd(), POLLIN, 0}, {wake, POLLIN, 0}};
  const int timeout = wait_limit(block);
  const int r = poll(fds, wake >= 0 ? 2 : 1, timeout);
  if (r < 0) return;  // interrupted: the caller looks again
  if (r == 0) {
    if (decoder_pending(decoder_)) settle(static_cast<int>(now_ms() - last_input_ms_));
    return;
  }
  if (wake >= 0 && (fds[1].revents & POLLIN)) drain_tty_wake();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) take_input();
}

bool KeySource::discard_waiting() {
  if (!from_terminal_) return false;
  std::uint8_t buf[4096];
  discarding_sequence_ = false;
  while (!input_ended_) {
    drop_decoded(decoder_);
    pollfd fd{tty_input_fd(), POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) break;
    const ssize_t n = read(tty_input_fd(), buf, sizeof buf);
    if (n > 0) {
      decode_keys(decoder_, buf, static_cast<std::size_t>(n));
      last_input_ms_ = now_ms();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_ended_ = true;
      decode_idle(decoder_, escape_timeout_ms);
    }
  }
  drop_decoded(decoder_);
  discarding_sequence_ = decoder_pending(decoder_);
  return true;
}

// A sequence cut at the end of discarded input is finished by the bytes
// that follow, or by the ESC timeout, and its key goes with the rest of the
// discarded input; what comes after it counts.
void KeySource::feed(const std::uint8_t* bytes, std::size_t n) {
  std::size_t used = 0;
  if (discarding_sequence_) {
    while (used < n && decoder_pending(decoder_)) decode_keys(decoder_, bytes + used++, 1);
    if (!decoder_pending(decoder_)) {
      drop_decoded(decoder_);
      discarding_sequence_ = false;
    }
  }
  decode_keys(decoder_, bytes + used, n - used);
}

void KeySource::settle(int elapsed_ms) {
  decode_idle(decoder_, elapsed_ms);
  if (discarding_sequence_ && !decoder_pending(decoder_)) {
    drop_decoded(decoder_);
    discarding_sequence_ = false;
  }
}

bool KeySource::terminal_waiting() {
  if (input_ended_) return true;
  // Take in everything already there; settle a held ESC (bounded by the
  // ESC timeout) so that a waiting ESC key counts and a dropped sequence
  // does not. A round reads one buffer of input, settles a held sequence or
  // sees an interrupted poll; input that decodes to no key (unknown
  // sequences) takes another round. The bound of 64 rounds (at most 16 KB
  // read, plus the ESC timeout) keeps a terminal that keeps sending such
  // bytes, or signals that keep interrupting the poll, from holding the
  // caller here: this answers at once and never waits for a key.
  for (int round = 0; round < 64 && keys_waiting(decoder_) == 0 && !input_ended_; ++round) {
    pollfd fd{tty_input_fd(), POLLIN, 0};
    const int timeout = wait_limit(false);
    const int r = poll(&fd, 1, timeout);
    if (r < 0) continue;
    if (r == 0) {
      if (!decoder_pending(decoder_)) break;
      settle(static_cast<int>(now_ms() - last_input_ms_));
      continue;
    }
    take_input();
  }
  return keys_waiting(decoder_) > 0 || input_ended_;
}

int KeySource::next_from_terminal() {
  for (;;) {
    if (keys_waiting(decoder_) > 0) return next_key(decoder_);
    if (input_ended_) return tty_end_of_input;
    if (take_repaint_request()) return tty_repaint;
    poll_once(true);
  }
}

}  // namespace wq
