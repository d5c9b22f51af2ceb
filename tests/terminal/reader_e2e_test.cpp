// SPDX-License-Identifier: MIT
// The reader binary end to end. In stream mode (pipes) its exact stdout and
// export files are compared with bytes built from the catalogue's own
// Screens; under a pseudo-terminal read back by libvterm, every cell it
// draws is compared with the in-memory console running the same keys, and
// the terminal must be handed back as it was found.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/interpreter.hpp"
#include "console/scan_codes.hpp"
#include "console/scripted_backend.hpp"
#include "content/types.hpp"
#include "door_caller.hpp"
#include "pty_harness.hpp"
#include "shell/front_page.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

using namespace std::string_literals;

const IssueCatalogue& cat = issue_catalogue;

// ---------------------------------------------------------------------------
// Stream mode

// Runs the reader with stdin, stdout and stderr on pipes, in directory dir
// when one is given; keys are fed while the output is drained.
PipeRun run_stream(const std::vector<std::string>& args, const std::string& keys,
                   const std::string& dir = "") {
  std::vector<std::string> argv{WIREQUILL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_over_pipes(argv, keys, {.dir = dir});
}

const std::string prompt =
    wire("\n   <D>Pgdown  <U>PgUp  <B>Begin  <L>Last Page   <ESC>Quit this article");
const std::string reset = "\x1b[0;m\r\n";

// A page shown by the navigator: the page, then its prompt.
std::string page(const Article& a, int i) {
  return shown(a.pages[i]) + prompt;
}

// A section article opened: the screen cleared, then page 0.
std::string opened(const Article& a) {
  return "\x1b[2J" + page(a, 0);
}

const SectionItem& item_of(const Section& s, char key) {
  for (const SectionItem& item : s.items) {
    if (item.key == key) return item;
  }
  ADD_FAILURE() << "no item " << key;
  return s.items[0];
}

const Article& article_of(const Section& s, char key) {
  const SectionItem& item = item_of(s, key);
  EXPECT_EQ(item.kind, ItemKind::paged_article) << key;
  return *item.target.article;
}

void expect_clean_end(const PipeRun& r) {
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status;
  EXPECT_EQ(r.err, "");
}

// Where two byte strings first differ, for a readable failure.
std::string first_difference(const std::string& want, const std::string& got) {
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  if (i == want.size() && i == got.size()) return "";
  return "differs at byte " + std::to_string(i) + " of " + std::to_string(want.size()) +
         " expected, " + std::to_string(got.size()) + " seen; expected " +
         testing::PrintToString(want.substr(i, 40)) + ", seen " +
         testing::PrintToString(got.substr(i, 40));
}

struct TourCase {
  const char* name;
  std::vector<std::string> args;
  std::string keys;
  std::string expected;
};

TEST(ReaderStream, ToursGiveTheExactStream) {
  const Section& e = *cat.editors_corner;
  const Article& ea = article_of(e, 'A');
  ASSERT_GE(ea.page_count, 3);
  const int last = ea.page_count - 1;
  const Section& fillers = *cat.fillers;
  const Section& recipes = *cat.recipes;
  const Article& news = *cat.linkstall_news;
  const Article& notices = *cat.announcements;
  ASSERT_GE(notices.page_count, 2);

  const std::string titles = shown(cat.title_screen_1) + shown(cat.title_screen_2);
  const std::string p1 = shown(cat.page_one_screen);
  const std::string menu = shown(e.menu);
  const std::string closing =
      shown(cat.closing_screen_1) + shown(cat.closing_screen_2) + shown(cat.goodbye_screen);
  const std::string goodbye = shown(cat.goodbye_screen);

  const TourCase cases[] = {
      {"Q on PageOne: closing, the reset twice",
       {},
       "  EAD\x1b\x1bqxyz",
       titles + p1 + menu + opened(ea) + page(ea, 1) + menu + p1 + closing + reset + reset},
      {"Q in a menu: closing, the reset once", {}, "  Eqxyz", titles + p1 + menu + closing + reset},
      {"brief Q on PageOne", {"/0"}, "qz", p1 + goodbye + reset + reset},
      {"brief Q in a menu", {"/0"}, "EQz", p1 + menu + goodbye + reset},
      {"I on PageOne ends at once", {}, "  I", titles + p1},
      {"i in a menu ends at once", {"/0"}, "ei", p1 + menu},
      {"the navigator ignores other keys", {"/0"}, "EAIqx\x1bI", p1 + menu + opened(ea) + menu},
      {"L, then D past the last page leaves",
       {"/0"},
       "EALD\x1bI",
       p1 + menu + opened(ea) + page(ea, last) + menu + p1},
      {"U on page 0 stays, B goes back",
       {"/0"},
       "EAULb\x1bI",
       p1 + menu + opened(ea) + page(ea, 0) + page(ea, last) + page(ea, 0) + menu},
      {"PgDn End PgUp Home",
       {},
       "  EA\0Q\0O\0I\0G\x1bI"s,
       titles + p1 + menu + opened(ea) + page(ea, 1) + page(ea, last) + page(ea, last - 1) +
           page(ea, 0) + menu},
      {"brief: extended keys read as spaces",
       {"/0"},
       "EA\0Q\0<D\x1bI"s,
       p1 + menu + opened(ea) + page(ea, 1) + menu},
      {"F1 help on PageOne takes the next key", {}, "  \0;E"s, titles + p1},
      {"F1 help closed by an extended key", {}, "  \0;\0QE"s, titles + p1 + menu},
      {"nested menu and a single screen",
       {"/0"},
       "FAAx\x1b\x1bI",
       p1 + shown(fillers.menu) + shown(recipes.menu) + shown(item_of(recipes, 'A').target.screen) +
           shown(recipes.menu) + shown(fillers.menu) + p1},
      {"front-page article: no clear, D pages",
       {"/0"},
       "AD\x1bI",
       p1 + page(notices, 0) + page(notices, 1) + p1},
      {"front-page article: F2 only tells",
       {},
       "  N\0<x\x1bI"s,
       titles + p1 + page(news, 0) + page(news, 0) + p1},
      {"end of input in an article", {"/0"}, "EA", p1 + menu + opened(ea)},
      {"no keys at all", {}, "", shown(cat.title_screen_1)},
  };
  for (const TourCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PipeRun r = run_stream(c.args, c.keys);
    expect_clean_end(r);
    EXPECT_EQ(first_difference(c.expected, r.out), "");
  }
}

// Every PageOne letter opens its menu; ESC, R and r lead back.
TEST(ReaderStream, PageOneKeysOpenTheirMenus) {
  struct Case {
    char key;
    const Section* section;
    char back;
  };
  const Case cases[] = {
      {'E', cat.editors_corner, '\x1b'}, {'v', cat.views_and_news, 'R'},
      {'F', cat.fillers, 'r'},           {'s', cat.some_reviews, '\x1b'},
      {'B', cat.bbs_ads, 'R'},           {'h', cat.humor_and_fun, 'r'},
      {'R', cat.roundabout, '\x1b'},     {'w', cat.writers_block, 'R'},
  };
  const std::string p1 = shown(cat.page_one_screen);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.key) + " then " + testing::PrintToString(c.back));
    const PipeRun r = run_stream({"/0"}, std::string{c.key, c.back, 'I'});
    expect_clean_end(r);
    EXPECT_EQ(first_difference(p1 + shown(c.section->menu) + p1, r.out), "");
  }
}

