// SPDX-License-Identifier: MIT
// wirequill-lint: checks content units and Screen files before they are
// embedded: every Screen against the escape subset and the screen edges,
// each at the size and in the role its place in the issue gives it, and each
// unit's manifest against the issue's layout.
//
// Usage: wirequill-lint PATH...
// Exit status: 0 clean, 1 faults found, 2 usage error.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "authoring/issue_layout.hpp"
#include "authoring/lint.hpp"
#include "authoring/source_catalogue.hpp"
#include "authoring/source_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wq;

// Sorts each path argument into a unit folder, a folder of units or one Screen file, and lints all
// it finds there. Every Screen that is linted first gets a Place, worked out from its manifest
// entry and the expected layout, which tells lint_screen_file what role, size and menu to hold it
// to. The manifests themselves are compared with the layout by check_layout. Faults and usage
// errors are printed as they turn up and only raise flags in the one Linter, so later paths are
// still linted and the exit status is taken once at the end.
constexpr const char* usage_text =
    "usage: wirequill-lint PATH...\n"
    "  PATH is a content unit folder (holding unit.txt), a folder of units\n"
    "  such as content/, or a Screen file (.txt or .ans) of a unit.\n"
    "Prints one fault a line; exit status 0 when clean, 1 on faults, 2 on usage errors.\n";

// Where a Screen file sits in the issue, which decides its role and size.
struct Place {
  ScreenRole role = ScreenRole::designed;
  int bytes = 0;                             // exact size; 0 when free
  // Borrowed from the layout, not owned; null means no menu check.
  const ExpectedSection* menu_of = nullptr;  // set for a section's menu
};

// "content/recipes//" becomes "content/recipes". The size test keeps a lone "/" whole and stops
// back() from being called on an empty path.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Asked only about folders. A regular file given as an argument is linted whatever its extension.
bool is_screen_name(const std::string& path) {
  return is_plain_source(path) || path.ends_with(".ans");
}

// The role a file has until its manifest entry gives a better one; anything that is not a plain
// source counts as designed.
ScreenRole role_by_extension(const std::string& file) {
  return is_plain_source(file) ? ScreenRole::plain_page : ScreenRole::designed;
}

// Layout keys are single characters and manifest keys are strings. An empty key or one such as
// "AB" matches nothing, and the size test must come before key[0].
const ExpectedItem* find_item(const ExpectedSection& section, const std::string& key) {
  for (const ExpectedItem& item : section.items) {
    if (key.size() == 1 && item.key == key[0]) return &item;
  }
  return nullptr;
}

bool has_shell_screens(std::string_view unit) {
  return std::any_of(expected_shell_screens.begin(), expected_shell_screens.end(),
                     [&](const ExpectedScreen& s) { return unit == s.unit; });
}

// A unit may be in the layout only for its shell Screens, so all three tables have to be asked.
bool in_layout(std::string_view unit) {
  return expected_section(unit) || expected_front_article(unit) || has_shell_screens(unit);
}

// The layout knows units by folder name; the manifest's own name is the
// fallback for a folder named otherwise.
std::string unit_name(const Manifest& m) {
  // Made absolute so that "." yields the real folder name: inside recipes it becomes
  // ".../recipes/" after normalising, whose filename is empty, and the parent path then ends in
  // "recipes".
  fs::path folder = fs::absolute(m.folder).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // "content/recipes/"
  const std::string name = folder.filename().string();
  return in_layout(name) ? name : m.unit;
}

// The index picks one file of the entry and must be below e.files.size(). Where the layout has
// nothing to say, the size stays 0 and the Screen is still linted, just not for its length.
Place place_of(const std::string& unit, const ManifestEntry& e, std::size_t index) {
  Place p;
  p.role = role_by_extension(e.files[index]);
  const ExpectedSection* section = expected_section(unit);
  switch (e.kind) {
    case EntryKind::section:
      // A menu is a designed Screen even when its file is plain text or its unit is unknown to the
      // layout.
      p.role = ScreenRole::designed;
      if (section) {
        p.bytes = section->menu_bytes;
        p.menu_of = section;
      }
      break;
    case EntryKind::article:
    case EntryKind::screen:
      if (section) {
        const bool article = e.kind == EntryKind::article;
        // The role follows the manifest's kind, so an item the layout does not list still gets it.
        p.role = article ? page_role() : single_screen_role(*section);
        const ExpectedItem* item = find_item(*section, e.key);
        // The size applies only when manifest and layout agree on the kind; a disagreement is
        // reported by check_item instead of as a misleading size fault.
        if (item && item->kind == ItemKind::single_screen && !article) p.bytes = item->bytes;
        // Only a one-page article has an exact size here. If the manifest lists two files for it,
        // the second is left free and the page count is reported by check_item.
        if (item && item->kind == ItemKind::paged_article && article && item->pages == 1 &&
            index == 0) {
          p.bytes = item->bytes;
        }
      }
      break;
    case EntryKind::front_article:
      if (const ExpectedFrontArticle* front = expected_front_article(unit)) {
        p.role = ScreenRole::designed;
        // A page beyond the layout's list keeps size 0; check_front_article reports the surplus.
        if (index < front->page_bytes.size()) p.bytes = front->page_bytes[index];
      }
      break;
    case EntryKind::named:
      for (const ExpectedScreen& s : expected_shell_screens) {
        if (unit == s.unit && e.key == s.name) {
          p.role = ScreenRole::designed;
          p.bytes = s.bytes;
        }
      }
      break;
    case EntryKind::nested:
      break;
  }
  return p;
}

