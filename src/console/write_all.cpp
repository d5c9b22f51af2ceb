// SPDX-License-Identifier: MIT
#include "console/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace wq {

// Advances through the buffer by whatever each write accepts; with n zero it succeeds without
// calling write.
bool write_all(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    // Zero ends the loop too, since retrying without progress might never finish.
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace wq
