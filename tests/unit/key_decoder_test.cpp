// SPDX-License-Identifier: MIT
#include "console/key_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/scan_codes.hpp"

namespace wq {
namespace {

using namespace std::string_literals;

void feed(KeyDecoder& d, std::string_view bytes) {
  decode_keys(d, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<int> drain(KeyDecoder& d) {
  std::vector<int> codes;
  for (int c = next_key(d); c != -1; c = next_key(d)) codes.push_back(c);
  return codes;
}

// The bytes with control and high bytes spelled out, for failure messages.
std::string spelled_out(std::string_view bytes) {
  std::string s;
  for (const unsigned char b : bytes) {
    if (b == 27) {
      s += "ESC ";
    } else if (b < 32 || b >= 127) {
      char hex[8];
      static_cast<void>(std::snprintf(hex, sizeof hex, "\\x%02x ", b));
      s += hex;
    } else {
      s += static_cast<char>(b);
      s += ' ';
    }
  }
  return s;
}

struct Case {
  std::string bytes;
  std::vector<int> codes;
};

// Each case is decoded by a fresh decoder in one call, must leave nothing
// pending, and is followed by an 'x' that must come through on its own.
void expect_cases(const std::vector<Case>& cases, bool utf8 = true) {
  for (const Case& c : cases) {
    SCOPED_TRACE(spelled_out(c.bytes));
    KeyDecoder d;
    d.utf8 = utf8;
    feed(d, c.bytes);
    EXPECT_FALSE(decoder_pending(d));
    feed(d, "x");
    std::vector<int> expected = c.codes;
    expected.push_back('x');
    EXPECT_EQ(drain(d), expected);
  }
}

TEST(KeyDecoder, PlainBytes) {
  expect_cases({
      {"a", {'a'}},
      {"~", {'~'}},
      {" ", {' '}},
      {"\t", {9}},
      {"\001", {1}},
      {"\032", {26}},
      {"\034", {28}},
      {"\b", {8}},
      {"\177", {8}},
      {"\r", {13}},
      {"\n", {13}},
      {"\0"s, {0, scan::ctrl_at}},
  });
}

TEST(KeyDecoder, CursorAndEditingKeys) {
  expect_cases({
      // xterm, normal and application cursor modes.
      {"\033[A", {0, scan::up}},
      {"\033[B", {0, scan::down}},
      {"\033[C", {0, scan::right}},
      {"\033[D", {0, scan::left}},
      {"\033[H", {0, scan::home}},
      {"\033[F", {0, scan::end}},
      {"\033[E", {0, scan::centre}},
      {"\033OA", {0, scan::up}},
      {"\033OB", {0, scan::down}},
      {"\033OC", {0, scan::right}},
      {"\033OD", {0, scan::left}},
      {"\033OH", {0, scan::home}},
      {"\033OF", {0, scan::end}},
      {"\033OE", {0, scan::centre}},
      // VT220 editing keys; screen and tmux send 1~ and 4~ for Home and End.
      {"\033[1~", {0, scan::home}},
      {"\033[2~", {0, scan::insert}},
      {"\033[3~", {0, scan::del}},
      {"\033[4~", {0, scan::end}},
      {"\033[5~", {0, scan::page_up}},
      {"\033[6~", {0, scan::page_down}},
      {"\033[7~", {0, scan::home}},
      {"\033[8~", {0, scan::end}},
      // Linux console keypad 5; back tab.
      {"\033[G", {0, scan::centre}},
      {"\033[Z", {0, scan::back_tab}},
  });
}

TEST(KeyDecoder, FunctionKeys) {
  expect_cases({
      {"\033OP", {0, scan::f1}},    {"\033OQ", {0, scan::f2}},    {"\033OR", {0, scan::f3}},
      {"\033OS", {0, scan::f4}},    {"\033[11~", {0, scan::f1}},  {"\033[12~", {0, scan::f2}},
      {"\033[13~", {0, scan::f3}},  {"\033[14~", {0, scan::f4}},  {"\033[15~", {0, scan::f5}},
      {"\033[17~", {0, scan::f6}},  {"\033[18~", {0, scan::f7}},  {"\033[19~", {0, scan::f8}},
      {"\033[20~", {0, scan::f9}},  {"\033[21~", {0, scan::f10}}, {"\033[23~", {0, scan::f11}},
      {"\033[24~", {0, scan::f12}}, {"\033[[A", {0, scan::f1}},   {"\033[[B", {0, scan::f2}},
      {"\033[[C", {0, scan::f3}},   {"\033[[D", {0, scan::f4}},   {"\033[[E", {0, scan::f5}},
  });
}

TEST(KeyDecoder, XtermModifiedKeys) {
  expect_cases({
      // Shift on cursor keys gives the plain code, as on a PC.
      {"\033[1;2A", {0, scan::up}},
      {"\033[3;2~", {0, scan::del}},
      {"\033[1;5A", {0, 141}},
      {"\033[1;5B", {0, 145}},
      {"\033[1;5C", {0, 116}},
      {"\033[1;5D", {0, 115}},
      {"\033[1;5H", {0, 119}},
      {"\033[1;5F", {0, 117}},
      {"\033[1;5E", {0, 143}},
      {"\033[1;3A", {0, 152}},
      {"\033[1;3B", {0, 160}},
      {"\033[1;3C", {0, 157}},
      {"\033[1;3D", {0, 155}},
      {"\033[1;3H", {0, 151}},
      {"\033[1;3F", {0, 159}},
      {"\033[1;3E", {0, scan::centre}},  // no PC code: the plain key
      {"\033[2;5~", {0, 146}},
      {"\033[3;5~", {0, 147}},
      {"\033[5;5~", {0, 132}},
      {"\033[6;5~", {0, 118}},
      {"\033[1;5~", {0, 119}},
      {"\033[2;3~", {0, 162}},
      {"\033[3;3~", {0, 163}},
      {"\033[4;3~", {0, 159}},
      {"\033[5;3~", {0, 153}},
      {"\033[6;3~", {0, 161}},
      // Combinations: Alt before Ctrl before Shift; Meta (9-16) as Alt.
      {"\033[1;4A", {0, 152}},
      {"\033[1;6D", {0, 115}},
      {"\033[1;7C", {0, 157}},
      {"\033[1;8B", {0, 160}},
      {"\033[1;9A", {0, 152}},
      {"\033[20;7~", {0, 112}},
      // Modifier alone before the final (older xterm), CSI and SS3.
      {"\033[5A", {0, 141}},
      {"\033O2P", {0, 84}},
      {"\033O3Q", {0, 105}},
      {"\033O5S", {0, 97}},
      {"\033[1;2P", {0, 84}},
      {"\033[1;5Q", {0, 95}},
      {"\033[1;3R", {0, 106}},
      {"\033[1;6S", {0, 97}},
      {"\033[15;2~", {0, 88}},
      {"\033[17;5~", {0, 99}},
      {"\033[21;3~", {0, 113}},
      {"\033[23;2~", {0, 135}},
      {"\033[24;2~", {0, 136}},
      {"\033[23;5~", {0, 137}},
      {"\033[24;5~", {0, 138}},
      {"\033[23;3~", {0, 139}},
      {"\033[24;3~", {0, 140}},
  });
}

TEST(KeyDecoder, RxvtKeys) {
  expect_cases({
      {"\033[a", {0, scan::up}},
      {"\033[b", {0, scan::down}},
      {"\033[c", {0, scan::right}},
      {"\033[d", {0, scan::left}},
      {"\033Oa", {0, 141}},
      {"\033Ob", {0, 145}},
      {"\033Oc", {0, 116}},
      {"\033Od", {0, 115}},
      {"\033[2$", {0, scan::insert}},
      {"\033[7$", {0, scan::home}},
      {"\033[2^", {0, 146}},
      {"\033[3^", {0, 147}},
      {"\033[5^", {0, 132}},
      {"\033[6^", {0, 118}},
      {"\033[7^", {0, 119}},
      {"\033[8^", {0, 117}},
      {"\033[11^", {0, 94}},
      {"\033[21^", {0, 103}},
      {"\033[15$", {0, 88}},
      {"\033[23$", {0, 135}},
      {"\033[24$", {0, 136}},
      {"\033[23^", {0, 137}},
      {"\033[24^", {0, 138}},
      {"\033[11@", {0, 94}},
      {"\033[34@", {0, 103}},
      // F13-F20 as Shift+F3..Shift+F10.
      {"\033[25~", {0, 86}},
      {"\033[26~", {0, 87}},
      {"\033[28~", {0, 88}},
      {"\033[29~", {0, 89}},
      {"\033[31~", {0, 90}},
      {"\033[32~", {0, 91}},
      {"\033[33~", {0, 92}},
      {"\033[34~", {0, 93}},
      {"\033[25^", {0, 96}},
  });
}

TEST(KeyDecoder, MetaPrefixedSequencesAreAltKeys) {
  expect_cases({
      {"\033\033[A", {0, 152}},
      {"\033\033[D", {0, 155}},
      {"\033\033[5~", {0, 153}},
      {"\033\033[3~", {0, 163}},
      {"\033\033[11~", {0, 104}},
      {"\033\033OP", {0, 104}},
      {"\033\033Oa", {0, 152}},
      {"\033\033[c", {0, 157}},
      {"\033\033[7^", {0, 151}},
      {"\033\033[[B", {0, 105}},
      {"\033\033[E", {0, scan::centre}},
      {"\033\033OM", {13}},
      // Not a sequence: the first ESC is the ESC key.
      {"\033\033x", {27, 0, 45}},
      {"\033\033\0331", {27, 27, 0, 120}},
  });
}

TEST(KeyDecoder, AltKeys) {
  struct AltKey {
    char key;
    int scan;
  };
  constexpr AltKey letters[] = {
      {'q', 16}, {'w', 17}, {'e', 18}, {'r', 19}, {'t', 20}, {'y', 21}, {'u', 22},
      {'i', 23}, {'o', 24}, {'p', 25}, {'a', 30}, {'s', 31}, {'d', 32}, {'f', 33},
      {'g', 34}, {'h', 35}, {'j', 36}, {'k', 37}, {'l', 38}, {'z', 44}, {'x', 45},
      {'c', 46}, {'v', 47}, {'b', 48}, {'n', 49}, {'m', 50},
  };
  std::vector<Case> cases;
  for (const AltKey& k : letters) {
    cases.push_back({"\033"s + k.key, {0, k.scan}});
    // Upper case too, except 'O', which starts SS3.
    if (k.key != 'o')
      cases.push_back({"\033"s + static_cast<char>(k.key - 'a' + 'A'), {0, k.scan}});
  }
  cases.insert(cases.end(), {
                                {"\0331", {0, 120}},
                                {"\0339", {0, 128}},
                                {"\0330", {0, 129}},
                                {"\033-", {0, 130}},
                                {"\033=", {0, 131}},
                                {"\033\177", {0, 14}},
                                {"\033\b", {0, 14}},
                                {"\033\r", {0, 28}},
                            });
  expect_cases(cases);
}

TEST(KeyDecoder, ApplicationKeypad) {
  expect_cases({
      {"\033OM", {13}},
      {"\033Oj", {'*'}},
      {"\033Ok", {'+'}},
      {"\033Ol", {'+'}},
      {"\033Om", {'-'}},
      {"\033On", {'.'}},
      {"\033Oo", {'/'}},
      {"\033Op", {'0'}},
      {"\033Ou", {'5'}},
      {"\033Oy", {'9'}},
      {"\033OX", {'='}},
  });
}

TEST(KeyDecoder, UnknownOrBrokenSequencesAreDroppedWhole) {
  const std::string csi = "\033[";
  expect_cases({
      {"\033[99~", {}},
      {"\033[0~", {}},
      {"\033[?1;2c", {}},
      {"\033[>0;276;0c", {}},
      {"\033[I", {}},
      {"\033[O", {}},
      {"\033[ A", {}},
      {"\033[1;2;3A", {}},
      {"\033[2;5A", {}},
      {"\033[3;17~", {}},
      {"\033[99999999999~", {}},
      {"\033[$y", {}},  // '$' only ends a sequence after digits
      {"\033[2;5$", {}},
      {"\033[[F", {}},
      {"\033Oz", {}},
      {"\033O~", {}},
      {"\033!", {}},
      {"\033\t", {}},
      // The longest body kept, and one byte more.
      {csi + std::string(30, '0') + "15~", {0, scan::f5}},
      {csi + std::string(31, '0') + "15~", {}},
      {csi + std::string(100, ';') + "A", {}},
      // A byte that cannot be inside a sequence ends it and counts itself.
      {"\033[1;\001", {1}},
      {"\033[12\r", {13}},
      {"\033[1\033[B", {0, scan::down}},
      {"\033\033[1\r", {13}},
      {"\033[[\r", {13}},
      {"\033O2\r", {13}},
      {"\033[\xc3\xa9", {130}},
      // "ESC O" followed by such a byte was Alt+O.
      {"\033O\r", {0, 24, 13}},
      {"\033O\033[A", {0, 24, 0, scan::up}},
  });
}

TEST(KeyDecoder, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder d;
  feed(d, "\033");
  EXPECT_TRUE(decoder_pending(d));
  decode_idle(d, escape_timeout_ms - 1);
  EXPECT_TRUE(decoder_pending(d));
  EXPECT_EQ(keys_waiting(d), 0);
  decode_idle(d, escape_timeout_ms);
  EXPECT_FALSE(decoder_pending(d));
  EXPECT_EQ(drain(d), std::vector<int>{27});
}

TEST(KeyDecoder, TimeoutsAndSplitInput) {
  struct Step {
    std::string bytes;
    int idle_ms;  // idle time after the bytes; -1 for none
  };
  struct TimedCase {
    std::vector<Step> steps;
    std::vector<int> codes;
  };
  const int t = escape_timeout_ms;
  const std::vector<TimedCase> cases = {
      {{{"\033\033", t}}, {27, 27}},
      {{{"\033\033\033", t}}, {27, 27, 27}},
      {{{"\033O", t}}, {0, 24}},
      {{{"\033\033O", t}}, {27, 0, 24}},
      {{{"\033[", t}}, {}},
      {{{"\033\033[", t}}, {}},
      {{{"\033[1;", t}}, {}},
      {{{"\033O2", t}}, {}},
      {{{"\033[[", t}}, {}},
      {{{"\xc3", t}}, {}},
      {{{"a\033", t + 100}}, {'a', 27}},
      {{{"\033", t - 30}, {"[A", -1}}, {0, scan::up}},
      {{{"\033[1;", t - 1}, {"5A", -1}}, {0, 141}},
      {{{"\033\033", t - 20}, {"[A", -1}}, {0, 152}},
      {{{"\033", 0}, {"O", t - 1}, {"P", -1}}, {0, scan::f1}},
      {{{"\xe2\x94", t - 1}, {"\x80", -1}}, {196}},
  };
  for (const TimedCase& c : cases) {
    std::string trace;
    for (const Step& s : c.steps)
      trace += spelled_out(s.bytes) + "/ idle " + std::to_string(s.idle_ms) + " ";
    SCOPED_TRACE(trace);
    KeyDecoder d;
    for (const Step& s : c.steps) {
      feed(d, s.bytes);
      if (s.idle_ms >= 0) decode_idle(d, s.idle_ms);
    }
    EXPECT_FALSE(decoder_pending(d));
    feed(d, "x");
    std::vector<int> expected = c.codes;
    expected.push_back('x');
    EXPECT_EQ(drain(d), expected);
  }
}

TEST(KeyDecoder, Utf8Characters) {
  expect_cases({
      {"\xc3\xa9", {130}},            // é
      {"\xc3\x9f", {225}},            // ß
      {"\xe2\x94\x80", {196}},        // ─
      {"\xe2\x95\x90", {205}},        // ═
      {"\xe2\x98\xbb", {}},           // ☻: below 128 in code page 437
      {"\xe2\x82\xac", {}},           // € is not in code page 437
      {"\xf0\x9f\x98\x80", {}},       // 😀
      {"\x80", {}},                   // stray continuation bytes
      {"\xbf\xbf", {}},               //
      {"\xc0\xa9", {}},               // overlong forms of é
      {"\xe0\x83\xa9", {}},           //
      {"\xf0\x80\x83\xa9", {}},       //
      {"\xed\xa0\x80", {}},           // a surrogate
      {"\xf4\x90\x80\x80", {}},       // beyond U+10FFFF
      {"\xf5\x80\x80\x80", {}},       //
      {"\xff\xfe", {}},               //
      {"\xe2\x94!", {'!'}},           // cut short by the !
      {"\xc3\xc3\xa9", {130}},        // a new lead byte restarts
      {"\xe2\xc3\xa9", {130}},        //
      {"\xc3\033[A", {0, scan::up}},  // as does ESC
      {"\xc3\xa9\xc3\x9f", {130, 225}},
  });
}

TEST(KeyDecoder, Latin1Bytes) {
  expect_cases(
      {
          {"\xe9", {130}},
          {"\xdf", {225}},
          {"\xc7", {128}},
          {"\xa0", {255}},
          {"\x80", {}},
          {"\xa4", {}},
          {"\xc3\xa9", {}},  // Ã and ©, neither in code page 437
          {"\033[A", {0, scan::up}},
      },
      false);
}

TEST(KeyDecoder, FullQueueDropsWholeKeys) {
  KeyDecoder d;
  EXPECT_EQ(next_key(d), -1);
  feed(d, std::string(key_queue_size - 1, 'a'));
  feed(d, "\033[A");  // needs two slots, one is free
  feed(d, "\0"s);
  feed(d, "b");
  EXPECT_EQ(keys_waiting(d), key_queue_size);
  feed(d, "c");
  EXPECT_EQ(next_key(d), 'a');
  EXPECT_EQ(next_key(d), 'a');
  feed(d, "\033[B");  // wraps round the end of the ring
  std::vector<int> expected(key_queue_size - 3, 'a');
  expected.insert(expected.end(), {'b', 0, scan::down});
  EXPECT_EQ(drain(d), expected);
}

TEST(KeyDecoder, ResetDropsEverythingButTheEncoding) {
  KeyDecoder d;
  d.utf8 = false;
  feed(d, "ab\033[1;");
  reset_decoder(d);
  EXPECT_EQ(keys_waiting(d), 0);
  EXPECT_FALSE(decoder_pending(d));
  EXPECT_FALSE(d.utf8);
  feed(d, "5A\xe9");
  EXPECT_EQ(drain(d), (std::vector<int>{'5', 'A', 130}));
}

// Pops everything, failing if a 0 comes without the scan code after it.
void expect_whole_keys(KeyDecoder& d) {
  for (int c = next_key(d); c != -1; c = next_key(d)) {
    ASSERT_GE(c, 0);
    ASSERT_LE(c, 255);
    if (c == 0) {
      ASSERT_GT(next_key(d), 0) << "a 0 without its scan code";
    }
  }
}

TEST(KeyDecoder, RandomInputKeepsTheDecoderSound) {
  std::mt19937 rng(20240611);
  // Mostly bytes that drive the decoder deep into sequences.
  const std::string_view likely =
      "\033\033\033[[[OO;;~$^@0123456789ABCDEFGHPQRSZabcdjmxy? \r\b\177\001";
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  KeyDecoder d;
  for (int round = 0; round < 20000; ++round) {
    std::string chunk;
    for (int i = 1 + pick(8); i > 0; --i) {
      chunk += pick(10) < 7 ? likely[pick(static_cast<int>(likely.size()))]
                            : static_cast<char>(pick(256));
    }
    feed(d, chunk);
    if (pick(3) == 0) decode_idle(d, pick(2 * escape_timeout_ms));
    if (pick(50) == 0) d.utf8 = !d.utf8;
    ASSERT_LE(keys_waiting(d), key_queue_size);
    // Drained seldom, so the queue also runs full.
    if (pick(40) == 0) expect_whole_keys(d);
    if (round % 97 == 0) {
      expect_whole_keys(d);
      decode_idle(d, escape_timeout_ms);
      ASSERT_FALSE(decoder_pending(d));
      expect_whole_keys(d);
      feed(d, "x");
      ASSERT_EQ(next_key(d), 'x');
      ASSERT_EQ(next_key(d), -1);
    }
  }
}

}  // namespace
}  // namespace wq
