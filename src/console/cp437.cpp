// SPDX-License-Identifier: MIT
#include "console/cp437.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace wq {

// Bytes 128-255 follow glibc's CP437 converter exactly; 1-31 and 127 use the
// graphic forms the display hardware shows for the control bytes.
constexpr char32_t cp437_glyphs[256] = {
    // 0x00-0x1F: blank, then the graphic forms of the control bytes.
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    // 0x20-0x7E: ASCII; 0x7F: house.
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  //
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  //
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  //
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  //
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  //
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  //
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    // 0x80-0xAF: accented letters, currency, punctuation.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    // 0xB0-0xDF: shades, box drawing, blocks.
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    // 0xE0-0xFF: Greek letters and mathematical signs.
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Invalid code points (surrogates, beyond U+10FFFF) encode as U+FFFD so the
// output is always well-formed UTF-8.
constexpr int encode(char32_t cp, char* out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = replacement_character;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

struct Utf8Glyph {
  char bytes[4];
  std::uint8_t size;
};

constexpr auto utf8_glyphs = [] {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    table[b].size = static_cast<std::uint8_t>(encode(cp437_glyphs[b], table[b].bytes));
  }
  return table;
}();

// ASCII stand-ins, indexed by byte. Box lines become - | +, shades a density
// ramp . : #, solid and half blocks #, letters their base letter, and the
// remaining symbols whatever character is closest in shape.
constexpr char ascii_glyphs[257] =
    " @@*****#o#oodd*"  // blank ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    "><|!PS_|^v><L-^v"  // ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼
    " !\"#$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmnopqrstuvwxyz{|}~^"  // 0x7F ⌂
    "CueaaaaceeeiiiAA"                  // Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "EaAooouuyOUcLYPf"                  // É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aiounNao?--%%!<>"                  // á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    ".:#|++++++|+++++"   // ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    "++++-++++++++-++"   // └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    "+++++++++++#####"   // ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    "aBGnEoutOOOd8oen"   // α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    "=+><||/~o..vn2# ";  // ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ nbsp

static_assert(sizeof(ascii_glyphs) == 257, "one stand-in per byte");
static_assert(std::all_of(std::begin(ascii_glyphs), std::end(ascii_glyphs) - 1,
                          [](char c) { return c >= 0x20 && c <= 0x7E; }),
              "stand-ins are printable ASCII");

struct Reverse {
  char32_t code_point;
  std::uint8_t byte;
};

// Every byte whose glyph lies outside ASCII 0-126, sorted by code point for
// binary search: the graphic forms of 1-31 and 127, and 128-255.
constexpr auto reverse_glyphs = [] {
  std::array<Reverse, 31 + 1 + 128> table{};
  std::size_t n = 0;
  for (int b = 1; b < 256; ++b) {
    if (b >= 32 && b < 127) continue;
    table[n++] = {cp437_glyphs[b], static_cast<std::uint8_t>(b)};
  }
  std::sort(table.begin(), table.end(),
            [](const Reverse& a, const Reverse& b) { return a.code_point < b.code_point; });
  return table;
}();

static_assert(std::adjacent_find(reverse_glyphs.begin(), reverse_glyphs.end(),
                                 [](const Reverse& a, const Reverse& b) {
                                   return a.code_point == b.code_point;
                                 }) == reverse_glyphs.end(),
              "each glyph belongs to one byte");
static_assert(reverse_glyphs.front().code_point > 0x7E, "glyphs above 126 only");

}  // namespace

std::string_view cp437_utf8(std::uint8_t byte) {
  const Utf8Glyph& g = utf8_glyphs[byte];
  return {g.bytes, g.size};
}

char cp437_ascii(std::uint8_t byte) {
  return ascii_glyphs[byte];
}

bool cp437_drawn_as_sent(std::uint8_t byte, bool console) {
  if (byte >= 0x20) return byte != 0x7F || console;
  // Bit n set: byte n is drawn. The console acts on NUL, BEL, BS, TAB, LF,
  // CR and ESC; other terminals also on ENQ, VT, FF, SO, SI, XON, XOFF,
  // CAN and SUB.
  constexpr std::uint32_t drawn = 0xF2F5005EU;
  constexpr std::uint32_t drawn_by_console = 0xF7FFD87EU;
  return ((console ? drawn_by_console : drawn) >> byte & 1U) != 0;
}

int unicode_to_cp437(char32_t code_point) {
  if (code_point < 0x7F) return static_cast<int>(code_point);
  const auto it = std::lower_bound(reverse_glyphs.begin(), reverse_glyphs.end(), code_point,
                                   [](const Reverse& r, char32_t cp) { return r.code_point < cp; });
  if (it == reverse_glyphs.end() || it->code_point != code_point) return -1;
  return it->byte;
}

int encode_utf8(char32_t code_point, char* out) {
  return encode(code_point, out);
}

}  // namespace wq
