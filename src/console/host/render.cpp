// SPDX-License-Identifier: MIT
#include "console/host/render.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "console/cp437.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wq {
namespace {

// The notice in ever shorter forms; a terminal shows the longest that fits.
constexpr std::string_view notice_forms[] = {
    " Wirequill needs a terminal of at least 80x25; please enlarge this window. ",
    " Wirequill needs a terminal of at least 80x25. ",
    " Needs at least 80x25. ",
    " 80x25 ",
    "80x25",
};

// ---------------------------------------------------------------------------
// Bytes out: a row's worth gathered on the stack, appended to the frame in
// one go, so the frame buffer is touched a few times per row, not per byte.

class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}
  ~Sink() { flush(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Room for n more bytes (n at most a cell's worth plus a move).
  void room(std::size_t n) {
    if (static_cast<std::size_t>(buffer_ + sizeof buffer_ - next) < n) flush();
  }
  std::size_t free() const { return static_cast<std::size_t>(buffer_ + sizeof buffer_ - next); }
  void put(char c) { *next++ = c; }
  void put(const char* text, std::size_t n) {
    std::memcpy(next, text, n);
    next += n;
  }
  void put(std::string_view text) {
    room(text.size());
    if (text.size() > sizeof buffer_) {
      out_.append(text);
    } else {
      put(text.data(), text.size());
    }
  }
  void number(int n) {
    if (n >= 100) put(static_cast<char>('0' + n / 100));
    if (n >= 10) put(static_cast<char>('0' + n / 10 % 10));
    put(static_cast<char>('0' + n % 10));
  }
  void flush() {
    out_.append(buffer_, static_cast<std::size_t>(next - buffer_));
    next = buffer_;
  }
  std::size_t size() const { return out_.size() + static_cast<std::size_t>(next - buffer_); }

  char* next = buffer_;  // the next free byte; hot loops copy it to a local

 private:
  std::string& out_;
  char buffer_[4096];
};

// A cell's worth: the longest SGR (41 bytes), a glyph (3) and a move (9).
constexpr std::size_t cell_room = 64;

int digits(int n) {
  return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

// ---------------------------------------------------------------------------
// Glyphs and colour fields, worked out once.

// One field of an SGR sequence, the parameters that select one colour
// ("38;2;r;g;b", "38;5;n", "3x"): up to 21 bytes.
struct SgrField {
  char bytes[22];
  std::uint8_t size;
};

SgrField sgr_field_of(std::string_view s) {
  SgrField t{};
  std::memcpy(t.bytes, s.data(), s.size());
  t.size = static_cast<std::uint8_t>(s.size());
  return t;
}

// A glyph's bytes with room to copy them as one four-byte word.
struct Glyph {
  char bytes[4];
  std::uint8_t size;
  std::uint8_t unused[3];
};

struct GlyphTables {
  std::array<Glyph, 256> utf8;
  std::array<Glyph, 256> ascii;
  std::array<Glyph, 256> cp437;
  std::array<Glyph, 256> cp437_console;
  // Whether each table draws every printable ASCII byte (0x20-0x7E) as
  // itself, so that runs of them can be copied as they are (all but UTF-8's
  // do, each holding only the byte or its look-alike).
  bool utf8_as_is, ascii_as_is, cp437_as_is;
};

Glyph glyph_of(std::string_view s) {
  Glyph g{};
  std::memcpy(g.bytes, s.data(), s.size());
  g.size = static_cast<std::uint8_t>(s.size());
  return g;
}

const GlyphTables& glyph_tables() {
  static const GlyphTables tables = [] {
    GlyphTables t{};
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      t.utf8[byte] = glyph_of(cp437_utf8(byte));
      const char c = cp437_ascii(byte);
      t.ascii[byte] = glyph_of(std::string_view(&c, 1));
      const char raw = cp437_drawn_as_sent(byte, false) ? static_cast<char>(byte) : c;
      t.cp437[byte] = glyph_of(std::string_view(&raw, 1));
      const char console = cp437_drawn_as_sent(byte, true) ? static_cast<char>(byte) : c;
      t.cp437_console[byte] = glyph_of(std::string_view(&console, 1));
    }
    const auto as_is = [](const std::array<Glyph, 256>& table) {
      for (int b = 0x20; b <= 0x7E; ++b) {
        const Glyph& g = table[static_cast<std::size_t>(b)];
        if (g.size != 1 || g.bytes[0] != static_cast<char>(b)) return false;
      }
      return true;
    };
    t.utf8_as_is = as_is(t.utf8);
    t.ascii_as_is = as_is(t.ascii);
    t.cp437_as_is = as_is(t.cp437);
    return t;
  }();
  return tables;
}

const Glyph* glyph_table(const GlyphTables& t, GlyphEncoding encoding) {
  switch (encoding) {
    case GlyphEncoding::utf8:
      return t.utf8.data();
    case GlyphEncoding::ascii:
      return t.ascii.data();
    case GlyphEncoding::cp437_console:
      return t.cp437_console.data();
    case GlyphEncoding::cp437:
      break;
  }
  return t.cp437.data();
}

std::uint32_t palette_rgb(int index) {
  if (index < 232) {
    constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return static_cast<std::uint32_t>(levels[i / 36] << 16 | levels[(i / 6) % 6] << 8 |
                                      levels[i % 6]);
  }
  const int grey = 8 + 10 * (index - 232);
  return static_cast<std::uint32_t>(grey << 16 | grey << 8 | grey);
}

int distance(std::uint32_t a, std::uint32_t b) {
  const int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
  const int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
  const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
  return dr * dr + dg * dg + db * db;
}

std::string rgb_text(std::uint32_t rgb) {
  return std::to_string((rgb >> 16) & 0xFF) + ';' + std::to_string((rgb >> 8) & 0xFF) + ';' +
         std::to_string(rgb & 0xFF);
}

// The SGR parameters that select each foreground and background colour.
struct ColourFields {
  std::array<SgrField, 16> foreground;
  std::array<SgrField, 8> background;
  bool bold_bright = false;  // bright as bold: bold and blink go off only by a reset
};

ColourFields fields_for(ColourMode mode) {
  ColourFields f{};
  for (int c = 0; c < 16; ++c) {
    std::string fg, bg;
    switch (mode) {
      case ColourMode::truecolor:
        fg = "38;2;" + rgb_text(vga_rgb[c]);
        bg = "48;2;" + rgb_text(vga_rgb[c]);
        break;
      case ColourMode::palette256:
        fg = "38;5;" + std::to_string(nearest_palette_index(c));
        bg = "48;5;" + std::to_string(nearest_palette_index(c));
        break;
      case ColourMode::ansi16:
        // Bright colours as 90-97, never as bold: bold's meaning varies.
        fg = std::to_string(c < 8 ? 30 + ansi_colour_of_dos(c) : 90 + ansi_colour_of_dos(c - 8));
        bg = std::to_string(40 + ansi_colour_of_dos(c & 7));
        break;
      case ColourMode::ansi8_bold:
        fg = (c < 8 ? "" : "1;") + std::to_string(30 + ansi_colour_of_dos(c & 7));
        bg = std::to_string(40 + ansi_colour_of_dos(c & 7));
        f.bold_bright = true;
        break;
    }
    f.foreground[static_cast<std::size_t>(c)] = sgr_field_of(fg);
    if (c < 8) f.background[static_cast<std::size_t>(c)] = sgr_field_of(bg);
  }
  return f;
}

const ColourFields& colour_fields(ColourMode mode) {
  static const ColourFields all[] = {
      fields_for(ColourMode::truecolor), fields_for(ColourMode::palette256),
      fields_for(ColourMode::ansi16), fields_for(ColourMode::ansi8_bold)};
  return all[static_cast<int>(mode)];
}

// ---------------------------------------------------------------------------
// Colour changes: the fields that differ, or a reset and every field when
// that is shorter (a reset turns blink off in one character, "25" takes two).

constexpr int pen_unknown = -1;  // anything could be set: only a reset is safe
constexpr int pen_default = -2;  // after a reset: the terminal's own colours, no blink

struct ColourChange {
  bool reset;
  bool fg, bg, blink;  // fields sent
};

// The cheapest change from pen to attr, and its length in bytes.
int colour_change(int pen, std::uint8_t attr, const ColourFields& f, ColourChange& change) {
  const int fg = attr & 15, bg = attr >> 4 & 7;
  const bool blink = (attr & 128) != 0;
  const int fg_size = f.foreground[static_cast<std::size_t>(fg)].size;
  const int bg_size = f.background[static_cast<std::size_t>(bg)].size;
  // "\e[0;" fg ";" bg [";5"] "m"
  const int reset_size = 6 + fg_size + bg_size + (blink ? 2 : 0);
  change = {true, true, true, blink};
  if (pen == pen_unknown) return reset_size;
  // Such terminals may know neither 22 nor 25: what goes off needs a reset.
  if (f.bold_bright && pen >= 0 && (((pen & 8) && !(attr & 8)) || ((pen & 128) && !blink))) {
    return reset_size;
  }
  ColourChange fields{false, true, true, blink};
  if (pen >= 0) {
    fields.fg = (pen & 15) != fg;
    fields.bg = (pen >> 4 & 7) != bg;
    fields.blink = ((pen & 128) != 0) != blink;
  }
  const int parameters = fields.fg + fields.bg + fields.blink;
  const int size = 2 + (fields.fg ? fg_size : 0) + (fields.bg ? bg_size : 0) +
                   (fields.blink ? (blink ? 1 : 2) : 0) + parameters;
  if (size < reset_size) {
    change = fields;
    return size;
  }
  return reset_size;
}

int colour_bytes(int pen, std::uint8_t attr, const ColourFields& f) {
  if (pen == attr) return 0;
  ColourChange change;
  return colour_change(pen, attr, f, change);
}

void put_colour(TerminalView& view, std::uint8_t attr, const ColourFields& f, Sink& out) {
  if (view.attr == attr) return;
  ColourChange change;
  colour_change(view.attr, attr, f, change);
  out.put("\x1b[", 2);
  bool first = true;
  const auto parameter = [&](const char* text, std::size_t n) {
    if (!first) out.put(';');
    first = false;
    out.put(text, n);
  };
  if (change.reset) parameter("0", 1);
  if (change.fg) {
    const SgrField& t = f.foreground[attr & 15];
    parameter(t.bytes, t.size);
  }
  if (change.bg) {
    const SgrField& t = f.background[attr >> 4 & 7];
    parameter(t.bytes, t.size);
  }
  if (change.blink) {
    if (attr & 128) {
      parameter("5", 1);
    } else {
      parameter("25", 2);
    }
  }
  out.put('m');
  view.attr = attr;
}

// ---------------------------------------------------------------------------
// Cursor moves. Below render_frame every line and column counts from 0, as
// the cells do; only the bytes sent count from 1, as the terminal does.
// After a glyph in the last drawn column a terminal whose wrap waits holds
// it pending, and where its cursor then stands differs between terminals:
// the column counts as unknown and the next move sets it with CR, "\e[nG"
// or "\e[r;cH" before anything else. A terminal that wraps at once has
// moved on to the next line (or scrolled): neither line nor column counts
// as known, and the next move is "\e[r;cH".

constexpr int unknown = -1;          // a line or column of the cursor not known
constexpr int impossible = 1 << 20;  // the cost of a move the terminal lacks

// The line controls the terminal takes as moves.
bool sends_cr(const RenderOptions& o) {
  return o.line_controls && o.carriage_return;
}
bool sends_lf(const RenderOptions& o) {
  return o.line_controls && o.line_feed;
}
bool sends_bs(const RenderOptions& o) {
  return o.line_controls && o.backspace;
}

// "\e[" n final, n left out when 1.
int counted(int n) {
  return n == 1 ? 3 : 3 + digits(n);
}

void put_counted(int n, char final_byte, Sink& out) {
  out.put("\x1b[", 2);
  if (n != 1) out.number(n);
  out.put(final_byte);
}

enum class Across : std::uint8_t { stay, cr, cha, cuf, cub, bs };

// The cheapest way along a line from column from (maybe unknown) to column
// to; impossible when the terminal has none.
int across(int from, int to, const RenderOptions& o, Across& how) {
  how = Across::stay;
  if (from == to) return 0;
  const bool controls = sends_bs(o);
  if (to == 0 && sends_cr(o)) {
    how = Across::cr;
    return 1;
  }
  int best = o.column_address ? counted(to + 1) : impossible;
  how = Across::cha;
  if (from == unknown) return best;
  if (!o.relative_moves) {
    if (controls && to < from && from - to < best) {
      best = from - to;
      how = Across::bs;
    }
    return best;
  }
  if (to > from) {
    if (counted(to - from) < best) {
      best = counted(to - from);
      how = Across::cuf;
    }
  } else {
    const int n = from - to;
    if (controls && n < best) {
      best = n;
      how = Across::bs;
    }
    if (counted(n) < best) {
      best = counted(n);
      how = Across::cub;
    }
  }
  return best;
}

void put_across(int from, int to, Across how, Sink& out) {
  switch (how) {
    case Across::stay:
      break;
    case Across::cr:
      out.put('\r');
      break;
    case Across::cha:
      put_counted(to + 1, 'G', out);
      break;
    case Across::cuf:
      put_counted(to - from, 'C', out);
      break;
    case Across::cub:
      put_counted(from - to, 'D', out);
      break;
    case Across::bs:
      for (int i = 0; i < from - to; ++i) out.put('\b');
      break;
  }
}

enum class Plan : std::uint8_t { position, across_then_down, line_feeds_then_across };

struct Move {
  int bytes;
  Plan plan;
  Across how;
};

// The cheapest move from where the view's cursor is to line, column.
Move plan_move(const TerminalView& view, int line, int column, const RenderOptions& o) {
  const int position_bytes =
      3 + (line == 0 ? 0 : digits(line + 1)) + (column == 0 ? 0 : 1 + digits(column + 1));
  Move best{position_bytes, Plan::position, Across::stay};
  if (view.line == unknown) return best;
  const int down = line - view.line;
  const bool pure_lf = sends_lf(o) && !o.line_feed_returns;
  const int relative = o.relative_moves ? counted(std::abs(down)) : impossible;
  int vertical = 0;
  if (down > 0) {
    vertical = pure_lf ? std::min(down, relative) : relative;
  } else if (down < 0) {
    vertical = relative;
  }
  Across how;
  const int split = vertical + across(view.column, column, o, how);
  if (split < best.bytes) best = {split, Plan::across_then_down, how};
  if (sends_lf(o) && sends_cr(o) && o.line_feed_returns && down > 0) {
    // Each LF arrives as CR LF: two bytes, column 0.
    const int returned = 2 * down + across(0, column, o, how);
    if (returned < best.bytes) best = {returned, Plan::line_feeds_then_across, how};
  }
  return best;
}

void put_move(TerminalView& view, int line, int column, const Move& m, const RenderOptions& o,
              Sink& out) {
  switch (m.plan) {
    case Plan::position:
      out.put("\x1b[", 2);
      if (line != 0) out.number(line + 1);
      if (column != 0) {
        out.put(';');
        out.number(column + 1);
      }
      out.put('H');
      break;
    case Plan::across_then_down: {
      // Across first: it is what settles an unknown column.
      put_across(view.column, column, m.how, out);
      const int down = line - view.line;
      if (down > 0 && sends_lf(o) && !o.line_feed_returns &&
          (down <= counted(down) || !o.relative_moves)) {
        for (int i = 0; i < down; ++i) out.put('\n');
      } else if (down > 0) {
        put_counted(down, 'B', out);
      } else if (down < 0) {
        put_counted(-down, 'A', out);
      }
      break;
    }
    case Plan::line_feeds_then_across:
      for (int i = view.line; i < line; ++i) out.put('\n');
      put_across(0, column, m.how, out);
      break;
  }
  view.line = line;
  view.column = column;
}

void move_to(TerminalView& view, int line, int column, const RenderOptions& o, Sink& out) {
  if (view.line == line && view.column == column) return;
  put_move(view, line, column, plan_move(view, line, column, o), o, out);
}

// ---------------------------------------------------------------------------
// Rows.

// Which cells of a row changed, one bit per column (low bits first); columns past the drawn ones
// read as unchanged.
struct RowChanges {
  std::uint64_t words[2];
  bool any() const { return (words[0] | words[1]) != 0; }
  bool has(int column) const { return (words[column >> 6] >> (column & 63) & 1) != 0; }
};

static_assert(screen_columns <= 128 && screen_columns % 4 == 0);

// Compares the first n cells of want and shown (each two bytes, character
// then attribute) four cells (one word) at a time: the two bytes of each
// differing cell are folded into one bit.
RowChanges row_changes(const unsigned char* want, const unsigned char* shown, int n) {
  std::uint64_t low = 0, high = 0;  // columns 0-63 and 64 on, kept in registers
#if defined(__SSE2__)
  if constexpr (true) {
    // Eight cells at a time: equal 16-bit lanes, packed to a byte each,
    // then one bit each.
    for (int c = 0; c < screen_columns; c += 8) {
      const __m128i a =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(want + std::ptrdiff_t{2} * c));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + std::ptrdiff_t{2} * c));
      const __m128i same = _mm_cmpeq_epi16(a, b);
      const auto eight =
          static_cast<std::uint64_t>(~_mm_movemask_epi8(_mm_packs_epi16(same, same)) & 0xFF);
      if (c < 64) {
        low |= eight << c;
      } else {
        high |= eight << (c - 64);
      }
    }
  } else
