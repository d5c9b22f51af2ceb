// SPDX-License-Identifier: MIT
#include "authoring/source_catalogue.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "authoring/issue_layout.hpp"
#include "authoring/lint.hpp"

namespace wq {

namespace fs = std::filesystem;

namespace {

// Builds the whole issue in memory from its unit folders, so that it can be checked without a
// build. Each folder's manifest is read in name order, and its entries become texts, page lists,
// articles, item lists and sections stored in the deques of the SourceCatalogue, with the
// catalogue holding pointers into them. Appending to a deque leaves its existing elements in
// place, so these pointers stay good while later units load. Faults are collected and loading goes
// on, leaving null where a Screen failed. Links between units are filled in last, once all
// sections exist.
Screen load(SourceCatalogue& out, const fs::path& file, std::vector<SourceError>& errors) {
  SourceError error;
  const auto bytes = load_screen_file(file.string(), error);
  if (!bytes) {
    errors.push_back(error);
    return nullptr;
  }
  return out.texts.emplace_back(*bytes).c_str();
}

// A page that fails to load keeps its slot as null, so the page count and the numbers of later
// pages still match the folder. The data pointer is taken only after the last push_back, since
// growing the vector could move its buffer.
const Article* load_article(SourceCatalogue& out, const fs::path& unit, const ManifestEntry& e,
                            std::vector<SourceError>& errors) {
  std::vector<Screen>& pages = out.page_lists.emplace_back();
  for (const std::string& file : e.files) pages.push_back(load(out, unit / file, errors));
  return &out.articles.emplace_back(Article{pages.data(), static_cast<std::int16_t>(pages.size())});
}

}  // namespace

void load_source_catalogue(const std::string& folder, SourceCatalogue& out,
                           std::vector<SourceError>& errors) {
  std::vector<fs::path> units;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_directory(ec) && fs::exists(entry.path() / "unit.txt", ec)) {
      units.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes the order of errors and stored lists repeatable.
  std::sort(units.begin(), units.end());
  std::map<std::string, const Section*> by_unit;
  std::vector<SectionItem*> nested;
  std::vector<std::string> nested_units;
  for (const fs::path& unit : units) {
    SourceError error;
    const auto manifest = read_manifest(unit.string(), error);
    if (!manifest) {
      errors.push_back(error);
      continue;
    }
    const std::string name = unit.filename().string();
    Screen menu = nullptr;
    std::vector<SectionItem>& items = out.item_lists.emplace_back();
    items.reserve(manifest->entries.size());
    for (const ManifestEntry& e : manifest->entries) {
      const char key = e.key.empty() ? '\0' : e.key[0];
      switch (e.kind) {
        case EntryKind::section:
          if (!e.files.empty()) menu = load(out, unit / e.files[0], errors);
          break;
        case EntryKind::article: {
          SectionItem item{key, ItemKind::paged_article, {}};
          item.target.article = load_article(out, unit, e, errors);
          items.push_back(item);
          break;
        }
        case EntryKind::screen: {
          SectionItem item{key, ItemKind::single_screen, {}};
          item.target.screen = e.files.empty() ? nullptr : load(out, unit / e.files[0], errors);
          items.push_back(item);
          break;
        }
        case EntryKind::nested:
          items.push_back(SectionItem{key, ItemKind::nested_section, {}});
          nested_units.push_back(e.path);
          break;
        case EntryKind::front_article:
          // The folder name, not the name in the manifest, picks the catalogue member. In a unit
          // with no expected front article the pages are not even loaded.
          if (const ExpectedFrontArticle* front = expected_front_article(name)) {
            out.catalogue.*front->member = load_article(out, unit, e, errors);
          }
          break;
        case EntryKind::named:
          for (const ExpectedScreen& s : expected_shell_screens) {
            if (name == s.unit && e.key == s.name && !e.files.empty()) {
              out.catalogue.*s.member = load(out, unit / e.files[0], errors);
            }
          }
          break;
      }
    }
    // Addresses are taken once items is complete, because push_back could move them. They come in
    // the same order as the paths pushed to nested_units, so one index serves both lists.
    for (SectionItem& item : items) {
      if (item.kind == ItemKind::nested_section) nested.push_back(&item);
    }
    if (const ExpectedSection* section = expected_section(name)) {
      const Section* s = &out.sections.emplace_back(Section{menu, items});
      out.catalogue.*section->member = s;
      by_unit[name] = s;
    }
  }
  // This waits for all units, since an item may open one that sorts later: an item in "a" can name
  // "b". A unit without a Section gives null.
  for (std::size_t i = 0; i < nested.size(); ++i) {
    const auto found = by_unit.find(nested_units[i]);
    nested[i]->target.section = found == by_unit.end() ? nullptr : found->second;
  }
}

}  // namespace wq
