// SPDX-License-Identifier: MIT
// The output stream's escape interpreter: cursor forms, colours, wrap,
// scroll, save and restore, and bad input that must stay inside the grid.
#include "console/interpreter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/test_files.hpp"

namespace wq {
namespace {

ConsoleState run(std::string_view bytes) {
  ConsoleState s;
  interpret_stream(s, bytes);
  return s;
}

struct CursorCase {
  const char* name;
  std::string bytes;
  int line, column;
};

TEST(Interpreter, CursorForms) {
  const CursorCase cases[] = {
      {"line and column", "\x1b[5;79H", 5, 79},
      {"line only", "\x1b[19H", 19, 1},
      {"column only", "\x1b[;5H", 1, 5},
      {"bare H homes", "\x1b[10;10H\x1b[H", 1, 1},
      {"up by one", "\x1b[10;10H\x1b[A", 9, 10},
      {"up by count", "\x1b[22;10H\x1b[21A", 1, 10},
      {"up stops at line 1", "\x1b[3;10H\x1b[9A", 1, 10},
      {"down", "\x1b[B", 2, 1},
      {"down by count", "\x1b[15B", 16, 1},
      {"down stops at line 25", "\x1b[20;1H\x1b[15B", 25, 1},
      {"right", "\x1b[C", 1, 2},
      {"right by count", "\x1b[2C", 1, 3},
      {"right in column 80 stays", "\x1b[1;80H\x1b[C", 1, 80},
      {"right largest count", "\x1b[79C", 1, 80},
      {"left", "\x1b[1;10H\x1b[D", 1, 9},
      {"left by count", "\x1b[1;10H\x1b[3D", 1, 7},
      {"255D goes to column 1", "\x1b[7;77H\x1b[255D", 7, 1},
      {"clear homes the cursor", "\x1b[12;40H\x1b[2J", 1, 1},
      {"save then restore", "\x1b[4;9H\x1b[s\x1b[20;70H\x1b[u", 4, 9},
      {"repeated saves keep the last",
       "\x1b[2;2H\x1b[s\x1b[s\x1b[3;3H\x1b[s\x1b[s\x1b[s\x1b[9;9H\x1b[u", 3, 3},
      {"restore with nothing saved stays", "\x1b[6;6H\x1b[u", 6, 6},
      {"zero counts as one", "\x1b[5;5H\x1b[0A\x1b[0C", 4, 6},
      // Outside the subset or the screen: positions clamp, unknown sequences
      // are ignored, and nothing lands outside the grid.
      {"position beyond the screen clamps", "\x1b[99;200H", 25, 80},
      {"oversized number clamps", "\x1b[99999999999999999999;3H", 25, 3},
      {"many parameters", "\x1b[3;4;5;6;7;8;9;1;2;3;4;5;6;7;8;9;1;2;3H", 3, 4},
      {"private sequence ignored", "\x1b[4;4H\x1b[?25h", 4, 4},
      {"unknown final ignored", "\x1b[4;4H\x1b[5K", 4, 4},
      {"other erase forms ignored", "\x1b[4;4H\x1b[J\x1b[1J", 4, 4},
  };
  for (const auto& c : cases) {
    const ConsoleState s = run(c.bytes);
    EXPECT_EQ(s.line, c.line) << c.name;
    EXPECT_EQ(s.column, c.column) << c.name;
  }
}

struct ColourCase {
  const char* name;
  std::string bytes;
  std::uint8_t attr;
};

TEST(Interpreter, ColourParameters) {
  const ColourCase cases[] = {
      {"default light grey on black", "", 0x07},
      {"reset with semicolon", "\x1b[1;5;31;44m\x1b[0;m", 0x07},
      {"empty parameter resets", "\x1b[1;31m\x1b[m", 0x07},
      {"bold black is dark grey", "\x1b[1;30m", 0x08},
      {"bold stays for a later colour", "\x1b[1m\x1b[31m", 0x0C},
      {"yellow on black", "\x1b[0;1;33;40m", 0x0E},
      {"blink is bit 7", "\x1b[5;37;41m", 0x80 | 0x47},
      {"a colour keeps the other fields", "\x1b[1;32;44m\x1b[35m", 0x1D},
      {"later parameter wins", "\x1b[31;32m", 0x02},
      {"unknown parameters ignored", "\x1b[4;7;38;2;31m", 0x04},
  };
  for (const auto& c : cases) {
    const ConsoleState s = run(c.bytes + "x");
    EXPECT_EQ(cell(s, 1, 1).attr, c.attr) << c.name;
    EXPECT_EQ(cell(s, 1, 1).ch, 'x') << c.name;
  }
  // The order of 30-37 and 40-47 as DOS colour numbers.
  const int dos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) {
    const ConsoleState s =
        run("\x1b[" + std::to_string(30 + i) + ";" + std::to_string(40 + i) + "mx");
    EXPECT_EQ(cell(s, 1, 1).attr, dos[i] + 16 * dos[i]) << i;
  }
}

TEST(Interpreter, ClearFillsInStreamColours) {
  const ConsoleState s = run("abc\x1b[0;37;44m\x1b[2J");
  for (int line = 1; line <= 25; ++line) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(cell(s, line, column), (Cell{' ', 0x17}));
    }
  }
}

