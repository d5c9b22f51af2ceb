// SPDX-License-Identifier: MIT
// The reader inside tmux and GNU screen with a TERM that names another
// terminal (xterm's entries, which claim repeats and back-colour erase the
// multiplexers do not give): each multiplexer attached on a
// pseudo-terminal read back by libvterm, every page of every article
// turned and every single Screen shown, and after each key the screen cell
// for cell, colours and cursor included, as the console holds it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/scripted_backend.hpp"
#include "content/types.hpp"
#include "door_caller.hpp"
#include "pty_harness.hpp"
#include "shell/front_page.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

// The keys of a walk through the issue in brief mode (letters only): each
// front-page article and each section's articles paged to their end, each
// single Screen shown and left, each nested menu entered and left.
void walk_section(const Section& s, std::string& keys) {
  for (const SectionItem& item : s.items) {
    keys += item.key;
    switch (item.kind) {
      case ItemKind::paged_article:
        keys += std::string(static_cast<std::size_t>(item.target.article->page_count), 'D');
        break;
      case ItemKind::single_screen:
        keys += ' ';
        break;
      case ItemKind::nested_section:
        walk_section(*item.target.section, keys);
        keys += 'R';
        break;
    }
  }
}

std::string walk_keys() {
  const IssueCatalogue& c = issue_catalogue;
  std::string keys = "A" + std::string(static_cast<std::size_t>(c.announcements->page_count), 'D');
  keys += "N" + std::string(static_cast<std::size_t>(c.linkstall_news->page_count), 'D');
  const std::pair<char, const Section*> sections[] = {
      {'B', c.bbs_ads},        {'E', c.editors_corner}, {'F', c.fillers},
      {'H', c.humor_and_fun},  {'R', c.roundabout},     {'S', c.some_reviews},
      {'V', c.views_and_news}, {'W', c.writers_block}};
  for (const auto& [key, section] : sections) {
    keys += key;
    walk_section(*section, keys);
    keys += 'R';
  }
  return keys;
}

// The console at each key wait of the walk, from the in-memory reader.
std::vector<ConsoleState> console_at_each_wait(const std::string& keys) {
  std::vector<ConsoleState> states;
  ScriptedBackend& backend = install_scripted_backend();
  backend.type(keys);
  backend.on_wait = [&](const ConsoleState& s) { states.push_back(s); };
  const char* argv[] = {"wirequill", "/0", nullptr};
  try {
    run_reader(2, argv);
  } catch (const ConsoleEnded&) {
  }
  return states;
}

// The first cell (or the cursor) where the multiplexer's screen differs.
std::string difference(const PtySession& run, const ConsoleState& want, ColourMode mode) {
  for (int line = 0; line < screen_lines; ++line) {
    for (int column = 0; column < screen_columns; ++column) {
      const Cell& cell =
          want.cells[static_cast<std::size_t>(line)][static_cast<std::size_t>(column)];
      if (!shows_cell(run.cell(line, column), cell, mode)) {
        return "line " + std::to_string(line + 1) + " column " + std::to_string(column + 1) + ": " +
               run.row_text(line);
      }
    }
  }
  const VTermPos at = run.cursor();
  if (at.row != want.line - 1 || at.col != want.column - 1) {
    return "cursor at " + std::to_string(at.row + 1) + "," + std::to_string(at.col + 1);
  }
  return "";
}

struct Multiplexed {
  const char* name;
  const char* term;  // inside
  ColourMode mode;
};

class Multiplexer : public testing::TestWithParam<Multiplexed> {};

TEST_P(Multiplexer, EveryPageTurnShowsTheConsole) {
  const Multiplexed& m = GetParam();
  const bool tmux = std::string_view(m.name).starts_with("tmux");
  TempDir dir;
  const std::string inner = std::string("TERM=") + m.term;
  std::vector<std::string> argv;
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8",
                                  "HOME=" + dir.path()};
  if (tmux) {
    std::ofstream(dir.file("tmux.conf")) << "set -g status off\nset -g escape-time 0\n";
    env.push_back("TMUX_TMPDIR=" + dir.path());
    argv = {"/usr/bin/tmux",
            "-f",
            dir.file("tmux.conf"),
            "-L",
            "wq",
            "new-session",
            "env " + inner + " " + WIREQUILL_BINARY + " /0"};
  } else {
    std::ofstream(dir.file("screenrc")) << "startup_message off\n";
    const std::string sockets = dir.file("screens");
    mkdir(sockets.c_str(), 0700);
    env.push_back("SCREENDIR=" + sockets);
    argv = {"/usr/bin/screen", "-U", "-c", dir.file("screenrc"), "-S", "wq", "/usr/bin/env", inner,
            WIREQUILL_BINARY,  "/0"};
  }
  ASSERT_EQ(access(argv[0].c_str(), X_OK), 0) << argv[0] << " (scripts/install-deps tests)";

  const std::string keys = walk_keys();
  const std::vector<ConsoleState> want = console_at_each_wait(keys);
  ASSERT_EQ(want.size(), keys.size() + 1);
  PtySession run(screen_lines, screen_columns, argv, env);
  // The reader of this run, told from other tests' by the HOME it was given.
  pid_t reader = -1;
  const auto ours = [&](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    const std::string environ((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return environ.find(std::string("HOME=") + dir.path() + '\0') != std::string::npos;
  };
  const auto settled = [&](const ConsoleState& state) {
    if (reader < 0) {
      for (const pid_t pid : processes_of(WIREQUILL_BINARY)) {
        if (ours(pid)) reader = pid;
      }
      if (reader < 0) return false;
    }
    return difference(run, state, m.mode).empty() && process_asleep(reader);
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (i > 0) run.send(std::string(1, keys[i - 1]));
    ASSERT_TRUE(run.pump_until([&] { return settled(want[i]); }))
        << m.name << " after " << i << " keys (" << keys.substr(0, i)
        << "): " << difference(run, want[i], m.mode);
  }
  run.send("I");
  run.wait_exit();
}

INSTANTIATE_TEST_SUITE_P(
    Inside, Multiplexer,
    testing::Values(Multiplexed{"tmux_xterm_256color", "xterm-256color", ColourMode::palette256},
                    Multiplexed{"tmux_xterm_16color", "xterm-16color", ColourMode::ansi16},
                    Multiplexed{"screen_xterm_256color", "xterm-256color", ColourMode::palette256}),
    [](const testing::TestParamInfo<Multiplexed>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace wq