#endif
      if constexpr (std::endian::native == std::endian::little) {
    const auto four_changed = [&](int c) {
      constexpr std::uint64_t low_bytes = 0x00FF00FF00FF00FF;
      constexpr std::uint64_t lane_bits = 0x0001000100010001;
      // Gathers bit 0 of each 16-bit lane into bits 45-48, lane order kept.
      constexpr std::uint64_t gather = 1 | 1ULL << 15 | 1ULL << 30 | 1ULL << 45;
      std::uint64_t a, b;
      std::memcpy(&a, want + std::ptrdiff_t{2} * c, sizeof a);
      std::memcpy(&b, shown + std::ptrdiff_t{2} * c, sizeof b);
      std::uint64_t x = a ^ b;
      x = (x | x >> 8) & low_bytes;            // a lane's low byte: nonzero if its cell differs
      x = ((x + low_bytes) >> 8) & lane_bits;  // then its bit 0 alone
      return (x * gather) >> 45 & 15;
    };
    for (int c = 0; c < std::min(64, screen_columns); c += 4) low |= four_changed(c) << c;
    for (int c = 64; c < screen_columns; c += 4) high |= four_changed(c) << (c - 64);
  } else {
    for (int c = 0; c < screen_columns; ++c) {
      const std::ptrdiff_t i = std::ptrdiff_t{2} * c;
      const bool same = want[i] == shown[i] && want[i + 1] == shown[i + 1];
      const std::uint64_t bit = same ? 0 : 1;
      if (c < 64) {
        low |= bit << c;
      } else {
        high |= bit << (c - 64);
      }
    }
  }
  // Columns past the drawn ones are left alone.
  if (n < 64) {
    low &= n == 0 ? 0 : ~std::uint64_t{0} >> (64 - n);
    high = 0;
  } else if (n < 128) {
    high &= n == 64 ? 0 : ~std::uint64_t{0} >> (128 - n);
  }
  return RowChanges{{low, high}};
}

