// SPDX-License-Identifier: MIT
// The drop files of the serial days beside DOOR32.SYS: DOOR.SYS,
// DORINFOn.DEF and CHAIN.TXT, each chosen by its name or its text, read by
// its layout, and refused with one line when it is faulty.
#include "console/door/drop_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wq {
namespace {

// A file of the given lines, CR LF after each, as a board writes it.
std::string file_of(const std::vector<std::string>& lines) {
  std::string text;
  // The last line is ended too, and the parser does not count an empty line after it: the 19
  // strings of few_sys are told as "has 19 lines".
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A 52-line DOOR.SYS of a local caller on node 3.
std::vector<std::string> door_sys() {
  std::vector<std::string> l(52, "");
  l[0] = "COM0:";
  l[1] = "38400";
  l[2] = "8";
  l[3] = "3";
  l[4] = "38400";
  l[9] = "Harriet Vole";
  l[10] = "Marrowbridge, MN";
  l[17] = "2700";
  l[18] = "45";
  l[19] = "GR";
  l[20] = "24";
  l[34] = "Gus Pelletier";
  l[35] = "Mudlark";
  return l;
}

// A DORINFOn.DEF of a local caller.
std::vector<std::string> dorinfo() {
  return {"THE BACK BOOTH",
          "GUS",
          "PELLETIER",
          "COM0",
          "0 BAUD,N,8,1",
          " 0",
          "HARRIET",
          "VOLE",
          "MARROWBRIDGE, MN",
          "1",
          "30",
          "50",
          "-1"};
}

// A 32-line CHAIN.TXT of a local caller on node 2.
std::vector<std::string> chain_txt() {
  std::vector<std::string> l(32, "0");
  l[1] = "Mudlark";
  l[2] = "Harriet Vole";
  l[3] = "";
  l[8] = "80";
  l[9] = "25";
  l[13] = "1";
  l[15] = "1830.5";
  l[16] = "C:\\GFILES\\";
  l[17] = "C:\\DATA\\";
  l[18] = "19931104.LOG";
  l[21] = "Orbital Decay";
  l[22] = "Perihelion";
  l[29] = "8N1";
  l[31] = "2";
  return l;
}

TEST(DropFiles, EachLayoutIsFoundByItsNameOrItsText) {
  const std::string sys = file_of(door_sys());
  const std::string def = file_of(dorinfo());
  const std::string chain = file_of(chain_txt());
  const std::string door32 = "0\r\n0\r\n0\r\nB\r\n1\r\nN\r\nh\r\n10\r\n5\r\n1\r\n1\r\n";
  struct Case {
    const char* path;
    std::string text;
    DropFormat format;
  } cases[] = {
      {"/bbs/node1/DOOR32.SYS", door32, DropFormat::door32},
      {"door.sys", door32, DropFormat::door_sys},  // the name wins
      {"/bbs/DORINFO1.DEF", def, DropFormat::dorinfo},
      {"dorinfoa.def", def, DropFormat::dorinfo},
      {"Chain.Txt", chain, DropFormat::chain_txt},
      {"drop", sys, DropFormat::door_sys},
      {"drop", def, DropFormat::dorinfo},
      {"drop", chain, DropFormat::chain_txt},
      {"drop", door32, DropFormat::door32},
      {"drop", "", DropFormat::door32},
  };
  // Case and directories do not matter in a name that is known. The path "drop" names no layout,
  // so the text decides, and an empty text falls back to DOOR32.SYS.
  for (const Case& c : cases) EXPECT_EQ(drop_format(c.path, c.text), c.format) << c.path;
}

TEST(DropFiles, ReadTheCallerTheNodeAndTheTime) {
  std::string error;
  const auto sys = parse_drop_file(DropFormat::door_sys, file_of(door_sys()), error);
  // ASSERT and not EXPECT, since the result is dereferenced next and a refused file gives none.
  ASSERT_TRUE(sys) << error;
  EXPECT_EQ(sys->comm, CommType::local);
  EXPECT_EQ(sys->node, 3);
  EXPECT_EQ(sys->minutes, 45);
  EXPECT_EQ(sys->emulation, 1);
  EXPECT_EQ(sys->user_name, "Harriet Vole");
  EXPECT_EQ(sys->alias, "Mudlark");

  // The older 31-line DOOR.SYS: no alias; NG draws without escapes.
  std::vector<std::string> short_sys = door_sys();
  // Cutting to 31 lines takes away l[35], the alias, but keeps the node, the minutes and the
  // graphics line, which all stand within the first 20.
  short_sys.resize(31);
  short_sys[19] = "NG";
  const auto old = parse_drop_file(DropFormat::door_sys, file_of(short_sys), error);
  ASSERT_TRUE(old) << error;
  EXPECT_EQ(old->emulation, 0);
  EXPECT_EQ(old->alias, "");

  const auto def = parse_drop_file(DropFormat::dorinfo, file_of(dorinfo()), error);
  ASSERT_TRUE(def) << error;
  EXPECT_EQ(def->board, "THE BACK BOOTH");
  EXPECT_EQ(def->user_name, "HARRIET VOLE");
  EXPECT_EQ(def->minutes, 50);
  EXPECT_EQ(def->emulation, 1);

  const auto chain = parse_drop_file(DropFormat::chain_txt, file_of(chain_txt()), error);
  ASSERT_TRUE(chain) << error;
  EXPECT_EQ(chain->alias, "Mudlark");
  EXPECT_EQ(chain->user_name, "Harriet Vole");
  EXPECT_EQ(chain->board, "Orbital Decay");
  // 1830.5 / 60 is about 30.51: the part of a minute is dropped, where rounding would give 31.
  EXPECT_EQ(chain->minutes, 30);  // 1830.5 seconds
  EXPECT_EQ(chain->node, 2);

  const auto door32 = parse_drop_file(
      "2\r\n7\r\n38400\r\nBoard 1.0\r\n1\r\nJo Caller\r\njo\r\n20\r\n42\r\n1\r\n3\r\n", error);
  ASSERT_TRUE(door32) << error;
  EXPECT_EQ(door32->node, 3);
  EXPECT_EQ(door32->user_name, "Jo Caller");
  EXPECT_EQ(door32->alias, "jo");
  EXPECT_EQ(door32->board, "Board 1.0");
}

TEST(DropFiles, EveryFaultIsToldInOneLineAndRefused) {
  // The lines come by value, so each row spoils its own copy. The line number counts from 1 as the
  // messages do, and must lie within the file, as nothing checks it here.
  const auto changed = [](std::vector<std::string> lines, std::size_t line, const char* value) {
    lines[line - 1] = value;
    return file_of(lines);
  };
  std::vector<std::string> few_sys = door_sys();
  // Each short file is one line under its layout's least: 19 of 20, 11 of 12, 21 of 22.
  few_sys.resize(19);
  std::vector<std::string> few_def = dorinfo();
  few_def.resize(11);
  std::vector<std::string> few_chain = chain_txt();
  few_chain.resize(21);
  struct Case {
    DropFormat format;
    std::string text;
    // Only a part of the message, looked for anywhere in it. The COM port rows differ by layout:
    // DOOR.SYS needs the colon of "COM0:", while a DORINFO file takes "COM0" without it.
    const char* says;
  } cases[] = {
      {DropFormat::door_sys, "", "has 0 lines, not the 20 or more of a DOOR.SYS"},
      {DropFormat::door_sys, file_of(few_sys), "has 19 lines"},
      {DropFormat::door_sys, changed(door_sys(), 1, "COM2:"), "line 1 (COM port) names a serial"},
      {DropFormat::door_sys, changed(door_sys(), 1, "LPT1:"), "line 1 (COM port) is not COM0:"},
      {DropFormat::door_sys, changed(door_sys(), 1, "COM0"), "line 1 (COM port) is not COM0:"},
      {DropFormat::door_sys, changed(door_sys(), 19, "lots"), "line 19 (minutes left)"},
      {DropFormat::door_sys, changed(door_sys(), 20, "ANSI"), "line 20 (graphics)"},
      {DropFormat::dorinfo, file_of(few_def), "has 11 lines, not the 12 or more of a DORINFO"},
      {DropFormat::dorinfo, changed(dorinfo(), 4, "COM1"), "line 4 (COM port) names a serial"},
      {DropFormat::dorinfo, changed(dorinfo(), 4, "COM"), "line 4 (COM port) is not COM0"},
      {DropFormat::dorinfo, changed(dorinfo(), 10, "7"), "line 10 (graphics)"},
      {DropFormat::dorinfo, changed(dorinfo(), 12, "-3"), "line 12 (minutes left)"},
      {DropFormat::chain_txt, file_of(few_chain), "has 21 lines, not the 22 or more"},
      {DropFormat::chain_txt, changed(chain_txt(), 14, "yes"), "line 14 (ANSI)"},
      {DropFormat::chain_txt, changed(chain_txt(), 16, "soon"), "line 16 (seconds left)"},
      {DropFormat::chain_txt, changed(chain_txt(), 21, "1"), "line 21 (COM port) names a serial"},
  };
  for (const Case& c : cases) {
    // A new string for each row, so a message left by the row before cannot pass for this one's.
    std::string error;
    EXPECT_FALSE(parse_drop_file(c.format, c.text, error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace wq
