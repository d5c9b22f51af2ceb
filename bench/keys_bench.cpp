// SPDX-License-Identifier: MIT
// What discarding type-ahead costs at PageOne: a paste of keys no table
// holds, waiting on the terminal, is discarded by the next command wait.
// The reader runs its terminal backend on a pseudo-terminal; the figure is
// nanoseconds per discarded byte (ns_per_byte).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "console/console.hpp"
#include "console/scripted_backend.hpp"
#include "console/terminal/terminal_backend.hpp"
#include "content/types.hpp"
#include "navigation/key_input.hpp"

namespace wq {
namespace {

// Reads away what the reader drew, so its writes never wait.
void drain(int master) {
  char buf[65536];
  while (read(master, buf, sizeof buf) > 0) {
  }
}

int held_input(int fd) {
  int held = 0;
  ioctl(fd, FIONREAD, &held);
  return held;
}

void discard_paste(benchmark::State& state) {
  // Bytes that are no key of any table; one pty holds about 4 KB of input.
  const std::string paste = [] {
    std::string p;
    while (p.size() < 4000) p += "`~|^_";
    return p.substr(0, 4000);
  }();
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    state.SkipWithError("openpty failed");
    return;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const int saved_in = dup(STDIN_FILENO);
  const int saved_out = dup(STDOUT_FILENO);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  install_backend(make_terminal_backend());
  write_screen(issue_catalogue.page_one_screen);
  flush_typeahead();
  drain(master);

  std::size_t discarded = 0;
  std::chrono::steady_clock::duration flushing{};
  bool complete = true;
  for (auto _ : state) {
    state.PauseTiming();
    const ssize_t n = write(master, paste.data(), paste.size());
    while (n > 0 && held_input(slave) < n) {
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    flush_typeahead();
    flushing += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    if (held_input(slave) != 0) complete = false;
    discarded += n > 0 ? static_cast<std::size_t>(n) : 0;
    drain(master);
    state.ResumeTiming();
  }

  // The terminal backend gives the pseudo-terminal back before stdin and
  // stdout are the benchmark's own again.
  install_scripted_backend();
  dup2(saved_in, STDIN_FILENO);
  dup2(saved_out, STDOUT_FILENO);
  close(saved_in);
  close(saved_out);
  close(slave);
  close(master);
  if (!complete) state.SkipWithError("type-ahead was left behind");
  const double ns = std::chrono::duration<double, std::nano>(flushing).count();
  state.counters["ns_per_byte"] = discarded > 0 ? ns / static_cast<double>(discarded) : 0;
}

}  // namespace

BENCHMARK(discard_paste)->Unit(benchmark::kMicrosecond);

}  // namespace wq