TEST(Interpreter, WrapAfterColumn80) {
  const ConsoleState s = run("\x1b[3;79Habcd");
  EXPECT_EQ(cell(s, 3, 79).ch, 'a');
  EXPECT_EQ(cell(s, 3, 80).ch, 'b');
  EXPECT_EQ(cell(s, 4, 1).ch, 'c');
  EXPECT_EQ(cell(s, 4, 2).ch, 'd');
  EXPECT_EQ(s.line, 4);
  EXPECT_EQ(s.column, 3);
  // A character in column 80 moves the cursor on at once.
  const ConsoleState t = run("\x1b[3;80Hz");
  EXPECT_EQ(t.line, 4);
  EXPECT_EQ(t.column, 1);
}

TEST(Interpreter, ScrollAtLine25) {
  // LF on line 25 scrolls; so does a character written at line 25 column 80.
  ConsoleState s = run("top\n\x1b[25;1Hbottom\n");
  EXPECT_EQ(cell(s, 1, 1).ch, ' ');  // "top" left the screen
  EXPECT_EQ(cell(s, 24, 1).ch, 'b');
  EXPECT_EQ(cell(s, 25, 1).ch, ' ');
  EXPECT_EQ(s.line, 25);
  EXPECT_EQ(s.column, 1);

  s = run("first\x1b[25;80H\x1b[44m#");
  EXPECT_EQ(cell(s, 24, 80).ch, '#');
  EXPECT_EQ(cell(s, 1, 1).ch, ' ');
  EXPECT_EQ(s.line, 25);
  // The line a scroll brings in is blank in the stream colours.
  EXPECT_EQ(cell(s, 25, 1), (Cell{' ', 0x17}));
}

TEST(Interpreter, PlainPageThenPromptStaysOnScreen) {
  // 22 lines, the newline after the Screen and the prompt's leading LF.
  std::string page = "\x1b[2J";
  for (int i = 1; i <= 22; ++i) page += "line " + std::to_string(i) + "\n";
  ConsoleState s = run(page + "\n" + "\nprompt");
  EXPECT_EQ(cell(s, 1, 1).ch, 'l');
  EXPECT_EQ(cell(s, 25, 1).ch, 'p');
  // A designed page leaving the cursor on line 24 scrolls once.
  s = run("\x1b[2Jtop\x1b[24;1H\n\nprompt");
  EXPECT_EQ(cell(s, 1, 1).ch, ' ');
  EXPECT_EQ(cell(s, 25, 1).ch, 'p');
}

TEST(Interpreter, GlyphBytes) {
  // Bytes 1-255 other than ESC, LF and CR are glyphs: ornaments, "%", and
  // 128-255 (never the start of a sequence).
  const ConsoleState s = run("\x02\x04\x0f%\x9b[2J\xff\x07\x08\x09");
  const std::uint8_t expected[] = {2, 4, 15, '%', 0x9b, '[', '2', 'J', 0xff, 7, 8, 9};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(cell(s, 1, i + 1).ch, expected[i]) << i;
}

TEST(Interpreter, SequenceSplitAcrossWrites) {
  ConsoleState s;
  interpret_stream(s, "\x1b[1");
  interpret_stream(s, "2;4");
  interpret_stream(s, "0H*");
  EXPECT_EQ(cell(s, 12, 40).ch, '*');
}

TEST(Interpreter, BrokenSequencesDropCleanly) {
  // ESC without "[" drops only the ESC; a control byte or glyph inside a
  // sequence ends it and is handled as usual.
  ConsoleState s =
      run("\x1b"
          "a\x1b[3\nb\x1b[5\xdb");
  EXPECT_EQ(cell(s, 1, 1).ch, 'a');
  EXPECT_EQ(cell(s, 2, 1).ch, 'b');
  EXPECT_EQ(cell(s, 2, 2).ch, 0xdb);
}

