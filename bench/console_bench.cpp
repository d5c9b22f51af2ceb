// Benchmarks of the console layer: how fast the escape interpreter eats a
// realistic output stream, how many bytes a frame sends to the terminal in
// each colour mode, and how many heap allocations a frame costs (the frame
// path is meant to allocate nothing once its output buffer is reserved).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_state.hpp"
#include "console/interpreter.hpp"
#include "console/render.hpp"
#include "console/text_window.hpp"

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

// Small deterministic generator so every run measures the same bytes.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : value_(seed) {}
  std::uint32_t next() {
    value_ = value_ * 1664525u + 1013904223u;
    return value_ >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }

 private:
  std::uint32_t value_;
};

constexpr std::string_view words[] = {
    "the",      "board",   "message", "caller", "upload",   "file",    "area",   "sysop",
    "night",    "modem",   "line",    "door",   "game",     "of",      "and",    "to",
    "a",        "in",      "is",      "for",    "new",      "users",   "please", "read",
    "rules",    "before",  "posting", "echo",   "mail",     "network", "node",   "weekly",
    "update",   "archive", "with",    "your",   "download", "ratio",   "time",   "left",
    "chatting", "welcome", "back",    "today",  "was",      "quiet",   "until",  "storm",
    "knocked",  "power",   "out",     "across", "town",     "system",  "runs",   "again"};

std::string_view random_word(Lcg& rng) {
  return words[rng.below(static_cast<int>(std::size(words)))];
}

// A line of prose of up to max_length characters.
std::string prose_line(Lcg& rng, int max_length) {
  const auto target = static_cast<std::size_t>(rng.between(max_length * 2 / 3, max_length));
  std::string line;
  for (;;) {
    const std::string_view separator = line.empty() ? "" : (rng.below(9) == 0 ? ", " : " ");
    const std::string_view word = random_word(rng);
    if (line.size() + separator.size() + word.size() > target) break;
    line += separator;
    line += word;
  }
  if (line.size() < target) line += '.';
  return line;
}

// A page of text: clear the screen, then 22 lines of prose.
std::string plain_page(Lcg& rng) {
  std::string page = "\x1b[2J";
  for (int i = 0; i < 22; ++i) {
    page += prose_line(rng, 79);
    page += '\n';
  }
  return page;
}

void append_number(std::string& out, int n) {
  out += std::to_string(n);
}

void append_position(std::string& out, int line, int column) {
  out += "\x1b[";
  append_number(out, line);
  out += ';';
  append_number(out, column);
  out += 'H';
}

void append_colour(std::string& out, bool bold, int fg, int bg) {
  out += bold ? "\x1b[1;" : "\x1b[0;";
  append_number(out, 30 + fg);
  out += ';';
  append_number(out, 40 + bg);
  out += 'm';
}

void append_move(std::string& out, int count, char direction) {
  out += "\x1b[";
  append_number(out, count);
  out += direction;
}

void append_glyphs(std::string& out, unsigned char glyph, int count) {
  out.append(static_cast<std::size_t>(count), static_cast<char>(glyph));
}

// A box drawn with the double-line glyphs, its rows reached either with a
// saved position or with "far left, then right", and a title put back on the
// top border with cursor moves up and left.
void append_box(std::string& out, Lcg& rng, bool use_saved) {
  const int width = rng.between(20, 50);
  const int height = rng.between(4, 9);
  const int top = rng.between(2, 21 - height);
  const int left = rng.between(2, 78 - width);
  const int bg = rng.between(1, 6);
  append_position(out, top, left);
  if (use_saved) out += "\x1b[s";
  append_colour(out, true, 3, bg);
  out += '\xC9';
  append_glyphs(out, 0xCD, width);
  out += '\xBB';
  for (int row = 0; row < height; ++row) {
    if (use_saved) {
      out += "\x1b[u\x1b[B\x1b[s";
    } else {
      out += "\x1b[B\x1b[255D";
      append_move(out, left - 1, 'C');
    }
    append_colour(out, true, 3, bg);
    out += '\xBA';
    append_colour(out, rng.below(2) == 0, 7, bg);
    std::string text = prose_line(rng, width - 2);
    text.resize(static_cast<std::size_t>(width), ' ');
    out += text;
    append_colour(out, true, 3, bg);
    out += '\xBA';
  }
  if (use_saved) {
    out += "\x1b[u\x1b[B";
  } else {
    out += "\x1b[B\x1b[255D";
    append_move(out, left - 1, 'C');
  }
  out += '\xC8';
  append_glyphs(out, 0xCD, width);
  out += '\xBC';
  // Back up to the top border for the title.
  append_move(out, height + 1, 'A');
  append_move(out, width / 2 + 6, 'D');
  append_colour(out, true, 7, bg);
  out += "\xB5 ";
  out += random_word(rng);
  out += " \xC6";
}