// The export banner: CR LF, seven spaces, a box edge around the rights
// notice, CR LF CR LF.
std::string banner() {
  return "\r\n       \xcc\xcd\xcd\xcd\xcd"s + "This article is the property of Wirequill Magazine" +
         "\xcd\xcd\xcd\xcd\xb9\r\n\r\n";
}

// A page as the export has it: escape sequences (ESC up to the first ASCII
// letter) dropped, each LF as CR CR LF. Only right for lines under 80
// characters, which the check below makes sure of.
std::string exported(Screen page) {
  std::string plain;
  for (const char* p = page; *p; ++p) {
    if (*p != '\x1b') {
      plain += *p;
      continue;
    }
    while (p[1] && !std::isalpha(static_cast<unsigned char>(p[1]))) ++p;
    if (!p[1]) break;
    ++p;
  }
  std::string out;
  std::size_t line = 0;
  for (const char c : plain) {
    if (c == '\n') {
      out += "\r\r\n";
      line = 0;
      continue;
    }
    EXPECT_LT(++line, 80u) << "a page line too long for this expectation";
    out += c;
  }
  return out;
}

struct SaveCase {
  const char* name;
  char section_key;
  const Section* section;
  char item_key;
  std::string before;  // keys in the article before F2
  std::string typed;   // the name as typed, Enter excluded
};

