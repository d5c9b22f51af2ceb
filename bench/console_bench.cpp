// SPDX-License-Identifier: MIT
// Benchmarks of the console on the issue's own Screens, in one run: how
// fast the escape interpreter reads the whole issue, beside a reference
// terminal emulator (libvterm) fed the same bytes in the same loop; how
// many bytes a page turn and a full repaint send in each colour mode,
// against the fewest a frame can take with the same operations (worked out
// apart from the renderer) and against ncurses drawing the same frames on
// a pseudo-terminal of the same TERM; what a page turn costs in time
// (interpret + render) and in heap allocations (none); and the door's
// frames for a board's caller and a telnet caller, beside their bound and
// the pages as stored.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.hpp"
#include "console/console_state.hpp"
#include "console/cp437.hpp"
#include "console/door/caller.hpp"
#include "console/host/render.hpp"
#include "console/host/terminfo.hpp"
#include "console/interpreter.hpp"
#include "content/types.hpp"
#include "navigation/page_navigator.hpp"
#include "support/frame_minimum.hpp"

// Every heap allocation in the process goes through the replacements below
// and bumps this counter, so a benchmark can read it around the code it
// measures.
namespace wq {
namespace {
std::atomic<std::uint64_t> allocation_count{0};

void note_allocation() {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t allocations_so_far() {
  return allocation_count.load(std::memory_order_relaxed);
}

void* counted_malloc(std::size_t size) {
  note_allocation();
  return std::malloc(size == 0 ? 1 : size);
}

void* counted_aligned_alloc(std::size_t size, std::align_val_t alignment) {
  note_allocation();
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants the size to be a multiple of the alignment.
  const std::size_t rounded = (size == 0 ? align : (size + align - 1) / align * align);
  return std::aligned_alloc(align, rounded);
}

// Kept out of line: once inlined into a delete expression, GCC pairs the
// free() with the replaced operator new and reports a mismatch that is not one.
[[gnu::noinline]] void release(void* p) noexcept {
  std::free(p);
}
}  // namespace
}  // namespace wq

void* operator new(std::size_t size) {
  if (void* p = wq::counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return wq::counted_malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return wq::counted_malloc(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = wq::counted_aligned_alloc(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return wq::counted_aligned_alloc(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return wq::counted_aligned_alloc(size, alignment);
}
void operator delete(void* p) noexcept {
  wq::release(p);
}
void operator delete[](void* p) noexcept {
  wq::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  wq::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  wq::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  wq::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  wq::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  wq::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  wq::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  wq::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  wq::release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  wq::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  wq::release(p);
}

namespace wq {
namespace {

// ---------------------------------------------------------------------------
// The issue: its Screens and its articles, from the embedded catalogue.

struct Issue {
  std::vector<Screen> screens;           // every Screen once
  std::vector<const Article*> articles;  // every paged article
  std::string bytes;                     // every Screen as write_screen sends it
};

const Issue& the_issue() {
  static const Issue issue = [] {
    Issue i;
    const IssueCatalogue& c = issue_catalogue;
    const auto add_article = [&](const Article* a) {
      i.articles.push_back(a);
      for (int p = 0; p < a->page_count; ++p) i.screens.push_back(a->pages[p]);
    };
    for (const Screen s : {c.title_screen_1, c.title_screen_2, c.page_one_screen,
                           c.closing_screen_1, c.closing_screen_2, c.goodbye_screen}) {
      i.screens.push_back(s);
    }
    add_article(c.announcements);
    add_article(c.linkstall_news);
    for (const Section* s :
         {c.editors_corner, c.views_and_news, c.fillers, c.recipes, c.some_reviews, c.bbs_ads,
          c.humor_and_fun, c.roundabout, c.writers_block}) {
      i.screens.push_back(s->menu);
      for (const SectionItem& item : s->items) {
        if (item.kind == ItemKind::paged_article) add_article(item.target.article);
        if (item.kind == ItemKind::single_screen) i.screens.push_back(item.target.screen);
      }
    }
    for (const Screen s : i.screens) {
      i.bytes += s;
      i.bytes += '\n';
    }
    return i;
  }();
  return issue;
}

constexpr ColourMode all_modes[] = {ColourMode::truecolor, ColourMode::palette256,
                                    ColourMode::ansi16};

std::string_view mode_name(ColourMode mode) {
  switch (mode) {
    case ColourMode::truecolor:
      return "truecolor";
    case ColourMode::palette256:
      return "256 colours";
    case ColourMode::ansi16:
      return "16 colours";
    case ColourMode::ansi8_bold:
      return "8 colours and bold";
  }
  return "?";
}

ColourMode mode_of(const benchmark::State& st) {
  return static_cast<ColourMode>(st.range(0));
}

// The TERM each mode is measured on, by the reader and by ncurses alike
// (direct colour: an xterm that says so in COLORTERM).
const char* term_for(ColourMode mode) {
  return mode == ColourMode::ansi16 ? "xterm-16color" : "xterm-256color";
}

// The reader's terminal: UTF-8, LF not turned into CR LF (raw mode turns
// that off), and the operations the TERM's entry offers.
RenderOptions options_for(ColourMode mode) {
  RenderOptions options;
  options.colours = mode;
  options.glyphs = GlyphEncoding::utf8;
  options.line_feed_returns = false;
  apply_terminal_entry(read_terminal_entry(term_for(mode)), options);
  return options;
}

// The oracle's model of a terminal the renderer draws with options.
MinimumModel model_of(const RenderOptions& o) {
  return MinimumModel{.colours = o.colours,
                      .utf8 = o.glyphs == GlyphEncoding::utf8,
                      .line_feed_returns = o.line_feed_returns,
                      .erase_characters = o.erase_characters,
                      .erase_line = o.erase_line,
                      .erase_display = o.erase_display,
                      .repeat = o.repeat,
                      .column_address = o.column_address,
                      .relative_moves = o.relative_moves,
                      .carriage_return = o.carriage_return,
                      .line_feed = o.line_feed,
                      .backspace = o.backspace,
                      .wrap_at_once = o.wrap_at_once,
                      .cursor_visibility = o.cursor_visibility};
}

MinimumModel model_for(ColourMode mode) {
  return model_of(options_for(mode));
}

// What the navigator writes for page i: the page with write_screen's
// newline, then the prompt.
void show_page(ConsoleState& state, const Article& a, int i) {
  interpret_stream(state, a.pages[i]);
  interpret_stream(state, "\n");
  interpret_stream(state, navigator_prompt);
}

// Room for any single frame, so appending never grows the buffer.
constexpr std::size_t frame_buffer_size = std::size_t{256} * 1024;

// ---------------------------------------------------------------------------
// The interpreter on the whole issue, and libvterm on the same bytes, timed
// in one loop (one round each, in turn), so their ratio is one measurement.

void interpret_issue(benchmark::State& st) {
  const Issue& issue = the_issue();
  VTerm* vt = vterm_new(screen_lines, screen_columns);
  // The same bytes as they are: eight-bit, not UTF-8; LF as CR LF, as the
  // console takes it.
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  constexpr std::string_view new_line_mode = "\x1b[20h";
  double console_ns = 0, vterm_ns = 0;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    ConsoleState state;
    interpret_stream(state, issue.bytes);
    benchmark::DoNotOptimize(state);
    benchmark::ClobberMemory();
    const auto middle = std::chrono::steady_clock::now();
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, new_line_mode.data(), new_line_mode.size());
    vterm_input_write(vt, issue.bytes.data(), issue.bytes.size());
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    console_ns += std::chrono::duration<double, std::nano>(middle - start).count();
    vterm_ns += std::chrono::duration<double, std::nano>(end - middle).count();
  }
  vterm_free(vt);
  const auto n = static_cast<double>(st.iterations());
  const auto bytes = static_cast<double>(issue.bytes.size());
  st.counters["screens"] = static_cast<double>(issue.screens.size());
  st.counters["issue_bytes"] = bytes;
  st.counters["console_MB/s"] = bytes * n / console_ns * 1e3;
  st.counters["libvterm_MB/s"] = bytes * n / vterm_ns * 1e3;
  st.counters["console_x_faster"] = vterm_ns / console_ns;
}

// ---------------------------------------------------------------------------
// ncurses side by side: its driver on a pseudo-terminal of the same TERM,
// given each frame's cells; the bytes it sends for a frame are those read
// from the terminal before the driver's marker. Its output is also fed to
// libvterm and checked cell by cell, so a count is only taken of frames
// that came out right.

constexpr std::string_view driver_marker = "\x1bPwq-frame-done\x1b\\";

class NcursesDriver {
 public:
  explicit NcursesDriver(const char* term) {
    int slave = -1;
    winsize size{};
    size.ws_row = screen_lines;
    size.ws_col = screen_columns;
    int commands[2];
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0 || pipe(commands) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(commands[0], 3);
      setenv("TERM", term, 1);
      setenv("LANG", "C.UTF-8", 1);
      unsetenv("LINES");
      unsetenv("COLUMNS");
      execl(WIREQUILL_NCURSES_DRIVER, WIREQUILL_NCURSES_DRIVER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
    close(commands[0]);
    commands_ = commands[1];
    vt_ = vterm_new(screen_lines, screen_columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~NcursesDriver() {
    if (commands_ >= 0) {
      const char quit = 'Q';
      if (write(commands_, &quit, 1) < 0) {
        // The driver is gone already.
      }
      close(commands_);
    }
    // Read to the end, so the driver is never held up writing.
    std::string rest;
    for (int i = 0; i < 50 && read_some(rest, 100); ++i) {
    }
    if (master_ >= 0) close(master_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (vt_ != nullptr) vterm_free(vt_);
  }
  NcursesDriver(const NcursesDriver&) = delete;
  NcursesDriver& operator=(const NcursesDriver&) = delete;

  // The bytes ncurses sends to bring the terminal to the state (all of it,
  // cleared first, with repaint); -1 when the driver failed.
  long frame(const ConsoleState& state, ColourMode mode, bool repaint) {
    std::string command;
    if (repaint) command += 'C';
    command += 'F';
    for (const auto& row : state.cells) {
      for (const Cell& cell : row) {
        command += static_cast<char>(cell.ch);
        command += static_cast<char>(cell.attr);
      }
    }
    command += static_cast<char>(state.line);
    command += static_cast<char>(state.column);
    if (commands_ < 0 ||
        write(commands_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
      return -1;
    }
    std::string got;
    while (got.size() < driver_marker.size() ||
           std::string_view(got).substr(got.size() - driver_marker.size()) != driver_marker) {
      if (!read_some(got, 5000)) return -1;
    }
    got.resize(got.size() - driver_marker.size());
    vterm_input_write(vt_, got.data(), got.size());
    if (!shows(state, mode)) ++wrong_frames;
    return static_cast<long>(got.size());
  }

  int wrong_frames = 0;

 private:
  bool read_some(std::string& into, int timeout_ms) {
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Whether libvterm shows every cell as the console holds it (a blank's
  // foreground aside) with the cursor in place.
  bool shows(const ConsoleState& state, ColourMode mode) const {
    const auto index = [mode](int dos, bool foreground) {
      if (mode != ColourMode::ansi16) return nearest_palette_index(dos);
      return foreground ? ansi_colour_of_dos(dos & 7) + (dos & 8) : ansi_colour_of_dos(dos & 7);
    };
    for (int line = 0; line < screen_lines; ++line) {
      for (int column = 0; column < screen_columns; ++column) {
        const Cell& want =
            state.cells[static_cast<std::size_t>(line)][static_cast<std::size_t>(column)];
        VTermScreenCell got{};
        vterm_screen_get_cell(screen_, VTermPos{line, column}, &got);
        const char32_t glyph = got.chars[0] ? got.chars[0] : U' ';
        const bool blink = (want.attr & 128) != 0;
        const bool blank = (want.ch == ' ' || want.ch == 0) && !blink;
        const auto is = [](const VTermColor& c, int i) {
          return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == i;
        };
        if (glyph != cp437_glyphs[want.ch] || bool(got.attrs.blink) != blink ||
            !is(got.bg, index(want.attr >> 4 & 7, false)) ||
            (!blank && !is(got.fg, index(want.attr & 15, true)))) {
          return false;
        }
      }
    }
    VTermPos at{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
    return at.row == state.line - 1 && at.col == state.column - 1;
  }

  int master_ = -1;
  int commands_ = -1;
  pid_t pid_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

// ncurses's bytes for the same page turns and full repaints (TERM as
// term_for says), or nothing for direct colour, which it cannot send.
struct NcursesFigures {
  bool measured = false;
  double per_turn = 0, per_repaint = 0;
  int wrong_frames = 0;
};

NcursesFigures measure_ncurses(ColourMode mode) {
  NcursesFigures f;
  if (mode == ColourMode::truecolor) return f;
  NcursesDriver driver(term_for(mode));
  long turn_bytes = 0, turns = 0;
  for (const Article* a : the_issue().articles) {
    ConsoleState state;
    interpret_stream(state, "\x1b[2J");
    show_page(state, *a, 0);
    if (driver.frame(state, mode, true) < 0) return f;
    for (int i = 0; i + 1 < a->page_count; ++i) {
      show_page(state, *a, i + 1);
      const long bytes = driver.frame(state, mode, false);
      if (bytes < 0) return f;
      turn_bytes += bytes;
      ++turns;
    }
  }
  long repaint_bytes = 0, repaints = 0;
  for (const Screen s : the_issue().screens) {
    ConsoleState state;
    interpret_stream(state, "\x1b[2J");
    interpret_stream(state, s);
    interpret_stream(state, "\n");
    const long bytes = driver.frame(state, mode, true);
    if (bytes < 0) return f;
    repaint_bytes += bytes;
    ++repaints;
  }
  f.measured = true;
  f.per_turn = static_cast<double>(turn_bytes) / static_cast<double>(std::max(1L, turns));
  f.per_repaint = static_cast<double>(repaint_bytes) / static_cast<double>(std::max(1L, repaints));
  f.wrong_frames = driver.wrong_frames;
  return f;
}

const NcursesFigures& ncurses_for(ColourMode mode) {
  static const NcursesFigures all[] = {measure_ncurses(all_modes[0]), measure_ncurses(all_modes[1]),
                                       measure_ncurses(all_modes[2])};
  return all[static_cast<int>(mode)];
}

void ncurses_counters(benchmark::State& st, ColourMode mode, double reader_bytes, bool turn) {
  const NcursesFigures& f = ncurses_for(mode);
  if (!f.measured) return;
  const double bytes = turn ? f.per_turn : f.per_repaint;
  st.counters["ncurses"] = bytes;
  st.counters["x_ncurses"] = reader_bytes / bytes;
  st.counters["ncurses_wrong"] = f.wrong_frames;
}

// ---------------------------------------------------------------------------
// Frames: the page turns through every article and a full repaint of every
// Screen, each beside its computed minimum.

// One page turn: the console and the terminal showing page from, before the
// key that shows page from + 1.
struct Turn {
  const Article* article;
  int from;
  ConsoleState state;
  TerminalView view;
  std::size_t bytes;    // the renderer's frame
  std::size_t minimum;  // the fewest bytes for it
};

std::vector<Turn> page_turns(const RenderOptions& options, const MinimumModel& model) {
  std::vector<Turn> turns;
  std::string out;
  out.reserve(frame_buffer_size);
  for (const Article* a : the_issue().articles) {
    ConsoleState state;
    TerminalView view;
    MinimumTerminal terminal;
    interpret_stream(state, "\x1b[2J");
    show_page(state, *a, 0);
    out.clear();
    render_frame(view, state, options, out);
    minimum_frame_bytes(terminal, state, model);
    for (int i = 0; i + 1 < a->page_count; ++i) {
      Turn t{a, i, state, view, 0, 0};
      show_page(state, *a, i + 1);
      out.clear();
      render_frame(view, state, options, out);
      t.bytes = out.size();
      t.minimum = minimum_frame_bytes(terminal, state, model);
      turns.push_back(t);
    }
  }
  return turns;
}

const std::vector<Turn>& turns_for(ColourMode mode) {
  const auto turns_in = [](ColourMode m) { return page_turns(options_for(m), model_for(m)); };
  static const std::vector<Turn> turns[] = {turns_in(all_modes[0]), turns_in(all_modes[1]),
                                            turns_in(all_modes[2])};
  return turns[static_cast<int>(mode)];
}

// Every heap allocation in the process bumps allocation_count (see the
// replaced operators above).
void page_turn(benchmark::State& st) {
  const ColourMode mode = mode_of(st);
  const RenderOptions options = options_for(mode);
  const std::vector<Turn>& turns = turns_for(mode);
  std::string out;
  out.reserve(frame_buffer_size);
  ConsoleState state;
  TerminalView view;
  std::uint64_t frames = 0, allocations = 0;
  std::size_t next = 0;
  for (auto _ : st) {
    const Turn& t = turns[next];
    state = t.state;
    view = t.view;
    const std::uint64_t before = allocations_so_far();
    show_page(state, *t.article, t.from + 1);
    out.clear();
    render_frame(view, state, options, out);
    allocations += allocations_so_far() - before;
    benchmark::DoNotOptimize(out.data());
    ++frames;
    next = next + 1 == turns.size() ? 0 : next + 1;
  }
  std::size_t all_bytes = 0, all_minimum = 0;
  for (const Turn& t : turns) {
    all_bytes += t.bytes;
    all_minimum += t.minimum;
  }
  const double n = static_cast<double>(std::max<std::uint64_t>(frames, 1));
  st.counters["turns"] = static_cast<double>(turns.size());
  st.counters["bytes"] = static_cast<double>(all_bytes) / static_cast<double>(turns.size());
  st.counters["minimum"] = static_cast<double>(all_minimum) / static_cast<double>(turns.size());
  st.counters["x_minimum"] = static_cast<double>(all_bytes) / static_cast<double>(all_minimum);
  st.counters["allocs_per_key"] = static_cast<double>(allocations) / n;
  ncurses_counters(st, mode, static_cast<double>(all_bytes) / static_cast<double>(turns.size()),
                   true);
  st.SetLabel(std::string(mode_name(mode)) + ", TERM=" + term_for(mode));
}

struct Repaint {
  ConsoleState state;
  std::size_t minimum;
};

std::vector<Repaint> repaints(const MinimumModel& model) {
  std::vector<Repaint> all;
  for (const Screen s : the_issue().screens) {
    Repaint r{ConsoleState{}, 0};
    interpret_stream(r.state, "\x1b[2J");
    interpret_stream(r.state, s);
    interpret_stream(r.state, "\n");
    MinimumTerminal blank;
    r.minimum = minimum_frame_bytes(blank, r.state, model);
    all.push_back(r);
  }
  return all;
}

const std::vector<Repaint>& repaints_for(ColourMode mode) {
  static const std::vector<Repaint> all[] = {repaints(model_for(all_modes[0])),
                                             repaints(model_for(all_modes[1])),
                                             repaints(model_for(all_modes[2]))};
  return all[static_cast<int>(mode)];
}

// The terminal knows nothing: clear it and draw every cell.
void full_repaint(benchmark::State& st) {
  const ColourMode mode = mode_of(st);
  const RenderOptions options = options_for(mode);
  const std::vector<Repaint>& screens = repaints_for(mode);
  std::string out;
  out.reserve(frame_buffer_size);
  TerminalView view;
  std::size_t next = 0;
  for (auto _ : st) {
    view.valid = false;
    out.clear();
    render_frame(view, screens[next].state, options, out);
    benchmark::DoNotOptimize(out.data());
    next = next + 1 == screens.size() ? 0 : next + 1;
  }
  std::size_t all_bytes = 0, all_minimum = 0;
  for (const Repaint& r : screens) {
    view.valid = false;
    out.clear();
    render_frame(view, r.state, options, out);
    all_bytes += out.size();
    all_minimum += r.minimum;
  }
  const auto n = static_cast<double>(screens.size());
  st.counters["screens"] = n;
  st.counters["bytes"] = static_cast<double>(all_bytes) / n;
  st.counters["minimum"] = static_cast<double>(all_minimum) / n;
  st.counters["x_minimum"] = static_cast<double>(all_bytes) / static_cast<double>(all_minimum);
  ncurses_counters(st, mode, static_cast<double>(all_bytes) / n, false);
  st.SetLabel(std::string(mode_name(mode)) + ", TERM=" + term_for(mode));
}

// ---------------------------------------------------------------------------
// The door's callers: a board's PC-ANSI caller and a telnet caller whose
// terminal type is xterm-256color, drawn as the door chooses for them; each
// page turn and full repaint beside the fewest bytes with the operations
// the caller has (the erase-aware bound) and beside the page as stored (its
// Screen's bytes as the output stream carries them, and for a page turn
// the prompt after it: what a board that sent the file itself would send).

enum class DoorCaller { board, xterm_telnet };

CallerOutput caller_output(DoorCaller caller) {
  CallerFacts facts;
  if (caller == DoorCaller::board) {
    facts.terminal = CallerTerminal::ansi;
  } else {
    facts.telnet = true;
    facts.name = "xterm-256color";
    facts.entry = read_terminal_entry("xterm-256color");
  }
  return choose_caller_output(facts);
}

std::string_view caller_name(DoorCaller caller) {
  return caller == DoorCaller::board ? "board caller (PC-ANSI)" : "telnet xterm-256color";
}

// The bytes of a Screen as the output stream carries it to a terminal (LF
// as CR LF, and the newline write_screen adds), then what follows it.
std::size_t stored_bytes(std::string_view screen, std::string_view then) {
  std::string out;
  append_stream_bytes(out, screen, true);
  append_stream_bytes(out, then, false);
  return out.size();
}

void door_frames(benchmark::State& st) {
  const auto caller = static_cast<DoorCaller>(st.range(0));
  const bool turn = st.range(1) != 0;
  const RenderOptions options = caller_output(caller).options;
  const MinimumModel model = model_of(options);
  // The frames, their bounds and the pages as stored, measured once.
  struct Frame {
    ConsoleState state;
    TerminalView view;  // before the frame
    std::size_t bytes, bound, stored;
  };
  std::vector<Frame> frames;
  std::string out;
  out.reserve(frame_buffer_size);
  if (turn) {
    for (const Turn& t : page_turns(options, model)) {
      ConsoleState after = t.state;
      show_page(after, *t.article, t.from + 1);
      frames.push_back({after, t.view, t.bytes, t.minimum,
                        stored_bytes(t.article->pages[t.from + 1], navigator_prompt)});
    }
  } else {
    const auto& screens = the_issue().screens;
    const std::vector<Repaint> all = repaints(model);
    for (std::size_t i = 0; i < all.size(); ++i) {
      TerminalView blank;
      out.clear();
      render_frame(blank, all[i].state, options, out);
      frames.push_back(
          {all[i].state, TerminalView{}, out.size(), all[i].minimum, stored_bytes(screens[i], "")});
    }
  }
  std::size_t next = 0;
  for (auto _ : st) {
    TerminalView view = frames[next].view;
    out.clear();
    render_frame(view, frames[next].state, options, out);
    benchmark::DoNotOptimize(out.data());
    next = next + 1 == frames.size() ? 0 : next + 1;
  }
  double bytes = 0, bound = 0, stored = 0;
  for (const Frame& f : frames) {
    bytes += static_cast<double>(f.bytes);
    bound += static_cast<double>(f.bound);
    stored += static_cast<double>(f.stored);
  }
  const auto n = static_cast<double>(frames.size());
  st.counters[turn ? "turns" : "screens"] = n;
  st.counters["bytes"] = bytes / n;
  st.counters["bound"] = bound / n;
  st.counters["x_bound"] = bytes / bound;
  st.counters["stored"] = stored / n;
  st.counters["x_stored"] = bytes / stored;
  st.SetLabel(std::string(caller_name(caller)) + (turn ? ", page turn" : ", full repaint"));
}

void each_colour_mode(benchmark::internal::Benchmark* b) {
  b->ArgName("mode");
  for (const ColourMode mode : all_modes) b->Arg(static_cast<int>(mode));
}

BENCHMARK(interpret_issue);
BENCHMARK(page_turn)->Apply(each_colour_mode);
BENCHMARK(full_repaint)->Apply(each_colour_mode);
BENCHMARK(door_frames)
    ->ArgNames({"caller", "turn"})
    ->Args({static_cast<int>(DoorCaller::board), 1})
    ->Args({static_cast<int>(DoorCaller::board), 0})
    ->Args({static_cast<int>(DoorCaller::xterm_telnet), 1})
    ->Args({static_cast<int>(DoorCaller::xterm_telnet), 0});

}  // namespace
}  // namespace wq

BENCHMARK_MAIN();
