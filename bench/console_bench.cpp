// Benchmarks of the console on the issue's own Screens, in one run: how
// fast the escape interpreter reads the whole issue, beside a reference
// terminal emulator (libvterm) fed the same bytes; how many bytes a page
// turn and a full repaint send in each colour mode, against the fewest a
// frame can take (worked out apart from the renderer); what a page turn
// costs in time (interpret + render) and in heap allocations (none).
#include <benchmark/benchmark.h>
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

#include "console/console_state.hpp"
#include "console/interpreter.hpp"
#include "console/terminal/render.hpp"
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
  }
  return "?";
}

ColourMode mode_of(const benchmark::State& st) {
  return static_cast<ColourMode>(st.range(0));
}

// The reader's terminal: UTF-8, and LF not turned into CR LF (raw mode
// turns that off).
RenderOptions options_for(ColourMode mode) {
  RenderOptions options;
  options.colours = mode;
  options.utf8 = true;
  options.line_feed_returns = false;
  options.erase_characters = options.erase_line = options.repeat = true;
  return options;
}

MinimumModel model_for(ColourMode mode) {
  return MinimumModel{.colours = mode,
                      .utf8 = true,
                      .line_feed_returns = false,
                      .erase_characters = true,
                      .erase_line = true,
                      .repeat = true};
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
// The interpreter on the whole issue, and libvterm on the same bytes.

double console_ns_per_issue = 0;  // set by interpret_issue, read beside libvterm

double interpret_once_ns(const std::string& bytes) {
  const auto start = std::chrono::steady_clock::now();
  ConsoleState state;
  interpret_stream(state, bytes);
  benchmark::DoNotOptimize(state);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void interpret_issue(benchmark::State& st) {
  const Issue& issue = the_issue();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    ConsoleState state;
    interpret_stream(state, issue.bytes);
    benchmark::DoNotOptimize(state);
    benchmark::ClobberMemory();
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  console_ns_per_issue = ns / static_cast<double>(st.iterations());
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) *
                       static_cast<std::int64_t>(issue.bytes.size()));
  st.counters["screens"] = static_cast<double>(issue.screens.size());
  st.counters["issue_bytes"] = static_cast<double>(issue.bytes.size());
}

void libvterm_issue(benchmark::State& st) {
  const Issue& issue = the_issue();
  VTerm* vt = vterm_new(screen_lines, screen_columns);
  // The same bytes as they are: eight-bit, not UTF-8; LF as CR LF, as the
  // console takes it.
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  constexpr std::string_view new_line_mode = "\x1b[20h";
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, new_line_mode.data(), new_line_mode.size());
    vterm_input_write(vt, issue.bytes.data(), issue.bytes.size());
    benchmark::ClobberMemory();
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  vterm_free(vt);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) *
                       static_cast<std::int64_t>(issue.bytes.size()));
  if (console_ns_per_issue == 0) {
    // Run alone: time the console here, the best of a few runs.
    console_ns_per_issue = interpret_once_ns(issue.bytes);
    for (int i = 0; i < 20; ++i) {
      console_ns_per_issue = std::min(console_ns_per_issue, interpret_once_ns(issue.bytes));
    }
  }
  st.counters["console_x_faster"] =
      ns / static_cast<double>(st.iterations()) / console_ns_per_issue;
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

std::vector<Turn> page_turns(ColourMode mode) {
  const RenderOptions options = options_for(mode);
  const MinimumModel model = model_for(mode);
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
  static const std::vector<Turn> turns[] = {page_turns(all_modes[0]), page_turns(all_modes[1]),
                                            page_turns(all_modes[2])};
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
  st.SetLabel(std::string(mode_name(mode)));
}

struct Repaint {
  ConsoleState state;
  std::size_t minimum;
};

std::vector<Repaint> repaints(ColourMode mode) {
  std::vector<Repaint> all;
  for (const Screen s : the_issue().screens) {
    Repaint r{ConsoleState{}, 0};
    interpret_stream(r.state, "\x1b[2J");
    interpret_stream(r.state, s);
    interpret_stream(r.state, "\n");
    MinimumTerminal blank;
    r.minimum = minimum_frame_bytes(blank, r.state, model_for(mode));
    all.push_back(r);
  }
  return all;
}

const std::vector<Repaint>& repaints_for(ColourMode mode) {
  static const std::vector<Repaint> all[] = {repaints(all_modes[0]), repaints(all_modes[1]),
                                             repaints(all_modes[2])};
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
  st.SetLabel(std::string(mode_name(mode)));
}

void each_colour_mode(benchmark::internal::Benchmark* b) {
  b->ArgName("mode");
  for (const ColourMode mode : all_modes) b->Arg(static_cast<int>(mode));
}

BENCHMARK(interpret_issue);
BENCHMARK(libvterm_issue);
BENCHMARK(page_turn)->Apply(each_colour_mode);
BENCHMARK(full_repaint)->Apply(each_colour_mode);

}  // namespace
}  // namespace wq

BENCHMARK_MAIN();
