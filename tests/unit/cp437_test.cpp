// SPDX-License-Identifier: MIT
#include "console/cp437.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace wq {
namespace {

// Thin RAII wrapper over one iconv conversion direction.
class Iconv {
 public:
  // iconv_open takes the target encoding first and the source second, and the parameters keep that
  // order.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    // A failed open leaves no descriptor to close, and passing the failure value to iconv_close
    // would be invalid.
    if (ok()) iconv_close(cd_);
  }
  // Two copies would hold the same descriptor and close it twice.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // (iconv_t)-1 is iconv_open's documented failure value.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The converted bytes, or nothing when iconv rejects the input.
  std::optional<std::string> convert(std::string_view in) {
    // A call with null buffers puts the descriptor back in its initial state, so a conversion that
    // was rejected earlier does not affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // iconv takes a non-const pointer to its input, so it works on a copy.
    std::string input(in);
    // Enough for the single characters converted here, as UTF-8 needs at most 4 bytes. Longer
    // output would make iconv fail and give nothing, not overrun the array.
    char out[16];
    char* in_ptr = input.data();
    char* out_ptr = out;
    std::size_t in_left = input.size();
    std::size_t out_left = sizeof(out);
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
      return std::nullopt;
    }
    // iconv has moved out_ptr past the last byte it wrote, so the result is the range from out to
    // there.
    return std::string(out, out_ptr);
  }

 private:
  iconv_t cd_;
};

// encode_utf8 returns the length and the buffer has no room for a terminator after 4 bytes, so the
// string is built from pointer and count.
std::string utf8(char32_t cp) {
  char buf[4];
  return std::string(buf, encode_utf8(cp, buf));
}

// Graphic forms of the control bytes 1-31, in byte order.
constexpr std::u32string_view control_glyphs = U"☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";

TEST(Cp437Glyphs, UpperHalfMatchesIconv) {
  Iconv to_utf8("UTF-8", "CP437");
  ASSERT_TRUE(to_utf8.ok());
  for (int b = 128; b < 256; ++b) {
    const auto expected = to_utf8.convert(std::string(1, static_cast<char>(b)));
    ASSERT_TRUE(expected.has_value()) << b;
    EXPECT_EQ(cp437_utf8(static_cast<std::uint8_t>(b)), *expected) << "byte " << b;
  }
}

TEST(Cp437Glyphs, ControlBytesShowGraphicForms) {
  // Guards the loop below, which reads entry b - 1 for the bytes 1 to 31.
  ASSERT_EQ(control_glyphs.size(), 31u);
  for (int b = 1; b < 32; ++b) EXPECT_EQ(cp437_glyphs[b], control_glyphs[b - 1]) << "byte " << b;
  EXPECT_EQ(cp437_glyphs[2], U'☻');
  EXPECT_EQ(cp437_glyphs[4], U'♦');
  EXPECT_EQ(cp437_glyphs[15], U'☼');
  EXPECT_EQ(cp437_glyphs[127], U'⌂');
  EXPECT_EQ(cp437_glyphs[0], U' ');
  for (int b = 32; b < 127; ++b) EXPECT_EQ(cp437_glyphs[b], static_cast<char32_t>(b));
}

// Ties the two lookups together: the UTF-8 form of a byte must be the encoding of its entry in
// cp437_glyphs.
TEST(Cp437Glyphs, Utf8TableEncodesEveryGlyph) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(cp437_utf8(static_cast<std::uint8_t>(b)), utf8(cp437_glyphs[b])) << "byte " << b;
  }
}

