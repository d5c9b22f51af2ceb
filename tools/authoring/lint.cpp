/*
 * Checks Screens byte by byte and the issue's catalogue as a whole, and reports what breaks the
 * rules as fault lists. A Screen's bytes go through the escape parser, and each event is judged
 * against a simulated console before it is applied to it, so cursor checks depend on that order. A
 * walk follows the catalogue along the layout tables, gathers distinct Screens and articles by
 * pointer, and lints them when it is given a fault list; without one it only gathers, which is how
 * the byte total and the feature counts use it. The feature counts are then held to the issue's
 * fixed figures.
 */
#include "authoring/lint.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "console/console_state.hpp"
#include "console/interpreter.hpp"

namespace wq {
namespace {

constexpr unsigned char esc = 0x1b;
constexpr std::string_view clear_sequence = "\x1b[2J";
// One less than the console's width: an 80th character would wrap the cursor before the LF moved
// it on again.
constexpr std::size_t longest_plain_line = 79;
constexpr int plain_page_lines = 22;
constexpr int plain_single_lines = 24;

// Bytes as a message can show them: ESC spelled out, other controls and
// bytes past 126 as hex.
std::string show(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the range tests, so the
    // byte is made unsigned first.
    const auto b = static_cast<unsigned char>(c);
    if (b == esc) {
      out += "ESC";
    } else if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      // Room for the longest result, a backslash, x, two digits and the closing NUL; byte 7 comes
      // out as \x07.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

// Keeps a parameter that was left out apart from one written as 0: a left-out count means 1 in a
// cursor move, while a written 0 is a fault.
struct Parameter {
  bool given = false;
  long value = 0;
};

// The parameters of a sequence as a list: "5;79" gives two, ";5" an empty
// one and 5, and no parameters at all one empty one.
std::vector<Parameter> parameter_list(const EscapeParameters& p) {
  // The list is never empty, so callers may read p[0] without a test.
  std::vector<Parameter> out(static_cast<std::size_t>(std::max(p.count, 1)));
  // Bounded by the parser's storage as well: parameters past it stay marked as not given, yet the
  // size still tells how many there were, which the "more than" checks rely on.
  for (std::size_t i = 0; i < out.size() && i < p.values.size(); ++i) {
    out[i] = {p.given[i], p.values[i]};
  }
  return out;
}

// The parameter bytes of a sequence event, as written.
std::string_view parameter_text(std::string_view bytes, const StreamEvent& e) {
  // Skips ESC and "[" at the front and drops the final byte. "\x1b[5;79H" is 7 bytes long, so 4
  // bytes from offset 2 give "5;79". Only for completed sequences, which have at least those three
  // bytes.
  return bytes.substr(e.offset + 2, e.length - 3);
}

// Inside the range the gaps count too: 38 and 39 are refused, as are 2 to 4 and 6 to 29.
bool allowed_colour(long v) {
  return v == 0 || v == 1 || v == 5 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47);
}

// What a piece of a Screen is, as far as the opening clears care.
enum class Effect { clear, colour, glyph, other };

// Lints one Screen in one pass. The console state, the save flag and the clear counters carry over
// from event to event, so an object serves a single run.
class ScreenLinter {
 public:
  ScreenLinter(std::string_view bytes, ScreenRole role, std::vector<LintFault>& faults)
      : bytes_(bytes), role_(role), plain_(role != ScreenRole::designed), faults_(faults) {}

  void run() {
    // An index and not an iterator, because push_back may move the list's storage. It marks where
    // this Screen's faults begin, so earlier entries are left out of the sort.
    const std::size_t first_fault = faults_.size();
    if (!bytes_.starts_with(clear_sequence)) fault(0, "does not begin with ESC[2J");
    EscapeParser parser;
    const auto take = [this](const StreamEvent& e) {
      const Effect effect = e.kind == StreamEventKind::glyph || e.kind == StreamEventKind::control
                                ? check_byte(e.offset, e.byte)
                                : check_escape(e);
      // A plain Screen needs no count of clears, since check_escape already faults any escape
      // after the opening clear.
      if (!plain_) note_for_clears(e.offset, effect);
      // Checked against the state before it, then shown as the reader would.
      apply_stream_event(state_, e);
    };
    parse_stream(parser, bytes_, take);
    // Hands over a sequence the bytes ended in the middle of, which is then reported as cut off.
    finish_stream(parser, take);
    if (plain_) check_plain_lines();
    // The line checks run after the byte pass, so a long line at offset 200 would otherwise follow
    // a fault at offset 900. The stable sort keeps faults at the same offset in the order they
    // were found.
    std::stable_sort(faults_.begin() + static_cast<std::ptrdiff_t>(first_fault), faults_.end(),
                     [](const LintFault& a, const LintFault& b) { return a.offset < b.offset; });
  }