RowChanges row_changes(const Cell* want, const Cell* shown, int n) {
  static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0);
  return row_changes(reinterpret_cast<const unsigned char*>(want),
                     reinterpret_cast<const unsigned char*>(shown), n);
}

// The first column from from on (below n) whose bit is set; n if none.
inline int next_set(const RowChanges& bits, int from, int n) {
  if (from < 64) {
    const std::uint64_t low = bits.words[0] & ~std::uint64_t{0} << from;
    if (low != 0) return std::min(n, std::countr_zero(low));
    from = 64;
  }
  if (from >= n) return n;
  const std::uint64_t high = bits.words[1] & ~std::uint64_t{0} << (from - 64);
  return high != 0 ? std::min(n, 64 + std::countr_zero(high)) : n;
}

// The first n columns: which cell equals the one after it.
RowChanges equal_to_next(const Cell* cells, int n) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(cells);
  RowChanges differ{{0, 0}};
#if defined(__SSE2__)
  if constexpr (true) {
    // Eight cells against the eight one on (the row's last against a cell
    // unlike it), as row_changes compares.
    static_assert(screen_columns % 8 == 0);
    constexpr int last = screen_columns - 8;
    const auto load = [bytes](int c) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + std::ptrdiff_t{2} * c));
    };
    for (int c = 0; c <= last; c += 8) {
      const __m128i a = load(c);
      __m128i b;
      if (c < last) {
        b = load(c + 1);
      } else {
        const int unlike = ~_mm_extract_epi16(a, 7) & 0xFFFF;
        // The last lane takes unlike (shifted in, not inserted: GCC's
        // unoptimised _mm_insert_epi16 narrows int to short).
        b = _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(_mm_cvtsi32_si128(unlike), 14));
      }
      const __m128i same = _mm_cmpeq_epi16(a, b);
      const auto eight =
          static_cast<std::uint64_t>(~_mm_movemask_epi8(_mm_packs_epi16(same, same)) & 0xFF);
      differ.words[c >> 6] |= eight << (c & 63);
    }
  } else