// Over all of Unicode, the reverse mapping agrees with iconv, except that it
// also takes the graphic forms of 1-31 and 127, and leaves DEL unmapped.
TEST(UnicodeToCp437, MatchesIconvOverAllCodePoints) {
  // Naming the byte order matches the memcpy below, which copies the code point as it lies in
  // memory, and no byte order mark is expected.
  const char* utf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
  Iconv to_cp437("CP437", utf32);
  ASSERT_TRUE(to_cp437.ok());
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters, so UTF-32 has no valid form for them to compare.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const bool graphic_form = cp == U'⌂' || control_glyphs.find(cp) != std::u32string_view::npos;
    if (graphic_form || cp == 0x7F) continue;
    char in[sizeof cp];
    std::memcpy(in, &cp, sizeof cp);
    const auto out = to_cp437.convert({in, sizeof in});
    // A rejected character, or one that does not become exactly one byte, counts as unmapped,
    // which unicode_to_cp437 reports as -1.
    const int expected = out && out->size() == 1 ? static_cast<unsigned char>((*out)[0]) : -1;
    const int actual = unicode_to_cp437(cp);
    // Reports mismatches only, since the loop covers more than a million code points.
    if (actual != expected) ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(UnicodeToCp437, RoundTripsEveryGlyph) {
  // Starts at 1 because byte 0 shows as a space, which maps back to 32 and not to 0.
  for (int b = 1; b < 256; ++b) EXPECT_EQ(unicode_to_cp437(cp437_glyphs[b]), b) << "byte " << b;
}

// A control code and its graphic form share a byte, so U+0001 and the smiling face both give 1.
// Byte 127 is the exception: the house maps to it but U+007F does not. Values above 10FFFF must
// give -1 too.
TEST(UnicodeToCp437, SpecialCases) {
  const struct {
    char32_t cp;
    int byte;
  } cases[] = {
      {0x00, 0},   {0x01, 1},     {0x1B, 27},     {U' ', 32},     {U'~', 126},      {0x7F, -1},
      {U'⌂', 127}, {U'☺', 1},     {U'▼', 31},     {U'ß', 225},    {U'β', -1},       {U'€', -1},
      {U'中', -1}, {0x00A0, 255}, {0x110000, -1}, {0x10FFFF, -1}, {0xFFFFFFFF, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_to_cp437(c.cp), c.byte)
        << "U+" << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

TEST(Cp437Ascii, AlwaysPrintable) {
  for (int b = 0; b < 256; ++b) {
    const char c = cp437_ascii(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(c >= 32 && c <= 126) << "byte " << b;
  }
  for (int b = 32; b < 127; ++b) EXPECT_EQ(cp437_ascii(static_cast<std::uint8_t>(b)), b);
  for (int b = 179; b <= 218; ++b) {
    const char c = cp437_ascii(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(c == '-' || c == '|' || c == '+') << "box drawing byte " << b;
  }
}

TEST(Cp437Ascii, LookAlikes) {
  const struct {
    char32_t glyph;
    char ascii;
  } cases[] = {
      {U'─', '-'}, {U'═', '-'}, {U'│', '|'}, {U'║', '|'}, {U'┌', '+'}, {U'╝', '+'}, {U'╬', '+'},
      {U'┤', '+'}, {U'░', '.'}, {U'▒', ':'}, {U'▓', '#'}, {U'█', '#'}, {U'▀', '#'}, {U'é', 'e'},
      {U'Ç', 'C'}, {U'ñ', 'n'}, {U'Ä', 'A'}, {U'ÿ', 'y'}, {U'α', 'a'}, {U'±', '+'}, {U'÷', '/'},
      {U'≥', '>'}, {U'≤', '<'}, {U'·', '.'}, {U'♦', '*'}, {U'☻', '@'}, {U'→', '>'}, {U'▲', '^'},
  };
  for (const auto& c : cases) {
    // The cases name glyphs, and the byte is looked up through the reverse mapping, so that
    // mapping has to be right for this test to mean anything.
    const int b = unicode_to_cp437(c.glyph);
    // An unmapped glyph gives -1, which the cast below would turn into byte 255 and so check the
    // wrong entry.
    ASSERT_GE(b, 0) << "U+" << std::hex << static_cast<std::uint32_t>(c.glyph);
    EXPECT_EQ(cp437_ascii(static_cast<std::uint8_t>(b)), c.ascii) << "byte " << b;
  }
  EXPECT_EQ(cp437_ascii(0), ' ');
  EXPECT_EQ(cp437_ascii(255), ' ');
}

TEST(EncodeUtf8, Lengths) {
  // The code points lie on both sides of each change of length: 7F and 80, 7FF and 800, FFFF and
  // 10000. The NUL case states its length, since a view made from the bare literal would be empty.
  const struct {
    char32_t cp;
    std::string_view bytes;
  } cases[] = {
      {0x00, {"\0", 1}},
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {U'é', "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {U'░', "\xE2\x96\x91"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Not encodable: replaced by U+FFFD.
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // An encoding is at most 4 bytes, so there is always a byte after it that can show an overrun.
    char out[6];
    std::memset(out, '\xAA', sizeof out);
    const int n = encode_utf8(c.cp, out);
    const auto cp = static_cast<std::uint32_t>(c.cp);
    // Has to stop the test on a mismatch, because n is used below as a length and as an index into
    // out.
    ASSERT_EQ(n, static_cast<int>(c.bytes.size())) << "U+" << std::hex << cp;
    EXPECT_EQ(std::string_view(out, n), c.bytes) << "U+" << std::hex << cp;
    EXPECT_EQ(out[n], '\xAA') << "wrote past the end for U+" << std::hex << cp;
  }
}

}  // namespace
}  // namespace wq
