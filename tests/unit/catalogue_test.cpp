// SPDX-License-Identifier: MIT
// The embedded catalogue: its structure walked directly against the layout,
// then every rule of the content linter, and the issue's total size.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/issue_layout.hpp"
#include "authoring/lint.hpp"
#include "content/types.hpp"
#include "export/exporter.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

// Checks the embedded issue_catalogue by walking its pointers against the expected layout tables,
// then by running both linter passes over it, which must report nothing. The figure tests run the
// same passes over a CatalogueCopy, a changeable copy that borrows the embedded texts: first
// untouched, then with one change per case, looking for a given message among the faults. The last
// test exports the section articles to files and counts their percent signs. The lookup below
// turns a layout unit name into its section, or nullptr for an unknown name.
const Section* catalogue_section(std::string_view unit) {
  const IssueCatalogue& c = issue_catalogue;
  if (unit == "editors_corner") return c.editors_corner;
  if (unit == "views_and_news") return c.views_and_news;
  if (unit == "fillers") return c.fillers;
  if (unit == "recipes") return c.recipes;
  if (unit == "some_reviews") return c.some_reviews;
  if (unit == "bbs_ads") return c.bbs_ads;
  if (unit == "humor_and_fun") return c.humor_and_fun;
  if (unit == "roundabout") return c.roundabout;
  if (unit == "writers_block") return c.writers_block;
  return nullptr;
}

// Walked here without the linter, so a fault in the linter's own walk
// cannot hide one in the catalogue.
TEST(Catalogue, StructureMatchesTheLayout) {
  // Starts at 2 for the two front articles; the loop over them adds only their pages.
  int articles = 2;
  int pages = 0;
  int singles = 0;
  // Held by pointer, so two sections sharing one menu Screen would count once and miss
  // expected_menus.
  std::set<Screen> menus;
  // Paired by index with expected_front_articles, so the order must be the same in both and the
  // table must not outgrow this array.
  const Article* fronts[] = {issue_catalogue.announcements, issue_catalogue.linkstall_news};
  for (std::size_t i = 0; i < expected_front_articles.size(); ++i) {
    const ExpectedFrontArticle& want = expected_front_articles[i];
    SCOPED_TRACE(std::string("front ") + want.key);
    ASSERT_NE(fronts[i], nullptr);
    EXPECT_EQ(fronts[i]->page_count, static_cast<int>(want.page_bytes.size()));
    pages += fronts[i]->page_count;
  }
  for (const ExpectedSection& want : expected_sections) {
    SCOPED_TRACE(want.unit);
    const Section* s = catalogue_section(want.unit);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->menu, nullptr);
    menus.insert(s->menu);
    // Fatal, because the loop below indexes s->items by the length of the expected list.
    ASSERT_EQ(s->items.size(), want.items.size());
    for (std::size_t i = 0; i < want.items.size(); ++i) {
      const ExpectedItem& w = want.items[i];
      const SectionItem& got = s->items[i];
      SCOPED_TRACE(std::string("item ") + w.key);
      EXPECT_EQ(got.key, w.key);
      // Fatal, because the kind decides which member of target is read next.
      ASSERT_EQ(got.kind, w.kind);
      if (w.kind == ItemKind::paged_article) {
        ASSERT_NE(got.target.article, nullptr);
        EXPECT_EQ(got.target.article->page_count, w.pages);
        ++articles;
        pages += got.target.article->page_count;
      } else if (w.kind == ItemKind::single_screen) {
        EXPECT_NE(got.target.screen, nullptr);
        ++singles;
      } else {
        // The one nested section allowed is item A of section F, and it must be the very Section
        // that recipes points to. Its items are not walked from here, so they are counted once,
        // under their own section.
        EXPECT_EQ(got.target.section, issue_catalogue.recipes);
        EXPECT_EQ(want.key, 'F');
        EXPECT_EQ(w.key, 'A');
      }
    }
  }
  EXPECT_EQ(articles, expected_articles);
  EXPECT_EQ(pages, expected_pages);
  EXPECT_EQ(singles, expected_single_screens);
  EXPECT_EQ(static_cast<int>(menus.size()), expected_menus);
}

