// SPDX-License-Identifier: MIT
// The catalogue walk: the catalogue followed from its roots along the
// issue's layout (issue_layout.hpp), every Screen gathered once and, when
// asked, every departure from the layout reported with the faults of every
// Screen met.
#include <algorithm>
#include <set>
#include <string>

#include "authoring/lint.hpp"
#include "authoring/lint_support.hpp"

namespace wq {
namespace {

using lint_support::show;

// Walks the catalogue from its roots along the layout, gathering every Screen
// once; with a fault list it also lints what it meets.
class CatalogueWalk {
 public:
  // Keeps a reference and a pointer, so the catalogue and the fault list must outlive the walk. A
  // null list means gather only.
  CatalogueWalk(const IssueCatalogue& catalogue, std::vector<CatalogueFault>* faults)
      : catalogue_(catalogue), faults_(faults) {}

  // The order matters at the end: the totals compare counters and sets that the three loops fill,
  // so they are checked last.
  void run() {
    for (const ExpectedScreen& e : expected_shell_screens) {
      const Screen s = catalogue_.*e.member;
      screen(s, std::string("shell ") + e.name, ScreenRole::designed, e.bytes);
      // Missing shell Screens are not counted, so each one is reported at its place and again as a
      // short total.
      if (s) ++shell_screens_;
    }
    for (const ExpectedFrontArticle& e : expected_front_articles) {
      article(catalogue_.*e.member, std::string("front ") + e.key, ScreenRole::designed,
              static_cast<int>(e.page_bytes.size()), e.page_bytes);
    }
    for (const ExpectedSection& e : expected_sections) section(e, catalogue_.*e.member);
    if (faults_) check_totals();
  }

  const std::set<Screen>& screens() const { return screens_; }
  const std::set<const Article*>& articles() const { return articles_; }

 private:
  static std::string label_of(const ExpectedSection& e) {
    return e.key ? std::string("section ") + e.key : std::string("recipes section");
  }

  // Drops the fault when there is no list, which lets the callers report without testing for one.
  void fault(const std::string& place, std::size_t offset, std::string message) {
    if (faults_) faults_->push_back({place, offset, std::move(message)});
  }

  void add_faults(const std::string& place, const std::vector<LintFault>& found) {
    for (const LintFault& f : found) fault(place, f.offset, f.message);
  }

  // Gathers the Screen before the return for walks without a fault list. A Screen met at two
  // places is kept once but linted at both, so its faults appear under each place. A size of 0
  // means that no exact size is checked.
  void screen(Screen s, const std::string& place, ScreenRole role, int bytes) {
    if (!s) {
      fault(place, whole_screen, "missing Screen");
      return;
    }
    screens_.insert(s);
    if (!faults_) return;
    const std::string_view text(s);
    std::vector<LintFault> found;
    lint_screen(text, role, found);
    if (bytes != 0) lint_size(text, bytes, found);
    add_faults(place, found);
    if (const char* marker = placeholder_marker(text)) {
      fault(place, whole_screen,
            std::string("still holds the placeholder text \"") + marker + "\"");
    }
  }

  void article(const Article* a, const std::string& place, ScreenRole role, int expected_pages,
               std::span<const int> exact_bytes) {
    if (!a) {
      fault(place, whole_screen, "missing article");
      return;
    }
    // Pages are added only the first time an article is met: one of 3 pages opened from two items
    // adds 3, not 6. A negative page_count adds nothing instead of lowering the total.
    if (articles_.insert(a).second) pages_ += std::max<int>(0, a->page_count);
    if (a->page_count < 1) {
      fault(place, whole_screen,
            "page_count " + std::to_string(a->page_count) + " (at least 1 page)");
    } else if (a->page_count != expected_pages) {
      fault(place, whole_screen,
            std::to_string(a->page_count) + " pages, expected " + std::to_string(expected_pages));
    }
    if (a->page_count > 0 && !a->pages) {
      fault(place, whole_screen, "no page table");
      return;
    }
    // Never past the count the layout gives: a wrong page_count is no
    // promise that the table holds that many pages.
    const int walked = std::min<int>(a->page_count, expected_pages);
    for (int i = 0; i < walked; ++i) {
      // The list of sizes may be shorter than the article; pages past its end get 0 and are not
      // measured.
      const int bytes = static_cast<std::size_t>(i) < exact_bytes.size() ? exact_bytes[i] : 0;
      screen(a->pages[i], place + " page " + std::to_string(i + 1), role, bytes);
    }
  }

