// Snapshot tool: runs the reader on the in-memory console over a key script
// and writes the screen it ends on as text (OUT.txt, UTF-8) and as cells
// (OUT.bin: character and attribute bytes, 160 bytes a row).
//
// Usage: wirequill-snapshot [/0] KEYS OUT
// KEYS is a key script (parse_key_script): typed one by one, {NAME} for a
// named key such as {ESC}, {Enter}, {F1} or {PgDn}, and {{ for a "{".
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/test_backend.hpp"
#include "shell/front_page.hpp"

int main(int argc, char** argv) {
  const bool brief = argc == 4 && std::string_view(argv[1]) == "/0";
  if (argc != 3 && !brief) {
    std::cerr << "usage: wirequill-snapshot [/0] KEYS OUT\n"
                 "Writes OUT.txt and OUT.bin: the screen after the keys.\n";
    return 2;
  }
  const std::string script = argv[argc - 2];
  const std::string out = argv[argc - 1];
  std::string error;
  const auto keys = wq::parse_key_script(script, error);
  if (!keys) {
    std::cerr << "wirequill-snapshot: " << error << "\n";
    return 2;
  }
  wq::TestBackend& backend = wq::install_test_backend();
  for (const wq::ScriptedKey& k : *keys) backend.add(k);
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
