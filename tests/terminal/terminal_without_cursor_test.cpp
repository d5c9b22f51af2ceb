// SPDX-License-Identifier: MIT
// A terminal whose terminfo entry cannot position the cursor cannot show
// the console: the reader says so in one line on stderr and ends with status
// 1, leaving the terminal as it was. TERM unset, empty or unknown draws as
// before, and the stream (stdout not a terminal) is not affected.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include "pty_harness.hpp"

namespace wq {
namespace {

// Under a pseudo-terminal: TERM=dumb gets one line and status 1 at once,
// with the terminal's mode untouched; the others draw PageOne and end on a
// key with status 0.
TEST(TerminalWithoutCursor, TerminalThatCannotPositionTheCursor) {
  struct Case {
    std::vector<std::string> environment;
    bool shown;
  };
  const Case cases[] = {
      {{"TERM=dumb", "LC_ALL=C.UTF-8"}, false},
      {{"TERM=xterm", "LC_ALL=C.UTF-8"}, true},
      {{"TERM=", "LC_ALL=C.UTF-8"}, true},
      {{"LC_ALL=C.UTF-8"}, true},
      {{"TERM=no-such-terminal", "LC_ALL=C.UTF-8"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.environment));
    PtySession run(25, 80, {WIREQUILL_BINARY, "/0"}, c.environment);
    if (c.shown) {
      ASSERT_TRUE(run.pump_until([&] { return run.screen_contains("Writer's Block"); }));
      ASSERT_TRUE(run.pump_until([&] { return run.asleep(); }));
      run.send("I");
    }
    ASSERT_TRUE(run.wait_exit());
    ASSERT_TRUE(WIFEXITED(*run.status()));
    EXPECT_EQ(WEXITSTATUS(*run.status()), c.shown ? 0 : 1);
    if (!c.shown) {
      EXPECT_EQ(run.row_text(0),
                "wirequill: TERM=dumb cannot position the cursor, so the console cannot be shown");
      EXPECT_EQ(run.row_text(1).find_first_not_of(' '), std::string::npos) << "more than a line";
      expect_mode_cursor_and_pen_given_back(run);
    }
  }
}

// The stream does not ask the terminal's entry: with TERM=dumb and stdout a
// pipe, the output stream goes out as ever and the run ends with status 0.
TEST(TerminalWithoutCursor, StreamModeIsUnchanged) {
  const char* saved = std::getenv("TERM");
  const std::optional<std::string> term = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TERM", "dumb", 1);
  const PipeRun r = run_over_pipes({WIREQUILL_BINARY, "/0"}, "I");
  if (term) {
    setenv("TERM", term->c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Writer"), std::string::npos);
}

}  // namespace
}  // namespace wq
