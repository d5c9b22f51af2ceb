// SPDX-License-Identifier: MIT
// The one loop that writes bytes to a file descriptor: the terminal's frames,
// the bytes that give the terminal back (from signal handlers too) and the
// export file all go through it.
#pragma once

#include <cstddef>
#include <string_view>

namespace wq {

// Writes all n bytes to fd, retrying after interrupts and short writes;
// false when a write fails or takes nothing (errno tells which, for a
// failure). Async-signal-safe: it calls only write.
bool write_all(int fd, const char* bytes, std::size_t n);

inline bool write_all(int fd, std::string_view bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}

}  // namespace wq