TEST(Interpreter, RandomBytesStayInsideTheGrid) {
  std::mt19937 rng(7);
  const char alphabet[] = "\x1b[;0123456789HABCDJmsu?\n\r x\xc4";
  ConsoleState s;
  for (int round = 0; round < 2000; ++round) {
    std::string chunk;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      chunk += (rng() % 8 == 0) ? static_cast<char>(rng() % 256)
                                : alphabet[rng() % (sizeof alphabet - 1)];
    }
    interpret_stream(s, chunk);
    ASSERT_GE(s.line, 1);
    ASSERT_LE(s.line, 25);
    ASSERT_GE(s.column, 1);
    ASSERT_LE(s.column, 80);
    ASSERT_LE(s.colours.foreground, 7);
    ASSERT_LE(s.colours.background, 7);
  }
}

// A stream in the escape subset and around it: runs of glyphs (bytes 128-255
// and the graphic control bytes among them), LF and CR, cursor, clear,
// colour, save and restore sequences with counts inside and outside the
// screen, and the odd escape the stream drops.
std::string random_stream(std::mt19937& rng) {
  const auto below = [&rng](unsigned n) { return static_cast<int>(rng() % n); };
  std::string out;
  const int tokens = 50 + below(400);
  for (int t = 0; t < tokens; ++t) {
    switch (below(10)) {
      case 0:
      case 1:
      case 2: {
        const int n = 1 + below(below(4) == 0 ? 200 : 12);
        for (int i = 0; i < n; ++i) {
          char c = static_cast<char>(below(8) == 0 ? 1 + below(31) : 32 + below(224));
          if (c == '\x1b' || c == '\n' || c == '\r') c = 'x';
          out += c;
        }
        break;
      }
      case 3:
        out += below(4) == 0 ? "\r" : "\n";
        break;
      case 4: {
        constexpr int colours[] = {0,  1,  5,  30, 31, 32, 33, 34, 35, 36, 37,
                                   40, 41, 42, 43, 44, 45, 46, 47, 7,  22};
        out += "\x1b[";
        for (int n = below(4), i = 0; i < n; ++i) {
          if (i > 0) out += ';';
          out += std::to_string(colours[below(std::size(colours))]);
        }
        out += 'm';
        break;
      }
      case 5:
      case 6: {
        out += "\x1b[";
        if (below(3) != 0) out += std::to_string(below(below(5) == 0 ? 300 : 30));
        if (below(2) == 0) out += ";" + std::to_string(below(90));
        out += "HABCDHsuJ"[below(9)];
        break;
      }
      case 7:
        out += below(2) == 0 ? "\x1b[2J" : "\x1b[s";
        break;
      case 8:
        out += "\x1b[u";
        break;
      default: {
        const char* odd[] = {"\x1b[?25h", "\x1bx", "\x1b[3", "\x1b[12;", "\x1b[5K", "\x1b"};
        out += odd[below(std::size(odd))];
        break;
      }
    }
  }
  return out;
}

void expect_same_state(const ConsoleState& a, const ConsoleState& b, int round) {
  ASSERT_TRUE(a.cells == b.cells) << "round " << round;
  EXPECT_EQ(a.line, b.line) << "round " << round;
  EXPECT_EQ(a.column, b.column) << "round " << round;
  EXPECT_EQ(stream_attribute(a.colours), stream_attribute(b.colours)) << "round " << round;
  EXPECT_EQ(a.colours.bold, b.colours.bold) << "round " << round;
  EXPECT_EQ(a.has_saved, b.has_saved) << "round " << round;
  EXPECT_EQ(a.saved_line, b.saved_line) << "round " << round;
  EXPECT_EQ(a.saved_column, b.saved_column) << "round " << round;
  EXPECT_EQ(a.parser.state, b.parser.state) << "round " << round;
  EXPECT_EQ(a.parser.position, b.parser.position) << "round " << round;
}

TEST(Interpreter, WholeStreamAndOneByteAtATimeAgree) {
  // Runs of glyphs are put into the cells in one step when the stream comes
  // whole, one glyph at a time when it comes a byte per call: both must
  // leave the same console.
  std::mt19937 rng(1411);
  for (int round = 0; round < 300; ++round) {
    const std::string stream = random_stream(rng);
    ConsoleState whole;
    interpret_stream(whole, stream);
    ConsoleState bytes;
    for (const char c : stream) interpret_stream(bytes, std::string_view(&c, 1));
    expect_same_state(whole, bytes, round);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace wq
