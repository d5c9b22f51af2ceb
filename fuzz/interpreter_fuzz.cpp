// SPDX-License-Identifier: MIT
// The output stream's escape interpreter: after every call the console
// state holds its invariants, and the same bytes give the same state
// whether they come whole, in two pieces or one byte at a time.
//
// Input: two bytes choosing where the bytes are split, then the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "console/interpreter.hpp"

namespace {

using namespace wq;
using wq::fuzz::check;

// Feeds one input to the interpreter three ways, each into a fresh console state: whole, cut in
// two at a chosen point, and byte by byte. The invariant check runs after every call, so a bad
// state is caught at the call that made it. Once all three have taken the same bytes, the
// comparison demands that the split runs end in the state of the whole run.
void check_invariants(const ConsoleState& s, std::size_t taken) {
  check(s.line >= 1 && s.line <= screen_lines, "cursor line on the screen");
  check(s.column >= 1 && s.column <= screen_columns, "cursor column on the screen");
  check(s.saved_line >= 1 && s.saved_line <= screen_lines, "saved line on the screen");
  check(s.saved_column >= 1 && s.saved_column <= screen_columns, "saved column on the screen");
  check(s.colours.foreground >= 0 && s.colours.foreground <= 7, "foreground 0-7");
  check(s.colours.background >= 0 && s.colours.background <= 7, "background 0-7");
  // The position runs on across calls and doesn't restart with each piece, so taken is the total
  // fed to this state so far.
  check(s.parser.position == taken, "parser position counts every byte");
  check(s.parser.start <= s.parser.position, "escape starts before the next byte");
  const EscapeParameters& p = s.parser.parameters;
  check(p.count >= 0 && p.count <= max_escape_parameters + 1, "parameter count bounded");
  for (const int v : p.values) check(v >= 0 && v <= max_escape_number, "parameter value bounded");
  const TextWindow plain{};
  check(s.window.left == plain.left && s.window.top == plain.top && s.window.right == plain.right &&
            s.window.bottom == plain.bottom && s.window.attr == plain.attr,
        "the stream leaves the text window alone");
  check(s.pending_bells == 0, "the stream rings no bell");
}

// The window and the pending bells are not compared here: check_invariants already holds them to
// fixed values in each state. A new field of ConsoleState that the stream can change must be added
// by hand.
bool same_state(const ConsoleState& a, const ConsoleState& b) {
  const EscapeParameters& p = a.parser.parameters;
  const EscapeParameters& q = b.parser.parameters;
  return a.cells == b.cells && a.line == b.line && a.column == b.column &&
         a.colours.foreground == b.colours.foreground && a.colours.bold == b.colours.bold &&
         a.colours.background == b.colours.background && a.colours.blink == b.colours.blink &&
         a.has_saved == b.has_saved && a.saved_line == b.saved_line &&
         a.saved_column == b.saved_column && a.parser.state == b.parser.state &&
         a.parser.position == b.parser.position && a.parser.start == b.parser.start &&
         p.count == q.count && p.values == q.values && p.given == q.given;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wq::fuzz::Input in(data, size);
  const int split_choice = in.number(0, 65535);
  const std::string bytes = in.rest();
  const std::string_view all(bytes);

  ConsoleState whole;
  interpret_stream(whole, all);
  check_invariants(whole, all.size());

  // The + 1 lets the cut fall at either end, leaving one piece empty, and keeps the divisor above
  // zero for empty input. With 5 bytes and a choice of 20, 20 % 6 = 2 gives pieces of 2 and 3
  // bytes.
  const std::size_t split = static_cast<std::size_t>(split_choice) % (all.size() + 1);
  ConsoleState two;
  interpret_stream(two, all.substr(0, split));
  check_invariants(two, split);
  interpret_stream(two, all.substr(split));
  check_invariants(two, all.size());

  ConsoleState single;
  // Empty input skips this loop, so the whole run must then equal an untouched state.
  for (std::size_t i = 0; i < all.size(); ++i) {
    interpret_stream(single, all.substr(i, 1));
    check_invariants(single, i + 1);
  }

  check(same_state(whole, two), "two pieces give the state of the whole");
  check(same_state(whole, single), "single bytes give the state of the whole");
  return 0;
}