// F2 saves the whole article over an existing file, whatever page is shown,
// and the reader goes on at page 0.
TEST(ReaderStream, SaveWritesTheWholeArticle) {
  const SaveCase cases[] = {
      {"from page 0", 'E', cat.editors_corner, 'A', "", "issue.txt"},
      {"from page 2, lower-case item", 'E', cat.editors_corner, 'b', "DD", "issue.txt"},
      {"a one-page article", 'V', cat.views_and_news, 'A', "", "issue.txt"},
      {"backspace edits the name", 'W', cat.writers_block, 'C', "L", "issuX\be.txt"},
  };
  const std::string titles = shown(cat.title_screen_1) + shown(cat.title_screen_2);
  const std::string p1 = shown(cat.page_one_screen);
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.path() + "/issue.txt";
    std::ofstream(file, std::ios::binary) << std::string(100000, 'x');

    const Article& a = article_of(
        *c.section, static_cast<char>(std::toupper(static_cast<unsigned char>(c.item_key))));
    const std::string keys =
        "  "s + c.section_key + c.item_key + c.before + "\0<"s + c.typed + "\r" + "\x1b\x1bI";
    const PipeRun r = run_stream({}, keys, dir.path());
    expect_clean_end(r);

    const std::string menu = shown(c.section->menu);
    std::string expected = titles + p1 + menu + opened(a);
    int at = 0;
    for (const char k : c.before) {
      at = k == 'L' ? a.page_count - 1 : at + 1;
      ASSERT_LT(at, a.page_count);
      expected += page(a, at);
    }
    expected += page(a, 0) + menu + p1;
    EXPECT_EQ(first_difference(expected, r.out), "");

    std::string saved = banner();
    for (int i = 0; i < a.page_count; ++i) saved += exported(a.pages[i]);
    EXPECT_EQ(first_difference(saved, read_back(file)), "");
  }
}

// A save that fails or is given up: nothing is left behind and the run goes
// on, at page 0 after a failed write, in the menu otherwise.
TEST(ReaderStream, SaveThatCannotComplete) {
  struct Case {
    const char* name;
    std::string dialog_keys;  // after F2
    bool back_at_page_0;
  };
  const Case cases[] = {
      {"writes fail on a full device", "/dev/full\rk", true},
      {"the file cannot be opened", "no-such-dir/x.txt\rk", false},
      {"ESC gives up", "ab\x1b", false},
  };
  const Section& e = *cat.editors_corner;
  const Article& ea = article_of(e, 'A');
  const std::string titles = shown(cat.title_screen_1) + shown(cat.title_screen_2);
  const std::string p1 = shown(cat.page_one_screen);
  const std::string menu = shown(e.menu);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string keys =
        "  EA\0<"s + c.dialog_keys + (c.back_at_page_0 ? "\x1b" : "") + "\x1bI";
    const PipeRun r = run_stream({}, keys, dir.path());
    expect_clean_end(r);
    const std::string expected =
        titles + p1 + menu + opened(ea) + (c.back_at_page_0 ? page(ea, 0) : "") + menu + p1;
    EXPECT_EQ(first_difference(expected, r.out), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// A save cut short by a file-size limit (ulimit -f): the write fails, the
// box says so, the old file is intact and no temporary file is left; the run
// goes on at page 0 and ends with status 0 instead of dying of SIGXFSZ.
TEST(ReaderStream, SaveOverASizeLimitKeepsTheOldFile) {
  const Section& e = *cat.editors_corner;
  const Article& ea = article_of(e, 'A');
  TempDir dir;
  const std::string file = dir.path() + "/issue.txt";
  const std::string old_text = "the article as saved last week\r\n";
  std::ofstream(file, std::ios::binary) << old_text;
  ChildSetup limited;
  limited.file_size_limit = 4096;
  const PipeRun r = run_over_pipes({WIREQUILL_BINARY}, "  EA\0<issue.txt\rk\x1b\x1bI"s,
                                   {.dir = dir.path()}, limited);
  expect_clean_end(r);
  const std::string expected = shown(cat.title_screen_1) + shown(cat.title_screen_2) +
                               shown(cat.page_one_screen) + shown(e.menu) + opened(ea) +
                               page(ea, 0) + shown(e.menu) + shown(cat.page_one_screen);
  EXPECT_EQ(first_difference(expected, r.out), "");
  EXPECT_EQ(read_back(file), old_text);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"issue.txt"});
}

