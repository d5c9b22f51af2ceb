// SPDX-License-Identifier: MIT
// Screen lint: each Screen held to the escape subset and the screen edges
// the reader relies on, its size where the layout fixes one, each menu to
// its item list, and the stand-in phrases that must be gone.
#include <algorithm>
#include <string>

#include "authoring/lint.hpp"
#include "authoring/lint_support.hpp"
#include "console/console_state.hpp"
#include "console/interpreter.hpp"

namespace wq {
namespace {

using lint_support::clear_sequence;
using lint_support::Parameter;
using lint_support::parameter_list;
using lint_support::parameter_text;
using lint_support::show;

// A full 80-character line would already wrap to the next line, and its LF would then move down
// once more, so 79 is the longest text that takes exactly one line.
constexpr std::size_t longest_plain_line = 79;
constexpr int plain_page_lines = 22;
constexpr int plain_single_lines = 24;

// Takes only values that were written out: check_colours skips an empty parameter, so ESC[m never
// reaches this test.
bool allowed_colour(long v) {
  return v == 0 || v == 1 || v == 5 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47);
}

// What a piece of a Screen is, as far as the opening clears care.
enum class Effect { clear, colour, glyph, other };

// Lints one Screen in a single pass. The parser turns the bytes into events, and each is checked
// against the console state left by the events before it, then applied to that state, so cursor
// moves and the screen corner are judged from where the cursor really is. Each check also returns
// an Effect, from which the opening clears of a designed Screen are followed; a plain Screen gets
// a second pass over its text lines instead. An object holds the state of one run, so each Screen
// needs a new one, and the bytes and the fault list must outlive it.
class ScreenLinter {
 public:
  ScreenLinter(std::string_view bytes, ScreenRole role, std::vector<LintFault>& faults)
      : bytes_(bytes), role_(role), plain_(role != ScreenRole::designed), faults_(faults) {}

  void run() {
    // The list may already hold faults of other Screens; only those added from here on are sorted
    // below.
    const std::size_t first_fault = faults_.size();
    if (!bytes_.starts_with(clear_sequence)) fault(0, "does not begin with ESC[2J");
    EscapeParser parser;
    // The order matters: applying the event first would test a cursor move from the place it ends
    // at, not from where it starts.
    const auto take = [this](const StreamEvent& e) {
      const Effect effect = e.kind == StreamEventKind::glyph || e.kind == StreamEventKind::control
                                ? check_byte(e.offset, e.byte)
                                : check_escape(e);
      // Plain Screens need no such tracking, since check_escape already rejects every sequence
      // except a clear at offset 0.
      if (!plain_) note_for_clears(e.offset, effect);
      // Checked against the state before it, then shown as the reader would.
      apply_stream_event(state_, e);
    };
    parse_stream(parser, bytes_, take);
    // Given the same callback, so whatever is reported at the end of the bytes goes through the
    // same checks.
    finish_stream(parser, take);
    if (plain_) check_plain_lines();
    // The line checks run after the stream checks, so their faults can have smaller offsets than
    // ones already listed. The stable sort keeps faults at one offset in the order found: a
    // missing clear stays ahead of an overlong first line, both at offset 0.
    std::stable_sort(faults_.begin() + static_cast<std::ptrdiff_t>(first_fault), faults_.end(),
                     [](const LintFault& a, const LintFault& b) { return a.offset < b.offset; });
  }

 private:
  void fault(std::size_t at, std::string message) { faults_.push_back({at, std::move(message)}); }

