// SPDX-License-Identifier: MIT
// The code-page-437 character set: the glyph each byte shows, its UTF-8 form,
// an ASCII stand-in for terminals without UTF-8, and the way back from Unicode.
#pragma once

#include <cstdint>
#include <string_view>

namespace wq {

// The Unicode code point shown for each byte, with the graphic forms of the
// control bytes 1-31 and 127 (1 is U+263A, 2 U+263B, 4 U+2666, 15 U+263C,
// 127 U+2302); byte 0 shows as a blank (U+0020).
extern const char32_t cp437_glyphs[256];

// The UTF-8 bytes of cp437_glyphs[byte] (1 to 3 bytes).
std::string_view cp437_utf8(std::uint8_t byte);

// A printable ASCII character (32-126) that looks most like the glyph, for
// terminals whose locale is not UTF-8: box lines as - | +, shades as # and
// the like, accented letters as their base letter.
char cp437_ascii(std::uint8_t byte);

// Whether a terminal that takes code page 437 draws the byte as its glyph
// when it is sent as it is: every byte from 0x20 up but 0x7F, and the
// control bytes no terminal acts on (0x01-0x04, 0x06, 0x10, 0x12,
// 0x14-0x17, 0x19, 0x1C-0x1F). With console set, a DOS console's driver:
// every byte but NUL, BEL, BS, TAB, LF, CR and ESC.
bool cp437_drawn_as_sent(std::uint8_t byte, bool console);

// The byte whose glyph is the code point, or -1 when code page 437 has none.
// ASCII 0-126 maps to itself, and the graphic forms map to 1-31 and 127.
int unicode_to_cp437(char32_t code_point);

// Appends the UTF-8 encoding of a code point to out; returns bytes written (1-4).
int encode_utf8(char32_t code_point, char* out);

}  // namespace wq