// A monkey: ten thousand keys from a fixed seed in stream mode, every PC key
// code (the extended keys' scan codes among them) except those that end the
// run (I, Q) and the slash, so every name the dialog saves stays in the
// run's own folder. The reader takes them all: ESCs then bring it back to
// PageOne from wherever it is, and Q with three keys ends it through the
// closing screens, with status 0 and nothing on stderr (in the sanitizer
// build: no report).
TEST(ReaderStream, MonkeyOfTenThousandKeys) {
  std::mt19937 random(1993);
  std::string keys;
  while (keys.size() < 10000) {
    const auto k = static_cast<char>(random() % 256);
    if (k == 'I' || k == 'i' || k == 'Q' || k == 'q' || k == '/') continue;
    keys += k;
    // Now and then a key the reader acts on: F1, F2 or paging.
    if (random() % 8 == 0) keys += "\0"s + "\x3b\x3c\x47\x49\x4f\x51"[random() % 6];
  }
  keys += std::string(12, '\x1b') + "Qabc";
  TempDir dir;
  const PipeRun r = run_over_pipes({WIREQUILL_BINARY}, keys, {.dir = dir.path()});
  expect_clean_end(r);
  EXPECT_TRUE(r.out.ends_with(shown(cat.goodbye_screen) + reset + reset))
      << "the run did not take every key";
}

// ---------------------------------------------------------------------------
// Pseudo-terminal

bool has_index(const VTermColor& c, int index) {
  return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == index;
}

// Waits until the terminal shows what the console holds after keys (a
// whole frame: the cursor is shown again at its end). Once the reader
// ended, its cursor has moved below the grid.
void expect_shows(PtySession& run, const std::string& keys, bool ended = false,
                  ColourMode mode = ColourMode::ansi16) {
  const ConsoleState want = console_after(keys);
  const auto differs = [&] {
    return screen_difference(run, want, !ended, GlyphEncoding::utf8, mode);
  };
  if (!run.pump_until([&] { return run.cursor_visible() && differs().empty(); })) {
    ADD_FAILURE() << "after the keys " << keys << ": " << differs();
  }
  if (!ended) run.pump_until([&] { return run.asleep(); });
}

// The 80x25 grid's cells as the terminal holds them.
using Cells = std::vector<VTermScreenCell>;
Cells grid_cells(const PtySession& run, int top = 0, int bottom = screen_lines) {
  Cells cells;
  for (int row = top; row < bottom; ++row) {
    for (int column = 0; column < screen_columns; ++column) cells.push_back(run.cell(row, column));
  }
  return cells;
}
// Whether two terminal cells look the same: a blank that does not blink
// shows no foreground.
bool same_cells(const Cells& a, const Cells& b) {
  if (a.size() != b.size()) return false;
  const auto blank = [](const VTermScreenCell& c) {
    return (c.chars[0] == 0 || c.chars[0] == U' ') && !c.attrs.blink;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool blanks = blank(a[i]) && blank(b[i]);
    if ((a[i].chars[0] != b[i].chars[0] && !blanks) ||
        (!blanks && !vterm_color_is_equal(&a[i].fg, &b[i].fg)) ||
        !vterm_color_is_equal(&a[i].bg, &b[i].bg) || a[i].attrs.blink != b[i].attrs.blink) {
      return false;
    }
  }
  return true;
}