  Effect check_escape(const StreamEvent& e) {
    const std::size_t at = e.offset;
    const std::string name = show(bytes_.substr(at, e.length));
    if (plain_) {
      // Both tests are needed: the event must start the Screen and be exactly the four bytes of
      // the clear.
      if (at == 0 && e.length == clear_sequence.size() && bytes_.starts_with(clear_sequence)) {
        return Effect::clear;
      }
      fault(at, "escape sequence " + name + " in a plain Screen");
      return Effect::other;
    }
    // Every dropped kind returns here, before the parameters are read. parameter_text subtracts 3
    // from the length, which would wrap around for a lone ESC.
    switch (e.dropped_as) {
      case DroppedEscape::lone:
        fault(at, "ESC not followed by [");
        return Effect::other;
      case DroppedEscape::cut_off:
        fault(at, "escape sequence " + name + " cut off at the end");
        return Effect::other;
      case DroppedEscape::cut_short:
        // The byte that broke the sequence is not part of its length, so it is read just past the
        // end.
        fault(at, "escape sequence " + name + " cut short by byte " +
                      show(bytes_.substr(at + e.length, 1)));
        return Effect::other;
      case DroppedEscape::marked:
        fault(at, "escape sequence " + name + " has a private marker or intermediate byte");
        return Effect::other;
      case DroppedEscape::none:
        break;
    }
    // Holds at least one entry even when no parameters were written, so the checks below can read
    // p[0] without testing the size.
    const std::vector<Parameter> p = parameter_list(*e.parameters);
    const std::string_view text = parameter_text(bytes_, e);
    const char final_byte = static_cast<char>(e.byte);
    switch (final_byte) {
      case 'H':
        check_position(at, name, p);
        return Effect::other;
      case 'A':
      case 'B':
      case 'C':
      case 'D':
        check_move(at, name, final_byte, p);
        return Effect::other;
      case 'J':
        // Compared as written, not by value: ESC[02J is a fault although it also means 2.
        if (text == "2") return Effect::clear;
        fault(at, name + ": the only erase allowed is ESC[2J");
        return Effect::other;
      case 'm':
        // A colour fault yields other, which also ends the opening, so a second clear after it is
        // reported too.
        return check_colours(at, name, p) ? Effect::colour : Effect::other;
      case 's':
      case 'u':
        if (!text.empty()) fault(at, name + " takes no parameters");
        // A save counts even when its parameters were faulted, and it is never used up: one ESC[s
        // allows any number of later restores.
        if (final_byte == 's') {
          saved_ = true;
        } else if (!saved_) {
          fault(at, "cursor restore " + name + " with no ESC[s before it");
        }
        return Effect::other;
      default:
        fault(at, "unsupported escape sequence " + name);
        return Effect::other;
    }
  }

  void check_position(std::size_t at, const std::string& name, const std::vector<Parameter>& p) {
    if (p.size() > 2) {
      fault(at, name + " has more than 2 parameters");
      return;
    }
    // An empty parameter is accepted, so ESC[H passes and ESC[;5H has only its column checked,
    // while a written 0 is a fault.
    if (p[0].given && (p[0].value < 1 || p[0].value > screen_lines)) {
      fault(at, name + ": line " + std::to_string(p[0].value) + " out of range (1-25)");
    }
    if (p.size() == 2 && p[1].given && (p[1].value < 1 || p[1].value > screen_columns)) {
      fault(at, name + ": column " + std::to_string(p[1].value) + " out of range (1-80)");
    }
  }

  void check_move(std::size_t at, const std::string& name, char direction,
                  const std::vector<Parameter>& p) {
    if (p.size() > 1) {
      fault(at, name + " has more than 1 parameter");
      return;
    }
    // A missing count means 1, so ESC[A is checked as a move of one line; only a written 0 fails
    // the next test.
    const long n = p[0].given ? p[0].value : 1;
    if (n < 1) {
      fault(at, name + ": count 0 out of range");
      return;
    }
    // No column allows more than 79 to the right, as column 1 plus 79 is already 80. Returning
    // here keeps such a count from being reported again by the edge test below.
    if (direction == 'C' && n > screen_columns - 1) {
      fault(at, name + ": count " + std::to_string(n) + " out of range (at most 79)");
      return;
    }
    const std::string count = std::to_string(n);
    const std::string line = std::to_string(state_.line);
    const std::string column = std::to_string(state_.column);
    if (direction == 'A' && state_.line - n < 1) {
      fault(at, "cursor up " + count + " from line " + line + " runs past the top");
    } else if (direction == 'B' && state_.line + n > screen_lines) {
      fault(at, "cursor down " + count + " from line " + line + " runs past the bottom");
    } else if (direction == 'C' && state_.column + n > screen_columns) {
      fault(at, "cursor right " + count + " from column " + column + " runs past the right edge");
    }
    // Cursor left stops at column 1 by design: "ESC[255D" is how art goes home.
  }