#endif
      if constexpr (std::endian::native == std::endian::little) {
    const auto four_differ = [bytes](int c, std::uint64_t above) {
      constexpr std::uint64_t low_bytes = 0x00FF00FF00FF00FF;
      constexpr std::uint64_t lane_bits = 0x0001000100010001;
      constexpr std::uint64_t gather = 1 | 1ULL << 15 | 1ULL << 30 | 1ULL << 45;
      std::uint64_t w;
      std::memcpy(&w, bytes + std::ptrdiff_t{2} * c, sizeof w);
      std::uint64_t x = w ^ (w >> 16 | above << 48);
      x = (x | x >> 8) & low_bytes;
      x = ((x + low_bytes) >> 8) & lane_bits;
      return (x * gather) >> 45 & 15;
    };
    const auto cell_at = [bytes](int c) {
      std::uint16_t v;
      std::memcpy(&v, bytes + std::ptrdiff_t{2} * c, sizeof v);
      return std::uint64_t{v};
    };
    constexpr int last = screen_columns - 4;
    std::uint64_t low = 0, high = 0;
    for (int c = 0; c < std::min(64, last); c += 4) low |= four_differ(c, cell_at(c + 4)) << c;
    for (int c = 64; c < last; c += 4) high |= four_differ(c, cell_at(c + 4)) << (c - 64);
    const std::uint64_t end = four_differ(last, ~cell_at(last + 3) & 0xFFFF);
    static_assert(last >= 64);
    high |= end << (last - 64);
    differ = RowChanges{{low, high}};
  } else {
    // The row's bytes one cell on, its last cell unlike anything.
    unsigned char next[2 * screen_columns];
    std::memcpy(next, bytes + 2, std::size_t{2} * (screen_columns - 1));
    next[2 * screen_columns - 2] = static_cast<unsigned char>(~bytes[2 * screen_columns - 2]);
    next[2 * screen_columns - 1] = 0;
    differ = row_changes(bytes, next, screen_columns);
  }
  // The last drawn column starts no run.
  const int m = std::max(0, n - 1);
  const std::uint64_t low = m >= 64  ? ~std::uint64_t{0}
                            : m == 0 ? 0
                                     : ~std::uint64_t{0} >> (64 - m);
  const std::uint64_t high = m <= 64 ? 0 : ~std::uint64_t{0} >> (128 - m);
  return RowChanges{{~differ.words[0] & low, ~differ.words[1] & high}};
}

struct RowContext {
  const std::array<Cell, screen_columns>& cells;
  std::array<Cell, screen_columns>& shown;
  const RowChanges& changes;
  // Which cells equal the next one, and where runs of three or more such
  // cells start (shorter runs are never cheaper repeated or erased); none
  // unless erasing or repeating may serve.
  const RowChanges& repeats;
  const RowChanges& runs;
  int line;
  int columns;  // drawn: the grid clipped to the terminal
  const ColourFields& fields;
  const Glyph* glyphs;   // 256, by byte
  bool printable_as_is;  // every printable ASCII byte is its own glyph
  // Where the row's trailing blanks of one background begin (columns when
  // it ends in none); worked out only where erase to end of line may serve.
  int blank_tail;
  // The row of the bottom-right cell drawn apart (draw_corner): drawn short
  // of that cell, though an erase to the end of the line reaches it.
  bool corner_row;
};

// Bytes to send cells from..to-1 again from pen, and then reach the colours
// of cell to; more than limit when that is all that needs knowing.
int resend_bytes(const RowContext& r, int from, int to, int pen, int limit) {
  int bytes = 0;
  for (int c = from; c < to && bytes <= limit; ++c) {
    const Cell& cell = r.cells[static_cast<std::size_t>(c)];
    bytes += colour_bytes(pen, cell.attr, r.fields) + r.glyphs[cell.ch].size;
    pen = cell.attr;
  }
  return bytes + colour_bytes(pen, r.cells[static_cast<std::size_t>(to)].attr, r.fields);
}

// Erasing: a blank (space or NUL) that does not blink shows only its
// background, whatever its foreground, so the terminal may erase it with
// any pen of that background that does not blink (a blinking pen would
// erase to blinking cells, a bright background on some consoles). The pen
// must be one of the console's: after a reset the terminal's own
// background may be a light theme's.
bool can_erase_with(int pen) {
  return pen >= 0 && (pen & 128) == 0;
}

bool erases_to(const Cell& cell, int pen) {
  return (cell.ch == ' ' || cell.ch == 0) && (cell.attr & 128) == 0 &&
         (cell.attr & 0x70) == (pen & 0x70);
}

// The trailing blanks of the row that one erase to end of line could draw.
// Found from the cells equal to the next (repeats) a word at a time where
// the tail is one cell repeated, the common case.
int blank_tail_of(const std::array<Cell, screen_columns>& cells, const RowChanges& repeats,
                  int columns) {
  if (columns == 0) return 0;
  const Cell& last = cells[static_cast<std::size_t>(columns - 1)];
  if ((last.ch != ' ' && last.ch != 0) || (last.attr & 128) != 0) return columns;
  // The run of cells like the last: after the last column below it that
  // differs from its neighbour.
  int c = columns - 1;
  const std::uint64_t below =
      c >= 64 ? ~repeats.words[1] & ((std::uint64_t{1} << (c - 64)) - 1) : 0;
  if (below != 0) {
    c = 64 + 63 - std::countl_zero(below) + 1;
  } else {
    const std::uint64_t low =
        ~repeats.words[0] & (c >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << c) - 1);
    c = low != 0 ? 63 - std::countl_zero(low) + 1 : 0;
  }
  while (c > 0 && erases_to(cells[static_cast<std::size_t>(c - 1)], last.attr)) --c;
  return c;
}

int changed_from(const RowChanges& changes, int from) {
  int n = 0;
  for (int w = 0; w < 2; ++w) {
    std::uint64_t word = changes.words[w];
    if (from >= 64 * (w + 1)) continue;
    if (from > 64 * w) word &= ~std::uint64_t{0} << (from - 64 * w);
    n += std::popcount(word);
  }
  return n;
}

// A move right along the line, from column from to column to.
int right_bytes(int from, int to, const RenderOptions& o) {
  Across how;
  return across(from, to, o, how);
}

void put_right(TerminalView& view, int to, const RenderOptions& o, Sink& out) {
  Across how;
  across(view.column, to, o, how);
  put_across(view.column, to, how, out);
  view.column = to;
}

// Bytes to send cells from..to-1 from pen, runs of one cell repeated where
// that is shorter, and then reach the colours of cell to (when to is one of
// the row's); more than limit when that is all that needs knowing.
int send_bytes(const RowContext& r, int from, int to, int pen, const RenderOptions& o, int limit) {
  int bytes = 0;
  for (int c = from; c < to;) {
    if (bytes > limit) return bytes;
    const Cell cell = r.cells[static_cast<std::size_t>(c)];
    // The run of this cell, found from the cells equal to the next.
    const int k =
        r.repeats.has(c)
            ? std::min(
                  to, next_set(RowChanges{{~r.repeats.words[0], ~r.repeats.words[1]}}, c, to) + 1) -
                  c
            : 1;
    const int glyph = r.glyphs[cell.ch].size;
    bytes += colour_bytes(pen, cell.attr, r.fields) +
             (k > 1 && o.repeat && glyph == 1 ? std::min(k, 1 + counted(k - 1)) : k * glyph);
    pen = cell.attr;
    c += k;
  }
  if (to < r.columns)
    bytes += colour_bytes(pen, r.cells[static_cast<std::size_t>(to)].attr, r.fields);
  return bytes;
}

// Copies to p the leading cells of cells[0..n) that are in attr and whose
// glyphs are printable ASCII (0x20-0x7E, each drawn as its own byte), four
// cells a word where it can; returns how many.
int put_printable(const Cell* cells, int n, std::uint8_t attr, char* p) {
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // A word holds four cells, each a 16-bit lane: glyph in the low byte,
    // attribute in the high one.
    constexpr std::uint64_t glyph_bytes = 0x00FF00FF00FF00FF;
    constexpr std::uint64_t carries = 0x0100010001000100;  // bit 8 of each lane
    const std::uint64_t attrs = attr * carries;
    for (; i + 4 <= n; i += 4) {
      std::uint64_t word;
      std::memcpy(&word, cells + i, sizeof word);
      const std::uint64_t glyphs = word & glyph_bytes;
      // With the attributes masked off each lane holds its glyph g alone,
      // so adding a constant below 0x100 to every lane at once never
      // carries into the next lane, only into the lane's own bit 8:
      // g + 0x81 carries when g >= 0x7F (above the printable range), and
      // g + 0xE0 carries when g >= 0x20, so no carry there means g < 0x20.
      const std::uint64_t other = ((word ^ attrs) & ~glyph_bytes) |
                                  ((glyphs + 0x0081008100810081) & carries) |
                                  (~(glyphs + 0x00E000E000E000E0) & carries);
      if (other != 0) break;
      std::uint64_t packed = (glyphs | glyphs >> 8) & 0x0000FFFF0000FFFF;
      packed = (packed | packed >> 16) & 0xFFFFFFFF;
      const auto four = static_cast<std::uint32_t>(packed);
      std::memcpy(p + i, &four, sizeof four);
    }
  }
  for (; i < n; ++i) {
    const Cell cell = cells[i];
    if (cell.attr != attr || cell.ch < 0x20 || cell.ch > 0x7E) break;
    p[i] = static_cast<char>(cell.ch);
  }
  return i;
}