// Status 0, and the terminal's mode, cursor and pen as they were found.
void expect_ended_and_given_back(PtySession& run) {
  ASSERT_TRUE(run.pump_until([&] { return run.status().has_value(); })) << "still running";
  EXPECT_TRUE(WIFEXITED(*run.status()) && WEXITSTATUS(*run.status()) == 0) << *run.status();
  run.pump_until([&] { return run.cursor_visible(); });
  expect_mode_cursor_and_pen_given_back(run);
}

// Types keys one at a time, each once the terminal shows the last one's
// effect, comparing every frame with the in-memory console.
class KeyedRun {
 public:
  KeyedRun(int rows, int columns, ColourMode colours = ColourMode::ansi16)
      : KeyedRun(rows, columns, colours, environment_for(colours)) {}
  KeyedRun(int rows, int columns, ColourMode colours, const std::vector<std::string>& environment)
      : mode(colours), run(rows, columns, {WIREQUILL_BINARY}, environment) {
    expect_shows(run, keys, false, colours);
  }
  // Presses the keys of a key script.
  void press(const std::string& key, bool ends = false) {
    keys += key;
    run.send(terminal_key_bytes(key));
    // After the end a 25-row terminal scrolls for the cursor's line below.
    if (!ends || run.rows() > screen_lines) expect_shows(run, keys, ends, mode);
  }
  static std::vector<std::string> environment_for(ColourMode mode) {
    switch (mode) {
      case ColourMode::truecolor:
        return {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8"};
      case ColourMode::palette256:
        return {"TERM=xterm-256color", "LANG=C.UTF-8"};
      case ColourMode::ansi16:
        break;
      case ColourMode::ansi8_bold:
        return {"TERM=ansi", "LANG=C.UTF-8"};
    }
    return {"TERM=xterm", "LANG=C.UTF-8"};
  }
  ColourMode mode;
  PtySession run;
  std::string keys;  // the key script so far
};

constexpr int sizes[][2] = {{30, 100}, {25, 80}};

TEST(ReaderTerminal, HelpPopUpAndSaveDialog) {
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    KeyedRun k(size[0], size[1]);
    PtySession& run = k.run;
    k.press(" ");
    k.press(" ");
    const Cells page_one = grid_cells(run);
    EXPECT_FALSE(run.mode().c_lflag & (ICANON | ECHO));

    // F1: the help text in black on cyan over columns 17-65, rows 4-20;
    // row 21 of its window and all around it as they were.
    k.press("{F1}");
    EXPECT_EQ(run.cell(4, 17).chars[0], U'\u2554');
    for (int row = 3; row <= 19; ++row) {
      for (int column = 16; column <= 64; ++column) {
        const VTermScreenCell c = run.cell(row, column);
        ASSERT_TRUE(has_index(c.fg, 0) && has_index(c.bg, 6))
            << "row " << row + 1 << " column " << column + 1;
      }
    }
    const Cells now = grid_cells(run);
    for (std::size_t i = 0; i < now.size(); ++i) {
      const int row = static_cast<int>(i) / screen_columns;
      const int column = static_cast<int>(i) % screen_columns;
      if (row >= 3 && row <= 19 && column >= 16 && column <= 64) continue;
      ASSERT_TRUE(same_cells({now[i]}, {page_one[i]}))
          << "row " << row + 1 << " column " << column + 1 << " changed";
    }
    k.press("x");
    EXPECT_TRUE(same_cells(grid_cells(run), page_one));

    // An article: the navigator's prompt on the last line.
    k.press("E");
    k.press("A");
    EXPECT_NE(run.row_text(24).find("<D>Pgdown"), std::string::npos) << run.row_text(24);

    // F2: the save dialog, black on light grey inside a red border.
    k.press("{F2}");
    const std::u32string label = U"Save this article as :";
    for (std::size_t i = 0; i < label.size(); ++i) {
      const VTermScreenCell c = run.cell(7, 19 + static_cast<int>(i));
      EXPECT_EQ(c.chars[0], label[i]) << "column " << 20 + i;
      EXPECT_TRUE(has_index(c.fg, 0) && has_index(c.bg, 7)) << "column " << 20 + i;
    }
    EXPECT_TRUE(has_index(run.cell(4, 11).bg, 1));
    EXPECT_TRUE(has_index(run.cell(14, 54).bg, 1));
    EXPECT_TRUE(has_index(run.cell(5, 12).bg, 7));
    k.press("{ESC}");  // back to the menu

    k.press("I", true);
    expect_ended_and_given_back(run);
  }
}

