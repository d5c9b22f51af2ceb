// SPDX-License-Identifier: MIT
// The issue assembled from its source files the way the build embeds it,
// so the figures of the whole issue can be checked before a build.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "authoring/source_files.hpp"
#include "content/types.hpp"

namespace wq {

struct SourceCatalogue {
  IssueCatalogue catalogue{};
  // What the catalogue points into.
  std::deque<std::string> texts;
  std::deque<std::vector<Screen>> page_lists;
  std::deque<Article> articles;
  std::deque<std::vector<SectionItem>> item_lists;
  std::deque<Section> sections;
};

// Reads every unit folder under folder into out. Files that cannot be read
// or converted are listed in errors and left out; the catalogue then lacks
// them, which the catalogue lint reports.
void load_source_catalogue(const std::string& folder, SourceCatalogue& out,
                           std::vector<SourceError>& errors);

}  // namespace wq