// Both passes append to one list and each fault is a non-fatal failure, so a single run shows them
// all. The offset is left out for faults that concern a whole Screen.
TEST(Catalogue, LintsClean) {
  std::vector<CatalogueFault> faults;
  lint_catalogue(issue_catalogue, faults);
  lint_features(issue_catalogue, faults);
  for (const CatalogueFault& f : faults) {
    ADD_FAILURE() << f.place << ": "
                  << (f.offset == whole_screen ? std::string()
                                               : "offset " + std::to_string(f.offset) + ": ")
                  << f.message;
  }
  const std::size_t total = catalogue_total_bytes(issue_catalogue);
  std::cout << "issue total: " << total << " bytes\n";
  RecordProperty("issue_total_bytes", std::to_string(total));
}

// A copy of the embedded catalogue whose Screens, pages and items can be
// changed one at a time, for the issue-wide figures.
class CatalogueCopy {
 public:
  // Begins as a shallow copy whose pointers still lead into the embedded catalogue, then replaces
  // each front article and section with one owned here.
  CatalogueCopy() : catalogue(issue_catalogue) {
    for (const ExpectedFrontArticle& e : expected_front_articles) {
      catalogue.*e.member = copy(catalogue.*e.member);
    }
    for (const ExpectedSection& e : expected_sections) {
      const Section* from = issue_catalogue.*e.member;
      std::vector<SectionItem>& items =
          item_lists_.emplace_back(from->items.begin(), from->items.end());
      for (SectionItem& item : items) {
        if (item.kind == ItemKind::paged_article) item.target.article = copy(item.target.article);
      }
      // The Section must view the vector in item_lists_, not hold its own copy, or later changes
      // through item() and single() would not reach the catalogue.
      Section& section = sections_.emplace_back(Section{from->menu, items});
      catalogue.*e.member = &section;
      by_unit_[e.unit] = &items;
    }
    // A second pass, since catalogue.recipes leads to the copied section only once every section
    // has been replaced. Without it a nested item would still lead to the embedded recipes, and
    // changes to the copy would be missed there.
    for (std::vector<SectionItem>& items : item_lists_) {
      for (SectionItem& item : items) {
        if (item.kind == ItemKind::nested_section) item.target.section = catalogue.recipes;
      }
    }
  }
  // A copy's pointers and maps would still lead into the storage of the object it came from.
  CatalogueCopy(const CatalogueCopy&) = delete;

  IssueCatalogue catalogue;

  // The Screen returned lives as long as this object. It ends at the first NUL byte, as any C
  // string does.
  Screen text(std::string bytes) { return texts_.emplace_back(std::move(bytes)).c_str(); }
  // An unknown unit or key throws std::out_of_range, so a mistyped case fails instead of changing
  // nothing.
  SectionItem& item(const std::string& unit, char key) {
    for (SectionItem& i : *by_unit_.at(unit)) {
      if (i.key == key) return i;
    }
    throw std::out_of_range("no item");
  }
  // Page index of an article: a section article, or a front one by "A"/"N".
  Screen& page(const std::string& unit, char key, int index) {
    // For "front", any key but 'A' means linkstall_news. Otherwise the item must be a paged
    // article, as its target is read without a check of the kind.
    const Article* a = unit == "front"
                           ? (key == 'A' ? catalogue.announcements : catalogue.linkstall_news)
                           : item(unit, key).target.article;
    // Gives the slot that the article's pages pointer reads, so assigning to it changes the
    // catalogue. The index counts from 0: 7 is the page that messages call page 8.
    return page_lists_for_.at(a)->at(index);
  }
  Screen& single(const std::string& unit, char key) {
    return const_cast<Screen&>(item(unit, key).target.screen);
  }

 private:
  // Copies the list of page pointers, not the texts. The vector must never grow afterwards,
  // because the Article keeps its data() pointer.
  const Article* copy(const Article* from) {
    std::vector<Screen>& pages =
        page_lists_.emplace_back(from->pages, from->pages + from->page_count);
    Article& a = articles_.emplace_back(Article{pages.data(), from->page_count});
    page_lists_for_[&a] = &pages;
    return &a;
  }