TEST(ReaderTerminal, QuitShowsTheClosingScreens) {
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    KeyedRun k(size[0], size[1]);
    for (const char* key : {" ", " ", "Q", "x", "y"}) k.press(key);
    k.press("z", true);
    expect_ended_and_given_back(k.run);
  }
}

TEST(ReaderTerminal, PagesAndMenusInEveryColourMode) {
  // Page turns through plain and designed pages, back and to the end, and
  // menus in their colours: each frame, however few bytes it takes, leaves
  // every cell as the console holds it.
  for (const ColourMode mode :
       {ColourMode::truecolor, ColourMode::palette256, ColourMode::ansi16}) {
    SCOPED_TRACE(testing::Message() << "colour mode " << int(mode));
    KeyedRun k(25, 80, mode);
    for (const char* key :
         {" ", " ",      "A", "D", "D",     "U", "L", "{ESC}", "E", "A",     "D",
          "D", "{PgDn}", "B", "L", "{ESC}", "R", "B", "A",     "D", "{ESC}", "R"}) {
      k.press(key);
    }
    k.press("I", true);
  }
}

TEST(ReaderTerminal, KeysFromAPipeOnATerminal) {
  // stdout a terminal, stdin a pipe: the screen is drawn as on any terminal
  // and each byte of the pipe is a key code; the input's end ends the run.
  PtySession run(30, 100, {"/bin/sh", "-c", std::string("printf '  E' | exec ") + WIREQUILL_BINARY},
                 {"TERM=xterm", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"});
  expect_ended_and_given_back(run);
  ConsoleState want;
  interpret_stream(want, "\x1b[2J");
  interpret_stream(want, issue_catalogue.editors_corner->menu);
  bool same = true;
  for (int line = 0; line < screen_lines; ++line) {
    for (int column = 0; column < screen_columns; ++column) {
      const VTermScreenCell cell = run.cell(line, column);
      const char32_t glyph = cell.chars[0] ? cell.chars[0] : U' ';
      same = same && glyph == cp437_glyphs[want.cells[line][column].ch];
    }
  }
  EXPECT_TRUE(same) << "the Editor's Corner menu is not on the terminal:\n" << run.row_text(4);
}

TEST(ReaderTerminal, SendsOnlyWhatTheTerminalsEntryHas) {
  // Erase characters (X) and erase to end of line (K) only where the entry
  // has them and back-colour erase, repeat (b) only where it has rep, a
  // column address (G) only where it has hpa, the cursor hidden and shown
  // (l, h) only where it has civis and cnorm; a TERM with no entry gets a
  // VT100's moves without the column address, and none of the others.
  // Inside tmux with xterm's TERM only what tmux's own entry has too. Every
  // frame is checked cell by cell on the way.
  struct Case {
    const char* term;
    ColourMode mode;
    std::string_view never, used;
    const char* inside = nullptr;  // TMUX's value
  };
  const Case cases[] = {
      {"xterm-256color", ColourMode::palette256, "", "XKblh"},
      {"xterm-16color", ColourMode::ansi16, "", "XKblh"},
      {"linux", ColourMode::ansi16, "b", "XKlh"},   // bce and ech, no rep
      {"screen", ColourMode::ansi16, "XKb", "lh"},  // no bce
      {"tmux", ColourMode::ansi16, "XKb", "lh"},
      {"vt100", ColourMode::ansi16, "XKbGlh", ""},  // no colours, no hpa, no civis
      {"wq-no-such-terminal", ColourMode::ansi16, "XKbGlh", ""},
      {"wq-no-such-terminal-256color", ColourMode::palette256, "XKbGlh", ""},
      {"xterm-256color", ColourMode::palette256, "XKb", "Glh", "/tmp/tmux-0/default,1,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + (c.inside ? " inside tmux" : ""));
    std::vector<std::string> environment = {std::string("TERM=") + c.term, "LANG=C.UTF-8"};
    if (c.inside) environment.push_back(std::string("TMUX=") + c.inside);
    KeyedRun k(25, 80, c.mode, environment);
    for (const char* key : {" ", " ", "A", "D", "D", "D", "{ESC}", "E", "A", "D", "D", "{ESC}",
                            "{F1}", "x", "R", "N", "D"}) {
      k.press(key);
    }
    k.press("I", true);
    const std::string finals = control_sequence_finals(k.run.received());
    for (const char f : c.never) EXPECT_EQ(finals.find(f), std::string::npos) << "sent " << f;
    for (const char f : c.used) EXPECT_NE(finals.find(f), std::string::npos) << "never sent " << f;
  }
}

TEST(ReaderTerminal, ColoursSurviveGnuScreen) {
  // GNU screen passes the outer terminal's COLORTERM=truecolor into its
  // window with TERM=screen, and shows no direct colour itself: the reader
  // sends 16 colours there, and every cell comes out as the console holds
  // it (screen's entry lacks back-colour erase, so this also shows that
  // nothing is erased in the terminal's own colours).
  if (access("/usr/bin/screen", X_OK) != 0) GTEST_SKIP() << "GNU screen is not installed";
  // screen's sockets and home in a folder of the test's own (mkdtemp makes
  // it private, as screen wants).
  const TempDir home;
  ASSERT_FALSE(home.path().empty());
  const std::string& dir = home.path();
  const ConsoleState want = console_after("", "", true);
  {
    PtySession run(30, 100, {"/usr/bin/screen", "-U", "-c", "/dev/null", WIREQUILL_BINARY, "/0"},
                   {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8",
                    std::string("SCREENDIR=") + dir, std::string("HOME=") + dir,
                    "SYSSCREENRC=/dev/null", "PATH=/usr/bin:/bin", "SHELL=/bin/sh"});
    // screen draws the window on its own terminal in its own colour forms
    // (its 256-colour palette for the 16 colours): every glyph as the
    // console holds it, and every cell not on black on a background of its
    // own, none left in the terminal's default.
    const auto differs = [&]() -> std::string {
      for (int row = 0; row < screen_lines; ++row) {
        for (int column = 0; column < screen_columns; ++column) {
          const Cell& w = want.cells[row][column];
          const VTermScreenCell got = run.cell(row, column);
          const char32_t glyph = got.chars[0] ? got.chars[0] : U' ';
          if (glyph != cp437_glyphs[w.ch] ||
              ((w.attr & 0x70) != 0 && VTERM_COLOR_IS_DEFAULT_BG(&got.bg))) {
            return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) +
                   ": " + run.row_text(row);
          }
        }
      }
      return "";
    };
    EXPECT_TRUE(run.pump_until([&] { return differs().empty(); })) << differs();
    int coloured = 0;
    for (int row = 0; row < screen_lines; ++row) {
      for (int column = 0; column < screen_columns; ++column) {
        const VTermScreenCell cell = run.cell(row, column);
        if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))
          ++coloured;
      }
    }
    EXPECT_GT(coloured, 1000) << "the front page came out colourless";
    run.send("I");
    run.pump_until([&] { return run.status().has_value(); });
  }
}

}  // namespace
}  // namespace wq
