// SPDX-License-Identifier: MIT
// The one loop that writes bytes to a file descriptor: the terminal's frames,
// the door's frames to its caller, the bytes that give the terminal back
// (from signal handlers too) and the export file all go through it.
#pragma once

#include <cstddef>
#include <string_view>

namespace wq {

// Writes all n bytes to fd, retrying after interrupts and short writes; a
// descriptor that takes nothing for now (EAGAIN, a non-blocking socket or
// FIFO that is full) is waited on until it takes more. False when a write
// fails or takes nothing (errno tells which, for a failure).
//
// wait_limit_ms bounds each wait, for a connection that may stop reading:
// once the descriptor has taken nothing for that long, the call gives up
// with ETIMEDOUT (a slow one that keeps taking bytes is waited for). -1, the default, waits as long
// as it takes, as a terminal's frame and a save must. Async-signal-safe: it calls only write, poll
// and clock_gettime.
bool write_all(int fd, const char* bytes, std::size_t n, int wait_limit_ms = -1);

inline bool write_all(int fd, std::string_view bytes, int wait_limit_ms = -1) {
  return write_all(fd, bytes.data(), bytes.size(), wait_limit_ms);
}

}  // namespace wq
