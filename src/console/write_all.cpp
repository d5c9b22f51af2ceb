// SPDX-License-Identifier: MIT
#include "console/write_all.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "console/monotonic_clock.hpp"

namespace wq {
// Advances through the buffer by whatever each write takes and turns to poll only when the
// descriptor would block; with n at 0 it returns true without touching fd.
bool write_all(int fd, const char* bytes, std::size_t n, int wait_limit_ms) {
  long long waited_from = -1;  // since when the descriptor has taken nothing
  while (n > 0) {
    const ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int timeout = -1;
      if (wait_limit_ms >= 0) {
        const long long now = monotonic_ms();
        if (waited_from < 0) waited_from = now;
        // The bound runs from the first refusal, so an interrupted poll does not restart it: with
        // a limit of 500, refused at 1000 and again at 1200, 300 remain.
        const long long left = wait_limit_ms - (now - waited_from);
        if (left <= 0) {
          errno = ETIMEDOUT;
          return false;
        }
        timeout = static_cast<int>(left);
      }
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, timeout) < 0 && errno != EINTR) return false;
      continue;
    }
    if (written <= 0) return false;
    waited_from = -1;  // it took some: the bound counts from the next wait
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace wq