  bool check_colours(std::size_t at, const std::string& name, const std::vector<Parameter>& p) {
    if (p.size() > 4) {
      fault(at, name + " has more than 4 parameters");
      return false;
    }
    bool good = true;
    // Goes on after a bad parameter, so each one in the sequence gets its own fault.
    for (const Parameter& q : p) {
      if (q.given && !allowed_colour(q.value)) {
        fault(at, name + ": colour parameter " + std::to_string(q.value) + " not allowed");
        good = false;
      }
    }
    return good;
  }

  Effect check_byte(std::size_t at, unsigned char b) {
    switch (b) {
      case 0x00:
        fault(at, "NUL byte (the Screen would end here)");
        break;
      case '\r':
        fault(at, "CR byte (lines end with LF alone)");
        break;
      case 0x08:
        fault(at, "BS byte");
        break;
      case '\t':
        fault(at, "TAB byte (use spaces)");
        break;
      case 0x07:
        fault(at, "BEL byte");
        break;
      default:
        // The control bytes named above have their fault already; this catches the rest, and only
        // in plain Screens, because designed ones may show ornaments such as bytes 2, 4 and 15.
        if (plain_ && b < 0x20 && b != '\n') {
          fault(at, "control byte " + show(bytes_.substr(at, 1)) + " in a plain Screen");
        }
        break;
    }
    // Line ends put nothing in a cell, so they skip the corner test and do not count as the single
    // glyph allowed between two clears.
    if (b == '\n' || b == '\r') return Effect::other;
    // The console wraps after column 80, so the last cell scrolls the screen.
    if (state_.line == screen_lines && state_.column == screen_columns) {
      fault(at, "character written at line 25 column 80 scrolls the screen");
    }
    return Effect::glyph;
  }

  // A Screen clears once at its start, or twice with only colours or a
  // single glyph between the two clears; no clear after that.
  void note_for_clears(std::size_t at, Effect effect) {
    // ESC[2J ESC[40m ESC[2J passes: the first clear opens the lead, the colour keeps it open and
    // the second clear closes it. A third clear, or a first one not at offset 0, finds it closed
    // and is a fault.
    if (effect == Effect::clear) {
      if (at == 0) {
        lead_open_ = true;
      } else if (lead_open_) {
        lead_open_ = false;
      } else {
        fault(at, "clear screen ESC[2J after the start of the Screen");
      }
      return;
    }
    if (!lead_open_) return;
    if (effect == Effect::colour) {
      ++lead_colours_;
    } else if (effect == Effect::glyph) {
      ++lead_glyphs_;
    } else {
      lead_open_ = false;
    }
    // Colours and a glyph may not be mixed between the clears, in either order, and a second glyph
    // ends the opening as well.
    if (lead_glyphs_ > 1 || (lead_glyphs_ == 1 && lead_colours_ > 0)) lead_open_ = false;
  }

  // After the clear, a plain Screen is text lines each ended by LF.
  void check_plain_lines() {
    const int most = role_ == ScreenRole::plain_page ? plain_page_lines : plain_single_lines;
    // Without the opening clear, reported in run, the lines are still checked from the first byte.
    std::size_t pos = bytes_.starts_with(clear_sequence) ? clear_sequence.size() : 0;
    int line = 0;
    std::size_t first_extra = 0;
    while (pos < bytes_.size()) {
      ++line;
      if (line == most + 1) first_extra = pos;
      const std::size_t lf = bytes_.find('\n', pos);
      const std::size_t end = lf == std::string_view::npos ? bytes_.size() : lf;
      const std::size_t length = end - pos;
      const std::string number = std::to_string(line);
      if (length > longest_plain_line) {
        fault(pos,
              "line " + number + " has " + std::to_string(length) + " characters (at most 79)");
      }
      if (lf == std::string_view::npos) fault(pos, "line " + number + " is not ended by LF");
      // For a last line without LF this goes one past the size, which ends the loop. A Screen with
      // nothing after its clear has no lines and no line faults.
      pos = end + 1;
    }
    if (line > most) {
      fault(first_extra, std::to_string(line) + " lines (at most " + std::to_string(most) +
                             (role_ == ScreenRole::plain_page ? " on a page)" : " on a Screen)"));
    }
  }

