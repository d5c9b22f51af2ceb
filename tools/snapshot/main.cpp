// Snapshot tool: runs the reader on the in-memory console over a key script
// and writes the screen it ends on as text (OUT.txt, UTF-8) and as cells
// (OUT.bin: character and attribute bytes, 160 bytes a row).
//
// Usage: wirequill-snapshot [/0] KEYS OUT
// KEYS are typed one by one; {NAME} types a named key: ESC, Enter, BS, Tab,
// F1 to F12, Home, End, PgUp, PgDn, Up, Down, Left, Right, Ins, Del, and
// {{ for a "{" itself.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/test_backend.hpp"
#include "shell/front_page.hpp"

namespace {

struct NamedKey {
  std::string_view name;
  int code;  // a plain key code, or 256 + scan code for an extended key
};

constexpr NamedKey named_keys[] = {
    {"ESC", 27},         {"Enter", 13},     {"BS", 8},          {"Tab", 9},
    {"F1", 256 + 59},    {"F2", 256 + 60},  {"F3", 256 + 61},   {"F4", 256 + 62},
    {"F5", 256 + 63},    {"F6", 256 + 64},  {"F7", 256 + 65},   {"F8", 256 + 66},
    {"F9", 256 + 67},    {"F10", 256 + 68}, {"F11", 256 + 133}, {"F12", 256 + 134},
    {"Home", 256 + 71},  {"Up", 256 + 72},  {"PgUp", 256 + 73}, {"Left", 256 + 75},
    {"Right", 256 + 77}, {"End", 256 + 79}, {"Down", 256 + 80}, {"PgDn", 256 + 81},
    {"Ins", 256 + 82},   {"Del", 256 + 83},
};

bool script_keys(wq::TestBackend& keys, std::string_view script) {
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '{') {
      keys.type(script.substr(i, 1));
      continue;
    }
    if (i + 1 < script.size() && script[i + 1] == '{') {
      keys.type("{");
      ++i;
      continue;
    }
    const std::size_t end = script.find('}', i);
    if (end == std::string_view::npos) {
      std::cerr << "wirequill-snapshot: unclosed { in the key script\n";
      return false;
    }
    const std::string_view name = script.substr(i + 1, end - i - 1);
    const NamedKey* found = nullptr;
    for (const NamedKey& k : named_keys) {
      if (k.name == name) found = &k;
    }
    if (!found) {
      std::cerr << "wirequill-snapshot: unknown key {" << name << "}\n";
      return false;
    }
    if (found->code >= 256) {
      keys.type_extended(static_cast<std::uint8_t>(found->code - 256));
    } else {
      keys.type(std::string(1, static_cast<char>(found->code)));
    }
    i = end;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool brief = argc == 4 && std::string_view(argv[1]) == "/0";
  if (argc != 3 && !brief) {
    std::cerr << "usage: wirequill-snapshot [/0] KEYS OUT\n"
                 "Writes OUT.txt and OUT.bin: the screen after the keys.\n";
    return 2;
  }
  const std::string script = argv[argc - 2];
  const std::string out = argv[argc - 1];
  wq::TestBackend& keys = wq::install_test_backend();
  if (!script_keys(keys, script)) return 2;
  const char* reader_argv[] = {"wirequill", brief ? "/0" : nullptr, nullptr};
  try {
    wq::run_reader(brief ? 2 : 1, reader_argv);
  } catch (const wq::ConsoleEnded&) {
    // The keys ran out, or the reader quit.
  }
  const wq::ConsoleState& s = wq::console_state();
  std::ofstream text(out + ".txt", std::ios::binary);
  std::ofstream cells(out + ".bin", std::ios::binary);
  for (const auto& row : s.cells) {
    for (const wq::Cell& c : row) {
      text << wq::cp437_utf8(c.ch);
      cells.put(static_cast<char>(c.ch)).put(static_cast<char>(c.attr));
    }
    text << '\n';
  }
  text.close();
  cells.close();
  if (!text || !cells) {
    std::cerr << "wirequill-snapshot: cannot write " << out << ".txt or " << out << ".bin\n";
    return 1;
  }
  return 0;
}