// A designed screen: a shaded backdrop of short colour runs on every line,
// a few boxes over it, and the cursor parked at the bottom in plain colours.
std::string art_screen(Lcg& rng) {
  std::string screen = "\x1b[2J\x1b[0;37;40m\x1b[2J";
  constexpr unsigned char shades[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, ' '};
  for (int line = 1; line <= 22; ++line) {
    append_position(screen, line, 1);
    int column = 1;
    while (column <= 79) {
      const int run = std::min(rng.between(2, 12), 80 - column);
      append_colour(screen, rng.below(3) == 0, rng.below(8), rng.below(8));
      for (int i = 0; i < run; ++i) {
        screen += static_cast<char>(shades[rng.below(static_cast<int>(std::size(shades)))]);
      }
      column += run;
    }
  }
  const int boxes = rng.between(2, 4);
  for (int i = 0; i < boxes; ++i) append_box(screen, rng, i % 2 == 0);
  screen += "\x1b[23;1H\x1b[0m";
  return screen;
}

// Exactly size bytes of window text, broken into lines with CR LF.
std::string window_text(Lcg& rng, std::size_t size) {
  std::string text;
  while (text.size() < size) {
    text += prose_line(rng, 56);
    text += "\r\n";
  }
  text.resize(size);
  return text;
}

struct Corpus {
  std::vector<std::string> plain_pages;
  std::vector<std::string> art_screens;
  std::vector<std::string> mixed_screens;  // pages and art screens taking turns
  std::string plain;                       // each list above as one stream
  std::string art;
  std::string mixed;
  std::string popup_text;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) all += part;
  return all;
}

const Corpus& shared_corpus() {
  static const Corpus corpus = [] {
    Corpus c;
    Lcg rng(0x5eed);
    for (int i = 0; i < 20; ++i) c.plain_pages.push_back(plain_page(rng));
    for (int i = 0; i < 12; ++i) c.art_screens.push_back(art_screen(rng));
    for (std::size_t i = 0; i < c.plain_pages.size() || i < c.art_screens.size(); ++i) {
      if (i < c.plain_pages.size()) c.mixed_screens.push_back(c.plain_pages[i]);
      if (i < c.art_screens.size()) c.mixed_screens.push_back(c.art_screens[i]);
    }
    c.plain = joined(c.plain_pages);
    c.art = joined(c.art_screens);
    c.mixed = joined(c.mixed_screens);
    c.popup_text = window_text(rng, 833);
    return c;
  }();
  return corpus;
}

// The console after interpreting each screen of a sequence in turn.
std::vector<ConsoleState> states_after(const std::vector<std::string>& screens) {
  std::vector<ConsoleState> states;
  ConsoleState state;
  for (const auto& screen : screens) {
    interpret_stream(state, screen);
    states.push_back(state);
  }
  return states;
}

const std::vector<ConsoleState>& plain_states() {
  static const auto states = states_after(shared_corpus().plain_pages);
  return states;
}

const std::vector<ConsoleState>& art_states() {
  static const auto states = states_after(shared_corpus().art_screens);
  return states;
}

std::string_view mode_name(ColourMode mode) {
  switch (mode) {
    case ColourMode::truecolor:
      return "truecolor";
    case ColourMode::palette256:
      return "palette256";
    case ColourMode::ansi16:
      return "ansi16";
  }
  return "?";
}

RenderOptions options_for(const benchmark::State& st) {
  RenderOptions options;
  options.colours = static_cast<ColourMode>(st.range(0));
  options.utf8 = true;
  return options;
}

