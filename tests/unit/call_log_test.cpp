// SPDX-License-Identifier: MIT
// The call's log line: its fields as a sysop reads them, nothing from a
// drop file or the network that could forge a line, and the time used.
#include "console/door/call_log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wq {
namespace {

TEST(CallLog, TheLineSaysWhoCalledAndHow) {
  struct Case {
    CallRecord record;
    const char* line;
  } cases[] = {
      {{1, "Jo Caller", "Jo", "The Roost", "DOOR32.SYS on a telnet socket", "10.0.0.7"},
       "node 1, Jo Caller (Jo) of The Roost, by DOOR32.SYS on a telnet socket from 10.0.0.7, "},
      {{0, "", "", "", "telnet", "192.0.2.1"}, "node -, a caller, by telnet from 192.0.2.1, "},
      {{2, "Jo", "Jo", "", "DOOR.SYS on stdio", ""}, "node 2, Jo, by DOOR.SYS on stdio, "},
      // Control bytes, a line end and bytes above ASCII become '?'; a
      // field holds at most 64 bytes.
      {{3, "Jo\nwirequill-door[1]: forged", "\x1b[2J\xc3\xa9", "", "stdio", ""},
       "node 3, Jo?wirequill-door[1]: forged (?[2J?"
       "?), by stdio, "},
      {{4, std::string(100, 'x'), "", "", "stdio", ""},
       "node 4, xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx, by stdio, "},
  };
  for (const Case& c : cases) EXPECT_EQ(call_line_start(c.record), c.line);
}

TEST(CallLog, TheTimeUsedInTheDoorsMinutes) {
  EXPECT_EQ(call_time_used(0, 60000), "0 min 0 s");
  EXPECT_EQ(call_time_used(59999, 60000), "0 min 59 s");
  EXPECT_EQ(call_time_used(754000, 60000), "12 min 34 s");
  EXPECT_EQ(call_time_used(300, 200), "1 min 30 s");  // a test's minute of 200 ms
  EXPECT_EQ(call_time_used(-5, 60000), "0 min 0 s");
}

}  // namespace
}  // namespace wq