 private:
  void fault(std::size_t at, std::string message) { faults_.push_back({at, std::move(message)}); }

  // Reports what is wrong with an escape and returns how it counts for the opening clears. Faulty
  // escapes return other, which ends the chance of a second clear.
  Effect check_escape(const StreamEvent& e) {
    const std::size_t at = e.offset;
    const std::string name = show(bytes_.substr(at, e.length));
    if (plain_) {
      // The length is compared as well, so the event must be the whole opening clear. The same
      // four bytes further on are a fault.
      if (at == 0 && e.length == clear_sequence.size() && bytes_.starts_with(clear_sequence)) {
        return Effect::clear;
      }
      fault(at, "escape sequence " + name + " in a plain Screen");
      return Effect::other;
    }
    // Dropped escapes must be dealt with first: the code after this switch reads the parameters
    // and the final byte of a completed sequence.
    switch (e.dropped_as) {
      case DroppedEscape::lone:
        fault(at, "ESC not followed by [");
        return Effect::other;
      case DroppedEscape::cut_off:
        fault(at, "escape sequence " + name + " cut off at the end");
        return Effect::other;
      case DroppedEscape::cut_short:
        // The byte that broke the sequence is not part of the event, so it is read from just
        // behind it.
        fault(at, "escape sequence " + name + " cut short by byte " +
                      show(bytes_.substr(at + e.length, 1)));
        return Effect::other;
      case DroppedEscape::marked:
        fault(at, "escape sequence " + name + " has a private marker or intermediate byte");
        return Effect::other;
      case DroppedEscape::none:
        break;
    }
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
        // Compared as text, so "ESC[J" and "ESC[02J" are faults even though their parameters might
        // be read as numbers.
        if (text == "2") return Effect::clear;
        fault(at, name + ": the only erase allowed is ESC[2J");
        return Effect::other;
      case 'm':
        return check_colours(at, name, p) ? Effect::colour : Effect::other;
      case 's':
      case 'u':
        if (!text.empty()) fault(at, name + " takes no parameters");
        // The flag is set once and stays, so one save allows several restores. A save with a stray
        // parameter still sets it, which spares a second fault at the restore.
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

  // Parameters left out are accepted, and the ranges apply to written values: "5;79" passes, while
  // "26;1" and "0;1" are faults for their line.
  void check_position(std::size_t at, const std::string& name, const std::vector<Parameter>& p) {
    if (p.size() > 2) {
      fault(at, name + " has more than 2 parameters");
      return;
    }
    if (p[0].given && (p[0].value < 1 || p[0].value > screen_lines)) {
      fault(at, name + ": line " + std::to_string(p[0].value) + " out of range (1-25)");
    }
    if (p.size() == 2 && p[1].given && (p[1].value < 1 || p[1].value > screen_columns)) {
      fault(at, name + ": column " + std::to_string(p[1].value) + " out of range (1-80)");
    }
  }

  // Measures the move from where the cursor stands before it, so state_ must not have the event
  // applied yet. One fault at most is reported for a move.
  void check_move(std::size_t at, const std::string& name, char direction,
                  const std::vector<Parameter>& p) {
    if (p.size() > 1) {
      fault(at, name + " has more than 1 parameter");
      return;
    }
    const long n = p[0].given ? p[0].value : 1;
    if (n < 1) {
      fault(at, name + ": count 0 out of range");
      return;
    }
    // 79 is the widest move that can fit, from column 1 to column 80. Testing it first gives a
    // fault that does not depend on the cursor.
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

  // Goes through the whole list, so each bad parameter gets its own fault. Empty parameters pass.
  // The result decides whether the sequence may stand between two opening clears.
  bool check_colours(std::size_t at, const std::string& name, const std::vector<Parameter>& p) {
    if (p.size() > 4) {
      fault(at, name + " has more than 4 parameters");
      return false;
    }
    bool good = true;
    for (const Parameter& q : p) {
      if (q.given && !allowed_colour(q.value)) {
        fault(at, name + ": colour parameter " + std::to_string(q.value) + " not allowed");
        good = false;
      }
    }
    return good;
  }

  // Judges a byte outside escapes. The faults in the switch do not end the check: apart from CR
  // and LF, a byte goes on to the test for the last cell and counts as a glyph.
  Effect check_byte(std::size_t at, unsigned char b) {
    switch (b) {
      case 0x00:
        // A Screen taken as a C string ends before its NUL, so this can be met only in a view that
        // carries its own length.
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
        // Designed Screens may show low bytes as ornaments, so they are faults only in plain
        // Screens, where LF is the one exception.
        if (plain_ && b < 0x20 && b != '\n') {
          fault(at, "control byte " + show(bytes_.substr(at, 1)) + " in a plain Screen");
        }
        break;
    }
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
    // Clear, colour, colour, clear passes, and so does clear, glyph, clear. Clear, glyph, colour,
    // clear is a fault, because the mix closes the lead before the last clear comes.
    if (effect == Effect::clear) {
      if (at == 0) {
        lead_open_ = true;
      } else if (lead_open_) {
        // The second clear uses up the allowance, so a third one lands in the fault branch below.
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
      // A cursor move, an LF or a faulty escape closes the lead for good; nothing but a clear at
      // offset 0 opens it.
      lead_open_ = false;
    }
    if (lead_glyphs_ > 1 || (lead_glyphs_ == 1 && lead_colours_ > 0)) lead_open_ = false;
  }

  // After the clear, a plain Screen is text lines each ended by LF.
  void check_plain_lines() {
    // This runs only for plain Screens, so a role other than plain_page is the single one, with
    // its 24 lines.
    const int most = role_ == ScreenRole::plain_page ? plain_page_lines : plain_single_lines;
    // Without the clear the text is counted from offset 0, so the line checks still work on a
    // Screen already faulted for its start.
    std::size_t pos = bytes_.starts_with(clear_sequence) ? clear_sequence.size() : 0;
    int line = 0;
    std::size_t first_extra = 0;
    while (pos < bytes_.size()) {
      ++line;
      if (line == most + 1) first_extra = pos;
      const std::size_t lf = bytes_.find('\n', pos);
      // With no LF left the line runs to the end of the bytes, and pos then goes one past the size
      // and stops the loop. When the text ends in LF, pos equals the size, so no empty last line
      // is counted.
      const std::size_t end = lf == std::string_view::npos ? bytes_.size() : lf;
      const std::size_t length = end - pos;
      const std::string number = std::to_string(line);
      if (length > longest_plain_line) {
        fault(pos,
              "line " + number + " has " + std::to_string(length) + " characters (at most 79)");
      }
      if (lf == std::string_view::npos) fault(pos, "line " + number + " is not ended by LF");
      pos = end + 1;
    }
    if (line > most) {
      fault(first_extra, std::to_string(line) + " lines (at most " + std::to_string(most) +
                             (role_ == ScreenRole::plain_page ? " on a page)" : " on a Screen)"));
    }
  }

  // A view of the caller's bytes, which must outlive the linter.
  std::string_view bytes_;
  ScreenRole role_;
  bool plain_;
  std::vector<LintFault>& faults_;
  // The console as it stands before the event being checked.
  ConsoleState state_{};
  bool saved_ = false;
  bool lead_open_ = false;  // a second clear may still come
  // These two count what came since the opening clear; they matter only while lead_open_ is true.
  int lead_colours_ = 0;
  int lead_glyphs_ = 0;
};

// --- the catalogue --------------------------------------------------------

// Walks the catalogue from its roots along the layout, gathering every Screen
// once; with a fault list it also lints what it meets.
class CatalogueWalk {
 public:
  // A null fault list makes a walk that only gathers. The catalogue is held by reference and must
  // outlive the walk.
  CatalogueWalk(const IssueCatalogue& catalogue, std::vector<CatalogueFault>* faults)
      : catalogue_(catalogue), faults_(faults) {}

  // The totals come last because they read the sets that the steps before them fill.
  void run() {
    for (const ExpectedScreen& e : expected_shell_screens) {
      const Screen s = catalogue_.*e.member;
      screen(s, std::string("shell ") + e.name, ScreenRole::designed, e.bytes);
      if (s) ++shell_screens_;
    }
    for (const ExpectedFrontArticle& e : expected_front_articles) {
      article(catalogue_.*e.member, std::string("front ") + e.key, ScreenRole::designed,
              static_cast<int>(e.page_bytes.size()), e.page_bytes);
    }
    for (const ExpectedSection& e : expected_sections) section(e, catalogue_.*e.member);
    if (faults_) check_totals();
  }

  // This and articles() return the walk's own sets, so the walk must be kept alive while they are
  // used.
  const std::set<Screen>& screens() const { return screens_; }
  const std::set<const Article*>& articles() const { return articles_; }

 private:
  static std::string label_of(const ExpectedSection& e) {
    return e.key ? std::string("section ") + e.key : std::string("recipes section");
  }

  void fault(const std::string& place, std::size_t offset, std::string message) {
    if (faults_) faults_->push_back({place, offset, std::move(message)});
  }

  void add_faults(const std::string& place, const std::vector<LintFault>& found) {
    for (const LintFault& f : found) fault(place, f.offset, f.message);
  }

  // Records a Screen and, with a fault list, lints its content, its size and its placeholder text.
  // A size of 0 means the layout leaves it free.
  void screen(Screen s, const std::string& place, ScreenRole role, int bytes) {
    if (!s) {
      fault(place, whole_screen, "missing Screen");
      return;
    }
    // Compared by address: a Screen used in two places counts once, while two Screens at different
    // addresses count twice even if their text is equal.
    screens_.insert(s);
    if (!faults_) return;
    const std::string_view text(s);
    std::vector<LintFault> found;
    // The linters know offsets but not places, so their faults are collected here first and the
    // place is added afterwards.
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
    // The pages are added only when the article is new, so one reached twice is not counted twice.
    // A negative page_count adds 0 instead of lowering the total.
    if (articles_.insert(a).second) pages_ += std::max<int>(0, a->page_count);
    if (a->page_count < 1) {
      fault(place, whole_screen,
            "page_count " + std::to_string(a->page_count) + " (at least 1 page)");
    } else if (a->page_count != expected_pages) {
      fault(place, whole_screen,
            std::to_string(a->page_count) + " pages, expected " + std::to_string(expected_pages));
    }
    // Without a table there is nothing to index. A count below 1 has been reported already and
    // simply leaves the loop below empty.
    if (a->page_count > 0 && !a->pages) {
      fault(place, whole_screen, "no page table");
      return;
    }
    // Never past the count the layout gives: a wrong page_count is no
    // promise that the table holds that many pages.
    const int walked = std::min<int>(a->page_count, expected_pages);
    for (int i = 0; i < walked; ++i) {
      // Pages beyond the exact sizes get 0, which switches the size check off. With an empty span
      // that holds for the whole article.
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
    // A Section pointer met a second time is reported and left there, so its menu and items are
    // not linted twice under another name.
    if (!sections_.insert(s).second) {
      fault(label, whole_screen, "is the same Section as another section");
      return;
    }
    screen(s->menu, label + " menu", ScreenRole::designed, e.menu_bytes);
    // lint_menu reads the menu as text, so a null one must be kept from it; screen() has already
    // reported it.
    if (s->menu) {
      menus_.insert(s->menu);
      if (faults_) {
        std::vector<LintFault> found;
        lint_menu(s->menu, e.items, found);
        add_faults(label + " menu", found);
      }
    }
    const std::span<const SectionItem> items = s->items;
    // A span can have a length and still no data; reading its first item would then go through a
    // null pointer.
    if (!items.empty() && !items.data()) {
      fault(label, whole_screen, "no item table");
      return;
    }
    if (items.size() != e.items.size()) {
      fault(label, whole_screen,
            std::to_string(items.size()) + " items, expected " + std::to_string(e.items.size()));
    }
    // Key rules apply to the whole item table, including items beyond those the layout expects, so
    // they are checked before the pairing below.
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
    // Paired by position up to the shorter list. A wrong number of items has been reported, and
    // the ones both sides have are still checked.
    for (std::size_t i = 0; i < std::min(items.size(), e.items.size()); ++i) {
      item(e, e.items[i], items[i], label);
    }
  }

  void item(const ExpectedSection& e, const ExpectedItem& want, const SectionItem& got,
            const std::string& label) {
    const std::string place = label + " item " + want.key;
    // A wrong key does not stop the check: the item is linted on, under the key the layout wants.
    if (got.key != want.key) {
      fault(place, whole_screen,
            "has key " + show(std::string_view(&got.key, 1)) + ", expected " + want.key);
    }
    if (got.kind != want.kind) {
      fault(place, whole_screen,
            "is a " + item_kind_name(got.kind) + ", expected a " + item_kind_name(want.kind));
      // From here the target is read by kind, so an item of another kind must not go further.
      return;
    }
    switch (want.kind) {
      case ItemKind::paged_article: {
        // A span of one over the table's own number, so a one-page article gets an exact size and
        // others an empty span. The number lives in the layout table and outlasts the call.
        const std::span<const int> exact =
            want.bytes != 0 ? std::span<const int>(&want.bytes, 1) : std::span<const int>();
        article(got.target.article, place, page_role(), want.pages, exact);
        break;
      }
      case ItemKind::single_screen:
        // Kept apart from screens_ so that single Screens have a total of their own.
        if (got.target.screen) singles_.insert(got.target.screen);
        screen(got.target.screen, place, single_screen_role(e), want.bytes);
        break;
      // The section is not walked from here, so its Screens are not visited twice. A null target
      // is a fault even when the catalogue has no recipes at all.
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

  // Catches what no single place shows. If one page were used by two articles in place of a second
  // page, each article would pass its own checks, but the issue would have 272 distinct Screens
  // and not 273.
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
  int pages_ = 0;
  // Counts the shell entries that are not null; unlike the sets, it would count a shared Screen
  // twice.
  int shell_screens_ = 0;
};

constexpr std::string_view reset_ending = "\x1b[23;1H\x1b[0m";

}  // namespace

// A marker phrase of the stand-in Screens, looked for in the glyphs as
// written and in the screen as shown (art may write a phrase piece by piece).
const char* placeholder_marker(std::string_view bytes) {
  // The phrase in the order the bytes are written, without escapes, so a colour change in the
  // middle of a word does not hide it.
  std::string written;
  EscapeParser parser;
  const auto take = [&](const StreamEvent& e) {
    if (e.kind == StreamEventKind::glyph) written += static_cast<char>(e.byte);
  };
  parse_stream(parser, bytes, take);
  finish_stream(parser, take);
  ConsoleState state;
  interpret_stream(state, bytes);
  std::string shown;
  for (const auto& row : state.cells) {
    for (const Cell& cell : row) shown += static_cast<char>(cell.ch);
    // The break between rows stops the end of one row and the start of the next from being read as
    // one phrase.
    shown += '\n';
  }
  // The markers are tried in their own order, and the first found is returned even if another
  // stands earlier in the Screen.
  for (const char* marker : placeholder_markers) {
    if (written.find(marker) != std::string::npos || shown.find(marker) != std::string::npos) {
      return marker;
    }
  }
  return nullptr;
}

// Adds one Screen's features to f, which keeps its sums across calls. Features counted in Screens
// are gathered in local flags and added once at the end, so a Screen using one several times still
// counts once.
void count_screen_features(std::string_view bytes, FeatureCounts& f) {
  ConsoleState state;
  EscapeParser parser;
  // The last glyph wrapped the cursor to a new line, and nothing has put the
  // cursor at a place of its own since: what comes next relies on the wrap.
  // Colours and saves keep the wrapped position; positioning, a restore and
  // a clear leave it.
  bool wrapped = false;
  enum class Reliance { none, text, move } reliance = Reliance::none;
  bool used_255 = false;
  int save_run = 0;
  // Uses up the pending wrap, and only the first reliance is kept. A Screen whose text runs on and
  // which later moves on from another wrap counts as text.
  const auto rely = [&](Reliance how) {
    if (wrapped && reliance == Reliance::none) reliance = how;
    wrapped = false;
  };
  const auto take = [&](const StreamEvent& e) {
    if (e.kind == StreamEventKind::sequence || e.kind == StreamEventKind::dropped) {
      if (e.kind == StreamEventKind::sequence) {
        const char final_byte = static_cast<char>(e.byte);
        // Three saves in a row give a run of 3. A glyph, a control byte or another sequence sets
        // the run back to 0, while a dropped escape leaves it as it is.
        if (final_byte == 's') {
          f.longest_save_run = std::max(f.longest_save_run, ++save_run);
        } else {
          save_run = 0;
        }
        if (std::string_view("ABCD").find(final_byte) != std::string_view::npos) {
          rely(Reliance::move);
        } else if (std::string_view("HJu").find(final_byte) != std::string_view::npos) {
          // After these the cursor no longer stands where the wrap left it. Sequences not named in
          // either test, such as colours, leave the flag alone.
          wrapped = false;
        }
        // The text must be exactly "255"; other large counts would also reach column 1 but are not
        // this feature.
        if (final_byte == 'D' && parameter_text(bytes, e) == "255") used_255 = true;
        if (final_byte == 'm') {
          for (const Parameter& p : parameter_list(*e.parameters)) {
            // An empty parameter counts as 0, so "ESC[m" marks colour parameter 0. The bounds keep
            // the index within the 48 slots.
            const long v = p.given ? p.value : 0;
            if (v >= 0 && v < 48) f.colour_parameters[v] = true;
          }
        }
      } else {
        wrapped = false;
      }
      apply_stream_event(state, e);
      return;
    }
    const std::uint8_t b = e.byte;
    save_run = 0;
    if (b == '\n') {
      // LF moves the cursor down from the line the wrap already reached, so it counts as a move
      // and not as text.
      rely(Reliance::move);
    } else {
      rely(Reliance::text);
      if (b == 2) f.ornaments[0] = true;
      if (b == 4) f.ornaments[1] = true;
      if (b == 15) f.ornaments[2] = true;
    }
    // Read before the event is applied, because writing in column 80 moves the cursor to the next
    // line and the column is lost.
    const bool at_edge = b != '\n' && state.column == screen_columns;
    apply_stream_event(state, e);
    // Set after rely has cleared the flag, so this glyph's wrap is answered by the next event and
    // not by itself.
    wrapped = at_edge;
  };
  parse_stream(parser, bytes, take);
  finish_stream(parser, take);
  // Truth values add 0 or 1. The first sum is always that of the next two, since reliance has one
  // value.
  f.wrap_screens += reliance != Reliance::none;
  f.wraps_continuing_text += reliance == Reliance::text;
  f.wraps_then_cursor_move += reliance == Reliance::move;
  f.left_255 += used_255;
  // The two clears at the start, and what stands between them.
  if (bytes.starts_with(clear_sequence)) {
    // The search begins behind the first clear. If the second follows at once, nothing lies
    // between and neither double clear is counted.
    const std::size_t second = bytes.find(clear_sequence, clear_sequence.size());
    if (second != std::string_view::npos) {
      const std::string_view between =
          bytes.substr(clear_sequence.size(), second - clear_sequence.size());
      // A single byte is the ornament case; a lone ESC is shut out because it is not a glyph.
      if (between.size() == 1 && static_cast<unsigned char>(between[0]) != esc) {
        ++f.ornament_double_clears;
      } else if (!between.empty() &&
                 between.find_first_not_of("\x1b[;0123456789m") == std::string_view::npos) {
        // A fresh console plays only the bytes between the clears, so the background read is the
        // one they leave for the second clear.
        ConsoleState s;
        interpret_stream(s, between);
        if (s.colours.background == 0) ++f.black_double_clears;
      }
    }
  }
}

namespace {

// Plays the Screen from a fresh console, so the result does not depend on what was shown before.
int line_after(std::string_view screen) {
  ConsoleState state;
  interpret_stream(state, screen);
  return state.line;
}

// The single Screens of a section, by the catalogue's own items.
int singles_leaving_line_25(const Section* section) {
  int count = 0;
  // A missing section counts as 0 here, and the figure check then reports the shortfall.
  if (!section) return 0;
  for (const SectionItem& item : section->items) {
    if (item.kind == ItemKind::single_screen && item.target.screen) {
      count += line_after(item.target.screen) == screen_lines;
    }
  }
  return count;
}

void count_page(std::string_view page, FeatureCounts& f) {
  const int size = static_cast<int>(page.size());
  // A zero count means no page has been seen yet, so the first page sets the minimum whatever
  // smallest_page holds. Sizes 900, 700, 700 and 800 leave a smallest of 700, found twice, and a
  // largest of 900.
  if (f.pages_at_smallest == 0 || size < f.smallest_page) {
    f.smallest_page = size;
    f.pages_at_smallest = 1;
  } else if (size == f.smallest_page) {
    ++f.pages_at_smallest;
  }
  f.largest_page = std::max(f.largest_page, size);
  f.page_percent_signs += static_cast<int>(std::count(page.begin(), page.end(), '%'));
  ConsoleState state;
  interpret_stream(state, page);
  // Counts what is still on the screen at the end. A "%" that was overwritten or scrolled away is
  // in the written count but not in this one, and that difference is what the figure check looks
  // for.
  for (const auto& row : state.cells) {
    for (const Cell& cell : row) f.page_percent_shown += cell.ch == '%';
  }
}

}  // namespace

// Draws on three groups: distinct Screens for the features and bytes, the two front articles for
// the notice counts, and distinct article pages for the page figures.
FeatureCounts count_features(const IssueCatalogue& catalogue) {
  FeatureCounts f;
  CatalogueWalk walk(catalogue, nullptr);
  walk.run();
  for (const Screen s : walk.screens()) {
    if (s) {
      count_screen_features(s, f);
      f.total_bytes += std::string_view(s).size();
    }
  }
  for (const Article* a : {catalogue.announcements, catalogue.linkstall_news}) {
    if (!a) continue;
    for (int i = 0; i < a->page_count; ++i) {
      const std::string_view page = a->pages[i];
      f.notice_pages_ending_reset += page.ends_with(reset_ending);
      f.notice_pages_leaving_line_24 += line_after(page) == 24;
    }
  }
  // Gathered into a set first, so a page shared by two articles is measured once and cannot raise
  // pages_at_smallest.
  std::set<Screen> pages;
  for (const Article* a : walk.articles()) {
    for (int i = 0; i < a->page_count; ++i) {
      if (a->pages[i]) pages.insert(a->pages[i]);
    }
  }
  for (const Screen page : pages) count_page(page, f);
  f.ads_leaving_line_25 = singles_leaving_line_25(catalogue.bbs_ads);
  f.recipes_leaving_line_25 = singles_leaving_line_25(catalogue.recipes);
  return f;
}

// Runs on its own, apart from lint_catalogue, and adds to the faults already in the list. The
// catalogue is walked again inside count_features.
void lint_features(const IssueCatalogue& catalogue, std::vector<CatalogueFault>& faults) {
  auto missing = [&](std::string message) {
    faults.push_back({"issue", whole_screen, std::move(message)});
  };
  // Takes the place as a parameter so that the fault names the Screen. Only these shell Screens
  // and the section menus are held to the ending.
  auto must_end_with_reset = [&](Screen s, const std::string& place) {
    if (s && !std::string_view(s).ends_with(reset_ending)) {
      faults.push_back({place, whole_screen, "does not end with ESC[23;1HESC[0m"});
    }
  };
  must_end_with_reset(catalogue.page_one_screen, "shell page_one_screen");
  must_end_with_reset(catalogue.title_screen_2, "shell title_screen_2");
  must_end_with_reset(catalogue.closing_screen_1, "shell closing_screen_1");
  must_end_with_reset(catalogue.closing_screen_2, "shell closing_screen_2");
  must_end_with_reset(catalogue.goodbye_screen, "shell goodbye_screen");
  for (const ExpectedSection& e : expected_sections) {
    if (const Section* section = catalogue.*e.member) {
      must_end_with_reset(section->menu, std::string("section ") + e.unit + " menu");
    }
  }
  const FeatureCounts f = count_features(catalogue);
  // A figure the issue holds exactly, or at least.
  struct Figure {
    long have;
    long want;
    bool exact;
    const char* what;
  };
  // Counts are widened to long so that one loop can compare them. A new figure needs a row here
  // and a counter in FeatureCounts.
  const Figure figures[] = {
      {f.notice_pages_ending_reset, 6, true, "notice pages ending with ESC[23;1HESC[0m"},
      {f.notice_pages_leaving_line_24, 1, true, "notice pages leaving the cursor on line 24"},
      {f.wrap_screens, 3, true, "designed Screens relying on the wrap after column 80"},
      {f.wraps_continuing_text, 2, true, "Screens whose text runs on past column 80"},
      {f.wraps_then_cursor_move, 1, true, "Screens moving the cursor on from a wrap"},
      {f.left_255, 3, true, "Screens using ESC[255D"},
      {f.longest_save_run, issue_longest_save_run, true, "ESC[s in the longest run"},
      {f.black_double_clears, 1, false, "Screens clearing twice with a black background between"},
      {f.ornament_double_clears, 1, false, "Screens with one glyph between their two clears"},
      {f.ads_leaving_line_25, 1, true, "advertisements leaving the cursor on line 25"},
      {f.recipes_leaving_line_25, 1, true, "recipes leaving the cursor on line 25"},
      {f.page_percent_signs, issue_percent_signs, true, "\"%\" characters in pages"},
      {f.page_percent_shown, f.page_percent_signs, true,
       "\"%\" cells shown by the pages, one for each written"},
      {f.smallest_page, issue_smallest_page, true, "bytes in the smallest page"},
      {f.pages_at_smallest, 1, true, "pages of the smallest size"},
      {f.largest_page, issue_largest_page, true, "bytes in the largest page"},
  };
  // Goes through the whole table, so one run reports each figure that is off.
  for (const Figure& n : figures) {
    if (n.exact ? n.have != n.want : n.have < n.want) {
      missing(std::to_string(n.have) + " " + n.what + ", expected " +
              (n.exact ? "exactly " : "at least ") + std::to_string(n.want));
    }
  }
  // The issue totals about 327,000 bytes; 2% either way.
  const std::size_t slack = issue_bytes / 50;
  // With slack on the left of one test and the right of the other, a total exactly at either limit
  // passes.
  if (f.total_bytes + slack < issue_bytes || f.total_bytes > issue_bytes + slack) {
    missing(std::to_string(f.total_bytes) + " bytes in all Screens, expected " +
            std::to_string(issue_bytes) + " within 2% (" + std::to_string(issue_bytes - slack) +
            " to " + std::to_string(issue_bytes + slack) + ")");
  }
  const int ornament_bytes[3] = {2, 4, 15};
  for (int i = 0; i < 3; ++i) {
    if (!f.ornaments[i])
      missing("no Screen shows the ornament byte " + std::to_string(ornament_bytes[i]));
  }
  // Turns the list of allowed parameters into flags, so the loop below can compare the two sets
  // slot by slot.
  bool named[48] = {};
  for (const int v : issue_colour_parameters) named[v] = true;
  for (int v = 0; v < 48; ++v) {
    if (named[v] && !f.colour_parameters[v]) {
      missing("no Screen uses the colour parameter " + std::to_string(v) +
              ", which the issue's colour set holds");
    } else if (!named[v] && f.colour_parameters[v]) {
      missing("the colour parameter " + std::to_string(v) +
              " occurs, outside the issue's colour set");
    }
  }
}

// A value outside the enum leaves the switch and is named by its number, so a fault message can
// still describe a broken item.
std::string item_kind_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::paged_article:
      return "paged article";
    case ItemKind::single_screen:
      return "single screen";
    case ItemKind::nested_section:
      return "nested section";
  }
  return "unknown kind " + std::to_string(static_cast<int>(kind));
}

void lint_screen(std::string_view bytes, ScreenRole role, std::vector<LintFault>& faults) {
  ScreenLinter(bytes, role, faults).run();
}

// The fault is put on the whole Screen, as a wrong size has no offset of its own.
void lint_size(std::string_view bytes, int expected_bytes, std::vector<LintFault>& faults) {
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
  // The last picture is what counts: a tag that is overwritten or cleared later on the menu does
  // not pass.
  interpret_stream(state, menu);
  std::string shown;
  for (const auto& row : state.cells) {
    for (const Cell& cell : row) shown += static_cast<char>(cell.ch);
    shown += '\n';
  }
  // The braces build a string of three characters, so key A is searched for as "[A]" and a bare A
  // in the text does not match.
  auto shows = [&](char key) { return shown.find(std::string{'[', key, ']'}) != shown.npos; };
  for (const ExpectedItem& item : items) {
    const std::string tag = std::string{'[', item.key, ']'};
    if (item.hidden && shows(item.key)) {
      faults.push_back({whole_screen, "menu shows " + tag + " for a hidden item"});
    } else if (!item.hidden && !shows(item.key)) {
      faults.push_back({whole_screen, "menu shows no " + tag + " line"});
    }
  }
  // R is the return key and no item may have it, so it is checked for each menu apart from the
  // item table.
  if (!shows('R')) faults.push_back({whole_screen, "menu shows no [R] line"});
}

// For the articles inside sections; the front articles are walked with the designed role instead.
ScreenRole page_role() {
  return ScreenRole::plain_page;
}

// The unit names are compared as text through a string_view; two char pointers would compare
// addresses.
ScreenRole single_screen_role(const ExpectedSection& section) {
  return std::string_view(section.unit) == recipes_unit ? ScreenRole::plain_single
                                                        : ScreenRole::designed;
}

// Returns a pointer into the static table, which stays valid, or null for a unit that is no
// section; callers must test it.
const ExpectedSection* expected_section(std::string_view unit) {
  for (const ExpectedSection& e : expected_sections) {
    if (unit == e.unit) return &e;
  }
  return nullptr;
}

// Works like expected_section for the two front articles, with null for any other unit.
const ExpectedFrontArticle* expected_front_article(std::string_view unit) {
  for (const ExpectedFrontArticle& e : expected_front_articles) {
    if (unit == e.unit) return &e;
  }
  return nullptr;
}

void lint_catalogue(const IssueCatalogue& catalogue, std::vector<CatalogueFault>& faults) {
  CatalogueWalk(catalogue, &faults).run();
}

// Shared Screens add their bytes once. The walk keeps no null Screen in its set, so each entry can
// be measured without a test.
std::size_t catalogue_total_bytes(const IssueCatalogue& catalogue) {
  CatalogueWalk walk(catalogue, nullptr);
  walk.run();
  std::size_t total = 0;
  for (const Screen s : walk.screens()) total += std::string_view(s).size();
  return total;
}

}  // namespace wq