// Room for any single frame, so appending never grows the buffer.
constexpr std::size_t frame_buffer_size = 256 * 1024;

// Per-frame figures gathered inside the timing loop.
struct FrameTally {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint64_t allocations = 0;

  void report(benchmark::State& st) const {
    const double n = frames == 0 ? 1.0 : static_cast<double>(frames);
    st.counters["bytes"] = static_cast<double>(bytes) / n;
    st.counters["allocs_per_frame"] = static_cast<double>(allocations) / n;
    st.SetItemsProcessed(static_cast<std::int64_t>(frames));
    st.SetLabel(std::string(mode_name(options_for(st).colours)));
  }
};

class ConsoleBench : public benchmark::Fixture {
 public:
  using benchmark::Fixture::SetUp;
  void SetUp(const benchmark::State&) override {
    // Build the corpus and the prepared states before any timing starts.
    corpus = &shared_corpus();
    plain_screens = &plain_states();
    art_screens = &art_states();
    out.reserve(frame_buffer_size);
  }

 protected:
  const Corpus* corpus = nullptr;
  const std::vector<ConsoleState>* plain_screens = nullptr;
  const std::vector<ConsoleState>* art_screens = nullptr;
  std::string out;

  void interpret_all(benchmark::State& st, const std::string& stream) {
    for (auto _ : st) {
      ConsoleState state;
      interpret_stream(state, stream);
      benchmark::DoNotOptimize(state);
      benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) *
                         static_cast<std::int64_t>(stream.size()));
    st.counters["stream_bytes"] = static_cast<double>(stream.size());
  }

  // The terminal knows nothing: clear it and draw every cell.
  void full_repaint(benchmark::State& st, const std::vector<ConsoleState>& screens) {
    const RenderOptions options = options_for(st);
    TerminalView view;
    FrameTally tally;
    std::size_t next = 0;
    for (auto _ : st) {
      const std::uint64_t before = allocations_so_far();
      view.valid = false;
      out.clear();
      render_frame(view, screens[next], options, out);
      benchmark::DoNotOptimize(out.data());
      tally.allocations += allocations_so_far() - before;
      tally.bytes += out.size();
      ++tally.frames;
      next = (next + 1) % screens.size();
    }
    tally.report(st);
  }

  // The terminal shows screen N and the console now holds screen N + 1.
  void page_turn(benchmark::State& st, const std::vector<ConsoleState>& screens) {
    const RenderOptions options = options_for(st);
    TerminalView view;
    render_frame(view, screens.back(), options, out);
    FrameTally tally;
    std::size_t next = 0;
    for (auto _ : st) {
      const std::uint64_t before = allocations_so_far();
      out.clear();
      render_frame(view, screens[next], options, out);
      benchmark::DoNotOptimize(out.data());
      tally.allocations += allocations_so_far() - before;
      tally.bytes += out.size();
      ++tally.frames;
      next = (next + 1) % screens.size();
    }
    tally.report(st);
  }

  // What the program does per screen: interpret the next screen's bytes and
  // send the difference to the terminal.
  void frame_path(benchmark::State& st, const std::vector<std::string>& screens) {
    const RenderOptions options = options_for(st);
    ConsoleState state;
    TerminalView view;
    interpret_stream(state, screens.back());
    render_frame(view, state, options, out);
    FrameTally tally;
    std::size_t next = 0;
    for (auto _ : st) {
      const std::uint64_t before = allocations_so_far();
      interpret_stream(state, screens[next]);
      out.clear();
      render_frame(view, state, options, out);
      benchmark::DoNotOptimize(out.data());
      tally.allocations += allocations_so_far() - before;
      tally.bytes += out.size();
      ++tally.frames;
      next = (next + 1) % screens.size();
    }
    tally.report(st);
  }
};

BENCHMARK_DEFINE_F(ConsoleBench, interpret_plain)(benchmark::State& st) {
  interpret_all(st, corpus->plain);
}
BENCHMARK_DEFINE_F(ConsoleBench, interpret_art)(benchmark::State& st) {
  interpret_all(st, corpus->art);
}
BENCHMARK_DEFINE_F(ConsoleBench, interpret_mix)(benchmark::State& st) {
  interpret_all(st, corpus->mixed);
}

