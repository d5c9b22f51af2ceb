// SPDX-License-Identifier: MIT
// Stream mode: stdout not a terminal. The output stream itself goes to
// stdout, keys come byte by byte from stdin, and the run ends quietly at the
// end of input or when the pipe's reader goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "console/console.hpp"
#include "console/terminal/terminal_backend.hpp"
#include "pty_harness.hpp"

namespace wq {
namespace {

// Runs the binary with stdin fed from input and stdout and stderr captured.
PipeRun run_binary(const std::string& input, bool close_stdout_early = false) {
  PipeRun r = run_over_pipes({WIREQUILL_CONSOLE_CHECK}, input,
                             {.dir = {}, .close_stdout_early = close_stdout_early});
  EXPECT_EQ(r.sent, input.size());
  return r;
}

TEST(StreamMode, OutputStreamGoesToStdout) {
  for (const std::string& input : {std::string("x"), std::string()}) {
    const PipeRun r = run_binary(input);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << "input '" << input << "'";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("\x1b[2J", 0), 0u);
    // Every LF went out as CR LF, and the newline after the Screen as well.
    for (std::size_t i = r.out.find('\n'); i != std::string::npos; i = r.out.find('\n', i + 1)) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(r.out[i - 1], '\r') << "bare LF at " << i;
    }
    EXPECT_NE(r.out.find("\x1b[23;1H\x1b[0m\r\n\x1b[24;1HPress any key to end."),
              std::string::npos);
    // Text-window output stays out of the stream: no glyph chart bytes.
    EXPECT_EQ(r.out.find('\xdb'), std::string::npos);
    if (!input.empty()) {
      EXPECT_TRUE(r.out.ends_with("Press any key to end.\x1b[0;m"));
    } else {
      EXPECT_TRUE(r.out.ends_with("Press any key to end."));
    }
  }
}

TEST(StreamMode, ClosedPipeEndsQuietly) {
  const PipeRun r = run_binary("x", true);
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.err, "");
}

// Any other failure to write the stream is told on stderr, status 1: a full
// device and a closed stdout, for the reader and the console check alike.
TEST(StreamMode, FailedOutputIsToldWithStatusOne) {
  struct Case {
    const char* what;
    ChildSetup setup;
    std::string message;
  };
  ChildSetup full, closed;
  full.stdout_file = "/dev/full";
  closed.stdout_closed = true;
  const Case cases[] = {
      {"stdout on /dev/full", full,
       "wirequill: cannot write to standard output: No space left on device\n"},
      {"stdout closed", closed,
       "wirequill: cannot write to standard output: Bad file descriptor\n"},
  };
  for (const char* binary : {WIREQUILL_BINARY, WIREQUILL_CONSOLE_CHECK}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(binary) + ": " + c.what);
      const PipeRun r = run_over_pipes({binary}, "q", {}, c.setup);
      ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
      EXPECT_EQ(WEXITSTATUS(r.status), 1);
      EXPECT_EQ(r.err, c.message);
    }
  }
}

// In a child process: stdin from a pipe holding keys, stdout to /dev/null.
// Returns the child's exit status, which encodes what it saw.
int in_child(const std::string& keys, int (*body)()) {
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(write(in[1], keys.data(), keys.size()), ssize_t(keys.size()));
  close(in[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    install_backend(make_stream_backend());
    _exit(body());
  }
  close(in[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(StreamMode, ScriptedKeysAreNotFlushedButScanCodesAre) {
  // "ab": nothing counts as waiting, so a flush keeps both.
  EXPECT_EQ(in_child("ab",
                     [] {
                       const int waiting = key_ready();
                       const int a = read_key();
                       return waiting == 0 && a == 'a' && read_key() == 'b' ? 10 : 1;
                     }),
            10);
  // 0 then 59: the scan code is waiting after the 0, and a flush takes it.
  EXPECT_EQ(in_child(std::string("\0;z", 3),
                     [] {
                       if (read_key() != 0) return 1;
                       if (!key_ready()) return 2;
                       read_key();
                       if (key_ready()) return 3;
                       return read_key() == 'z' ? 11 : 4;
                     }),
            11);
  // At the end of input the run ends with status 0.
  EXPECT_EQ(in_child("k",
                     [] {
                       read_key();
                       read_key();
                       return 5;
                     }),
            0);
}

}  // namespace
}  // namespace wq
