// SPDX-License-Identifier: MIT
#include "console/key_decoder.hpp"

#include <algorithm>
#include <iterator>

#include "console/cp437.hpp"
#include "console/scan_codes.hpp"

namespace wq {
namespace {

constexpr std::uint8_t esc = 27;

// Keys that leave the decoder as 0 followed by a PC scan code.
enum class Key : std::uint8_t {
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  home,
  up,
  page_up,
  left,
  centre,  // keypad 5
  right,
  end,
  down,
  page_down,
  insert,
  del,
  back_tab,
  count
};

// Modifier bits, laid out like xterm's modifier parameter minus one.
constexpr int shift = 1;
constexpr int alt = 2;
constexpr int ctrl = 4;

// Scan codes of a key: plain, with Shift, with Ctrl, with Alt; 0 where the PC
// has no code for that combination and sends the plain one. The modified
// codes are used only here, so they stay numbers in this table.
using ScanCodes = std::array<std::uint8_t, 4>;

// In Key order.
constexpr ScanCodes scan_codes[] = {
    {scan::f1, 84, 94, 104},     {scan::f2, 85, 95, 105},    {scan::f3, 86, 96, 106},
    {scan::f4, 87, 97, 107},     {scan::f5, 88, 98, 108},    {scan::f6, 89, 99, 109},
    {scan::f7, 90, 100, 110},    {scan::f8, 91, 101, 111},   {scan::f9, 92, 102, 112},
    {scan::f10, 93, 103, 113},   {scan::f11, 135, 137, 139}, {scan::f12, 136, 138, 140},
    {scan::home, 0, 119, 151},   {scan::up, 0, 141, 152},    {scan::page_up, 0, 132, 153},
    {scan::left, 0, 115, 155},   {scan::centre, 0, 143, 0},  {scan::right, 0, 116, 157},
    {scan::end, 0, 117, 159},    {scan::down, 0, 145, 160},  {scan::page_down, 0, 118, 161},
    {scan::insert, 0, 146, 162}, {scan::del, 0, 147, 163},   {scan::back_tab, 0, 0, 0},
};
static_assert(std::size(scan_codes) == static_cast<std::size_t>(Key::count));

// Which column of ScanCodes a set of modifiers picks. Like the PC's BIOS,
// Alt wins over Ctrl and Ctrl over Shift.
constexpr std::uint8_t column_for[8] = {0, 1, 3, 3, 2, 2, 3, 3};

// What a sequence stands for: a plain code (when code is not 0), or a key
// with the modifiers the sequence itself implies.
struct Meaning {
  std::uint8_t code = 0;
  Key key = Key::count;
  std::uint8_t mods = 0;
};

constexpr Meaning key_of(Key k, int mods = 0) {
  return Meaning{0, k, static_cast<std::uint8_t>(mods)};
}
constexpr Meaning code_of(char c) {
  return Meaning{static_cast<std::uint8_t>(c)};
}

struct FinalMeaning {
  char final;
  Meaning meaning;
};

// Letter finals of both forms, CSI ("ESC [") and SS3 ("ESC O"): the cursor
// keys and F1-F4, optionally with "1;m" or "m" before the letter.
constexpr FinalMeaning letter_finals[] = {
    {'A', key_of(Key::up)},   {'B', key_of(Key::down)},   {'C', key_of(Key::right)},
    {'D', key_of(Key::left)}, {'E', key_of(Key::centre)}, {'F', key_of(Key::end)},
    {'H', key_of(Key::home)}, {'P', key_of(Key::f1)},     {'Q', key_of(Key::f2)},
    {'R', key_of(Key::f3)},   {'S', key_of(Key::f4)},
};

// Rows only the CSI form has.
constexpr FinalMeaning csi_only_finals[] = {
    {'G', key_of(Key::centre)},  // Linux console
    {'Z', key_of(Key::back_tab)},
    // rxvt's shifted arrows.
    {'a', key_of(Key::up, shift)},
    {'b', key_of(Key::down, shift)},
    {'c', key_of(Key::right, shift)},
    {'d', key_of(Key::left, shift)},
};

// Rows only the SS3 form has: rxvt's ctrl arrows and the application keypad.
constexpr FinalMeaning ss3_only_finals[] = {
    {'a', key_of(Key::up, ctrl)},
    {'b', key_of(Key::down, ctrl)},
    {'c', key_of(Key::right, ctrl)},
    {'d', key_of(Key::left, ctrl)},
    {'M', code_of('\r')},
    {'X', code_of('=')},
    {'j', code_of('*')},
    {'k', code_of('+')},
    {'l', code_of('+')},  // the VT keypad's comma sits where the PC has '+'
    {'m', code_of('-')},
    {'n', code_of('.')},
    {'o', code_of('/')},
    {'p', code_of('0')},
    {'q', code_of('1')},
    {'r', code_of('2')},
    {'s', code_of('3')},
    {'t', code_of('4')},
    {'u', code_of('5')},
    {'v', code_of('6')},
    {'w', code_of('7')},
    {'x', code_of('8')},
    {'y', code_of('9')},
};

struct NumberedKey {
  int number;
  Meaning meaning;
};

// "CSI n ~" forms. 25-34 are the VT220's F13-F20, which rxvt and the Linux
// console send for Shift+F3..Shift+F10 (their Shift+F1/F2 send F11/F12).
constexpr NumberedKey tilde_keys[] = {
    {1, key_of(Key::home)},        {2, key_of(Key::insert)},     {3, key_of(Key::del)},
    {4, key_of(Key::end)},         {5, key_of(Key::page_up)},    {6, key_of(Key::page_down)},
    {7, key_of(Key::home)},        {8, key_of(Key::end)},        {11, key_of(Key::f1)},
    {12, key_of(Key::f2)},         {13, key_of(Key::f3)},        {14, key_of(Key::f4)},
    {15, key_of(Key::f5)},         {17, key_of(Key::f6)},        {18, key_of(Key::f7)},
    {19, key_of(Key::f8)},         {20, key_of(Key::f9)},        {21, key_of(Key::f10)},
    {23, key_of(Key::f11)},        {24, key_of(Key::f12)},       {25, key_of(Key::f3, shift)},
    {26, key_of(Key::f4, shift)},  {28, key_of(Key::f5, shift)}, {29, key_of(Key::f6, shift)},
    {31, key_of(Key::f7, shift)},  {32, key_of(Key::f8, shift)}, {33, key_of(Key::f9, shift)},
    {34, key_of(Key::f10, shift)},
};

struct NumberedFinal {
  char final;
  int mods;
};

// Finals after "CSI n": xterm's '~' (modifier as a second parameter), and
// rxvt's '$' Shift, '^' Ctrl, '@' Ctrl+Shift.
constexpr NumberedFinal numbered_finals[] = {
    {'~', 0},
    {'$', shift},
    {'^', ctrl},
    {'@', ctrl | shift},
};

// Linux console function keys: "CSI [ A" to "CSI [ E".
constexpr Key linux_function_keys[] = {Key::f1, Key::f2, Key::f3, Key::f4, Key::f5};

// Alt+key after ESC: letters by keyboard row, as the PC's scan codes run
// (Q-P 16-25, A-L 30-38, Z-M 44-50), digits 1-9,0 as 120-129, and Alt+-,
// Alt+=, Alt+BS, Alt+Enter.
constexpr std::array<std::uint8_t, 128> alt_scan_codes = [] {
  std::array<std::uint8_t, 128> t{};
  struct Row {
    const char* keys;
    std::uint8_t first;
  };
  constexpr Row rows[] = {
      {"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}, {"1234567890-=", 120}};
  for (const Row& row : rows) {
    std::uint8_t code = row.first;
    for (const char* k = row.keys; *k != 0; ++k, ++code) {
      t[static_cast<std::uint8_t>(*k)] = code;
      if (*k >= 'a' && *k <= 'z') t[static_cast<std::uint8_t>(*k - 'a' + 'A')] = code;
    }
  }
  t[8] = t[127] = 14;
  t['\r'] = t['\n'] = 28;
  return t;
}();

// UTF-8 lead bytes: the bits they carry, how many continuation bytes follow,
// and the smallest code point that length may encode.
struct Utf8Lead {
  std::uint8_t first, last, mask;
  int left;
  char32_t min;
};
constexpr Utf8Lead utf8_leads[] = {
    {0xC2, 0xDF, 0x1F, 1, 0x80},
    {0xE0, 0xEF, 0x0F, 2, 0x800},
    {0xF0, 0xF4, 0x07, 3, 0x10000},
};

void push(KeyDecoder& d, int code) {
  d.queue[(d.head + d.count) % key_queue_size] = static_cast<std::uint8_t>(code);
  ++d.count;
}

void push_code(KeyDecoder& d, int code) {
  if (d.count < key_queue_size) push(d, code);
}

// An extended key goes in whole or not at all, so a 0 is never left alone.
void push_extended(KeyDecoder& d, int scan_code) {
  if (d.count + 2 > key_queue_size) return;
  push(d, 0);
  push(d, scan_code);
}

void emit(KeyDecoder& d, const Meaning& m, int mods) {
  if (m.code != 0) {
    push_code(d, m.code);
    return;
  }
  const ScanCodes& codes = scan_codes[static_cast<int>(m.key)];
  const int code = codes[column_for[(m.mods | mods) & 7]];
  push_extended(d, code != 0 ? code : codes[0]);
}

// Code page 437 bytes below 128 are ASCII or control graphics, which a
// terminal sends as themselves, so only 128-255 are taken from a character.
void emit_character(KeyDecoder& d, char32_t code_point) {
  const int code = unicode_to_cp437(code_point);
  if (code >= 128 && code <= 255) push_code(d, code);
}

void to_ground(KeyDecoder& d) {
  d.state = DecoderState::ground;
  d.meta = false;
  d.length = 0;
  d.overflow = false;
  d.utf8_left = 0;
}

void start_sequence(KeyDecoder& d, DecoderState state) {
  d.state = state;
  d.length = 0;
  d.overflow = false;
}

void collect(KeyDecoder& d, std::uint8_t b) {
  if (d.length < max_sequence_bytes) {
    d.body[d.length++] = b;
  } else {
    d.overflow = true;
  }
}

// Bytes that may stand inside a sequence; any other byte ends it unfinished.
bool sequence_byte(std::uint8_t b) {
  return b >= 0x20 && b <= 0x7E;
}

bool parameter_byte(std::uint8_t b) {
  return b >= 0x20 && b <= 0x3F;
}

bool digit(std::uint8_t b) {
  return b >= '0' && b <= '9';
}

// Up to two numeric parameters "n;m"; an empty one reads as 0.
struct Parameters {
  bool valid = true;
  int count = 0;
  std::array<int, 2> values{};
};

Parameters parse_parameters(const KeyDecoder& d) {
  Parameters p;
  if (d.length == 0) return p;
  p.count = 1;
  for (int i = 0; i < d.length; ++i) {
    const std::uint8_t b = d.body[i];
    if (b == ';') {
      if (p.count == static_cast<int>(p.values.size())) return Parameters{false};
      ++p.count;
    } else if (digit(b)) {
      int& v = p.values[p.count - 1];
      v = std::min(v * 10 + (b - '0'), 10000);
    } else {
      return Parameters{false};
    }
  }
  return p;
}

// Modifier bits from xterm's parameter (1 + bits; 0 or missing is none;
// Meta, 8, counts as Alt); -1 when it is out of range.
int modifier_bits(int parameter) {
  if (parameter <= 1) return 0;
  if (parameter > 16) return -1;
  const int bits = parameter - 1;
  return (bits & 7) | ((bits & 8) != 0 ? alt : 0);
}

// Modifiers of a letter final: none, "m" (older xterm), or "1;m".
int letter_modifiers(const Parameters& p) {
  if (!p.valid) return -1;
  if (p.count == 0) return 0;
  if (p.count == 1) return modifier_bits(p.values[0]);
  return p.values[0] <= 1 ? modifier_bits(p.values[1]) : -1;
}

// The meaning of a letter final: the rows both forms share, then the rows
// of the form itself.
template <typename Table>
const FinalMeaning* find_final(const Table& own_rows, std::uint8_t final) {
  const auto is_final = [final](const FinalMeaning& f) {
    return static_cast<std::uint8_t>(f.final) == final;
  };
  const auto shared = std::find_if(std::begin(letter_finals), std::end(letter_finals), is_final);
  if (shared != std::end(letter_finals)) return shared;
  const auto own = std::find_if(std::begin(own_rows), std::end(own_rows), is_final);
  return own == std::end(own_rows) ? nullptr : own;
}

void finish_letter(KeyDecoder& d, const FinalMeaning* f) {
  const int mods = letter_modifiers(parse_parameters(d));
  if (f == nullptr || mods < 0) return;
  emit(d, f->meaning, mods | (d.meta ? alt : 0));
}

void finish_numbered(KeyDecoder& d, const NumberedFinal& f) {
  const Parameters p = parse_parameters(d);
  if (!p.valid || p.count == 0) return;
  const auto key = std::find_if(std::begin(tilde_keys), std::end(tilde_keys),
                                [&p](const NumberedKey& k) { return k.number == p.values[0]; });
  if (key == std::end(tilde_keys)) return;
  int mods = f.mods;
  if (p.count == 2) {
    if (f.final != '~') return;
    mods = modifier_bits(p.values[1]);
    if (mods < 0) return;
  }
  emit(d, key->meaning, mods | (d.meta ? alt : 0));
}

void finish_csi(KeyDecoder& d, std::uint8_t final) {
  if (d.overflow) return;
  const auto numbered = std::find_if(
      std::begin(numbered_finals), std::end(numbered_finals),
      [final](const NumberedFinal& f) { return static_cast<std::uint8_t>(f.final) == final; });
  if (numbered != std::end(numbered_finals)) {
    finish_numbered(d, *numbered);
  } else {
    finish_letter(d, find_final(csi_only_finals, final));
  }
}

void ground_byte(KeyDecoder& d, std::uint8_t b) {
  switch (b) {
    case esc:
      d.state = DecoderState::escape;
      d.meta = false;
      return;
    case 0:
      push_extended(d, scan::ctrl_at);  // Ctrl-Space is the PC's Ctrl-@
      return;
    case 127:
      push_code(d, 8);
      return;
    case '\n':
      push_code(d, '\r');
      return;
    default:
      break;
  }
  if (b < 128) {
    push_code(d, b);
  } else if (!d.utf8) {
    emit_character(d, b);  // Latin-1: the byte is the code point
  } else {
    for (const Utf8Lead& lead : utf8_leads) {
      if (b < lead.first || b > lead.last) continue;
      d.state = DecoderState::utf8;
      d.code_point = b & lead.mask;
      d.utf8_left = lead.left;
      d.utf8_min = lead.min;
      return;
    }
    // A stray continuation byte or one that never starts a character.
  }
}

// Each of these takes one byte in its state and returns false when the byte
// ended the state unconsumed and must be read again from the ground state.

bool escape_byte(KeyDecoder& d, std::uint8_t b) {
  if (b == esc) {
    if (d.meta) push_code(d, esc);  // of three ESCs the first is the ESC key
    d.meta = true;
    return true;
  }
  if (b == '[' || b == 'O') {
    start_sequence(d, b == '[' ? DecoderState::csi : DecoderState::ss3);
    return true;
  }
  // A doubled ESC before anything but a sequence: the first was the ESC key.
  if (d.meta) push_code(d, esc);
  to_ground(d);
  if (b < alt_scan_codes.size() && alt_scan_codes[b] != 0) push_extended(d, alt_scan_codes[b]);
  return true;
}

bool csi_byte(KeyDecoder& d, std::uint8_t b) {
  if (!sequence_byte(b)) {
    to_ground(d);
    return false;
  }
  if (b == '[' && d.length == 0) {
    d.state = DecoderState::linux_function;
    return true;
  }
  // rxvt ends Shift+key with '$', which is otherwise an intermediate byte.
  const bool rxvt_shift = b == '$' && d.length > 0 && digit(d.body[d.length - 1]);
  if (parameter_byte(b) && !rxvt_shift) {
    collect(d, b);
    return true;
  }
  finish_csi(d, b);
  to_ground(d);
  return true;
}

bool ss3_byte(KeyDecoder& d, std::uint8_t b) {
  if (!sequence_byte(b)) {
    // Nothing can follow "ESC O" yet, so it was Alt+O on its own.
    if (d.length == 0) {
      if (d.meta) push_code(d, esc);
      push_extended(d, scan::alt_o);  // "ESC O" alone is Alt+O
    }
    to_ground(d);
    return false;
  }
  if (parameter_byte(b)) {
    collect(d, b);
    return true;
  }
  if (!d.overflow) finish_letter(d, find_final(ss3_only_finals, b));
  to_ground(d);
  return true;
}

bool linux_function_byte(KeyDecoder& d, std::uint8_t b) {
  if (!sequence_byte(b)) {
    to_ground(d);
    return false;
  }
  if (b >= 'A' && b < 'A' + std::size(linux_function_keys))
    emit(d, key_of(linux_function_keys[b - 'A']), d.meta ? alt : 0);
  to_ground(d);
  return true;
}

bool utf8_byte(KeyDecoder& d, std::uint8_t b) {
  if ((b & 0xC0) != 0x80) {
    to_ground(d);  // the character was cut short; the byte starts afresh
    return false;
  }
  d.code_point = (d.code_point << 6) | (b & 0x3F);
  if (--d.utf8_left > 0) return true;
  const char32_t c = d.code_point;
  to_ground(d);
  // Overlong forms are refused; surrogates and code points past U+10FFFF
  // have no byte in code page 437 and are dropped by the conversion.
  if (c >= d.utf8_min) emit_character(d, c);
  return true;
}

bool state_byte(KeyDecoder& d, std::uint8_t b) {
  switch (d.state) {
    case DecoderState::ground:
      ground_byte(d, b);
      return true;
    case DecoderState::escape:
      return escape_byte(d, b);
    case DecoderState::csi:
      return csi_byte(d, b);
    case DecoderState::ss3:
      return ss3_byte(d, b);
    case DecoderState::linux_function:
      return linux_function_byte(d, b);
    case DecoderState::utf8:
      return utf8_byte(d, b);
  }
  return true;
}

}  // namespace

void decode_keys(KeyDecoder& d, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!state_byte(d, bytes[i])) ground_byte(d, bytes[i]);
  }
}

void decode_idle(KeyDecoder& d, int elapsed_ms) {
  if (d.state == DecoderState::ground || elapsed_ms < escape_timeout_ms) return;
  if (d.state == DecoderState::escape) {
    push_code(d, esc);
    if (d.meta) push_code(d, esc);
  } else if (d.state == DecoderState::ss3 && d.length == 0) {
    if (d.meta) push_code(d, esc);
    push_extended(d, scan::alt_o);  // "ESC O" alone is Alt+O
  }
  // Anything else unfinished is dropped.
  to_ground(d);
}

bool decoder_pending(const KeyDecoder& d) {
  return d.state != DecoderState::ground;
}

int next_key(KeyDecoder& d) {
  if (d.count == 0) return -1;
  const int code = d.queue[d.head];
  d.head = (d.head + 1) % key_queue_size;
  --d.count;
  return code;
}

void reset_decoder(KeyDecoder& d) {
  const bool utf8 = d.utf8;
  d = KeyDecoder{};
  d.utf8 = utf8;
}

}  // namespace wq