// Where the cursor is after cells up to to-1 were sent: at to, unless that
// is past the terminal's last column (see the cursor moves above).
void settle_after(TerminalView& view, int to, const RenderOptions& o) {
  if (to < o.columns) {
    view.column = to;
  } else if (o.wrap_at_once) {
    view.line = view.column = unknown;
  } else {
    view.column = unknown;
  }
}

// Sends cells from..to-1 (changed, or unchanged and sent again) with the
// cursor at from, glyph by glyph.
void put_glyphs(TerminalView& view, const RowContext& r, int from, int to, const RenderOptions& o,
                Sink& out) {
  const Cell* const cells = r.cells.data();
  const Glyph* const glyphs = r.glyphs;
  int c = from;
  while (c < to) {
    out.room(cell_room);
    put_colour(view, cells[c].attr, r.fields, out);
    // The cells in this colour, four bytes of room each.
    const int limit = std::min(to, c + static_cast<int>(out.free() / 4));
    const auto attr = static_cast<std::uint8_t>(view.attr);
    char* p = out.next;
    while (c < limit) {
      if (r.printable_as_is) {
        const int run = put_printable(cells + c, limit - c, attr, p);
        c += run;
        p += run;
        if (c == limit) break;
      }
      const Cell cell = cells[c];
      if (cell.attr != attr) break;
      const Glyph& g = glyphs[cell.ch];
      std::memcpy(p, g.bytes, 4);
      p += g.size;
      ++c;
    }
    out.next = p;
  }
  settle_after(view, to, o);
}

// Sends cells from..to-1 as put_glyphs does, but with the erases and
// repeats the terminal has, each where it is shorter than the glyphs.
// With settle the cursor ends at to; else an erase at the end may leave it
// where the erase began. True when an erase to the end of the line has
// drawn the rest of the row, changes beyond to included.
bool put_cells(TerminalView& view, const RowContext& r, int from, int to, bool settle,
               const RenderOptions& o, Sink& out) {
  if (!o.erase_characters && !o.erase_line && !o.repeat) {
    put_glyphs(view, r, from, to, o, out);
    return false;
  }
  const Cell* const cells = r.cells.data();
  const bool erase_line =
      o.erase_line && o.columns == screen_columns && (r.columns == screen_columns || r.corner_row);
  int c = from;
  while (c < to) {
    out.room(cell_room);
    const int pen = view.attr;
    if (can_erase_with(pen) && erases_to(cells[c], pen)) {
      if (erase_line && !settle && c >= r.blank_tail) {
        // Whatever else would draw the rest of the row takes a byte a
        // changed cell at least, and a move to reach any beyond to.
        const int beyond = changed_from(r.changes, to);
        // Where the wrap comes at once, drawing the last column loses the
        // cursor, and the next move is a whole position (about three bytes
        // more than CR LF); the erase keeps it.
        const bool loses_cursor = o.wrap_at_once && r.columns == o.columns &&
                                  (to == r.columns || r.changes.has(r.columns - 1));
        const int otherwise = send_bytes(r, c, to, pen, o, 6) + beyond + (beyond > 0 ? 3 : 0) +
                              (loses_cursor ? 3 : 0);
        if (otherwise > 3) {
          out.put("\x1b[K", 3);
          view.column = c;
          return true;
        }
      }
      if (o.erase_characters) {
        // The blanks from c on: a run of one cell a word at a time, others
        // cell by cell.
        const RowChanges unlike{{~r.repeats.words[0], ~r.repeats.words[1]}};
        int e = 1;
        while (c + e < to) {
          if (r.repeats.has(c + e - 1)) {
            e = std::min(to, next_set(unlike, c + e - 1, to) + 1) - c;
          } else if (erases_to(cells[c + e], pen)) {
            ++e;
          } else {
            break;
          }
        }
        const bool to_end = c + e == to;
        const int move = to_end && !settle ? 0 : right_bytes(c, c + e, o);
        const int erase_bytes =
            counted(e) + move +
            (c + e < r.columns ? colour_bytes(pen, cells[c + e].attr, r.fields) : 0);
        if (erase_bytes < send_bytes(r, c, c + e, pen, o, erase_bytes)) {
          put_counted(e, 'X', out);
          view.column = c;  // an erase leaves the cursor where it is
          if (to_end && !settle) return false;
          out.room(cell_room);
          put_right(view, c + e, o, out);
          c += e;
          continue;
        }
      }
    }
    if (pen != cells[c].attr) {
      put_colour(view, cells[c].attr, r.fields, out);
      // With the blank's own colours it may be erased after all.
      if (erases_to(cells[c], view.attr) && can_erase_with(view.attr)) continue;
    }
    if (r.runs.has(c)) {
      // A run of one cell: the glyph, then a repeat where that is shorter.
      const Cell cell = cells[c];
      int k = std::min(
                  to, next_set(RowChanges{{~r.repeats.words[0], ~r.repeats.words[1]}}, c, to) + 1) -
              c;
      // A repeat that leaves the cursor in the terminal's last column is
      // taken by some terminals (libvterm) for one that filled it, with a
      // wrap pending: the run stops a cell short and that cell goes alone.
      if (k > 1 && c + k == o.columns - 1) --k;
      const Glyph& g = r.glyphs[cell.ch];
      out.put(g.bytes, g.size);
      if (o.repeat && g.size == 1 && k > 1 && k - 1 > counted(k - 1)) {
        put_counted(k - 1, 'b', out);
      } else {
        for (int i = 1; i < k; ++i) {
          out.room(cell_room);
          out.put(g.bytes, g.size);
        }
      }
      c += k;
      continue;
    }
    // Cells in this colour up to the next run, as put_glyphs sends them.
    const int stop = std::min(next_set(r.runs, c + 1, to), c + static_cast<int>(out.free() / 4));
    const auto attr = static_cast<std::uint8_t>(view.attr);
    char* p = out.next;
    while (c < stop) {
      if (r.printable_as_is) {
        const int run = put_printable(cells + c, stop - c, attr, p);
        c += run;
        p += run;
        if (c == stop) break;
      }
      const Cell cell = cells[c];
      if (cell.attr != attr) break;
      const Glyph& g = r.glyphs[cell.ch];
      std::memcpy(p, g.bytes, 4);
      p += g.size;
      ++c;
    }
    out.next = p;
  }
  settle_after(view, to, o);
  return false;
}

