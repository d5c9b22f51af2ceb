// SPDX-License-Identifier: MIT
#include "console/host/render_plain.hpp"

#include "console/cp437.hpp"

namespace wq {

// Each frame is flattened to trimmed rows and compared with the rows kept in the view; the number
// that differ decides whether nothing, one row or the whole screen is appended.
std::string plain_row(const std::array<Cell, screen_columns>& row) {
  std::string text;
  text.reserve(screen_columns);
  for (const Cell& cell : row) text += cp437_ascii(cell.ch);
  const std::size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

void render_plain_frame(PlainView& view, const ConsoleState& state, std::string& out) {
  std::array<std::string, screen_lines> rows;
  int changed = 0, changed_row = 0;
  for (int line = 0; line < screen_lines; ++line) {
    const auto i = static_cast<std::size_t>(line);
    rows[i] = plain_row(state.cells[i]);
    if (rows[i] != view.rows[i]) {
      ++changed;
      changed_row = line;
    }
  }
  // An invalid view goes on even with no row changed, so a blank first screen still marks the view
  // as started.
  if (view.valid && changed == 0) return;
  // The break goes before new text, leaving the cursor after the last row sent.
  if (view.started) out += "\r\n";
  if (view.valid && changed == 1) {
    out += rows[static_cast<std::size_t>(changed_row)];
  } else {
    for (int line = 0; line < screen_lines; ++line) {
      if (line > 0) out += "\r\n";
      out += rows[static_cast<std::size_t>(line)];
    }
  }
  view.rows = rows;
  view.valid = view.started = true;
}

}  // namespace wq