  // Deques, because adding at the end leaves existing elements where they are, and the catalogue
  // and both maps keep pointers to them. A vector would move a short string's bytes when it grew.
  std::deque<std::string> texts_;
  std::deque<std::vector<Screen>> page_lists_;
  std::deque<Article> articles_;
  std::deque<std::vector<SectionItem>> item_lists_;
  std::deque<Section> sections_;
  std::map<std::string, std::vector<SectionItem>*> by_unit_;
  std::map<const Article*, std::vector<Screen>*> page_lists_for_;
};

std::vector<std::string> figure_faults(const IssueCatalogue& catalogue) {
  std::vector<CatalogueFault> faults;
  lint_catalogue(catalogue, faults);
  lint_features(catalogue, faults);
  std::vector<std::string> messages;
  messages.reserve(faults.size());
  for (const CatalogueFault& f : faults) messages.push_back(f.place + ": " + f.message);
  return messages;
}

// The baseline for the mutations: a fault here comes from the copying itself, not from a changed
// Screen.
TEST(IssueFigures, CopyOfTheIssueHoldsThem) {
  CatalogueCopy copy;
  const std::vector<std::string> faults = figure_faults(copy.catalogue);
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

// Each figure of the finished issue faults when one Screen breaks it, and
// the message names the figure, its value and the rule.
TEST(IssueFigures, EachFigureFaultsOnItsMutation) {
  struct Case {
    const char* name;
    std::function<void(CatalogueCopy&)> mutate;
    const char* fragment;
  };
  const Case cases[] = {
      {"issue far too big",
       [](CatalogueCopy& c) {
         // 4 bytes of clear, 8000 of text and a newline make 8005. The fragment omits the total,
         // so it need not follow small edits to the issue.
         c.page("writers_block", 'C', 3) = c.text("\x1b[2J" + std::string(8000, 'x') + "\n");
       },
       "bytes in all Screens, expected 327000 within 2% (320460 to 333540)"},
      {"a sixteenth \"%\"",
       [](CatalogueCopy& c) {
         c.page("editors_corner", 'B', 9) =
             c.text(std::string(c.page("editors_corner", 'B', 9)) + "100%\n");
       },
       "16 \"%\" characters in pages, expected exactly 15"},
      {"a \"%\" written but not shown",
       [](CatalogueCopy& c) {
         // The cursor steps back one cell and "x" overwrites the new "%": 16 are then written but
         // 15 shown.
         const std::string page = c.page("front", 'N', 3);
         c.page("front", 'N', 3) = c.text(page + "%\x1b[Dx");
       },
       "15 \"%\" cells shown by the pages, one for each written, expected exactly 16"},
      {"a second page of 66 bytes",
       [](CatalogueCopy& c) {
         // 4 + 61 + 1 = 66 bytes, level with the smallest page already in the issue.
         c.page("views_and_news", 'A', 0) = c.text("\x1b[2J" + std::string(61, 'x') + "\n");
       },
       "2 pages of the smallest size, expected exactly 1"},
      {"a page under 66 bytes",
       [](CatalogueCopy& c) { c.page("views_and_news", 'A', 0) = c.text("\x1b[2JShort.\n"); },
       "11 bytes in the smallest page, expected exactly 66"},
      {"a page over 3,567 bytes",
       [](CatalogueCopy& c) {
         // 4 + 3563 + 1 = 3568 bytes, one over the largest allowed.
         c.page("views_and_news", 'A', 0) = c.text("\x1b[2J" + std::string(3563, 'x') + "\n");
       },
       "3568 bytes in the largest page, expected exactly 3567"},
      {"a second ad leaving the cursor on line 25",
       [](CatalogueCopy& c) {
         // Appended last, so it settles where the cursor is left whatever the advertisement drew
         // before.
         c.single("bbs_ads", 'A') = c.text(std::string(c.single("bbs_ads", 'A')) + "\x1b[25;1H");
       },
       "2 advertisements leaving the cursor on line 25, expected exactly 1"},
      {"a second recipe of 24 lines",
       [](CatalogueCopy& c) {
         std::string recipe = "\x1b[2J";
         for (int i = 0; i < 24; ++i) recipe += "A line of the recipe.\n";
         c.single("recipes", 'A') = c.text(recipe);
       },
       "2 recipes leaving the cursor on line 25, expected exactly 1"},
      {"a second notice page leaving the cursor on line 24",
       [](CatalogueCopy& c) {
         c.page("front", 'A', 4) = c.text(std::string(c.page("front", 'A', 4)) + "\x1b[24;1H");
       },
       "2 notice pages leaving the cursor on line 24, expected exactly 1"},
      {"a colour outside the set",
       [](CatalogueCopy& c) {
         c.single("bbs_ads", 'B') = c.text(std::string(c.single("bbs_ads", 'B')) + "\x1b[42m");
       },
       "the colour parameter 42 occurs, outside the issue's colour set"},
      {"a fourth Screen relying on the wrap",
       [](CatalogueCopy& c) {
         // From column 75, "wrappe" fills the row to column 80 and the "d" has to wrap.
         c.single("bbs_ads", 'C') =
             c.text(std::string(c.single("bbs_ads", 'C')) + "\x1b[3;75H\x1b[1mwrapped");
       },
       "4 designed Screens relying on the wrap after column 80, expected exactly 3"},
      {"a fourth Screen using ESC[255D",
       [](CatalogueCopy& c) {
         c.single("bbs_ads", 'D') = c.text(std::string(c.single("bbs_ads", 'D')) + "\x1b[255D");
       },
       "4 Screens using ESC[255D, expected exactly 3"},
      {"a run of 25 saves",
       [](CatalogueCopy& c) {
         std::string saves;
         for (int i = 0; i < 25; ++i) saves += "\x1b[s";
         c.single("bbs_ads", 'E') = c.text(std::string(c.single("bbs_ads", 'E')) + saves);
       },
       "25 ESC[s in the longest run, expected exactly 24"},
      {"placeholder text left in a page",
       [](CatalogueCopy& c) {
         c.page("roundabout", 'B', 7) =
             c.text("\x1b[2JThe Echo Digest\n\nPlaceholder: page 8 of 8.\n");
       },
       "section R item B page 8: still holds the placeholder text \"Placeholder\""},
      {"placeholder text drawn piece by piece",
       [](CatalogueCopy& c) {
         // "later" goes in at column 12, then "what comes " fills columns 1 to 11. The row reads
         // "what comes later" though the bytes never hold "comes later" in one piece, so only a
         // check of the drawn screen finds it.
         c.single("bbs_ads", 'J') = c.text(std::string(c.single("bbs_ads", 'J')) +
                                           "\x1b[24;12Hlater\x1b[24;1Hwhat comes ");
       },
       "section B item J: still holds the placeholder text \"comes later\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one mutation from adding to the next.
    CatalogueCopy copy;
    c.mutate(copy);
    const std::vector<std::string> faults = figure_faults(copy.catalogue);
    // One match is enough, since a mutation may break several rules at once: the 8005-byte page is
    // also over the page limit.
    const bool found = std::any_of(faults.begin(), faults.end(), [&](const std::string& f) {
      return f.find(c.fragment) != std::string::npos;
    });
    std::string all;
    for (const std::string& f : faults) all += "\n  " + f;
    EXPECT_TRUE(found) << "expected: " << c.fragment << "\ngot:" << all;
  }
}

// Every "%" of the pages reaches a saved file as it is.
TEST(IssueFigures, PercentSignsAreExportedUnchanged) {
  TempDir dir;
  int written = 0;
  int exported = 0;
  // Front articles are not exported, so the written count equals issue_percent_signs only while
  // every "%" counted there is in a section article.
  for (const ExpectedSection& e : expected_sections) {
    for (const SectionItem& item : (issue_catalogue.*e.member)->items) {
      if (item.kind != ItemKind::paged_article) continue;
      const Article& a = *item.target.article;
      const std::string name = dir.path() + "/" + e.unit + "-" + item.key + ".txt";
      ASSERT_TRUE(open_export_file(name));
      for (int i = 0; i < a.page_count; ++i) {
        export_page(a.pages[i]);
        const std::string_view page(a.pages[i]);
        written += static_cast<int>(std::count(page.begin(), page.end(), '%'));
      }
      // The file is closed before it is read back, so that all its pages are in it.
      ASSERT_TRUE(close_export_file());
      const std::string saved = read_back(name);
      exported += static_cast<int>(std::count(saved.begin(), saved.end(), '%'));
    }
  }
  EXPECT_EQ(written, issue_percent_signs);
  EXPECT_EQ(exported, written);
}

}  // namespace
}  // namespace wq