// Brings the cursor to the changed cell at column, by a move or by sending
// the unchanged cells before it again, whichever is shorter.
void reach(TerminalView& view, const RowContext& r, int column, const RenderOptions& o, Sink& out) {
  if (view.line == r.line && view.column == column) return;
  const std::uint8_t attr = r.cells[static_cast<std::size_t>(column)].attr;
  if (view.line == r.line && view.column >= 0 && view.column < column) {
    // Along the line: a move right, or the cells between sent again (from
    // column 0 that would only send the drawn cells once more as well).
    Across how;
    const int move_bytes = across(view.column, column, o, how);
    const int limit = move_bytes + colour_bytes(view.attr, attr, r.fields);
    if (resend_bytes(r, view.column, column, view.attr, limit) < limit) {
      put_cells(view, r, view.column, column, true, o, out);
    } else {
      out.room(cell_room);
      put_across(view.column, column, how, out);
      view.column = column;
    }
    return;
  }
  const Move direct = plan_move(view, r.line, column, o);
  const int direct_bytes = direct.bytes + colour_bytes(view.attr, attr, r.fields);
  // Where sending cells again could start: the cursor's own column, reached
  // by a move down (or already there), and column 0.
  int best_bytes = direct_bytes, best_start = column;
  Move best_move = direct;
  for (const int start : {view.column, 0}) {
    if (start < 0 || start >= column) continue;
    const Move m = view.line == r.line && start == view.column
                       ? Move{0, Plan::position, Across::stay}
                       : plan_move(view, r.line, start, o);
    if (m.bytes >= best_bytes) continue;
    const int bytes = m.bytes + resend_bytes(r, start, column, view.attr, best_bytes - m.bytes);
    if (bytes < best_bytes) {
      best_bytes = bytes;
      best_start = start;
      best_move = m;
    }
  }
  out.room(cell_room);
  if (view.line != r.line || view.column != best_start) {
    put_move(view, r.line, best_start, best_move, o, out);
  }
  if (best_start < column) put_cells(view, r, best_start, column, true, o, out);
}

// Whether the unchanged cells from..next-1 before the change at next are
// cheaper sent again, with pen in effect, than stepped over.
bool send_gap_again(const RowContext& r, int from, int next, int pen, const RenderOptions& o) {
  // A move right: "\e[nC" or "\e[nG".
  const int move_bytes = std::min(o.relative_moves ? counted(next - from) : impossible,
                                  o.column_address ? counted(next + 1) : impossible);
  const Cell* want = r.cells.data();
  // Cells in the pen's colours cost their glyphs alone: the common case,
  // summed until it reaches the move.
  int resend = 0;
  int i = from;
  for (; i < next && resend < move_bytes && want[i].attr == pen; ++i) {
    resend += r.glyphs[want[i].ch].size;
  }
  if (resend >= move_bytes) return false;
  if (i == next) return true;
  // A colour changes inside the gap: weigh it all, the colour of the
  // change at next included.
  const int limit = move_bytes + colour_bytes(pen, want[next].attr, r.fields);
  return resend_bytes(r, from, next, pen, limit) < limit;
}

// Draws the changed cells of one row, left to right; each gap between them
// along the line is stepped over or sent again, whichever is shorter.
// True when an erase to the end of the line drew the rest of the row.
bool draw_row(TerminalView& view, const RowContext& r, const RenderOptions& o, Sink& out) {
  const Cell* want = r.cells.data();
  const RowChanges& changes = r.changes;
  const int n = r.columns;
  const RowChanges same{{~changes.words[0], ~changes.words[1]}};
  int from = next_set(changes, 0, n);
  reach(view, r, from, o, out);
  bool erased = false;
  for (;;) {
    // Cells from..end-1 are sent: a run of changes, and each gap after it
    // that is cheaper to send again, with the run of changes beyond it.
    int end = next_set(same, from, n);
    int next = next_set(changes, end, n);
    while (next < n && send_gap_again(r, end, next, want[end - 1].attr, o)) {
      end = next_set(same, next, n);
      next = next_set(changes, end, n);
    }
    if (put_cells(view, r, from, end, false, o, out)) {
      erased = true;
      break;
    }
    if (next == n) break;
    out.room(cell_room);
    const int at = view.column;  // end, or where an erase at the end began
    if (o.relative_moves && (counted(next - at) <= counted(next + 1) || !o.column_address)) {
      put_counted(next - at, 'C', out);
    } else if (o.column_address) {
      put_counted(next + 1, 'G', out);
    } else {
      move_to(view, r.line, next, o, out);
    }
    view.column = next;
    from = next;
  }
  if (n == screen_columns) {
    r.shown = r.cells;
  } else {
    std::memcpy(static_cast<void*>(r.shown.data()), want,
                sizeof(Cell) * static_cast<std::size_t>(n));
  }
  return erased;
}

// The bottom-right cell of a terminal that wraps at once, which no glyph
// can be written to without scrolling the screen. With insertion the
// corner's glyph is written into the cell left of it and pushed on into
// the corner by inserting that cell's own glyph before it; a blank corner
// is erased to the end of the line where that erases in the pen's
// background; else the cell is left as it is. Either way the view takes
// it as drawn, so it is not tried again.
void draw_corner(TerminalView& view, const Cell* cells, std::array<Cell, screen_columns>& shown,
                 int line, const ColourFields& fields, const Glyph* glyphs, const RenderOptions& o,
                 Sink& out) {
  constexpr int last = screen_columns - 1;
  const Cell want = cells[last];
  const bool inserting = o.insert_character || o.insert_mode;
  if (shown[last] == want && (!inserting || shown[last - 1] == cells[last - 1])) return;
  out.room(2 * cell_room);
  if (inserting) {
    const Cell before = cells[last - 1];
    move_to(view, line, last - 1, o, out);
    put_colour(view, want.attr, fields, out);
    out.put(glyphs[want.ch].bytes, glyphs[want.ch].size);
    view.column = last;
    move_to(view, line, last - 1, o, out);
    out.put(o.insert_character ? "\x1b[@" : "\x1b[4h");
    put_colour(view, before.attr, fields, out);
    out.put(glyphs[before.ch].bytes, glyphs[before.ch].size);
    if (!o.insert_character) out.put("\x1b[4l");
    view.column = last;
    shown[last - 1] = before;
  } else if (o.erase_line && (want.ch == ' ' || want.ch == 0) && (want.attr & 128) == 0) {
    move_to(view, line, last, o, out);
    if (!can_erase_with(view.attr) || !erases_to(want, view.attr)) {
      put_colour(view, want.attr, fields, out);
    }
    out.put("\x1b[K");
  }
  shown[last] = want;
}

// The terminal's contents are unknown: clears it, and makes the view such
// that every cell counts as changed, so the frame draws them all.
void start_over(TerminalView& view, const ConsoleState& state, const RenderOptions& o, Sink& out) {
  if (o.cursor_visibility) out.put("\x1b[?25l");
  out.put("\x1b[0m\x1b[H\x1b[2J");
  view.attr = pen_default;
  view.line = 0;
  view.column = 0;
  // The view takes the state's cells with each glyph byte inverted.
  static_assert(sizeof(Grid) == grid_byte_count && offsetof(Cell, ch) == 0);
  std::memcpy(static_cast<void*>(&view.shown), &state.cells, sizeof(Grid));
  constexpr std::uint64_t glyph_bytes =
      std::endian::native == std::endian::little ? 0x00FF00FF00FF00FF : 0xFF00FF00FF00FF00;
  auto* words = reinterpret_cast<unsigned char*>(&view.shown);
  for (std::size_t i = 0; i < sizeof(Grid); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, words + i, 8);
    w ^= glyph_bytes;
    std::memcpy(words + i, &w, 8);
  }
  view.valid = true;
  view.notice = false;
}

}  // namespace

const std::uint32_t vga_rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                   0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                   0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

