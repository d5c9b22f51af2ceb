// SPDX-License-Identifier: MIT
// What the linter's parts share inside the authoring library: the opening
// clear and the reset ending, messages that show bytes, a sequence's
// parameters as written, and the walk that gathers the catalogue's Screens.
#pragma once

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/lint.hpp"
#include "console/escape_parser.hpp"

namespace wq::lint_support {

inline constexpr unsigned char esc = 0x1b;
inline constexpr std::string_view clear_sequence = "\x1b[2J";
inline constexpr std::string_view reset_ending = "\x1b[23;1H\x1b[0m";

// Bytes as a message can show them: ESC spelled out, other controls and
// bytes past 126 as hex.
inline std::string show(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == esc) {
      out += "ESC";
    } else if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      char hex[8];
      static_cast<void>(std::snprintf(hex, sizeof hex, "\\x%02X", b));
      out += hex;
    }
  }
  return out;
}

struct Parameter {
  bool given = false;
  long value = 0;
};

// The parameters of a sequence as a list: "5;79" gives two, ";5" an empty
// one and 5, and no parameters at all one empty one.
inline std::vector<Parameter> parameter_list(const EscapeParameters& p) {
  std::vector<Parameter> out(static_cast<std::size_t>(std::max(p.count, 1)));
  for (std::size_t i = 0; i < out.size() && i < p.values.size(); ++i) {
    out[i] = {p.given[i], p.values[i]};
  }
  return out;
}

// The parameter bytes of a sequence event, as written.
inline std::string_view parameter_text(std::string_view bytes, const StreamEvent& e) {
  return bytes.substr(e.offset + 2, e.length - 3);
}

// Every Screen and article the catalogue reaches from its roots along the
// layout, each once.
struct CatalogueScreens {
  std::set<Screen> screens;
  std::set<const Article*> articles;
};

// Walks the catalogue (catalogue_walk.cpp); with a fault list it also lints
// every Screen, menu, item and total it meets.
CatalogueScreens walk_catalogue(const IssueCatalogue& catalogue,
                                std::vector<CatalogueFault>* faults);

}  // namespace wq::lint_support
