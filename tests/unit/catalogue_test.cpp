// The embedded catalogue: its structure walked directly against the layout,
// then every rule of the content linter, and the issue's total size.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include "authoring/issue_layout.hpp"
#include "authoring/lint.hpp"
#include "content/types.hpp"

namespace wq {
namespace {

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
  int articles = 2;
  int pages = 0;
  int singles = 0;
  std::set<Screen> menus;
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
    ASSERT_EQ(s->items.size(), want.items.size());
    for (std::size_t i = 0; i < want.items.size(); ++i) {
      const ExpectedItem& w = want.items[i];
      const SectionItem& got = s->items[i];
      SCOPED_TRACE(std::string("item ") + w.key);
      EXPECT_EQ(got.key, w.key);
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

}  // namespace
}  // namespace wq
