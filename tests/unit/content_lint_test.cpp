// SPDX-License-Identifier: MIT
// The content linter: one bad Screen per rule with the fault at its offset,
// good Screens that must pass, menus against their items, the catalogue
// rules on a catalogue built from the layout, and the command line over the
// fixture units.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "authoring/lint.hpp"
#include "support/test_files.hpp"
#include "support/unprivileged.hpp"

namespace wq {
namespace {

using Role = ScreenRole;

std::string lines(int count, const std::string& line = "text") {
  std::string s;
  for (int i = 0; i < count; ++i) s += line + "\n";
  return s;
}

// Formats the faults for a failure message, one to a line. whole_screen is a marker and not a
// position, so it is printed as a word.
std::string listed(const std::vector<LintFault>& faults) {
  std::string out;
  for (const LintFault& f : faults) {
    out += "\n  " + (f.offset == whole_screen ? std::string("whole") : std::to_string(f.offset)) +
           ": " + f.message;
  }
  return out;
}

// The offset must match exactly but the message only has to contain the fragment. Other faults in
// the list are ignored, so a Screen that breaks several rules at once still passes the check for
// one of them.
bool has_fault(const std::vector<LintFault>& faults, std::size_t offset,
               const std::string& fragment) {
  return std::any_of(faults.begin(), faults.end(), [&](const LintFault& f) {
    return f.offset == offset && f.message.find(fragment) != std::string::npos;
  });
}

// bytes is a std::string and not a C string, so that a case can hold a NUL inside its Screen. That
// case gives its length by hand: clear 4, "ab" 2, NUL 1, "c" 1, in all 8.
struct BadScreen {
  const char* name;
  std::string bytes;
  Role role;
  std::size_t offset;
  const char* fragment;  // part of the expected message
};

TEST(LintScreen, EachRuleFaultsAtItsOffset) {
  const BadScreen cases[] = {
      // Clears.
      {"no clear at the start", "text", Role::designed, 0, "does not begin with ESC[2J"},
      {"clear later on", "\x1b[2Jab\x1b[2J", Role::designed, 6, "after the start"},
      {"glyph and colour between clears", "\x1b[2J\x04\x1b[0m\x1b[2J", Role::designed, 9,
       "after the start"},
      {"two glyphs between clears", "\x1b[2J\x04\x04\x1b[2J", Role::designed, 6, "after the start"},
      {"third clear", "\x1b[2J\x1b[2J\x1b[2J", Role::designed, 8, "after the start"},
      // Sequences outside the subset or out of range.
      {"ESC without [", "\x1b[2J\x1bX", Role::designed, 4, "ESC not followed by ["},
      {"private marker", "\x1b[2J\x1b[?25h", Role::designed, 4, "private marker"},
      {"unknown final byte", "\x1b[2J\x1b[K", Role::designed, 4, "unsupported"},
      {"line 26", "\x1b[2J\x1b[26;1H", Role::designed, 4, "line 26 out of range"},
      {"line 0", "\x1b[2J\x1b[0;5H", Role::designed, 4, "line 0 out of range"},
      {"column 81", "\x1b[2J\x1b[1;81H", Role::designed, 4, "column 81 out of range"},
      {"three position parameters", "\x1b[2J\x1b[1;1;1H", Role::designed, 4,
       "more than 2 parameters"},
      {"huge line number", "\x1b[2J\x1b[99999999999999999999H", Role::designed, 4, "out of range"},
      {"two move parameters", "\x1b[2J\x1b[1;2A", Role::designed, 4, "more than 1 parameter"},
      {"move count 0", "\x1b[2J\x1b[5;5H\x1b[0B", Role::designed, 10, "count 0"},
      {"right count 80", "\x1b[2J\x1b[80C", Role::designed, 4, "count 80 out of range"},
      {"erase other than 2J", "\x1b[2J\x1b[J", Role::designed, 4, "only erase"},
      {"erase 1J", "\x1b[2J\x1b[1J", Role::designed, 4, "only erase"},
      {"five colour parameters", "\x1b[2J\x1b[0;1;5;37;40m", Role::designed, 4,
       "more than 4 parameters"},
      {"colour 38", "\x1b[2J\x1b[0;38m", Role::designed, 4, "colour parameter 38"},
      {"save with a parameter", "\x1b[2J\x1b[1s", Role::designed, 4, "takes no parameters"},
      {"cut off at the end", "\x1b[2J\x1b[1;3", Role::designed, 4, "cut off at the end"},
      {"lone ESC at the end", "\x1b[2J\x1b", Role::designed, 4, "cut off at the end"},
      {"cut short by LF", "\x1b[2J\x1b[5\nx", Role::designed, 4, "cut short"},
      // Bytes the console does not show as glyphs.
      {"NUL", std::string("\x1b[2Jab\0c", 8), Role::designed, 6, "NUL"},
      {"CR", "\x1b[2Jab\r\n", Role::designed, 6, "CR"},
      {"BS", "\x1b[2Ja\b", Role::designed, 5, "BS"},
      {"TAB", "\x1b[2Ja\tb", Role::designed, 5, "TAB"},
      {"BEL", "\x1b[2J\a", Role::designed, 4, "BEL"},
      // Edges, seen through the interpreter's cursor.
      {"up past the top", "\x1b[2J\n\n\x1b[5A", Role::designed, 6,
       "cursor up 5 from line 3 runs past the top"},
      {"down past the bottom", "\x1b[2J\x1b[20;1H\x1b[6B", Role::designed, 11,
       "cursor down 6 from line 20 runs past the bottom"},
      {"right past the edge", "\x1b[2J\x1b[1;70H\x1b[11C", Role::designed, 11,
       "cursor right 11 from column 70 runs past the right edge"},
      {"last cell written", "\x1b[2J\x1b[25;80HX", Role::designed, 12, "line 25 column 80"},
      {"last cell reached by wrapping", "\x1b[2J" + std::string(std::size_t{25} * 80, 'x'),
       Role::designed, 4 + 25 * 80 - 1, "line 25 column 80"},
      {"restore before any save", "\x1b[2J\x1b[u\x1b[s", Role::designed, 4, "no ESC[s before"},
      // Plain Screens.
      {"escape in a plain page", "\x1b[2Jab\x1b[1m\n", Role::plain_page, 6, "plain Screen"},
      {"second clear in a plain page", "\x1b[2J\x1b[2Ja\n", Role::plain_page, 4, "plain Screen"},
      {"control byte in a plain single", "\x1b[2Ja\x04\n", Role::plain_single, 5, "control byte"},
      {"line of 80 characters", "\x1b[2J" + std::string(80, 'x') + "\n", Role::plain_page, 4,
       "line 1 has 80 characters (at most 79)"},
      {"last line without LF", "\x1b[2Jone\ntwo", Role::plain_single, 8,
       "line 2 is not ended by LF"},
      {"23 lines on a page", "\x1b[2J" + lines(23, "a"), Role::plain_page, 4 + 22 * 2,
       "23 lines (at most 22"},
      {"25 lines on a single", "\x1b[2J" + lines(25, "a"), Role::plain_single, 4 + 24 * 2,
       "25 lines (at most 24"},
      {"plain without the clear", lines(1), Role::plain_page, 0, "does not begin"},
  };
  for (const BadScreen& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list for each case, since the linter appends to what it is given and a fault left
    // from an earlier case could satisfy this one.
    std::vector<LintFault> faults;
    lint_screen(c.bytes, c.role, faults);
    EXPECT_TRUE(has_fault(faults, c.offset, c.fragment))
        << "expected at " << c.offset << ": " << c.fragment << "; got:" << listed(faults);
  }
}

// Has neither offset nor fragment, because a good Screen must give no fault at all.
struct GoodScreen {
  const char* name;
  std::string bytes;
  Role role;
};

// These cases sit just inside the limits that the bad Screens cross: 25 * 80 - 1 glyphs stop one
// short of the last cell, 22 and 24 lines are the most for a page and a single, and 79 columns the
// most for a plain line. ESC[255D is accepted from column 3 although it asks for far more than the
// two columns there are to its left.
TEST(LintScreen, GoodScreensPass) {
  const GoodScreen cases[] = {
      {"one clear", "\x1b[2Jhello", Role::designed},
      {"colours between two clears", "\x1b[2J\x1b[0;37;40m\x1b[2Jart", Role::designed},
      {"one ornament between two clears", "\x1b[2J\x04\x1b[2Jart", Role::designed},
      {"every cursor form",
       "\x1b[2J\x1b[5;79H\x1b[19H\x1b[;5H\x1b[H\x1b[B\x1b[23B\x1b[A\x1b[23A\x1b[C\x1b[79D"
       "\x1b[79C\x1b[D",
       Role::designed},
      {"left by 255 from anywhere", "\x1b[2J\x1b[7;3H\x1b[255D", Role::designed},
      {"colour forms", "\x1b[2J\x1b[m\x1b[;1m\x1b[0;1;5;37m\x1b[44m\x1b[30;47m", Role::designed},
      {"text wrapping after column 80", "\x1b[2J" + std::string(85, 'x'), Role::designed},
      {"every cell but the last", "\x1b[2J" + std::string(25 * 80 - 1, '\xdb'), Role::designed},
      {"repeated saves then restores", "\x1b[2J\x1b[s\x1b[3;3H\x1b[s\x1b[s\x1b[u\x1b[20;70H\x1b[u",
       Role::designed},
      {"high glyphs and control glyphs", "\x1b[2J\x01\x02\x1a\xb0\xb1\xb2\xfe", Role::designed},
      {"22-line page of 79 columns", "\x1b[2J" + lines(22, std::string(79, 'x')), Role::plain_page},
      {"24-line single", "\x1b[2J" + lines(24), Role::plain_single},
      {"empty lines", "\x1b[2J\n\n\n", Role::plain_page},
  };
  for (const GoodScreen& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LintFault> faults;
    lint_screen(c.bytes, c.role, faults);
    // Stricter than has_fault: a single fault of any kind fails the case, and the list shows which
    // rule fired.
    EXPECT_TRUE(faults.empty()) << listed(faults);
  }
}

TEST(LintScreen, ArbitraryBytesNeverCrash) {
  // Mostly the bytes sequences are made of, so cut and odd sequences abound.
  const std::string alphabet = std::string("\x1b[;0123456789HABCDJmsu?\n\rx\xff") + '\0';
  // The seed is fixed and the numbers are cut down with % instead of a library distribution, whose
  // results differ between implementations. A failing round therefore comes back the same on each
  // run and platform.
  std::mt19937 random(11);
  for (int round = 0; round < 500; ++round) {
    // Odd rounds begin with the clear, so that the random part is also tried after a proper start;
    // even rounds begin with whatever comes.
    std::string bytes = round % 2 ? "\x1b[2J" : "";
    // Lengths run from 0 to 199, so an even round can produce an empty Screen.
    const int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
    // The same bytes go through all three roles, since plain and designed Screens are held to
    // different rules.
    for (const Role role : {Role::designed, Role::plain_page, Role::plain_single}) {
      std::vector<LintFault> faults;
      lint_screen(bytes, role, faults);
      for (const LintFault& f : faults) {
        // A fault has to point at a byte that exists. The exception is an empty Screen, which has
        // no bytes, and there the fault must be at 0.
        EXPECT_TRUE(f.offset < bytes.size() || (bytes.empty() && f.offset == 0)) << f.message;
      }
    }
  }
}

TEST(LintSize, ReportsBothSizes) {
  std::vector<LintFault> faults;
  // A matching size adds nothing, so the same list can be used again below and must then hold
  // exactly the one fault of the second call.
  lint_size("abc", 3, faults);
  EXPECT_TRUE(faults.empty());
  lint_size("abcd", 3, faults);
  ASSERT_EQ(faults.size(), 1u);
  // A wrong length belongs to no single byte, so it is reported against the whole Screen.
  EXPECT_EQ(faults[0].offset, whole_screen);
  EXPECT_EQ(faults[0].message, "4 bytes, expected 3");
}

// The fields are key, kind, page count, size in bytes and whether the item is hidden. A size of 0
// means that none is fixed. A and B have to be on the menu, while D is hidden and must not be.
constexpr ExpectedItem menu_items[] = {{'A', ItemKind::paged_article, 2, 0, false},
                                       {'B', ItemKind::single_screen, 0, 0, false},
                                       {'D', ItemKind::paged_article, 1, 70, true}};

// A menu is judged by what it finally shows and not by its raw bytes. "[A]" is found though colour
// sequences split it or cursor moves place it, and a clear at the end wipes out items that were
// written before it.
TEST(LintMenu, ShowsListedItemsAndReturnOnly) {
  struct Case {
    const char* name;
    std::string menu;
    const char* fragment;  // nullptr: no fault
  };
  const Case cases[] = {
      {"all there", "\x1b[2J[A] One\n[B] Two\n[R] Return\n", nullptr},
      {"key in its own colour", "\x1b[2J[\x1b[1mA\x1b[0m] One\n[B] Two\n[R] Back\n", nullptr},
      {"placed by cursor moves", "\x1b[2J\x1b[5;10H[A]\x1b[6;10H[B]\x1b[7;10H[R]", nullptr},
      {"listed item missing", "\x1b[2J[A] One\n[R] Return\n", "no [B]"},
      {"hidden item shown", "\x1b[2J[A] One\n[B] Two\n[D] Gone\n[R] Return\n", "[D] for a hidden"},
      {"no return line", "\x1b[2J[A] One\n[B] Two\n", "no [R]"},
      {"overwritten by a later clear", "\x1b[2J[A] One\n[B] Two\n[R] Return\n\x1b[2J", "no [A]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LintFault> faults;
    lint_menu(c.menu, menu_items, faults);
    if (!c.fragment) {
      EXPECT_TRUE(faults.empty()) << listed(faults);
    } else {
      // Menu faults carry no position, because an item that is absent has no offset to point at.
      EXPECT_TRUE(has_fault(faults, whole_screen, c.fragment)) << listed(faults);
    }
  }
}

// --- the catalogue rules, on a catalogue made from the layout -------------

// A designed Screen of exactly size bytes: the clear, the body, then colour
// resets and at most three glyphs to fill it up.
std::string designed(int size, const std::string& body = "") {
  // size must be at least 4 plus the length of body. The fill below is worked out in unsigned
  // arithmetic, so a smaller size would wrap round to a huge count instead of giving a short
  // Screen.
  std::string s = "\x1b[2J" + body;
  while (static_cast<int>(s.size()) + 4 <= size) s += "\x1b[0m";
  // Fewer than four bytes are left here, too few for another reset. designed(9) is the clear (4),
  // one reset (4) and one 'x'. Filling with resets keeps the cursor still, so even a Screen of
  // many thousand bytes does not reach the last cell.
  s.append(static_cast<std::size_t>(size) - s.size(), 'x');
  return s;
}

// A plain Screen of exactly size bytes (short text when size is 0).
std::string plain(int size) {
  std::string s = "\x1b[2J";
  // 0 stands for a page whose size the layout leaves open, so any valid plain text will do.
  if (size == 0) return s + "A page.\n";
  while (static_cast<int>(s.size()) < size) {
    // A chunk is at most 80 bytes, 79 characters and the LF, which is the widest line a plain
    // Screen may have. plain(312) has 308 bytes after the clear: three full lines make 240, and
    // the last line is 67 characters and LF.
    const std::size_t length = std::min<std::size_t>(80, static_cast<std::size_t>(size) - s.size());
    // length is at least 1 because the loop runs only while bytes are missing. A chunk of 1
    // becomes an empty line, so the text still ends with LF at the exact size.
    s.append(length - 1, 'x');
    s += '\n';
  }
  return s;
}

// Leaves hidden items out and adds the return line, the two things lint_menu asks for beside the
// listed items. The result is passed to designed() as the body, so it has to fit within the
// section's menu_bytes.
std::string menu_body(std::span<const ExpectedItem> items) {
  std::string body;
  for (const ExpectedItem& item : items) {
    if (!item.hidden) body += std::string{'[', item.key, ']'} + " Item\n";
  }
  return body + "[R] Return\n";
}

// Every Screen clean and at its exact size; the cases break one thing each.
class FakeIssue {
 public:
  // Builds the issue from the same expected_ tables that hold the sizes and keys, so a change to
  // the layout carries over without edits here. Each pages or items vector is filled completely
  // before its address is taken, since growing it later could move its elements.
  FakeIssue() {
    for (const ExpectedScreen& s : expected_shell_screens) {
      // The table names its field through a pointer to member, so one loop fills all the shell
      // Screens.
      catalogue.*s.member = text(designed(s.bytes));
    }
    for (const ExpectedFrontArticle& f : expected_front_articles) {
      std::vector<Screen>& pages = page_lists_.emplace_back();
      for (const int bytes : f.page_bytes) pages.push_back(text(designed(bytes)));
      Article& a =
          articles_.emplace_back(Article{pages.data(), static_cast<std::int16_t>(pages.size())});
      catalogue.*f.member = &a;
      // Front articles belong to no section, so item key 0 marks them in the map; article('N', 0)
      // finds the one with key N.
      by_place_[{f.key, 0}] = &a;
    }
    for (const ExpectedSection& e : expected_sections) {
      std::vector<SectionItem>& items = item_lists_.emplace_back();
      for (const ExpectedItem& want : e.items) {
        SectionItem item{want.key, want.kind, {}};
        if (want.kind == ItemKind::paged_article) {
          std::vector<Screen>& pages = page_lists_.emplace_back();
          // The layout's size is given to the first page; the pages after it get the short text
          // that plain(0) returns.
          for (int p = 0; p < want.pages; ++p)
            pages.push_back(text(plain(p == 0 ? want.bytes : 0)));
          Article& a = articles_.emplace_back(
              Article{pages.data(), static_cast<std::int16_t>(pages.size())});
          item.target.article = &a;
          by_place_[{e.key, want.key}] = &a;
        } else if (want.kind == ItemKind::single_screen) {
          // A single Screen may be plain or designed depending on its section. It has to be built
          // for the role the linter will hold it to, because the fill of a designed Screen
          // contains escapes that a plain one may not have.
          item.target.screen =
              text(single_screen_role(e) == ScreenRole::plain_single ? plain(want.bytes)
                                                                     : designed(want.bytes));
        }
        items.push_back(item);
      }
      // The Section refers to the items vector and does not copy it, so changing an entry through
      // items() also changes what the catalogue shows.
      Section& s =
          sections_.emplace_back(Section{text(designed(e.menu_bytes, menu_body(e.items))), items});
      catalogue.*e.member = &s;
      items_by_key_[e.key] = &items;
    }
    // Nested items are linked in a second pass, when catalogue.recipes has been set. During the
    // first pass it could still be null, depending on where the recipes stand in
    // expected_sections.
    for (auto& items : item_lists_) {
      for (SectionItem& item : items) {
        if (item.kind == ItemKind::nested_section) item.target.section = catalogue.recipes;
      }
    }
  }
  // The catalogue points into this object's own deques. A copy would go on pointing into the
  // original and dangle once that is gone. Declaring this also keeps the compiler from supplying a
  // move.
  FakeIssue(const FakeIssue&) = delete;

  // Public so that a case can swap or clear a single pointer directly; the objects pointed to stay
  // owned by the deques below.
  IssueCatalogue catalogue{};

  // Keeps the string for the life of the FakeIssue and returns a pointer into it. Replacing a
  // Screen leaves the old text stored, so earlier pointers stay valid.
  Screen text(std::string bytes) { return texts_.emplace_back(std::move(bytes)).c_str(); }
  // By PageOne key; 0 for the recipes.
  std::vector<SectionItem>& items(char section) { return *items_by_key_.at(section); }
  // A Section does not hold its key, so it is found by where its items begin. This still works
  // after its menu is replaced, but would fail if its items were pointed at another array.
  Section& section(char key) {
    for (Section& s : sections_) {
      if (s.items.data() == items(key).data()) return s;
    }
    throw std::out_of_range("no section");
  }
  // A section article by section and item key; a front article by its key and 0.
  Article& article(char section, char item) { return *by_place_.at({section, item}); }
  // Adds up all texts ever stored, including any that a case has since replaced. It equals the
  // catalogue's total only while the issue is as the constructor left it.
  std::size_t stored_bytes() const {
    std::size_t total = 0;
    for (const std::string& t : texts_) total += t.size();
    return total;
  }

 private:
  // These are deques because emplace_back on a deque leaves references to existing elements valid.
  // In a vector, growth would move the elements and break the pointers to Articles and Sections,
  // and those into short strings that are stored inside the string object.
  std::deque<std::string> texts_;
  std::deque<std::vector<Screen>> page_lists_;
  std::deque<Article> articles_;
  std::deque<std::vector<SectionItem>> item_lists_;
  std::deque<Section> sections_;
  std::map<char, std::vector<SectionItem>*> items_by_key_;
  std::map<std::pair<char, char>, Article*> by_place_;
};

// The place comes first, and a fault of the whole Screen prints no offset, as its message and
// place already say everything.
std::string listed(const std::vector<CatalogueFault>& faults) {
  std::string out;
  for (const CatalogueFault& f : faults) {
    out +=
        "\n  " + f.place + ": " +
        (f.offset == whole_screen ? std::string() : "offset " + std::to_string(f.offset) + ": ") +
        f.message;
  }
  return out;
}

TEST(LintCatalogue, CatalogueMadeFromTheLayoutIsClean) {
  FakeIssue issue;
  std::vector<CatalogueFault> faults;
  lint_catalogue(issue.catalogue, faults);
  EXPECT_TRUE(faults.empty()) << listed(faults);
  // The two totals are reached separately, one by walking the catalogue and one from the stored
  // strings, so a Screen that is skipped or counted twice shows up here.
  EXPECT_EQ(catalogue_total_bytes(issue.catalogue), issue.stored_bytes());
}

TEST(LintCatalogue, SharedScreenIsCountedOnce) {
  FakeIssue issue;
  const std::size_t before = catalogue_total_bytes(issue.catalogue);
  // Item E now points at D's page, so its own 70-byte page is no longer reached and the total
  // falls by exactly that much.
  issue.article('S', 'E').pages = issue.article('S', 'D').pages;
  EXPECT_EQ(catalogue_total_bytes(issue.catalogue), before - 70);
}

// mutate breaks one thing in an otherwise valid issue. place must equal the fault's place in full,
// while fragment is only part of the message.
struct CatalogueCase {
  const char* name;
  std::function<void(FakeIssue&)> mutate;
  const char* place;
  const char* fragment;
};

TEST(LintCatalogue, EachRuleFaultsAtItsPlace) {
  // Replacement Screens go through designed() or plain() with a chosen size, so a case about
  // content does not bring in a size fault by accident, and a case about size is off by a known
  // amount. Pages are numbered from 1 in a place: pages[3] is "page 4".
  const CatalogueCase cases[] = {
      {"shell Screen a byte short",
       [](FakeIssue& f) { f.catalogue.title_screen_2 = f.text(designed(1653)); },
       "shell title_screen_2", "1653 bytes, expected 1654"},
      {"missing shell Screen", [](FakeIssue& f) { f.catalogue.goodbye_screen = nullptr; },
       "shell goodbye_screen", "missing"},
      {"front page at the wrong size",
       [](FakeIssue& f) { const_cast<Screen&>(f.article('N', 0).pages[3]) = f.text(designed(9)); },
       "front N page 4", "9 bytes, expected 1021"},
      {"hidden item on its menu",
       [](FakeIssue& f) {
         // Lists the hidden [D] among the items. designed() pads the menu to the 836 bytes asked
         // for, so the extra line does not lengthen it.
         f.section('S').menu = f.text(designed(836, "[A]\n[B]\n[C]\n[D]\n[F]\n[R]\n"));
       },
       "section S menu", "[D] for a hidden item"},
      {"menu without its return line",
       [](FakeIssue& f) { f.section('E').menu = f.text(designed(790, "[A]\n[B]\n")); },
       "section E menu", "no [R]"},
      {"menu missing", [](FakeIssue& f) { f.section('V').menu = nullptr; }, "section V menu",
       "missing"},
      {"items out of order", [](FakeIssue& f) { std::swap(f.items('W')[0], f.items('W')[1]); },
       "section W item A", "has key B"},
      {"item of the wrong kind",
       [](FakeIssue& f) { f.items('B')[0].kind = ItemKind::nested_section; }, "section B item A",
       "is a nested section, expected a single screen"},
      {"item key I", [](FakeIssue& f) { f.items('B')[8].key = 'I'; }, "section B item I", "taken"},
      {"item key Q", [](FakeIssue& f) { f.items('B')[9].key = 'Q'; }, "section B item Q", "taken"},
      {"item key R", [](FakeIssue& f) { f.items('W')[2].key = 'R'; }, "section W item R", "taken"},
      {"item key twice", [](FakeIssue& f) { f.items('H')[1].key = 'A'; }, "section H item A",
       "used twice"},
      {"lower-case key", [](FakeIssue& f) { f.items('H')[2].key = 'c'; }, "section H item c",
       "not an upper-case letter"},
      {"wrong page count", [](FakeIssue& f) { f.article('V', 'A').page_count = 2; },
       "section V item A", "2 pages, expected 1"},
      {"no pages", [](FakeIssue& f) { f.article('H', 'C').page_count = 0; }, "section H item C",
       "page_count 0"},
      {"recipes not under Fillers",
       [](FakeIssue& f) { f.items('F')[0].target.section = f.catalogue.bbs_ads; },
       "section F item A", "recipes"},
      {"recipe too long for one Screen",
       [](FakeIssue& f) { f.items(0)[1].target.screen = f.text("\x1b[2J" + lines(25)); },
       "recipes section item B", "25 lines (at most 24"},
      {"escape on a section article's page",
       [](FakeIssue& f) {
         // The const_cast is well defined: pages gives a const view, but the Screens themselves
         // are elements of a non-const vector in page_lists_.
         const_cast<Screen&>(f.article('E', 'A').pages[2]) = f.text("\x1b[2Jsome \x1b[1mbold\n");
       },
       "section E item A page 3", "plain Screen"},
      {"one-page item at the wrong size",
       [](FakeIssue& f) { const_cast<Screen&>(f.article('S', 'F').pages[0]) = f.text(plain(311)); },
       "section S item F page 1", "311 bytes, expected 312"},
      {"designed ad with a CR",
       [](FakeIssue& f) { f.items('B')[8].target.screen = f.text(designed(17979, "\r")); },
       "section B item J", "CR"},
      {"one Screen in two places",
       [](FakeIssue& f) { f.article('S', 'E').pages = f.article('S', 'D').pages; }, "issue",
       "272 Screens, expected 273"},
      {"one article in two places",
       [](FakeIssue& f) { f.items('S')[4].target.article = f.items('S')[3].target.article; },
       "issue", "26 articles, expected 27"},
      {"missing section", [](FakeIssue& f) { f.catalogue.humor_and_fun = nullptr; }, "section H",
       "missing"},
      {"item missing",
       [](FakeIssue& f) {
         // Shortens the Section's view to the first three items and leaves the vector whole. The
         // view still begins at the same element, which section() relies on.
         f.section('R').items = std::span<const SectionItem>(f.items('R').data(), 3);
       },
       "section R", "3 items, expected 4"},
  };
  for (const CatalogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own issue, so one mutation cannot show up in the next.
    FakeIssue issue;
    c.mutate(issue);
    std::vector<CatalogueFault> faults;
    lint_catalogue(issue.catalogue, faults);
    const bool found = std::any_of(faults.begin(), faults.end(), [&](const CatalogueFault& f) {
      // The offset is not compared; the place and message are enough to tell the rules apart here.
      return f.place == c.place && f.message.find(c.fragment) != std::string::npos;
    });
    EXPECT_TRUE(found) << "expected " << c.place << ": " << c.fragment
                       << "; got:" << listed(faults);
  }
}

// --- the command line, over the fixture units ----------------------------

struct LintRun {
  int status;
  std::string output;
};

// Runs the linter inside a folder (the fixtures unless told), so it prints
// relative paths.
LintRun run_lint(const std::string& arguments, const std::string& folder = WIREQUILL_LINT_FIXTURES,
                 const std::string& linter = WIREQUILL_LINT) {
  // The folder and the linter are quoted for the shell, but the arguments are not: an empty string
  // then passes no argument at all instead of one empty one. Standard error is dropped, so the
  // fault lines have to arrive on standard output.
  const std::string command =
      "cd '" + folder + "' && '" + linter + "' " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  char buffer[512];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // Called after the pipe has been read to its end, so the linter can't be left blocked on a full
  // pipe. pclose returns a wait status, which has to be decoded before it is an exit status.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Over a whole content folder the linter also holds the issue's figures: a
// copy of content/ is clean, and one "%" too many is named with its figure.
TEST(LintCommandLine, WholeIssueFiguresOverTheSources) {
  // Works on a copy, because the test goes on to change a page and must leave the real content as
  // it is.
  TempDir dir;
  const std::filesystem::path copy = std::filesystem::path(dir.path()) / "content";
  std::filesystem::copy(WIREQUILL_CONTENT, copy, std::filesystem::copy_options::recursive);
  const auto lint = [&] {
    // Takes the folder as an absolute path and joins standard error to the output, so a failure
    // message shows everything the linter said.
    const std::string command = "'" WIREQUILL_LINT "' '" + copy.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return LintRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  };
  // The unchanged copy has to pass first; otherwise the fault found later could not be put down to
  // the added character.
  const LintRun clean = lint();
  EXPECT_EQ(clean.status, 0) << clean.output;
  const std::filesystem::path page = copy / "views_and_news/echo-mail-dues/page-07.txt";
  std::string text = read_back(page.string());
  // Stops here on an empty text, since size() - 1 below would wrap round and insert would throw.
  ASSERT_FALSE(text.empty());
  // Goes in before the last byte, so that the byte which ends the file stays last.
  text.insert(text.size() - 1, "%");
  // The stream is a temporary that is closed at the end of this statement, so the page is fully
  // written before the linter runs again.
  std::ofstream(page, std::ios::binary) << text;
  const LintRun broken = lint();
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find(": issue: 16 \"%\" characters in pages, expected exactly 15"),
            std::string::npos)
      << broken.output;
}

TEST(LintCommand, StatusAndFaultLines) {
  struct Case {
    const char* arguments;
    int status;
    std::vector<std::string> lines;  // each expected whole in the output
  };
  // Status 2 means the command could not be carried out (no argument, no such file, unknown
  // option), 1 means faults were found, and 0 means none were. Naming one file checks that Screen,
  // while naming a unit folder also checks its unit.txt against the layout.
  const Case cases[] = {
      {"", 2, {}},
      {"no/such/file.txt", 2, {}},
      {"--frobnicate", 2, {}},
      {"some_reviews/no-review-d/page.txt", 0, {}},
      {"some_reviews/no-review-e/page.txt",
       1,
       {"some_reviews/no-review-e/page.txt: offset 22: TAB byte (use spaces)",
        "some_reviews/no-review-e/page.txt: 71 bytes, expected 70"}},
      {"some_reviews/wanted/page.txt",
       1,
       {"some_reviews/wanted/page.txt:2:8: character \xe2\x82\xac (U+20AC) has no code-page-437 "
        "code"}},
      {"recipes/hotdish.txt",
       1,
       {"recipes/hotdish.txt: offset 355: 25 lines (at most 24 on a Screen)",
        "recipes/hotdish.txt: 370 bytes, expected 1283"}},
      {"some_reviews/stray.txt",
       1,
       {"some_reviews/stray.txt: not listed in some_reviews/unit.txt"}},
      {"some_reviews",
       1,
       {"some_reviews/unit.txt: needs exactly one section entry",
        "some_reviews/unit.txt: no item A",
        "some_reviews/no-review-e/page.txt: 71 bytes, expected 70"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const LintRun run = run_lint(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const std::string& line : c.lines) {
      // The newline put in front lets the first output line match too, and the ones around the
      // expected text make it match a whole line and not a part of a longer one.
      EXPECT_NE(("\n" + run.output).find("\n" + line + "\n"), std::string::npos)
          << "missing: " << line << "\nin:\n"
          << run.output;
    }
    // A run without faults has to be silent as well as return 0.
    if (c.status == 0) {
      EXPECT_EQ(run.output, "");
    }
  }
}

// A Screen the linter cannot read is a fault naming it and why, never an
// empty Screen: a folder in a Screen's place, listed or named, and a file
// without read permission.
TEST(LintCommand, UnreadableScreenNamesTheReason) {
  TempDir dir;
  const std::string unit = dir.file("recipes");
  // Creates the unit folder and, inside it, a folder where the Screen file should be.
  std::filesystem::create_directories(unit + "/hotdish.txt");
  std::ofstream(unit + "/unit.txt") << "unit recipes\nscreen B hotdish.txt\nscreen C locked.txt\n";
  std::ofstream(unit + "/locked.txt") << "\x1b[2J\n";
  // Removes all permissions only after the text has been written. The clear inside is readable
  // content, so a fault on this file comes from the permission.
  chmod((unit + "/locked.txt").c_str(), 0);
  const std::string is_a_folder = "recipes/hotdish.txt: cannot be read: Is a directory";
  // The unit, the Screen itself and the Screen with a trailing slash must all give the same line,
  // with the path written without the slash.
  for (const char* arguments : {"recipes", "recipes/hotdish.txt", "recipes/hotdish.txt/"}) {
    SCOPED_TRACE(arguments);
    const LintRun run = run_lint(arguments, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(("\n" + run.output).find("\n" + is_a_folder + "\n"), std::string::npos) << run.output;
    // A Screen wrongly read as empty would be reported by its size, and that must not appear
    // beside the real reason.
    EXPECT_EQ(run.output.find("0 bytes"), std::string::npos) << run.output;
  }
  // As an unprivileged user (root reads any file), with a copy of the
  // linter in the folder, which that user can always run.
  const std::string lint_copy = dir.file("wirequill-lint");
  std::filesystem::copy_file(WIREQUILL_LINT, lint_copy);
  // The lambda returns its complaint as text, empty for success, and the expectation is made on
  // that result after the call.
  const std::string failed = as_unprivileged(dir.path(), [&]() -> std::string {
    const LintRun run = run_lint("recipes/locked.txt", dir.path(), lint_copy);
    const std::string want = "recipes/locked.txt: cannot be read: Permission denied";
    return run.output.find(want) == std::string::npos ? "no \"" + want + "\" in: " + run.output
                                                      : "";
  });
  EXPECT_EQ(failed, "");
}

}  // namespace
}  // namespace wq

namespace wq {
namespace {

TEST(Features, CountedPerScreen) {
  // counter points to the member to check, so one loop can test a different count for each Screen.
  struct Case {
    const char* name;
    std::string screen;
    int FeatureCounts::*counter;
  };
  // Starts at column 75, so "abcdef" fills columns 75 to 80 and the cursor wraps to the next line.
  // What comes after decides the kind of wrap: more text continues it, and a relative move counts
  // as moving on from it.
  const std::string to_80 = "\x1b[2J\x1b[1;75H";
  const Case cases[] = {
      {"text runs on past column 80", to_80 + "abcdefgh", &FeatureCounts::wraps_continuing_text},
      {"moves on from a wrap", to_80 + "abcdef\x1b[3C*", &FeatureCounts::wraps_then_cursor_move},
      {"a colour change keeps the wrapped position", to_80 + "abcdef\x1b[1;31mgh",
       &FeatureCounts::wraps_continuing_text},
      {"a save keeps it too", to_80 + "abcdef\x1b[s\x1b[2C*", &FeatureCounts::wrap_screens},
      {"255D", "\x1b[2Jab\x1b[255Dc", &FeatureCounts::left_255},
      {"black between two clears", "\x1b[2J\x1b[0;37;40m\x1b[2Jx",
       &FeatureCounts::black_double_clears},
      {"one glyph between two clears", "\x1b[2J\x04\x1b[2Jx",
       &FeatureCounts::ornament_double_clears},
  };
  for (const Case& c : cases) {
    // Fresh counts for each Screen, so that 1 means this Screen alone was counted.
    FeatureCounts f;
    count_screen_features(c.screen, f);
    EXPECT_EQ(f.*c.counter, 1) << c.name;
  }
  // Not features: a wrap followed by positioning, a blue background
  // between clears, an 80-character run that ends with LF.
  FeatureCounts f;
  count_screen_features(to_80 + "abcdef\x1b[5;5Hx", f);
  count_screen_features("\x1b[2J\x1b[44m\x1b[2Jx", f);
  count_screen_features("\x1b[2J" + std::string(79, 'x') + "\n", f);
  EXPECT_EQ(f.wraps_continuing_text + f.wraps_then_cursor_move + f.black_double_clears, 0);
  // Three saves in a row make a run of 3. The counts are still those of the calls above, which
  // matters for the checks that follow.
  count_screen_features("\x1b[2J\x1b[s\x1b[s\x1b[s\x02\x1b[5;43m\x0f", f);
  EXPECT_EQ(f.longest_save_run, 3);
  // The bytes 02 and 0F set entries 0 and 2 between them; entry 1 stays unset because its glyph
  // was in none of these Screens.
  EXPECT_TRUE(f.ornaments[0] && f.ornaments[2] && !f.ornaments[1]);
  // 5 and 43 come from the last Screen, but 44 comes from the blue background two calls earlier,
  // which shows that the counts add up across Screens.
  EXPECT_TRUE(f.colour_parameters[5] && f.colour_parameters[43] && f.colour_parameters[44]);
}

}  // namespace
}  // namespace wq