int nearest_palette_index(int n) {
  // Only the fixed cube and grey ramp (16-255) are searched: the first 16
  // entries are whatever the user's theme made of them.
  static const std::array<int, 16> nearest = [] {
    std::array<int, 16> table{};
    for (int c = 0; c < 16; ++c) {
      int best = 16;
      for (int i = 17; i < 256; ++i) {
        if (distance(palette_rgb(i), vga_rgb[c]) < distance(palette_rgb(best), vga_rgb[c])) {
          best = i;
        }
      }
      table[c] = best;
    }
    return table;
  }();
  return nearest[n & 15];
}

void append_sgr(std::uint8_t attr, ColourMode mode, std::string& out) {
  TerminalView view;
  view.attr = pen_unknown;
  Sink sink(out);
  put_colour(view, attr, colour_fields(mode), sink);
}

void apply_pc_ansi_terminal(RenderOptions& o) {
  o.colours = ColourMode::ansi8_bold;
  o.glyphs = GlyphEncoding::cp437;
  o.column_address = false;
  o.relative_moves = true;
  o.carriage_return = o.line_feed = o.backspace = true;
  o.erase_characters = false;
  o.erase_line = true;
  o.erase_display = true;
  o.repeat = false;
  o.wrap_at_once = true;
  o.insert_character = o.insert_mode = false;
  o.cursor_visibility = false;
  o.blink = true;
}

bool terminal_too_small(const RenderOptions& o) {
  return o.rows < screen_lines || o.columns < screen_columns;
}

std::string_view size_notice(int columns) {
  const auto width = static_cast<std::size_t>(std::max(0, columns));
  for (const std::string_view form : notice_forms) {
    if (form.size() <= width) return form;
  }
  return notice_forms[std::size(notice_forms) - 1].substr(0, width);
}

namespace {

// Draws what differs between the view and the state; start is where the
// frame's bytes began (anything after it counts as drawing already begun).
void draw_changes(TerminalView& view, const ConsoleState& state, const RenderOptions& options,
                  Sink& sink, std::size_t start) {
  const bool small = terminal_too_small(options);
  // While the terminal is too small the grid is clipped and its last row
  // holds the notice; the emulation goes on underneath.
  const int lines = small ? std::min(screen_lines, std::max(0, options.rows - 1)) : screen_lines;
  const int columns = std::min(screen_columns, std::max(0, options.columns));
  const ColourFields& fields = colour_fields(options.colours);
  const GlyphTables& glyphs = glyph_tables();
  const Glyph* const glyph_bytes = glyph_table(glyphs, options.glyphs);
  // Something is drawn: the cursor is hidden first, where the terminal can.
  bool drawing = sink.size() > start;
  const auto begin_drawing = [&] {
    if (drawing) return;
    if (options.cursor_visibility) sink.put("\x1b[?25l");
    drawing = true;
  };
  const bool extras = options.erase_characters || options.erase_line || options.repeat;
  // On a terminal that wraps at once and is exactly the grid's size, the
  // bottom-right cell is drawn apart (draw_corner).
  const bool corner = options.wrap_at_once && !small && options.rows == screen_lines &&
                      options.columns == screen_columns;
  std::array<Cell, screen_columns> steady;
  for (int line = 0; line < lines; ++line) {
    const auto* row = &state.cells[static_cast<std::size_t>(line)];
    if (!options.blink) {
      // Without blink, blinking cells are drawn (and kept in the view) steady.
      for (int c = 0; c < screen_columns; ++c) {
        steady[static_cast<std::size_t>(c)] = (*row)[static_cast<std::size_t>(c)];
        steady[static_cast<std::size_t>(c)].attr &= 0x7F;
      }
      row = &steady;
    }
    auto& shown = view.shown[static_cast<std::size_t>(line)];
    const bool corner_changed =
        corner && line == screen_lines - 1 && !(shown[screen_columns - 1] == row->back());
    // The corner's row is drawn short of it, and of the cell before it too
    // where that cell serves to push the corner in.
    const int drawn = !corner || line < screen_lines - 1 ? columns
                      : corner_changed && (options.insert_character || options.insert_mode)
                          ? columns - 2
                          : columns - 1;
    const RowChanges changes = row_changes(row->data(), shown.data(), drawn);
    if (!changes.any() && !corner_changed) continue;
    begin_drawing();
    if (changes.any()) {
      const RowChanges repeats = extras ? equal_to_next(row->data(), drawn) : RowChanges{{0, 0}};
      const RowChanges runs{{repeats.words[0] & (repeats.words[0] >> 1 | repeats.words[1] << 63),
                             repeats.words[1] & repeats.words[1] >> 1}};
      const RowContext r{*row,
                         shown,
                         changes,
                         repeats,
                         runs,
                         line,
                         drawn,
                         fields,
                         glyph_bytes,
                         options.glyphs == GlyphEncoding::utf8    ? glyphs.utf8_as_is
                         : options.glyphs == GlyphEncoding::ascii ? glyphs.ascii_as_is
                                                                  : glyphs.cp437_as_is,
                         options.erase_line ? blank_tail_of(*row, repeats, drawn) : drawn,
                         drawn < columns};
      // An erase to the end of the corner's row reached the cells drawn
      // apart too: each now shows a blank of the pen.
      if (draw_row(view, r, options, sink) && drawn < columns) {
        for (int c = drawn; c < columns; ++c) {
          const Cell& want = (*row)[static_cast<std::size_t>(c)];
          shown[static_cast<std::size_t>(c)] =
              erases_to(want, view.attr) ? want : Cell{' ', static_cast<std::uint8_t>(view.attr)};
        }
      }
    }
    // The corner, changed or erased on the way (draw_corner does nothing
    // where the terminal shows it as it should).
    if (corner && line == screen_lines - 1) {
      draw_corner(view, row->data(), shown, line, fields, glyph_bytes, options, sink);
    }
  }
  if (small && !view.notice && options.rows >= 1) {
    begin_drawing();
    move_to(view, options.rows - 1, 0, options, sink);
    sink.put("\x1b[0;7m");
    // Short of the last column where a glyph there would scroll.
    sink.put(size_notice(options.wrap_at_once ? options.columns - 1 : options.columns));
    sink.put("\x1b[0m");
    view.attr = pen_default;
    view.notice = true;
    // The notice may end in the last column: nothing is known of the cursor.
    view.line = view.column = unknown;
  }
  // The console's cursor, counted from 0 here.
  const int want_line = state.line - 1, want_column = state.column - 1;
  if (sink.size() == start && view.line == want_line && view.column == want_column) return;
  // The terminal cursor stands where the console's cursor is (clipped to
  // what is visible).
  const int line = std::clamp(want_line, 0, std::max(1, lines) - 1);
  const int column = std::clamp(want_column, 0, std::max(1, columns) - 1);
  sink.room(cell_room);
  move_to(view, line, column, options, sink);
  if (drawing && options.cursor_visibility) sink.put("\x1b[?25h");
}

// The cell as the frame draws it: steady where the terminal has no blink.
Cell drawn_cell(Cell cell, const RenderOptions& o) {
  if (!o.blink) cell.attr &= 0x7F;
  return cell;
}

// What a frame that clears the screen first would draw, from one pass over
// the cells: the pen to clear with (of the background most blanks have,
// counted in every fourth cell, and the foreground of the first glyph on
// it), and a floor on the bytes of
// the cells that are no blank: a byte each (two where a glyph above 0x7F
// takes two or more in UTF-8), none for a cell like the one before where
// the terminal repeats, and four (the shortest SGR) between two such cells
// side by side whose colours differ. Four cells a word, without branches
// on the cells: a page's text would keep the branches guessing wrong.
struct Clearing {
  int pen = -1;  // -1: no blank counted that a clear could draw
  std::size_t floor = 0;
};

constexpr std::uint64_t lanes = 0x0001000100010001;  // one in each cell's 16 bits

// The top bit of each 16-bit lane of x that is not zero.
inline std::uint64_t nonzero_lanes(std::uint64_t x) {
  return (((x & 0x7FFF * lanes) + 0x7FFF * lanes) | x) & 0x8000 * lanes;
}

// A word of four cells, glyph in each lane's low byte (little-endian).
inline std::uint64_t cell_word(const Cell* cells) {
  std::uint64_t w;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&w, cells, sizeof w);
  } else {
    w = 0;
    for (int i = 0; i < 4; ++i) {
      w |= std::uint64_t{static_cast<unsigned>(cells[i].attr << 8 | cells[i].ch)} << (16 * i);
    }
  }
  return w;
}

