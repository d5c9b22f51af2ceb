// SPDX-License-Identifier: MIT
// The reader on the in-memory console: start-up, PageOne's key table,
// type-ahead, the navigator, both viewers, the menus, the help pop-up, the
// save dialog and the closing sequence. Expected output is built from the
// catalogue's own Screens, so the tests hold for any content.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/scripted_backend.hpp"
#include "content/types.hpp"
#include "export/dialog.hpp"
#include "export/exporter.hpp"
#include "navigation/article_viewer.hpp"
#include "navigation/help.hpp"
#include "navigation/key_input.hpp"
#include "navigation/page_navigator.hpp"
#include "navigation/section_menu.hpp"
#include "shell/closing.hpp"
#include "shell/front_page.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

const IssueCatalogue& cat = issue_catalogue;

const std::string prompt = wire(navigator_prompt);

// Runs body on a fresh test console; returns the backend after the run
// ended or the body came back.
struct ReaderRun {
  ScriptedBackend* keys;
  bool ended = false;
  int status = -1;
  const std::string& out() const { return keys->stream_bytes(); }
};

ReaderRun run(const std::function<void(ScriptedBackend&)>& script,
              const std::function<void()>& body) {
  ScriptedBackend& t = install_scripted_backend();
  brief_mode = 0;
  script(t);
  ReaderRun r{&t};
  try {
    body();
  } catch (const ConsoleEnded& e) {
    r.ended = true;
    r.status = e.status;
  }
  return r;
}

ReaderRun run_reader_with(std::vector<const char*> args,
                          const std::function<void(ScriptedBackend&)>& script) {
  args.insert(args.begin(), "wirequill");
  args.push_back(nullptr);
  return run(script, [&] { run_reader(static_cast<int>(args.size()) - 1, args.data()); });
}

