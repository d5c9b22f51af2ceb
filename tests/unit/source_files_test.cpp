// SPDX-License-Identifier: MIT
// Reading content sources: UTF-8 text to code page 437 with errors that
// name line and column, SAUCE records stripped from ANSI art, and manifests.
#include "authoring/source_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace wq {
namespace {

TEST(SourceFiles, Utf8ToCp437) {
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  // UTF-8 goes in on the left and single code page bytes are expected on the right. ESC passes
  // through unchanged, while glyphs such as ☻ land in the control range (0x02). "\xa4" is cut off
  // from the "and" after it because a hex escape takes every hex digit that follows and would
  // swallow the a.
  const Case cases[] = {
      {"plain ASCII 100%\n", "plain ASCII 100%\n"},
      {"\x1b[2J", "\x1b[2J"},
      {"╔═╗║╚╝─│┌┐└┘├┤┬┴┼", "\xc9\xcd\xbb\xba\xc8\xbc\xc4\xb3\xda\xbf\xc0\xd9\xc3\xb4\xc2\xc1\xc5"},
      {"Café Müller, ñandú, Ça va, Åse",
       "Caf\x82 M\x81ller, \xa4"
       "and\xa3, \x80"
       "a va, \x8f"
       "se"},
      {"░▒▓█ ½ ± ß µ ·", "\xb0\xb1\xb2\xdb \xab \xf1 \xe1 \xe6 \xfa"},
      {"☻♦☼", "\x02\x04\x0f"},
  };
  for (const Case& c : cases) {
    SourceError error;
    const auto out = utf8_to_cp437(c.utf8, "f.txt", error);
    // Stops at a failed conversion, since the next line dereferences the result.
    ASSERT_TRUE(out) << c.utf8 << ": " << describe(error);
    EXPECT_EQ(*out, c.cp437) << c.utf8;
  }
}

TEST(SourceFiles, Utf8ErrorsNameLineAndColumn) {
  struct Case {
    std::string utf8;
    int line, column;
    const char* says;
  };
  // Columns count characters, not bytes: é takes two bytes, yet the character after it is reported
  // at column 2. Lines and columns both start at 1, so a fault in the first byte is 1, 1.
  const Case cases[] = {
      {"ok\nprice: 5 €\n", 2, 10, "U+20AC"},
      {"ab\nc\xff", 2, 2, "not UTF-8"},
      {"\xc3", 1, 1, "cut short"},
      {"x\xc0\xaf", 1, 2, "not UTF-8"},  // an overlong "/"
      {"é中", 1, 2, "U+4E2D"},
  };
  for (const Case& c : cases) {
    SourceError error;
    EXPECT_FALSE(utf8_to_cp437(c.utf8, "page.txt", error));
    EXPECT_EQ(error.line, c.line) << c.utf8;
    EXPECT_EQ(error.column, c.column) << c.utf8;
    EXPECT_NE(describe(error).find(c.says), std::string::npos) << describe(error);
    // rfind with position 0 can only match at the start, so the description has to open with the
    // file name and line, as in "page.txt:2:".
    EXPECT_EQ(describe(error).rfind("page.txt:" + std::to_string(c.line) + ":", 0), 0u);
  }
}

// Builds a 128-byte record of spaces behind its identifier, with the number of comment lines in
// byte 104.
std::string sauce_record(unsigned char comments) {
  std::string r = "SAUCE00";
  r.resize(128, ' ');
  r[104] = static_cast<char>(comments);
  return r;
}

TEST(SourceFiles, SauceStripping) {
  const std::string art = "\x1b[2J\x1b[1;33mhello\x1b[0m";
  struct Case {
    const char* name;
    std::string file;
  };
  // Every case must come back as the bare art. In the last one the record counts 2 comment lines
  // of 64 bytes, so the 128 bytes of c and the 5 of "COMNT" have to go too.
  const Case cases[] = {
      {"bare art", art},
      {"end-of-file mark", art + "\x1a"},
      {"SAUCE record", art + "\x1a" + sauce_record(0)},
      {"SAUCE without the mark", art + sauce_record(0)},
      {"SAUCE with a comment block",
       art + "\x1a" + "COMNT" + std::string(128, 'c') + sauce_record(2)},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_sauce(c.file), art) << c.name;
  // Byte 26 inside the art is a glyph (an arrow) and stays.
  EXPECT_EQ(strip_sauce("a\x1a"
                        "b"),
            "a\x1a"
            "b");
  // Too short to hold a record: nothing but a final mark is taken.
  EXPECT_EQ(strip_sauce("SAUCE"), "SAUCE");
}

TEST(SourceFiles, Manifest) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("wq_manifest_" + std::to_string(getpid()));
  fs::create_directories(dir / "story");
  std::ofstream(dir / "unit.txt") << "# a unit\nunit demo\nsection demo menu.ans\n"
                                     "article A story\nscreen B ad.ans hidden\nnested C other\n";
  // Written out of name order, with one file that is no page, so the check on the files below
  // proves both sorting and filtering.
  for (const char* page : {"page-02.txt", "page-01.txt", "page-10.txt", "notes.md"}) {
    std::ofstream(dir / "story" / page) << "\x1b[2J";
  }
  SourceError error;
  const auto m = read_manifest(dir.string(), error);
  ASSERT_TRUE(m) << describe(error);
  EXPECT_EQ(m->unit, "demo");
  ASSERT_EQ(m->entries.size(), 4u);
  const std::vector<std::string> pages = {"story/page-01.txt", "story/page-02.txt",
                                          "story/page-10.txt"};
  EXPECT_EQ(m->entries[1].files, pages);  // name order, Screen files only
  EXPECT_TRUE(m->entries[2].hidden);
  EXPECT_EQ(m->entries[3].kind, EntryKind::nested);
  // Faults name the manifest's line.
  for (const std::string bad : {"unit demo\narticle a story\n", "unit demo\nfrobnicate X y\n",
                                "unit demo\narticle A missing\n", "section demo menu.ans\n"}) {
    // Opening the stream truncates the manifest, so each fault stands alone; the story folder from
    // above is still there. The four faults are a lower-case key, an unknown word, a folder that
    // does not exist and no unit line.
    std::ofstream(dir / "unit.txt") << bad;
    EXPECT_FALSE(read_manifest(dir.string(), error)) << bad;
    EXPECT_NE(describe(error).find("unit.txt"), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wq