inline void put_cell_word(std::uint64_t w, Cell* cells) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(static_cast<void*>(cells), &w, sizeof w);
  } else {
    for (int i = 0; i < 4; ++i) {
      cells[i] = Cell{static_cast<std::uint8_t>(w >> (16 * i)),
                      static_cast<std::uint8_t>(w >> (16 * i + 8))};
    }
  }
}

// How many lanes of x have their top bit set (x has no other bits).
inline int top_bits(std::uint64_t x) {
  return static_cast<int>(((x >> 15) * lanes) >> 48);
}

Clearing plan_clearing(const ConsoleState& state, const RenderOptions& o) {
  static_assert(sizeof(Grid) == grid_byte_count && grid_byte_count % 8 == 0);
  const Cell* const cells = state.cells[0].data();
  const std::uint64_t steady = (o.blink ? 0xFFFF : 0x7FFF) * lanes;
  std::uint64_t blanks_low = 0, blanks_high = 0;  // by background
  int glyph_bytes = 0, recolours = 0;
  std::uint64_t before = 0, before_drawn = 0;  // the word before, and its cells that are no blank
  for (int i = 0; i < screen_lines * screen_columns; i += 4) {
    const std::uint64_t w = cell_word(cells + i) & steady;
    const std::uint64_t drawn = nonzero_lanes(w & 0x80DF * lanes);  // no blank
    const std::uint64_t previous = w << 16 | before >> 48;
    const std::uint64_t previous_drawn = drawn << 16 | before_drawn >> 48;
    const std::uint64_t glyphs =
        o.repeat ? drawn & (nonzero_lanes(w ^ previous) | ~previous_drawn) : drawn;
    glyph_bytes += top_bits(glyphs);
    if (o.glyphs == GlyphEncoding::utf8) glyph_bytes += top_bits(w << 8 & glyphs);
    recolours += top_bits(nonzero_lanes((w ^ previous) & 0xFF00 * lanes) & drawn & previous_drawn);
    // The backgrounds of blanks, from every fourth cell: a count in a
    // 16-bit field of one of two words, kept in registers.
    const std::uint64_t blank = (~drawn >> 15) & 1;
    const unsigned bg = static_cast<unsigned>(w >> 12) & 7;
    const std::uint64_t one = blank << (16 * (bg & 3));
    blanks_low += bg < 4 ? one : 0;
    blanks_high += bg < 4 ? 0 : one;
    before = w;
    before_drawn = drawn;
  }
  int background = 0, most = 0;
  for (int bg = 0; bg < 8; ++bg) {
    const int n = static_cast<int>((bg < 4 ? blanks_low : blanks_high) >> (16 * (bg & 3)) & 0xFFFF);
    if (n > most) {
      background = bg;
      most = n;
    }
  }
  Clearing c;
  c.floor = 7 + static_cast<std::size_t>(glyph_bytes + 4 * recolours);
  if (most == 0) return c;
  // The foreground: the first glyph's on that background.
  int foreground = 7;
  for (int i = 0; i < screen_lines * screen_columns; ++i) {
    const Cell cell = cells[i];
    if ((cell.attr & 0x70) == background << 4 && (cell.ch & 0xDF) != 0) {
      foreground = cell.attr & 15;
      break;
    }
  }
  c.pen = background << 4 | foreground;
  return c;
}

// Starts a frame by clearing the screen with pen (from the pen the
// terminal had, before): the view then shows each cell as a blank of the
// pen's background, or as the state's own cell where that is such a blank.
// "\e[H" first: the cursor is home after it whether or not the clear homes.
void start_cleared(TerminalView& view, const ConsoleState& state, int before, int pen,
                   const RenderOptions& o, Sink& out) {
  out.room(2 * cell_room);
  if (o.cursor_visibility) out.put("\x1b[?25l");
  view.attr = before;
  put_colour(view, static_cast<std::uint8_t>(pen), colour_fields(o.colours), out);
  out.put("\x1b[H\x1b[2J");
  view.line = 0;
  view.column = 0;
  // Four cells a word: a lane that is a blank of the pen's background (no
  // blink) is kept, any other becomes the pen's blank.
  const std::uint64_t steady = (o.blink ? 0xFFFF : 0x7FFF) * lanes;
  const std::uint64_t erased = (static_cast<std::uint64_t>(pen & 0x70) << 8) * lanes;
  const std::uint64_t blank = static_cast<std::uint64_t>(pen << 8 | ' ') * lanes;
  const Cell* const from = state.cells[0].data();
  Cell* const to = view.shown[0].data();
  for (int i = 0; i < screen_lines * screen_columns; i += 4) {
    const std::uint64_t w = cell_word(from + i) & steady;
    const std::uint64_t other = (nonzero_lanes((w & 0xF0DF * lanes) ^ erased) >> 15) * 0xFFFF;
    put_cell_word((w & ~other) | (blank & other), to + i);
  }
  view.valid = true;
  view.notice = false;
}

}  // namespace

void render_frame(TerminalView& view, const ConsoleState& state, const RenderOptions& options,
                  std::string& out) {
  const std::size_t start = out.size();
  const bool small = terminal_too_small(options);
  const bool known = view.valid && small == view.notice;
  const int before = known ? view.attr : pen_unknown;
  {
    Sink sink(out);
    if (!known) start_over(view, state, options, sink);
    draw_changes(view, state, options, sink, start);
  }
  if (!options.erase_display || small) return;
  // The screen cleared and only what differs from a blank drawn, where
  // that is shorter than what was drawn: both frames are made, the shorter
  // kept.
  const std::size_t diff = out.size() - start;
  if (diff <= 7) return;
  const Clearing clearing = plan_clearing(state, options);
  const int pen = clearing.pen;
  if (pen < 0 || clearing.floor >= diff) return;
  // Where the bottom-right cell can be neither written nor erased to what
  // it shows, the clear would lose it.
  const bool corner =
      options.wrap_at_once && options.rows == screen_lines && options.columns == screen_columns;
  const Cell last = drawn_cell(state.cells.back().back(), options);
  if (known && corner && !options.insert_character && !options.insert_mode &&
      !erases_to(last, pen) &&
      !(options.erase_line && (last.ch == ' ' || last.ch == 0) && (last.attr & 128) == 0)) {
    return;
  }
  TerminalView cleared;
  {
    Sink sink(out);
    start_cleared(cleared, state, before, pen, options, sink);
    draw_changes(cleared, state, options, sink, start + diff);
  }
  if (out.size() - start - diff < diff) {
    out.erase(start, diff);
    view = cleared;
  } else {
    out.resize(start + diff);
  }
}

}  // namespace wq
