#include "console/terminal/key_source.hpp"

#include <unistd.h>

#include <cerrno>

#include "console/terminal/tty.hpp"

namespace wq {

bool KeySource::start(int out_fd) {
  from_terminal_ = begin_tty(STDIN_FILENO, out_fd);
  return from_terminal_;
}

bool KeySource::waiting() {
  return from_terminal_ ? tty_key_waiting(decoder_) : scan_code_next_;
}

int KeySource::next() {
  return from_terminal_ ? wait_tty_key(decoder_) : next_piped();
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

}  // namespace wq
