// SPDX-License-Identifier: MIT
#include "console/host/key_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/host/way_out.hpp"
#include "console/monotonic_clock.hpp"

namespace wq {
namespace {

// Drops the decoded codes; the decoder's state (a sequence in progress)
// stays.
void drop_decoded(KeyDecoder& d) {
  d.head = 0;
  d.count = 0;
}

// The repaint request and the pipe that wakes the key wait for it: a
// handler sets the flag and writes a byte, so a poll in progress, or one
// about to start, returns at once. Both ends are non-blocking and closed on
// exec.
volatile sig_atomic_t repaint_requested = 0;
int wake_pipe[2] = {-1, -1};

void open_wake_pipe() {
  if (wake_pipe[0] >= 0 || pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) return;
  wake_pipe[0] = wake_pipe[1] = -1;
}

void drain_wake_pipe() {
  char buf[64];
  while (read(wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

void request_repaint() {
  const int saved_errno = errno;
  repaint_requested = 1;
  if (wake_pipe[1] >= 0) {
    const char c = 'w';
    [[maybe_unused]] const ssize_t n = write(wake_pipe[1], &c, 1);
  }
  errno = saved_errno;
}

bool take_repaint_request() {
  if (!repaint_requested) return false;
  repaint_requested = 0;
  return true;
}

void repaint_on_resize() {
  open_wake_pipe();
  if (signal_ignored(SIGWINCH)) return;
  struct sigaction sa {};
  sa.sa_handler = [](int) { request_repaint(); };
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
}

void KeySource::read_decoded(int fd, InputFilter filter) {
  open_wake_pipe();
  fd_ = fd;
  decoded_ = true;
  filter_ = std::move(filter);
}

void KeySource::read_piped(int fd) {
  fd_ = fd;
  decoded_ = false;
}

bool KeySource::waiting() {
  return decoded_ ? decoded_waiting() : scan_code_next_;
}

int KeySource::next(int timeout_ms) {
  return decoded_ ? next_decoded(timeout_ms) : next_piped();
}

int KeySource::next_piped() {
  if (at_ == filled_) {
    ssize_t n;
    do {
      n = read(fd_, in_, sizeof in_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return key_end_of_input;
    at_ = 0;
    filled_ = static_cast<std::size_t>(n);
  }
  const int code = in_[at_++];
  scan_code_next_ = (code == 0) && !scan_code_next_;
  return code;
}

void KeySource::reset() {
  reset_decoder(decoder_);
  discarding_sequence_ = false;
}

// Reads once from the input into buf and passes it through the filter;
// bytes points at what was typed. The count read (0 at the end of input,
// negative with errno on a failure), not the count typed.
std::size_t KeySource::read_filtered(std::uint8_t* buf, std::size_t size,
                                     const std::uint8_t*& bytes) {
  const ssize_t n = read(fd_, buf, size);
  if (n <= 0) return static_cast<std::size_t>(n);
  bytes = buf;
  if (!filter_) return static_cast<std::size_t>(n);
  filtered_.clear();
  filter_(buf, static_cast<std::size_t>(n), filtered_);
  bytes = reinterpret_cast<const std::uint8_t*>(filtered_.data());
  return static_cast<std::size_t>(n);
}

// Reads what the input holds into the decoder; false at end of input.
bool KeySource::take_input() {
  std::uint8_t buf[4096];
  const std::uint8_t* typed = nullptr;
  const auto n = static_cast<ssize_t>(read_filtered(buf, sizeof buf, typed));
  if (n > 0) {
    feed(typed, filter_ ? filtered_.size() : static_cast<std::size_t>(n));
    last_input_ms_ = monotonic_ms();
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // End of file, or the terminal or connection hung up (EIO, ECONNRESET).
  input_ended_ = true;
  settle(escape_timeout_ms);
  return false;
}

// Milliseconds to wait for input: at most the rest of the ESC timeout while
// a sequence is held, else up to timeout_ms (-1 for ever).
int KeySource::wait_limit(int timeout_ms) const {
  if (decoder_pending(decoder_)) {
    const long long left = std::max(0LL, escape_timeout_ms - (monotonic_ms() - last_input_ms_));
    return static_cast<int>(timeout_ms < 0 ? left : std::min<long long>(left, timeout_ms));
  }
  return timeout_ms;
}

// One round of waiting; returns after input, a timeout or a wake-up. False
// when the poll itself failed (interrupted).
bool KeySource::poll_once(int timeout_ms) {
  const int wake = wake_pipe[0];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
  const int r = poll(fds, wake >= 0 ? 2 : 1, wait_limit(timeout_ms));
  if (r < 0) return false;  // interrupted: the caller looks again
  if (r == 0) {
    if (decoder_pending(decoder_)) settle(static_cast<int>(monotonic_ms() - last_input_ms_));
    return true;
  }
  if (wake >= 0 && (fds[1].revents & POLLIN)) drain_wake_pipe();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) take_input();
  return true;
}

bool KeySource::take_input_within(int timeout_ms) {
  if (input_ended_) return false;
  pollfd fd{fd_, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return false;
  return take_input();
}

bool KeySource::discard_waiting() {
  if (!decoded_) return false;
  std::uint8_t buf[4096];
  discarding_sequence_ = false;
  while (!input_ended_) {
    drop_decoded(decoder_);
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) break;
    const std::uint8_t* typed = nullptr;
    const auto n = static_cast<ssize_t>(read_filtered(buf, sizeof buf, typed));
    if (n > 0) {
      decode_keys(decoder_, typed, filter_ ? filtered_.size() : static_cast<std::size_t>(n));
      last_input_ms_ = monotonic_ms();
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

bool KeySource::decoded_waiting() {
  if (input_ended_) return true;
  // Take in everything already there; settle a held ESC (bounded by the
  // ESC timeout) so that a waiting ESC key counts and a dropped sequence
  // does not. A round reads one buffer of input, settles a held sequence or
  // sees an interrupted poll; input that decodes to no key (unknown
  // sequences, or only telnet) takes another round. The bound of 64 rounds
  // (at most 256 KB read, plus the ESC timeout) keeps an input that keeps
  // sending such bytes, or signals that keep interrupting the poll, from
  // holding the caller here: this answers at once and never waits for a key.
  for (int round = 0; round < 64 && keys_waiting(decoder_) == 0 && !input_ended_; ++round) {
    pollfd fd{fd_, POLLIN, 0};
    const int r = poll(&fd, 1, wait_limit(0));
    if (r < 0) continue;
    if (r == 0) {
      if (!decoder_pending(decoder_)) break;
      settle(static_cast<int>(monotonic_ms() - last_input_ms_));
      continue;
    }
    take_input();
  }
  return keys_waiting(decoder_) > 0 || input_ended_;
}

int KeySource::next_decoded(int timeout_ms) {
  const long long deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
  for (;;) {
    if (keys_waiting(decoder_) > 0) return next_key(decoder_);
    if (input_ended_) return key_end_of_input;
    if (take_repaint_request()) return key_repaint;
    int left = -1;
    if (deadline >= 0) {
      const long long rest = deadline - monotonic_ms();
      if (rest <= 0) return key_timeout;
      left = static_cast<int>(rest);
    }
    poll_once(left);
  }
}

}  // namespace wq
