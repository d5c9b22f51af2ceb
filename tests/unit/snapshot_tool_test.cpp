// SPDX-License-Identifier: MIT
// The snapshot tool's frames: one at every wait for a typed key and one at
// the end, each the screen's cells and the cursor, the last one the same
// screen as OUT.bin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_files.hpp"

namespace wq {
namespace {

constexpr std::size_t frame_bytes = 25 * 80 * 2 + 2;

std::string frame_text(const std::string& frames, std::size_t index, int line) {
  std::string text;
  const std::size_t row = index * frame_bytes + static_cast<std::size_t>(line - 1) * 160;
  for (std::size_t i = 0; i < 160; i += 2) text += frames[row + i];
  return text;
}

TEST(SnapshotTool, EveryKeyWritesAFramePerWaitAndOneAtTheEnd) {
  TempDir dir;
  const std::string out = dir.file("snap");
  const std::string command = "'" WIREQUILL_SNAPSHOT "' /0 --every-key 'E{ESC}' '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string frames = read_back(out + ".frames");
  const std::string last = read_back(out + ".bin");
  // PageOne waits for E, the Editor's Corner menu for ESC, then PageOne
  // again when the script has run out.
  ASSERT_EQ(frames.size(), 3 * frame_bytes);
  EXPECT_NE(frame_text(frames, 0, 12).find("F: Fillers"), std::string::npos);
  bool menu_shown = false;
  for (int line = 1; line <= 25; ++line) {
    menu_shown |= frame_text(frames, 1, line).find("[B] Letters to the Roost") != std::string::npos;
  }
  EXPECT_TRUE(menu_shown);
  EXPECT_EQ(frames.substr(2 * frame_bytes, frame_bytes - 2), last);
  EXPECT_EQ(frames[3 * frame_bytes - 2], 24);  // the cursor's line after PageOne
  EXPECT_EQ(frames[3 * frame_bytes - 1], 1);
}

}  // namespace
}  // namespace wq
