// SPDX-License-Identifier: MIT
// A tour of the whole issue (tests/fixtures/tour.keys): every section,
// item and page, help on every kind of screen, a save of every savable
// article, the notices and the closing screens. The binary in stream mode
// must give exactly the stream and the files of the in-memory console over
// the same keys, and the tour must really reach everything it claims to.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/scripted_backend.hpp"
#include "content/types.hpp"
#include "pty_harness.hpp"
#include "shell/front_page.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

// The tour's keys: comment lines (starting with "#") and line breaks are
// not keys.
std::vector<ScriptedKey> tour_keys() {
  std::string script;
  std::istringstream in(read_back(WIREQUILL_TOUR));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with('#')) script += line;
  }
  std::string error;
  const auto keys = parse_key_script(script, error);
  EXPECT_TRUE(keys) << error;
  EXPECT_FALSE(script.empty());
  return keys.value_or(std::vector<ScriptedKey>{});
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    files[f.path().filename().string()] = read_back(f.path().string());
  }
  return files;
}

struct InMemoryRun {
  std::string stream;
  int status = -1;
  int keys_left = -1;
};

// The reader on the in-memory console, run from dir so its saves land there.
InMemoryRun run_in_memory(const std::vector<ScriptedKey>& keys, const std::string& dir) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ScriptedBackend& backend = install_scripted_backend();
  for (const ScriptedKey& k : keys) backend.add(k);
  const char* argv[] = {"wirequill", nullptr};
  InMemoryRun r;
  try {
    run_reader(1, argv);
  } catch (const ConsoleEnded& e) {
    r.status = e.status;
  }
  std::filesystem::current_path(before);
  r.stream = backend.stream_bytes();
  r.keys_left = backend.keys_left();
  return r;
}

TEST(Tour, StreamModeMatchesTheInMemoryConsoleOverTheWholeIssue) {
  const std::vector<ScriptedKey> keys = tour_keys();
  TempDir memory_dir, binary_dir;
  const InMemoryRun want = run_in_memory(keys, memory_dir.path());
  // The tour ends by Q on PageOne and uses every key it has.
  EXPECT_EQ(want.status, 0);
  EXPECT_EQ(want.keys_left, 0);
  EXPECT_TRUE(want.stream.ends_with("\x1b[0;m\r\n\x1b[0;m\r\n"));

  const PipeRun got =
      run_over_pipes({WIREQUILL_BINARY}, key_bytes(keys), {.dir = binary_dir.path()});
  EXPECT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 0) << got.status;
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.out == want.stream)
      << got.out.size() << " bytes seen, " << want.stream.size() << " expected";

  // One file for each savable article, the same from both runs.
  const auto saved = files_in(binary_dir.path());
  EXPECT_EQ(saved.size(), 25u);
  EXPECT_TRUE(saved == files_in(memory_dir.path()));

  // Every Screen of the issue was shown.
  const IssueCatalogue& c = issue_catalogue;
  const auto expect_shown = [&](Screen s, const std::string& what) {
    EXPECT_NE(want.stream.find(wire(s)), std::string::npos) << what;
  };
  for (const Screen s : {c.title_screen_1, c.title_screen_2, c.page_one_screen, c.closing_screen_1,
                         c.closing_screen_2, c.goodbye_screen}) {
    expect_shown(s, "a shell Screen");
  }
  const auto expect_article = [&](const Article& a, const std::string& what) {
    for (int i = 0; i < a.page_count; ++i)
      expect_shown(a.pages[i], what + " page " + std::to_string(i + 1));
  };
  expect_article(*c.announcements, "announcements");
  expect_article(*c.linkstall_news, "linkstall news");
  for (const Section* s : {c.editors_corner, c.views_and_news, c.fillers, c.recipes, c.some_reviews,
                           c.bbs_ads, c.humor_and_fun, c.roundabout, c.writers_block}) {
    expect_shown(s->menu, "a menu");
    for (const SectionItem& item : s->items) {
      const std::string what = std::string("item ") + item.key;
      if (item.kind == ItemKind::paged_article) expect_article(*item.target.article, what);
      if (item.kind == ItemKind::single_screen) expect_shown(item.target.screen, what);
    }
  }
}

}  // namespace
}  // namespace wq