BENCHMARK_DEFINE_F(ConsoleBench, full_repaint_art)(benchmark::State& st) {
  full_repaint(st, *art_screens);
}
BENCHMARK_DEFINE_F(ConsoleBench, full_repaint_plain)(benchmark::State& st) {
  full_repaint(st, *plain_screens);
}
BENCHMARK_DEFINE_F(ConsoleBench, page_turn_plain)(benchmark::State& st) {
  page_turn(st, *plain_screens);
}
BENCHMARK_DEFINE_F(ConsoleBench, page_turn_art)(benchmark::State& st) {
  page_turn(st, *art_screens);
}

BENCHMARK_DEFINE_F(ConsoleBench, frame_plain)(benchmark::State& st) {
  frame_path(st, corpus->plain_pages);
}
BENCHMARK_DEFINE_F(ConsoleBench, frame_art)(benchmark::State& st) {
  frame_path(st, corpus->art_screens);
}
BENCHMARK_DEFINE_F(ConsoleBench, frame_mix)(benchmark::State& st) {
  frame_path(st, corpus->mixed_screens);
}

// A pop-up over a text page: save what lies under it, open a text window,
// fill it with 833 bytes of text and draw; then put the page back and draw
// again. Each iteration is those two frames.
BENCHMARK_DEFINE_F(ConsoleBench, popup_frame)(benchmark::State& st) {
  constexpr int left = 11, top = 5, right = 70, bottom = 20;
  const RenderOptions options = options_for(st);
  ConsoleState state = plain_screens->front();
  TerminalView view;
  render_frame(view, state, options, out);
  std::array<std::uint8_t, 2 * screen_columns * screen_lines> under{};
  FrameTally tally;
  for (auto _ : st) {
    const std::uint64_t before = allocations_so_far();
    save_region(state, left, top, right, bottom, under);
    set_window(state, left, top, right, bottom);
    set_text_background(state, 1);
    set_text_color(state, 15);
    clear_window(state);
    window_write(state, corpus->popup_text);
    out.clear();
    render_frame(view, state, options, out);
    benchmark::DoNotOptimize(out.data());
    tally.bytes += out.size();

    restore_region(state, left, top, right, bottom, under);
    set_window(state, 1, 1, screen_columns, screen_lines);
    out.clear();
    render_frame(view, state, options, out);
    benchmark::DoNotOptimize(out.data());
    tally.bytes += out.size();
    tally.allocations += allocations_so_far() - before;
    tally.frames += 2;
  }
  tally.report(st);
}

void each_colour_mode(benchmark::internal::Benchmark* b) {
  b->ArgName("mode");
  for (const ColourMode mode :
       {ColourMode::truecolor, ColourMode::palette256, ColourMode::ansi16}) {
    b->Arg(static_cast<int>(mode));
  }
}

BENCHMARK_REGISTER_F(ConsoleBench, interpret_plain);
BENCHMARK_REGISTER_F(ConsoleBench, interpret_art);
BENCHMARK_REGISTER_F(ConsoleBench, interpret_mix);
BENCHMARK_REGISTER_F(ConsoleBench, full_repaint_art)->Apply(each_colour_mode);
BENCHMARK_REGISTER_F(ConsoleBench, full_repaint_plain)->Apply(each_colour_mode);
BENCHMARK_REGISTER_F(ConsoleBench, page_turn_plain)->Apply(each_colour_mode);
BENCHMARK_REGISTER_F(ConsoleBench, page_turn_art)->Apply(each_colour_mode);
BENCHMARK_REGISTER_F(ConsoleBench, frame_plain)->Apply(each_colour_mode);
BENCHMARK_REGISTER_F(ConsoleBench, frame_art)->Apply(each_colour_mode);
BENCHMARK_REGISTER_F(ConsoleBench, frame_mix)->Apply(each_colour_mode);
BENCHMARK_REGISTER_F(ConsoleBench, popup_frame)->Apply(each_colour_mode);

}  // namespace
}  // namespace wq

BENCHMARK_MAIN();
