// SPDX-License-Identifier: MIT
// The key source on a real pseudo-terminal: discarding type-ahead takes all
// the terminal's waiting input in one step, keeps a sequence cut at its end
// pending (so the rest of it is not read as keys, and its key goes too), and
// leaves the keys typed after it to act.
#include "console/host/key_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "console/scan_codes.hpp"
#include "console/terminal/tty.hpp"

namespace wq {
namespace {

// The failures the running test has recorded, so a child can tell its own.
int failures_so_far() {
  return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Runs body in a child whose stdin is the slave side of a fresh
// pseudo-terminal; body gets the master side to type on.
void with_terminal_keys(const std::function<void(int master, KeySource& keys)>& body) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(slave, STDIN_FILENO);
    const int failures_before = failures_so_far();
    KeySource keys;
    EXPECT_TRUE(begin_tty(STDIN_FILENO, -1));
    keys.read_decoded(STDIN_FILENO);
    body(master, keys);
    _exit(failures_so_far() > failures_before ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  close(slave);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Types bytes and waits until the terminal holds all of them for the reader.
void type(int master, std::string_view bytes) {
  ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  for (int i = 0; i < 500; ++i) {
    int held = 0;
    ioctl(STDIN_FILENO, FIONREAD, &held);
    if (held >= static_cast<int>(bytes.size())) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "the terminal did not pass the bytes on";
}

TEST(KeySource, DiscardTakesAllWaitingInputInOneStep) {
  struct Case {
    const char* what;
    std::string pasted;  // waiting when type-ahead is discarded
    bool decoded_first;  // some of it already decoded into key codes
    std::string typed;   // typed after the discard
    std::vector<int> keys;
  };
  // A pseudo-terminal holds about 4 KB of input.
  const std::string paste(1500, '~');
  const Case cases[] = {
      {"a paste, then a key", paste, false, "q", {'q'}},
      {"keys already decoded go too", paste + "\x1b[A" + paste, true, "q", {'q'}},
      {"a sequence cut at the end: its rest is no key, and it goes too",
       paste + "\x1b[1",
       false,
       "5~q",
       {'q'}},
      {"a UTF-8 character cut at the end", paste + "\xc3", false, "\xa9q", {'q'}},
      {"keys after the cut sequence count",
       paste + "\x1b[1",
       false,
       "5~\x1b[15~q",
       {0, scan::f5, 'q'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    with_terminal_keys([&](int master, KeySource& keys) {
      keys.set_utf8(true);
      type(master, c.pasted);
      if (c.decoded_first) {
        EXPECT_TRUE(keys.waiting());
      }
      EXPECT_TRUE(keys.discard_waiting());
      int held = -1;
      ioctl(STDIN_FILENO, FIONREAD, &held);
      EXPECT_EQ(held, 0) << "input left behind";
      type(master, c.typed);
      for (const int key : c.keys) EXPECT_EQ(keys.next(), key);
    });
  }
}

// A lone ESC at the end of discarded input: the ESC timeout makes it the
// Esc key, which goes with the rest; the next key counts.
TEST(KeySource, DiscardedLoneEscapeGoesAtItsTimeout) {
  with_terminal_keys([&](int master, KeySource& keys) {
    type(master, std::string(100, '~') + "\x1b");
    EXPECT_TRUE(keys.discard_waiting());
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * escape_timeout_ms));
    EXPECT_FALSE(keys.waiting());
    type(master, "q");
    EXPECT_EQ(keys.next(), 'q');
  });
}

}  // namespace
}  // namespace wq