TEST(StartUp, FirstArgumentSelectsBriefMode) {
  struct Case {
    std::vector<const char*> args;
    bool brief;
  };
  const Case cases[] = {{{}, false},      {{"/0"}, true},       {{"/0", "x"}, true},
                        {{"/0x"}, false}, {{"/00"}, false},     {{"/O"}, false},
                        {{"-0"}, false},  {{"x", "/0"}, false}, {{""}, false}};
  for (const Case& c : cases) {
    const ReaderRun r = run_reader_with(c.args, [](ScriptedBackend& t) { t.type("  I"); });
    EXPECT_EQ(brief_mode, c.brief ? 1 : 0);
    EXPECT_EQ(r.status, 0);
    const std::string expected = c.brief ? shown(cat.page_one_screen)
                                         : shown(cat.title_screen_1) + shown(cat.title_screen_2) +
                                               shown(cat.page_one_screen);
    // Brief mode skips the titles; the two spaces then do nothing on PageOne.
    EXPECT_EQ(r.out(), expected) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(StartUp, TitleWaitsDiscardTypeAhead) {
  // Typed ahead, "xx" is flushed: "E" answers the first title and the run
  // ends at the second. Unflushed, they would have passed both titles.
  ReaderRun r = run_reader_with({}, [](ScriptedBackend& t) {
    t.type_ahead("xx");
    t.type("E");
  });
  EXPECT_EQ(r.out(), shown(cat.title_screen_1) + shown(cat.title_screen_2));
  // An extended key dismisses only its title; its scan code (F1 here)
  // is discarded by the next flush and shows no help.
  r = run_reader_with({}, [](ScriptedBackend& t) {
    t.type_script("{F1}");
    t.type("x");
  });
  EXPECT_EQ(r.out(),
            shown(cat.title_screen_1) + shown(cat.title_screen_2) + shown(cat.page_one_screen));
  EXPECT_NE(console_state().cells[4][17].attr, 0x30);
}

TEST(FrontPage, KeyTable) {
  const char order[] = "\0ABEFHINQRSVWabefhinqrsvw";
  for (int i = 0; i < 25; ++i) EXPECT_EQ(front_page_keys[i].code, order[i]) << i;
  // Each letter, in either case, opens its target; PageOne is printed
  // again when it is left.
  struct Case {
    char key;
    Screen first;
  };
  const Case cases[] = {
      {'A', cat.announcements->pages[0]}, {'N', cat.linkstall_news->pages[0]},
      {'B', cat.bbs_ads->menu},           {'E', cat.editors_corner->menu},
      {'F', cat.fillers->menu},           {'H', cat.humor_and_fun->menu},
      {'R', cat.roundabout->menu},        {'S', cat.some_reviews->menu},
      {'V', cat.views_and_news->menu},    {'W', cat.writers_block->menu},
  };
  for (const Case& c : cases) {
    for (const char key : {c.key, static_cast<char>(c.key + 32)}) {
      const ReaderRun r = run_reader_with({"/0"}, [&](ScriptedBackend& t) {
        t.type(std::string(1, key));
        t.type("\x1b");
      });
      const bool article = c.key == 'A' || c.key == 'N';
      EXPECT_EQ(r.out(), shown(cat.page_one_screen) + shown(c.first) + (article ? prompt : "") +
                             shown(cat.page_one_screen))
          << key;
    }
  }
}

TEST(FrontPage, IgnoredKeysPrintNothing) {
  const ReaderRun r = run_reader_with({"/0"}, [](ScriptedBackend& t) {
    t.type(
        "\x1b"
        "0 DXZj");
    t.type(std::string("\x80\xff\x03\x0d\x08", 5));
    t.type("qx");
  });
  // Nothing was printed between PageOne and the closing sequence of "q".
  EXPECT_EQ(r.out(), shown(cat.page_one_screen) + shown(cat.goodbye_screen) +
                         shown(attribute_reset) + shown(attribute_reset));
}

TEST(FrontPage, InstantQuitAndQuit) {
  ReaderRun r = run_reader_with({"/0"}, [](ScriptedBackend& t) { t.type("i"); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out(), shown(cat.page_one_screen));
  // Q on PageOne: the closing sequence, then the reset once more.
  r = run_reader_with({}, [](ScriptedBackend& t) { t.type("  Q123"); });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out().ends_with(shown(cat.closing_screen_1) + shown(cat.closing_screen_2) +
                                shown(cat.goodbye_screen) + shown(attribute_reset) +
                                shown(attribute_reset)));
  EXPECT_EQ(r.keys->keys_left(), 0);
}

TEST(Closing, TypeAheadAndExtendedKeys) {
  // Q typed three times quickly: the two extra Qs pass the first two
  // closing screens; the goodbye screen waits for a new key.
  ReaderRun r = run(
      [](ScriptedBackend& t) {
        t.type("Q");
        t.type_ahead("QQ");
        t.type("x");
      },
      [] { run_section(*cat.editors_corner); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.keys->keys_left(), 0);
  EXPECT_TRUE(r.out().ends_with(shown(cat.closing_screen_2) + shown(cat.goodbye_screen) +
                                shown(attribute_reset)));
  EXPECT_FALSE(r.out().ends_with(shown(attribute_reset) + shown(attribute_reset)));
  // An extended key at the first closing screen passes the second too.
  r = run(
      [](ScriptedBackend& t) {
        t.type_script("{Up}");
        t.type("x");
      },
      [] { show_closing(); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.keys->keys_left(), 0);
  // Brief mode: only the goodbye screen.
  r = run([](ScriptedBackend& t) { t.type("x"); },
          [] {
            brief_mode = 1;
            show_closing();
          });
  EXPECT_EQ(r.out(), shown(cat.goodbye_screen) + shown(attribute_reset));
}

TEST(Navigator, Results) {
  struct Case {
    std::int16_t page, count;
    std::string keys;  // a key script
    std::int16_t result;
    bool brief = false;
  };
  const Case cases[] = {
      {0, 5, "D", 1},
      {0, 5, "d", 1},
      {4, 5, "D", 5},
      {4, 5, "{PgDn}", 5},
      {2, 5, "{PgDn}", 3},
      {0, 5, "U", 0},
      {0, 5, "{PgUp}", 0},
      {3, 5, "u", 2},
      {3, 5, "{PgUp}", 2},
      {3, 5, "B", 0},
      {3, 5, "b", 0},
      {3, 5, "{Home}", 0},
      {1, 5, "L", 4},
      {1, 5, "l", 4},
      {1, 5, "{End}", 4},
      {4, 5, "L", 4},
      {2, 5, "{ESC}", -1},
      {2, 5, "{F2}", -2},
      {0, 1, "D", 1},
      {0, 1, "U", 0},
      {0, 1, "L", 0},
      {0, 1, "{End}", 0},
      {0, 1, "{Home}", 0},
      // Ignored: digits, space, arrows, F3, 128-255, control codes.
      {1, 5, "7 {Up}{Down}{F3}\x82\xff{Enter}D", 2},
      // Brief mode: extended keys are inert, letters and ESC work.
      {1, 5, "{F2}{PgDn}{End}U", 0, true},
      {1, 5, "{F1}{ESC}", -1, true},
  };
  for (const Case& c : cases) {
    std::int16_t result = -99;
    const ReaderRun r = run([&](ScriptedBackend& t) { ASSERT_TRUE(t.type_script(c.keys)); },
                            [&] {
                              brief_mode = c.brief ? 1 : 0;
                              result = navigate_page(c.page, c.count);
                            });
    EXPECT_EQ(result, c.result) << "page " << c.page << " of " << c.count << ", keys " << c.keys;
    // The prompt is written once, whatever was ignored.
    EXPECT_EQ(r.out(), prompt);
  }
}

TEST(Navigator, KeysTypedWhileThePageWasWrittenAreDiscarded) {
  std::int16_t result = 0;
  run(
      [](ScriptedBackend& t) {
        t.type_ahead("DDD");
        t.type("U");
      },
      [&] { result = navigate_page(3, 5); });
  EXPECT_EQ(result, 2);
}

// A savable article of the catalogue with at least three pages.
const Article& long_article() {
  return *cat.editors_corner->items[0].target.article;
}

TEST(Viewer, SavableStateTable) {
  const Article& a = long_article();
  ASSERT_GE(a.page_count, 3);
  // Entry: the extra clear, page 0; D, L, D past the end.
  ReaderRun r = run([](ScriptedBackend& t) { t.type("DLD"); }, [&] { view_article(a); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out(), "\x1b[2J" + shown(a.pages[0]) + prompt + shown(a.pages[1]) + prompt +
                         shown(a.pages[a.page_count - 1]) + prompt);
  // A one-page article: D leaves at once; U, B, L write page 0 again.
  const Article& one = *cat.views_and_news->items[0].target.article;
  ASSERT_EQ(one.page_count, 1);
  r = run([](ScriptedBackend& t) { t.type("UBLD"); }, [&] { view_article(one); });
  std::string expected = "\x1b[2J" + shown(one.pages[0]) + prompt;
  for (int i = 0; i < 3; ++i) expected += shown(one.pages[0]) + prompt;
  EXPECT_EQ(r.out(), expected);
}

TEST(Viewer, NoticeArticleAndItsNotice) {
  const Article& a = *cat.announcements;
  // No extra clear; F2 shows the notice, closed by an extended key whose
  // scan code ("D" as 68) is flushed by the navigator; page 0 follows.
  ReaderRun r = run(
      [](ScriptedBackend& t) {
        t.type("D");
        t.type_script("{F2}");
        t.type_script("{F10}");
        t.type("\x1b");
      },
      [&] { view_notice_article(a); });
  EXPECT_EQ(r.out(),
            shown(a.pages[0]) + prompt + shown(a.pages[1]) + prompt + shown(a.pages[0]) + prompt);
}

TEST(Viewer, SaveWritesEveryPageThenShowsPageZero) {
  // A small article of its own, so the file's bytes can be written out here.
  const Screen pages[] = {"\x1b[2JOne\nTwo\n", "\x1b[2J\x1b[1;33mThree\x1b[0m\n"};
  const Article a{pages, 2};
  TempDir dir;
  const std::string path = dir.file("saved.txt");
  ReaderRun r = run(
      [&](ScriptedBackend& t) {
        t.type("D");
        ASSERT_TRUE(t.type_script("{F2}"));
        t.type(path + "\r");
        t.type("\x1b");
      },
      [&] { view_article(a); });
  EXPECT_EQ(r.out(), "\x1b[2J" + shown(pages[0]) + prompt + shown(pages[1]) + prompt +
                         shown(pages[0]) + prompt);
  // The banner, then each page without its escape sequences, every line
  // ending CR CR LF.
  EXPECT_EQ(read_back(path),
            "\r\n       \xcc\xcd\xcd\xcd\xcdThis article is the property of Wirequill Magazine"
            "\xcd\xcd\xcd\xcd\xb9\r\n\r\n"
            "One\r\r\nTwo\r\r\n"
            "Three\r\r\n");
}

TEST(Viewer, CancelOrFailedOpenLandsInTheMenu) {
  const Section& e = *cat.editors_corner;
  const Article& a = *e.items[0].target.article;
  for (const std::string& name : {std::string("\x1b"), std::string("\rx\r") + "k"}) {
    // ESC in the dialog, or a name that cannot be opened (it begins with
    // the CR of Enter on an empty name) and a key after the message.
    const ReaderRun r = run(
        [&](ScriptedBackend& t) {
          t.type("A");
          t.type_script("{F2}");
          t.type(name);
          t.type("I");
        },
        [&] { run_section(e); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out(), shown(e.menu) + "\x1b[2J" + shown(a.pages[0]) + prompt + shown(e.menu));
  }
}

TEST(Viewer, FailedWritesAreToldInTheBox) {
  // /dev/full opens but takes no byte: after the failure message's key the
  // reader goes on at page 0, as after a save.
  const Article& a = long_article();
  const ReaderRun r = run(
      [](ScriptedBackend& t) {
        t.type_script("{F2}");
        t.type("/dev/full\r");
        t.type("x\x1b");
      },
      [&] { view_article(a); });
  EXPECT_EQ(r.out(), "\x1b[2J" + shown(a.pages[0]) + prompt + shown(a.pages[0]) + prompt);
  EXPECT_EQ(r.keys->keys_left(), 0);
}

TEST(Viewer, FailureMessageStandsBelowTheSavingLine) {
  const Article& a = long_article();
  std::vector<std::string> rows;
  ScriptedBackend& t = install_scripted_backend();
  brief_mode = 0;
  t.type_script("{F2}");
  t.type("/dev/full\r");
  t.type("x\x1b");
  t.on_wait = [&](const ConsoleState& s) {
    // The wait after the save, for "x": the box holds the name, the saving
    // line and the failure message.
    if (t.keys_left() == 2) {
      for (int line = 6; line <= 14; ++line) {
        rows.push_back(row_text(s, line, 13, 54));
      }
    }
  };
  try {
    view_article(a);
  } catch (const ConsoleEnded&) {
  }
  ASSERT_EQ(rows.size(), 9u);
  // The two message lines scrolled the inner window up by one.
  EXPECT_EQ(rows[4].substr(0, 16), "       /dev/full");
  EXPECT_EQ(rows[6].substr(0, 33), "    >>>>>Saving this article<<<<<");
  EXPECT_EQ(rows[7].substr(0, 27), "  Sorry, Wirequill Magazine");
  EXPECT_EQ(rows[8].substr(0, 26), "  could not save /dev/full");
}

TEST(Menus, ItemsHiddenNestedAndCommonKeys) {
  const Section& s = *cat.some_reviews;
  // Hidden S D and S E open their one-page articles; lower case works.
  ReaderRun r = run([](ScriptedBackend& t) { t.type("dDeD"); }, [&] { run_section(s); });
  const Article& d = *s.items[3].target.article;
  EXPECT_EQ(r.out(), shown(s.menu) + "\x1b[2J" + shown(d.pages[0]) + prompt + shown(s.menu) +
                         "\x1b[2J" + shown(s.items[4].target.article->pages[0]) + prompt +
                         shown(s.menu));
  // A letter with no item does nothing; F1 and R.
  r = run([](ScriptedBackend& t) { t.type("DZ"); }, [] { run_section(*cat.editors_corner); });
  EXPECT_EQ(r.out(), shown(cat.editors_corner->menu));
  // The recipes menu under Fillers: ESC goes back to Fillers, not PageOne.
  r = run(
      [](ScriptedBackend& t) {
        t.type(
            "a\x1b"
            "Ar\x1b");
      },
      [] { run_section(*cat.fillers); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out(), shown(cat.fillers->menu) + shown(cat.recipes->menu) +
                         shown(cat.fillers->menu) + shown(cat.recipes->menu) +
                         shown(cat.fillers->menu));
  // I in the nested menu ends the run at once, no closing.
  r = run([](ScriptedBackend& t) { t.type("AI"); }, [] { run_section(*cat.fillers); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out(), shown(cat.fillers->menu) + shown(cat.recipes->menu));
  // Single screens: any key returns; a second item key typed ahead
  // dismisses the next screen as soon as it is drawn.
  const Section& b = *cat.bbs_ads;
  r = run(
      [](ScriptedBackend& t) {
        t.type("A");
        t.type_ahead("x");
        t.type("j");
        t.type_script("{F7}");  // its scan code is "A": the flush keeps it from opening ad A
        t.type("R");
      },
      [&] { run_section(b); });
  EXPECT_EQ(r.out(), shown(b.menu) + shown(b.items[0].target.screen) + shown(b.menu) +
                         shown(b.items[8].target.screen) + shown(b.menu));
  EXPECT_EQ(b.items[8].key, 'J');
}

TEST(Help, PopUpRestoresWhatItCovered) {
  for (const bool buffer : {true, false}) {
    const Section& e = *cat.editors_corner;
    ScriptedBackend& t = install_scripted_backend();
    brief_mode = 0;
    t.type_script("{F1}");
    t.type_script("{F1}");  // closes the pop-up; its scan code is flushed
    t.type("Z");
    ConsoleState during;
    ConsoleState before;
    int waits = 0;
    t.on_wait = [&](const ConsoleState& s) {
      ++waits;
      if (waits == 1) before = s;
      if (waits == 3) during = s;  // the pop-up's own wait, after the scan code
    };
    auto saved = obtain_help_buffer;
    if (!buffer) obtain_help_buffer = [] { return std::unique_ptr<std::uint8_t[]>(); };
    try {
      run_section(e);
    } catch (const ConsoleEnded&) {
    }
    obtain_help_buffer = saved;
    const ConsoleState& after = console_state();
    // While open: black on cyan with the box in columns 18-64 of rows 5-19,
    // and row 21 untouched.
    EXPECT_EQ(during.cells[4][17].ch, 0xC9);
    EXPECT_EQ(during.cells[4][17].attr, 0x30);
    EXPECT_EQ(during.cells[3][16], (Cell{' ', 0x30}));
    EXPECT_EQ(during.cells[18][63].ch, 0xBC);
    EXPECT_EQ(during.cells[20], before.cells[20]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&during.cells[5][17].ch), 1), "\xba");
    if (buffer) {
      EXPECT_EQ(after.cells, before.cells);
    } else {
      EXPECT_EQ(after.cells[4][17].ch, 0xC9);  // the box stays until a Screen is printed
    }
    // The menu was not printed again and the window is the whole screen.
    EXPECT_EQ(t.stream_bytes(), shown(e.menu));
    EXPECT_EQ(after.window.left, 1);
    EXPECT_EQ(after.window.bottom, 25);
  }
}

TEST(Help, FrontPageKindAndBriefMode) {
  // F1 on PageOne shows the front-page text; the key that closes the pop-up
  // ("E" here) opens nothing.
  std::string title_row;
  ReaderRun r = run_reader_with({}, [&](ScriptedBackend& t) {
    t.type("  ");
    t.type_script("{F1}");
    t.type("E");
    t.on_wait = [&t, &title_row](const ConsoleState& s) {
      if (t.keys_left() != 1) return;  // the pop-up's own wait
      title_row = row_text(s, 5, 17, 65);
    };
  });
  EXPECT_NE(title_row.find(" Welcome To Wirequill Magazine "), std::string::npos) << title_row;
  EXPECT_EQ(r.out(),
            shown(cat.title_screen_1) + shown(cat.title_screen_2) + shown(cat.page_one_screen));
  // Brief mode: F1 shows nothing at all, and I still quits.
  bool popped = false;
  r = run_reader_with({"/0"}, [&](ScriptedBackend& t) {
    t.type_script("{F1}");
    t.type("I");
    t.on_wait = [&popped](const ConsoleState& s) { popped |= s.cells[4][17].attr == 0x30; };
  });
  EXPECT_FALSE(popped);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.keys->keys_left(), 0);
}

struct DialogRun {
  int result;
  std::string name;
};

DialogRun run_dialog(const std::string& keys) {
  DialogRun d{-1, {}};
  run([&](ScriptedBackend& t) { t.type(keys); }, [&] { d.result = ask_save_file(); });
  d.name = typed_file_name();
  return d;
}

TEST(Dialog, FrameAndTexts) {
  run_dialog("\x1b");
  const ConsoleState& s = console_state();
  // A red border of blanks (the foreground left from before does not show).
  EXPECT_EQ(s.cells[4][11].ch, ' ');
  EXPECT_EQ((s.cells[4][11].attr >> 4) & 7, 4);
  EXPECT_EQ((s.cells[14][54].attr >> 4) & 7, 4);
  EXPECT_EQ(s.cells[5][12].attr, 0x70);  // light grey inside
  EXPECT_EQ(row_text(console_state(), 8, 13, 41), "       Save this article as :");
  EXPECT_EQ(row_text(console_state(), 9, 13, 35), "       ( ESC to abort )");
}

TEST(Dialog, Editing) {
  struct Case {
    const char* name;
    std::string keys;
    std::string typed;
    int cursor_line, cursor_column;
  };
  const Case cases[] = {
      {"BS after A and B", "AB\b", "A", 11, 21},
      {"BS on an empty name only moves the cursor", "\bC", "C", 11, 20},
      {"extended key: 0 echoed as a blank, scan code typed", std::string("a\0H", 3), "aH", 11, 23},
      {"Enter on an empty name is a character", "\r", "\r", 11, 13},
  };
  for (const Case& c : cases) {
    const DialogRun d = run_dialog(c.keys);
    EXPECT_EQ(d.result, -1) << c.name;  // the keys ran out inside the dialog
    EXPECT_EQ(d.name, c.typed) << c.name;
    EXPECT_EQ(console_state().line, c.cursor_line) << c.name;
    EXPECT_EQ(console_state().column, c.cursor_column) << c.name;
  }
  // BS leaves a blank cell where B was.
  run_dialog("AB\b");
  EXPECT_EQ(row_text(console_state(), 11, 20, 21), "A ");
  // ESC returns 1 whatever was typed.
  EXPECT_EQ(run_dialog("abc\x1b").result, 1);
}

TEST(Dialog, LongNamesWrapAndKeepFiftyNine) {
  const std::string name(70, 'n');
  run_dialog(name);
  EXPECT_EQ(typed_file_name().size(), 59u);
  // 35 characters fit on the name's row (columns 20-54); the rest wraps,
  // and nothing past the 59th is shown.
  EXPECT_EQ(row_text(console_state(), 11, 20, 54), std::string(35, 'n'));
  EXPECT_EQ(row_text(console_state(), 12, 13, 54), std::string(24, 'n') + std::string(18, ' '));
}

// The box shows the name as it is echoed: a full name refuses more with a
// bell, Backspace goes back over the wrap, and an extended key shows a blank
// cell for its 0 and then its scan code.
TEST(Dialog, ShownNameIsTheSavedName) {
  struct Case {
    const char* name;
    std::string keys;
    std::string typed;
    std::string row_11;  // columns 20-54
    std::string row_12;  // columns 13-54
    int cursor_line, cursor_column;
    int bells;
  };
  const std::string a30(30, 'a');
  const std::string ab_nul("ab\0", 3);  // the 0 of an extended key, echoed
  const Case cases[] = {
      {"70 letters, 11 Backspaces, X", std::string(70, 'n') + std::string(11, '\b') + "X",
       std::string(48, 'n') + "X", std::string(35, 'n'),
       std::string(13, 'n') + "X" + std::string(28, ' '), 12, 27, 11},
      {"Backspace back over the wrap", a30 + "bcdefghijk" + std::string(8, '\b') + "Z", a30 + "bcZ",
       a30 + "bcZ  ", std::string(42, ' '), 11, 53, 0},
      {"Backspace on column 1 after exactly one row", std::string(35, 'r') + "\b",
       std::string(34, 'r'), std::string(34, 'r') + " ", std::string(42, ' '), 11, 54, 0},
      {"Up shows a blank, then its scan code", std::string("ab\0H", 4), "abH",
       ab_nul + "H" + std::string(31, ' '), std::string(42, ' '), 11, 24, 0},
      {"a Backspace after it takes the H back", std::string("ab\0H\b", 5), "ab",
       ab_nul + std::string(32, ' '), std::string(42, ' '), 11, 23, 0},
      {"and the next one the b, from the blank's cell", std::string("ab\0H\b\bc", 7), "ac",
       "abc" + std::string(32, ' '), std::string(42, ' '), 11, 23, 0},
      {"a full name takes no blank", std::string(59, 'f') + std::string("\0H", 2),
       std::string(59, 'f'), std::string(35, 'f'), std::string(24, 'f') + std::string(18, ' '), 12,
       37, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DialogRun d = run_dialog(c.keys);
    EXPECT_EQ(d.result, -1);  // the keys ran out inside the dialog
    EXPECT_EQ(d.name, c.typed);
    const ConsoleState& s = console_state();
    EXPECT_EQ(row_text(s, 11, 20, 54), c.row_11);
    EXPECT_EQ(row_text(s, 12, 13, 54), c.row_12);
    EXPECT_EQ(s.line, c.cursor_line);
    EXPECT_EQ(s.column, c.cursor_column);
  }
}

TEST(Dialog, FullNameRingsAndStillTakesEnterAndEsc) {
  ScriptedBackend& t = install_scripted_backend();
  t.type(std::string(70, 'n'));
  try {
    ask_save_file();
  } catch (const ConsoleEnded&) {
  }
  EXPECT_EQ(t.bells(), 11);
  EXPECT_EQ(run_dialog(std::string(70, 'n') + "\x1b").result, 1);
  // Enter on a full name saves under the 59 characters shown.
  TempDir dir;
  const std::string prefix = dir.path() + "/";
  ASSERT_LT(prefix.size(), 50u);
  const std::string full = prefix + std::string(59 - prefix.size(), 'f');
  const DialogRun d = run_dialog(full + "ffff\r");
  ASSERT_EQ(d.result, 0);
  ASSERT_TRUE(close_export_file());
  EXPECT_EQ(d.name, full);
  EXPECT_EQ(read_back(full), wire(export_banner));
}

TEST(Dialog, CannotOpenMessage) {
  const std::string dir = temp_path("no_such_dir") + "/f";
  const DialogRun d = run_dialog(dir + "\rk");
  EXPECT_EQ(d.result, 1);
  // The name's row wraps; the message stands on the rows below the cursor.
  const ConsoleState& s = console_state();
  std::vector<std::string> rows;
  for (int line = 6; line <= 14; ++line) rows.push_back(row_text(console_state(), line, 13, 54));
  bool sorry = false, cannot = false;
  for (const std::string& row : rows) {
    sorry = sorry || row.starts_with("  Sorry, Wirequill Magazine ");
    cannot = cannot || row.starts_with("  cannot open ");
  }
  EXPECT_TRUE(sorry);
  EXPECT_TRUE(cannot);
  EXPECT_EQ(s.window.left, 13);  // the inner window stays current
}

TEST(Dialog, NameGoesToTheFileSystemAsUtf8) {
  const std::string base = temp_path("caf");
  DialogRun d{-1, {}};
  const ReaderRun r = run([&](ScriptedBackend& t) { t.type(base + "\x82.txt\r"); },
                          [&] { d.result = ask_save_file(); });
  ASSERT_EQ(d.result, 0);
  ASSERT_TRUE(close_export_file());
  const std::string path = base + "\xc3\xa9.txt";
  EXPECT_EQ(read_back(path), wire(export_banner));
  unlink(path.c_str());
  // The saving message blinks red on light grey, two rows below the name.
  EXPECT_EQ(console_state().cells[12][16].attr, 0xF4);
  EXPECT_EQ(console_state().window.right, 80);
  (void)r;
}

// The saving message reaches the screen before the export writes a byte:
// the console is shown with it up while ask_save_file still runs, and
// before any page is exported.
TEST(Dialog, SavingMessageIsShownBeforeTheWrites) {
  struct Watching : ScriptedBackend {
    bool* returned = nullptr;
    bool shown_in_time = false;
    void present(const ConsoleState& state) override {
      ScriptedBackend::present(state);
      if (!*returned && row_text(state, 13, 17, 45) == ">>>>>Saving this article<<<<<") {
        shown_in_time = true;
      }
    }
  };
  bool returned = false;
  auto owned = std::make_unique<Watching>();
  Watching& backend = *owned;
  backend.returned = &returned;
  install_backend(std::move(owned));
  TempDir dir;
  backend.type(dir.file("saved.txt") + "\r");
  ASSERT_EQ(ask_save_file(), save_ready);
  returned = true;
  ASSERT_TRUE(close_export_file());
  EXPECT_TRUE(backend.shown_in_time);
}

TEST(Dialog, NoSaveNotice) {
  run([](ScriptedBackend& t) { t.type("x"); }, [] { show_no_save_notice(); });
  EXPECT_EQ(row_text(console_state(), 8, 13, 21), "   Sorry.");
  EXPECT_EQ(row_text(console_state(), 11, 13, 34), "   be saved to a file.");
  EXPECT_EQ(row_text(console_state(), 13, 13, 43), "   Hit any key to continue. . .");
  EXPECT_EQ(console_state().column, 44);
}

}  // namespace
}  // namespace wq