  void section(const ExpectedSection& e, const Section* s) {
    const std::string label = label_of(e);
    if (!s) {
      fault(label, whole_screen, "missing section");
      return;
    }
    // A Section met before is reported and not walked again, so its menu and items are linted
    // under the first label only.
    if (!sections_.insert(s).second) {
      fault(label, whole_screen, "is the same Section as another section");
      return;
    }
    screen(s->menu, label + " menu", ScreenRole::designed, e.menu_bytes);
    if (s->menu) {
      menus_.insert(s->menu);
      if (faults_) {
        std::vector<LintFault> found;
        lint_menu(s->menu, e.items, found);
        add_faults(label + " menu", found);
      }
    }
    const std::span<const SectionItem> items = s->items;
    if (!items.empty() && !items.data()) {
      fault(label, whole_screen, "no item table");
      return;
    }
    if (items.size() != e.items.size()) {
      fault(label, whole_screen,
            std::to_string(items.size()) + " items, expected " + std::to_string(e.items.size()));
    }
    // Checks the keys of all items, including those beyond the expected number, which the loop
    // further down does not reach.
    std::set<char> keys;
    for (const SectionItem& item : items) {
      const std::string key = show(std::string_view(&item.key, 1));
      const std::string place = label + " item " + key;
      if (item.key < 'A' || item.key > 'Z') {
        fault(place, whole_screen, "key " + key + " is not an upper-case letter");
      } else if (item.key == 'I' || item.key == 'Q' || item.key == 'R') {
        fault(place, whole_screen, "key " + key + " is taken (I and Q quit, R returns)");
      }
      if (!keys.insert(item.key).second) fault(place, whole_screen, "key " + key + " used twice");
    }
    // Items are matched by position, not by key, so one left out in the middle shifts those after
    // it and each is compared with the wrong neighbour. The smaller size keeps both tables in
    // bounds.
    for (std::size_t i = 0; i < std::min(items.size(), e.items.size()); ++i) {
      item(e, e.items[i], items[i], label);
    }
  }

  void item(const ExpectedSection& e, const ExpectedItem& want, const SectionItem& got,
            const std::string& label) {
    const std::string place = label + " item " + want.key;
    if (got.key != want.key) {
      fault(place, whole_screen,
            "has key " + show(std::string_view(&got.key, 1)) + ", expected " + want.key);
    }
    // The switch below picks the target's member by the expected kind, so an item of another kind
    // must stop here. A wrong key is only reported, and the target is still walked.
    if (got.kind != want.kind) {
      fault(place, whole_screen,
            "is a " + item_kind_name(got.kind) + ", expected a " + item_kind_name(want.kind));
      return;
    }
    switch (want.kind) {
      case ItemKind::paged_article: {
        // An article with a size in the layout passes a list of one, so only its first page is
        // measured.
        const std::span<const int> exact =
            want.bytes != 0 ? std::span<const int>(&want.bytes, 1) : std::span<const int>();
        article(got.target.article, place, page_role(), want.pages, exact);
        break;
      }
      case ItemKind::single_screen:
        if (got.target.screen) singles_.insert(got.target.screen);
        screen(got.target.screen, place, single_screen_role(e), want.bytes);
        break;
      // A null target is tested by itself because it would equal a missing recipes section and
      // pass.
      case ItemKind::nested_section:
        // The only nested section is the recipes menu, walked from its root.
        if (!got.target.section || got.target.section != catalogue_.recipes) {
          fault(place, whole_screen, "does not open the recipes section");
        }
        break;
    }
  }

  void check_total(const char* what, std::size_t found, int expected) {
    if (found != static_cast<std::size_t>(expected)) {
      fault("issue", whole_screen,
            std::to_string(found) + " " + what + ", expected " + std::to_string(expected));
    }
  }

  // The sets hold distinct entries, so this catches what no single place shows: two items opening
  // the same article both look right, but the article total falls one short.
  void check_totals() {
    check_total("articles", articles_.size(), expected_articles);
    check_total("pages", static_cast<std::size_t>(pages_), expected_pages);
    check_total("single Screens", singles_.size(), expected_single_screens);
    check_total("menus", menus_.size(), expected_menus);
    check_total("shell Screens", static_cast<std::size_t>(shell_screens_),
                static_cast<int>(expected_shell_screens.size()));
    check_total("Screens", screens_.size(), expected_screens);
  }

  const IssueCatalogue& catalogue_;
  std::vector<CatalogueFault>* faults_;
  std::set<Screen> screens_;
  std::set<Screen> singles_;
  std::set<Screen> menus_;
  std::set<const Article*> articles_;
  std::set<const Section*> sections_;
  // Sum of the declared page counts, not of the pages walked.
  int pages_ = 0;
  int shell_screens_ = 0;
};

}  // namespace

namespace lint_support {

// The sets are filled by run(), so they are read only after it. Without a fault list the same path
// is followed, but nothing is linted.
CatalogueScreens walk_catalogue(const IssueCatalogue& catalogue,
                                std::vector<CatalogueFault>* faults) {
  CatalogueWalk walk(catalogue, faults);
  walk.run();
  return {walk.screens(), walk.articles()};
}

}  // namespace lint_support

// Adds to the caller's list without clearing it; the gathered sets are not needed here.
void lint_catalogue(const IssueCatalogue& catalogue, std::vector<CatalogueFault>& faults) {
  lint_support::walk_catalogue(catalogue, &faults);
}

// Works on the gathered set, so a Screen used at several places adds its size once.
std::size_t catalogue_total_bytes(const IssueCatalogue& catalogue) {
  std::size_t total = 0;
  for (const Screen s : lint_support::walk_catalogue(catalogue, nullptr).screens) {
    total += std::string_view(s).size();
  }
  return total;
}

}  // namespace wq
