// SPDX-License-Identifier: MIT
// The byte-stream host's shared parts: the locale rule, the write loop on a
// descriptor that fills up, and the way out (what every signal undoes, with
// each host's exit status, and a child of fork_for_exec that keeps none of
// it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "console/host/terminal_names.hpp"
#include "console/host/way_out.hpp"
#include "console/write_all.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

// The names are tried in the order lc_all, lc_ctype, lang, and the first that is neither null nor
// empty decides alone, even when it says no: "C" in lc_all gives false although lang is "C.UTF-8",
// while an empty lc_all lets "C.UTF-8" in lc_ctype win over a lang of "C".
TEST(LocaleRule, TheFirstSetNameSaysUtf8) {
  struct Case {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},
      // A locale this system may well lack still names a UTF-8 terminal.
      {nullptr, nullptr, "xx_XX.UTF-8", true},
      {nullptr, nullptr, "en_GB.utf8", true},
      {nullptr, nullptr, "de_DE.Utf8@euro", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, "C.UTF-8", false},
      {"", "C.UTF-8", "C", true},
      {nullptr, "", "C.UTF-8", true},
      {nullptr, "POSIX", "C.UTF-8", false},
  };
  for (const Case& c : cases) {
    // A null name is printed as a dash, since a null char pointer must not be streamed.
    EXPECT_EQ(locale_names_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(WriteLoop, AFullDescriptorIsWaitedOutOrBoundedPerCall) {
  int p[2];
  // The flag applies to both ends, so a full pipe fails the write with EAGAIN and an empty one
  // fails the reader's read.
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  // One mebibyte is far more than a pipe holds by default on Linux (64 KiB), so write_all has to
  // meet a full pipe many times.
  const std::string bytes(1 << 20, 'x');
  std::string read_back_bytes;
  std::thread reader([&] {
    char buffer[4096];
    // The count ends the loop, because the write end stays open and no end of file will come.
    while (read_back_bytes.size() < bytes.size()) {
      const ssize_t n = read(p[0], buffer, sizeof buffer);
      if (n > 0) read_back_bytes.append(buffer, static_cast<std::size_t>(n));
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(write_all(p[1], bytes));
  // The join must come before the comparison: the thread appends to read_back_bytes without a
  // lock.
  reader.join();
  EXPECT_EQ(read_back_bytes, bytes);
  // Nobody reads: a bounded call gives up after its bound, an unbounded one
  // would wait.
  const auto start = std::chrono::steady_clock::now();
  // Cleared so that ETIMEDOUT below can only come from this call.
  errno = 0;
  EXPECT_FALSE(write_all(p[1], bytes, 50));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  close(p[0]);
  close(p[1]);
}

// Runs body in a child process and returns its wait status.
int in_child(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // 99 marks a body that returned without choosing its own status; _exit also skips the exit
    // handlers and stream buffers copied from the test process.
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The door's last word: the signal, told down a pipe (async-signal-safe).
int last_word_fd = -1;
void tell_signal(int sig) {
  [[maybe_unused]] const ssize_t n = write(last_word_fd, &sig, sizeof sig);
}

TEST(WayOut, EverySignalUndoesTheRegistryWithTheHostsStatus) {
  struct Case {
    ExitRule rule;
    int sig;
    int exit_status;      // -1: ended by the signal itself
    bool ending = false;  // the door's status and last word set (3, tell_signal)
  } cases[] = {
      {ExitRule::door, SIGHUP, 0},         {ExitRule::door, SIGTERM, 0},
      {ExitRule::door, SIGUSR1, 0},        {ExitRule::reader, SIGINT, 0},
      {ExitRule::reader, SIGTERM, -1},     {ExitRule::reader, SIGHUP, -1},
      {ExitRule::door, SIGHUP, 3, true},   {ExitRule::door, SIGTERM, 3, true},
      {ExitRule::door, SIGSEGV, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.rule == ExitRule::door ? " door" : " reader"));
    TempDir dir;
    const std::string folder = dir.file("save folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t grandchild = -1;
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    int words[2];
    // Non-blocking because this process holds the write end too: in cases without a last word the
    // read further down would otherwise wait forever.
    ASSERT_EQ(pipe2(words, O_NONBLOCK), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      install_way_out(c.rule);
      if (c.ending) {
        // Set before the handler is registered, so that tell_signal never writes to descriptor -1.
        last_word_fd = words[1];
        set_signal_ending(3, tell_signal);
      }
      std::ofstream(folder + "/ARTICLE.TXT") << "text";
      if (!keep_file(folder, "ARTICLE.TXT")) _exit(98);
      const pid_t g = fork_for_exec();
      if (g == 0) {
        pause();
        _exit(0);
      }
      // The grandchild's number goes out before the ready byte, and both only once file and child
      // are registered, so the signal cannot arrive too early.
      [[maybe_unused]] const ssize_t w1 = write(told[1], &g, sizeof g);
      [[maybe_unused]] const ssize_t w2 = write(ready[1], "r", 1);
      // pause returns after a handled signal, so the loop leaves the way out as the only end of
      // this process.
      for (;;) pause();
    }
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    ASSERT_EQ(read(told[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    kill(pid, c.sig);
    int status = 0;
    waitpid(pid, &status, 0);
    if (c.exit_status >= 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_status) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the folder and its file are removed";
    // Signal 0 only probes. An unreaped zombie would still be found, so -1 means the grandchild
    // was reaped as well as killed.
    EXPECT_EQ(kill(grandchild, 0), -1) << "the child is killed and waited for";
    int said = 0;
    const bool spoke = read(words[0], &said, sizeof said) == static_cast<ssize_t>(sizeof said);
    EXPECT_EQ(spoke, c.ending) << "the last word";
    if (spoke) {
      EXPECT_EQ(said, c.sig);
    }
    for (const int fd : {ready[0], ready[1], told[0], told[1], words[0], words[1]}) close(fd);
  }
}

// The exit status names the step that failed, 2 to 6, and 0 means that all held.
TEST(WayOut, AChildOfForkForExecKeepsNoneOfIt) {
  TempDir dir;
  const std::string folder = dir.file("kept");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int status = in_child([&] {
    // An ignored signal stays ignored across exec, unlike a handled one, so the child must find
    // SIGPIPE back at its default.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    install_way_out(ExitRule::door);
    std::ofstream(folder + "/F") << "f";
    if (!keep_file(folder, "F")) _exit(2);
    const pid_t child = fork_for_exec();
    if (child == 0) {
      struct sigaction now {};
      for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGSEGV}) {
        // A null new action only reads the current one.
        sigaction(sig, nullptr, &now);
        if (now.sa_handler != SIG_DFL) _exit(3);
      }
      undo_everything();  // undoes nothing of the parent's
      _exit(0);
    }
    int child_status = 0;
    waitpid(child, &child_status, 0);
    // The child is already reaped and its number may be reused, so it should not stay registered.
    keep_child(-1);
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) _exit(4);
    if (!std::filesystem::exists(folder + "/F")) _exit(5);
    // The parent's own registration must have outlived the child's undo: the file is still there
    // before this call, and the folder is gone after it.
    remove_kept_file();
    _exit(std::filesystem::exists(folder) ? 6 : 0);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace wq