  std::string_view bytes_;
  ScreenRole role_;
  bool plain_;
  std::vector<LintFault>& faults_;
  // The console as the events so far leave it; while an event is being checked, it is not yet
  // included.
  ConsoleState state_{};
  bool saved_ = false;
  bool lead_open_ = false;  // a second clear may still come
  int lead_colours_ = 0;
  int lead_glyphs_ = 0;
};

}  // namespace

// A marker phrase of the stand-in Screens, looked for in the glyphs as
// written and in the screen as shown (art may write a phrase piece by piece).
const char* placeholder_marker(std::string_view bytes) {
  // Glyphs alone, with escapes and control bytes left out, so a phrase broken by a colour change
  // is still found, even if a later clear wipes it from the screen.
  std::string written;
  EscapeParser parser;
  const auto take = [&](const StreamEvent& e) {
    if (e.kind == StreamEventKind::glyph) written += static_cast<char>(e.byte);
  };
  parse_stream(parser, bytes, take);
  finish_stream(parser, take);
  ConsoleState state;
  interpret_stream(state, bytes);
  // Finds phrases whose pieces were written out of order and placed by cursor moves, which the
  // written text would miss.
  const std::string shown = shown_text(state.cells);
  for (const char* marker : placeholder_markers) {
    if (written.find(marker) != std::string::npos || shown.find(marker) != std::string::npos) {
      return marker;
    }
  }
  return nullptr;
}

std::string item_kind_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::paged_article:
      return "paged article";
    case ItemKind::single_screen:
      return "single screen";
    case ItemKind::nested_section:
      return "nested section";
  }
  // Reached only by a value outside the enum, such as one made by a cast; the number is shown so
  // the message can still be traced.
  return "unknown kind " + std::to_string(static_cast<int>(kind));
}

void lint_screen(std::string_view bytes, ScreenRole role, std::vector<LintFault>& faults) {
  ScreenLinter(bytes, role, faults).run();
}

void lint_size(std::string_view bytes, int expected_bytes, std::vector<LintFault>& faults) {
  // The cast avoids comparing signed with unsigned; a negative expectation turns into a huge value
  // and so never matches.
  if (bytes.size() != static_cast<std::size_t>(expected_bytes)) {
    faults.push_back({whole_screen, std::to_string(bytes.size()) + " bytes, expected " +
                                        std::to_string(expected_bytes)});
  }
}

void lint_menu(std::string_view menu, std::span<const ExpectedItem> items,
               std::vector<LintFault>& faults) {
  // Searched on the screen as shown, so a key letter in its own colour
  // ("[" ESC[1m "A" ESC[0m "]") still reads as "[A]".
  ConsoleState state;
  interpret_stream(state, menu);
  const std::string shown = shown_text(state.cells);
  // Looks for the three characters side by side anywhere on the final screen, so a tag that was
  // drawn and then erased does not count.
  auto shows = [&](char key) { return shown.find(std::string{'[', key, ']'}) != shown.npos; };
  for (const ExpectedItem& item : items) {
    const std::string tag = std::string{'[', item.key, ']'};
    // Two entries with the same key, one hidden and one not, can never both pass.
    if (item.hidden && shows(item.key)) {
      faults.push_back({whole_screen, "menu shows " + tag + " for a hidden item"});
    } else if (!item.hidden && !shows(item.key)) {
      faults.push_back({whole_screen, "menu shows no " + tag + " line"});
    }
  }
  // Checked apart from the items, so even a menu with an empty list must show it.
  if (!shows('R')) faults.push_back({whole_screen, "menu shows no [R] line"});
}

ScreenRole page_role() {
  return ScreenRole::plain_page;
}

ScreenRole single_screen_role(const ExpectedSection& section) {
  // Going through string_view compares the text of the names, not their addresses.
  return std::string_view(section.unit) == recipes_unit ? ScreenRole::plain_single
                                                        : ScreenRole::designed;
}

// Matches the whole name, case included, and returns a pointer to the layout's own entry, so the
// caller must not free it and must test for nullptr.
const ExpectedSection* expected_section(std::string_view unit) {
  for (const ExpectedSection& e : expected_sections) {
    if (unit == e.unit) return &e;
  }
  return nullptr;
}

const ExpectedFrontArticle* expected_front_article(std::string_view unit) {
  for (const ExpectedFrontArticle& e : expected_front_articles) {
    if (unit == e.unit) return &e;
  }
  return nullptr;
}

}  // namespace wq