// No value marks an entry that is not a section's item: the section entry itself, a front article
// or a named Screen. check_items filters on this.
std::optional<ItemKind> item_kind(EntryKind kind) {
  switch (kind) {
    case EntryKind::article:
      return ItemKind::paged_article;
    case EntryKind::screen:
      return ItemKind::single_screen;
    case EntryKind::nested:
      return ItemKind::nested_section;
    default:
      return std::nullopt;
  }
}

class Linter {
 public:
  // A usage error outranks faults: a run with both ends in 2.
  int status() const { return usage_error_ ? 2 : faults_ ? 1 : 0; }

  // The unit.txt test comes first, so a folder that holds one is a unit whatever its name. The
  // error-code overloads make a failed lookup count as "no" rather than throw, and such a path
  // ends as a usage error.
  void lint_path(const std::string& path) {
    const fs::path p(path);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      if (fs::exists(p / "unit.txt", ec)) {
        lint_unit(p);
      } else if (is_screen_name(without_trailing_slashes(path))) {
        // A folder named as a Screen: it is linted as one, and cannot be read.
        lint_file(fs::path(without_trailing_slashes(path)));
      } else {
        lint_units(p);
      }
    } else if (p.filename() == "unit.txt" && fs::is_regular_file(p, ec)) {
      // A bare "unit.txt" has an empty parent path, so "." stands for the current folder.
      lint_unit(p.parent_path().empty() ? fs::path(".") : p.parent_path());
    } else if (fs::is_regular_file(p, ec)) {
      lint_file(p);
    } else {
      usage(path + ": no such file or folder");
    }
  }

 private:
  void report(const std::string& where, const std::string& message) {
    std::cout << where << ": " << message << "\n";
    faults_ = true;
  }

  void usage(const std::string& message) {
    std::cerr << message << "\n";
    usage_error_ = true;
  }

  // A folder of units, such as content/: each unit, and every unit the
  // layout needs is there.
  void lint_units(const fs::path& folder) {
    std::vector<fs::path> units;
    std::error_code ec;
    // Only direct subfolders count. A folder that cannot be opened gives an empty range here and
    // so ends in the usage error below.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.is_directory() && fs::exists(entry.path() / "unit.txt", ec)) {
        units.push_back(entry.path());
      }
    }
    if (units.empty()) {
      usage(folder.string() + ": no unit.txt here or in its subfolders");
      return;
    }
    // Directory order is unspecified; sorting keeps the output the same from run to run.
    std::sort(units.begin(), units.end());
    for (const fs::path& unit : units) lint_unit(unit);
    // Goes by folder name alone, without unit_name's fallback to the manifest, so a needed unit in
    // a renamed folder is reported as absent.
    auto present = [&](std::string_view name) {
      return std::any_of(units.begin(), units.end(),
                         [&](const fs::path& u) { return u.filename() == name; });
    };
    std::vector<std::string> needed;
    needed.reserve(expected_sections.size() + expected_front_articles.size());
    for (const ExpectedSection& s : expected_sections) needed.push_back(s.unit);
    for (const ExpectedFrontArticle& f : expected_front_articles) needed.push_back(f.unit);
    for (const ExpectedScreen& s : expected_shell_screens) needed.push_back(s.unit);
    std::sort(needed.begin(), needed.end());
    // unique drops only neighbouring duplicates, hence the sort before it. A unit holding several
    // shell Screens is then reported once, not once per Screen.
    needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
    bool whole = true;
    for (const std::string& name : needed) {
      if (!present(name)) {
        report(folder.string(), "no unit " + name);
        whole = false;
      }
    }
    // The figures are for a complete issue, so they wait until every needed folder is present.
    if (whole) lint_figures(folder);
  }

  // The figures of the whole issue, over the issue as the build would embed
  // it. Files that cannot be read were reported unit by unit already.
  void lint_figures(const fs::path& folder) {
    SourceCatalogue issue;
    std::vector<SourceError> unread;
    load_source_catalogue(folder.string(), issue, unread);
    std::vector<CatalogueFault> faults;
    lint_features(issue.catalogue, faults);
    for (const CatalogueFault& f : faults) report(folder.string() + ": " + f.place, f.message);
  }

  void lint_unit(const fs::path& folder) {
    SourceError error;
    const auto manifest = read_manifest(folder.string(), error);
    if (!manifest) {
      report_error(error);
      return;
    }
    const std::string unit = unit_name(*manifest);
    // Layout faults do not stop the Screens below from being linted.
    check_layout(*manifest, unit, (folder / "unit.txt").string());
    for (const ManifestEntry& e : manifest->entries) {
      for (std::size_t i = 0; i < e.files.size(); ++i) {
        lint_screen_file((folder / e.files[i]).string(), place_of(unit, e, i));
      }
    }
  }

  // One file: its unit holds unit.txt in the file's folder (menus, single
  // and named Screens) or in the folder above (pages of an article).
  void lint_file(const fs::path& file) {
    Place place;
    // Stays in force when no unit.txt is found, its manifest cannot be read, or it does not list
    // the file; the Screen is linted in each case.
    place.role = role_by_extension(file.string());
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    std::optional<fs::path> unit_folder;
    // The nearer folder wins. For a file in content/recipes the candidates are content/recipes,
    // then content.
    for (const fs::path& candidate : {folder, (folder / "..").lexically_normal()}) {
      if (!unit_folder && fs::exists(candidate / "unit.txt", ec)) unit_folder = candidate;
    }
    if (unit_folder) {
      SourceError error;
      const auto manifest = read_manifest(unit_folder->string(), error);
      if (!manifest) {
        report_error(error);
      } else if (const auto found = find_place(*manifest, *unit_folder, file)) {
        place = *found;
      } else {
        report(file.string(), "not listed in " + (*unit_folder / "unit.txt").string());
      }
    }
    lint_screen_file(file.string(), place);
  }

  static std::optional<Place> find_place(const Manifest& m, const fs::path& unit_folder,
                                         const fs::path& file) {
    std::error_code ec;
    // Both sides are made relative to the unit folder and normalised, so "./a.txt" in the manifest
    // matches "a.txt". If two entries list the file, the first decides its place.
    const fs::path relative = fs::relative(file, unit_folder, ec).lexically_normal();
    if (ec) return std::nullopt;
    const std::string unit = unit_name(m);
    for (const ManifestEntry& e : m.entries) {
      for (std::size_t i = 0; i < e.files.size(); ++i) {
        if (fs::path(e.files[i]).lexically_normal() == relative) return place_of(unit, e, i);
      }
    }
    return std::nullopt;
  }

  void lint_screen_file(const std::string& path, const Place& place) {
    SourceError error;
    const auto bytes = load_screen_file(path, error);
    if (!bytes) {
      report_error(error);
      return;
    }
    std::vector<LintFault> faults;
    lint_screen(*bytes, place.role, faults);
    // Zero means the length is free, not that the Screen must be empty.
    if (place.bytes != 0) lint_size(*bytes, place.bytes, faults);
    if (place.menu_of) lint_menu(*bytes, place.menu_of->items, faults);
    if (const char* marker = placeholder_marker(*bytes)) {
      faults.push_back(
          {whole_screen, std::string("still holds the placeholder text \"") + marker + "\""});
    }
    for (const LintFault& f : faults) {
      // whole_screen is a marker rather than a position, so such a fault is printed without an
      // offset.
      if (f.offset == whole_screen) {
        report(path, f.message);
      } else {
        report(path, "offset " + std::to_string(f.offset) + ": " + f.message);
      }
    }
  }

  void report_error(const SourceError& error) {
    std::cout << describe(error) << "\n";
    faults_ = true;
  }

  // The manifest against the layout: the section's items, the front
  // article's pages and the named Screens.
  void check_layout(const Manifest& m, const std::string& unit, const std::string& where) {
    // An unknown unit gets this one fault, since there is nothing to compare its entries with.
    if (!in_layout(unit)) {
      report(where, "unit " + unit + " is not part of the issue's layout");
      return;
    }
    // The checks are not exclusive: one unit may be a section and hold shell Screens too.
    if (const ExpectedSection* section = expected_section(unit)) check_items(m, *section, where);
    if (const ExpectedFrontArticle* front = expected_front_article(unit)) {
      check_front_article(m, *front, where);
    }
    check_named_screens(m, unit, where);
  }

  static long count_entries(const Manifest& m, EntryKind kind) {
    return std::count_if(m.entries.begin(), m.entries.end(),
                         [&](const ManifestEntry& e) { return e.kind == kind; });
  }

  // One section entry, and the section's items in order with their kinds,
  // hidden flags and page counts.
  void check_items(const Manifest& m, const ExpectedSection& section, const std::string& where) {
    if (count_entries(m, EntryKind::section) != 1) report(where, "needs exactly one section entry");
    std::vector<const ManifestEntry*> items;
    for (const ManifestEntry& e : m.entries) {
      if (item_kind(e.kind)) items.push_back(&e);
    }
    // Each layout item by its key, then the manifest's order of them.
    std::string order, expected_order;
    // Only keys found in the manifest enter expected_order, so an absent item is not reported
    // again as an order fault. With layout A, B, C and manifest C, A, item B is reported absent
    // and "CA" is compared with "AC".
    for (const ExpectedItem& want : section.items) {
      const auto got = std::find_if(items.begin(), items.end(), [&](const ManifestEntry* e) {
        return e->key == std::string(1, want.key);
      });
      if (got == items.end()) {
        report(where, std::string("no item ") + want.key);
      } else {
        check_item(**got, want, where);
        expected_order += want.key;
      }
    }
    for (const ManifestEntry* e : items) {
      // Unknown items stay out of the order as well. A key listed twice goes in twice, so "AAB"
      // against "AB" is reported as a wrong order.
      if (find_item(section, e->key)) {
        order += e->key;
      } else {
        report(where, "item " + e->key + " is not in the layout");
      }
    }
    if (order != expected_order) {
      report(where, "items in the order " + order + ", expected " + expected_order);
    }
  }

  // One front_article entry with the layout's number of pages.
  void check_front_article(const Manifest& m, const ExpectedFrontArticle& front,
                           const std::string& where) {
    const ManifestEntry* article = nullptr;
    for (const ManifestEntry& e : m.entries) {
      if (e.kind == EntryKind::front_article) article = &e;
    }
    // This test must come before the page count: with no front_article entry the pointer is still
    // null.
    if (count_entries(m, EntryKind::front_article) != 1) {
      report(where, "needs exactly one front_article entry");
    } else if (article->files.size() != front.page_bytes.size()) {
      report(where, "front article " + article->key + " has " +
                        std::to_string(article->files.size()) + " pages, expected " +
                        std::to_string(front.page_bytes.size()));
    }
  }

  // Every shell Screen the layout puts in this unit is named.
  void check_named_screens(const Manifest& m, const std::string& unit, const std::string& where) {
    for (const ExpectedScreen& s : expected_shell_screens) {
      if (unit != s.unit) continue;
      const bool named = std::any_of(m.entries.begin(), m.entries.end(), [&](const auto& e) {
        return e.kind == EntryKind::named && e.key == s.name;
      });
      if (!named) report(where, std::string("no named Screen ") + s.name);
    }
  }

  void check_item(const ManifestEntry& got, const ExpectedItem& want, const std::string& where) {
    const std::string item = "item " + got.key;
    // Needs an entry that item_kind accepts, as check_items ensures; otherwise the optional is
    // empty.
    const ItemKind kind = *item_kind(got.kind);
    // With the wrong kind, the hidden flag, page count and nested path are not compared.
    if (kind != want.kind) {
      report(where,
             item + " is a " + item_kind_name(kind) + ", expected a " + item_kind_name(want.kind));
      return;
    }
    if (got.hidden != want.hidden) {
      report(where, item + (got.hidden ? " is hidden; the layout lists it on the menu"
                                       : " is listed; the layout hides it from the menu"));
    }
    if (kind == ItemKind::paged_article &&
        got.files.size() != static_cast<std::size_t>(want.pages)) {
      report(where, item + " has " + std::to_string(got.files.size()) + " pages, expected " +
                        std::to_string(want.pages));
    }
    // A nested item must open recipes_unit, whichever section it stands in.
    if (kind == ItemKind::nested_section && got.path != recipes_unit) {
      report(where, item + " opens unit " + got.path + ", expected " + recipes_unit);
    }
  }

  bool faults_ = false;
  bool usage_error_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << usage_text;
    return 2;
  }
  Linter linter;
  // All arguments are looked at before any path is linted, so a bad option late in the line leaves
  // no partial report. The first option met decides, and a lone "-" is taken as a path.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << usage_text;
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "unknown option " << arg << "\n" << usage_text;
      return 2;
    }
  }
  for (int i = 1; i < argc; ++i) linter.lint_path(argv[i]);
  return linter.status();
}
