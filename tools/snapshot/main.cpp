// SPDX-License-Identifier: MIT
// Snapshot tool: runs the reader on the in-memory console over a key script
// and writes the screen it ends on as text (OUT.txt, UTF-8) and as cells
// (OUT.bin: character and attribute bytes, 160 bytes a row). With
// --every-key it also writes OUT.frames: the screen at every wait for a
// typed key and then at the end, each frame the 4000 bytes of OUT.bin's form
// followed by the cursor's line and column (one byte each, 1-based).
//
// Usage: wirequill-snapshot [/0] [--every-key] KEYS OUT
// KEYS is a key script (parse_key_script): typed one by one, {NAME} for a
// named key such as {ESC}, {Enter}, {F1} or {PgDn}, and {{ for a "{"; "-"
// reads the script from stdin, as bytes (code page 437 for keys outside
// ASCII).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/scripted_backend.hpp"
#include "shell/front_page.hpp"

namespace {

// The cells and the cursor, as one frame of OUT.frames.
void append_frame(std::string& frames, const wq::ConsoleState& s) {
  std::uint8_t cells[wq::grid_byte_count];
  wq::copy_cell_bytes(s.cells, cells);
  frames.append(reinterpret_cast<const char*>(cells), sizeof cells);
  frames += static_cast<char>(s.line);
  frames += static_cast<char>(s.column);
}

}  // namespace

int main(int argc, char** argv) {
  bool brief = false;
  bool every_key = false;
  int first = 1;
  for (; first < argc - 2; ++first) {
    const std::string_view option = argv[first];
    if (option == "/0" && !brief) {
      brief = true;
    } else if (option == "--every-key" && !every_key) {
      every_key = true;
    } else {
      break;
    }
  }
  if (argc - first != 2) {
    std::cerr << "usage: wirequill-snapshot [/0] [--every-key] KEYS OUT\n"
                 "Writes OUT.txt and OUT.bin: the screen after the keys; with --every-key\n"
                 "also OUT.frames: the screen at every wait for a typed key, and at the end.\n";
    return 2;
  }
  std::string script = argv[argc - 2];
  if (script == "-") {
    std::ostringstream in;
    in << std::cin.rdbuf();
    script = in.str();
  }
  const std::string out = argv[argc - 1];
  std::string error;
  const auto keys = wq::parse_key_script(script, error);
  if (!keys) {
    std::cerr << "wirequill-snapshot: " << error << "\n";
    return 2;
  }
  wq::ScriptedBackend& backend = wq::install_scripted_backend();
  for (const wq::ScriptedKey& k : *keys) backend.add(k);
  // Each wait takes the next key of the script; a key typed ahead (the scan
  // code behind an extended key's 0) is there before its wait, so that wait
  // shows no frame of its own. A wait after the last key shows the screen
  // the run ends on, the last frame.
  std::string frames;
  std::size_t waits = 0;
  if (every_key) {
    backend.on_wait = [&](const wq::ConsoleState& s) {
      if (waits < keys->size() && !(*keys)[waits].ahead) append_frame(frames, s);
      ++waits;
    };
  }
  const char* reader_argv[] = {"wirequill", brief ? "/0" : nullptr, nullptr};
  try {
    wq::run_reader(brief ? 2 : 1, reader_argv);
  } catch (const wq::ConsoleEnded&) {
    // The keys ran out, or the reader quit.
  }
  const wq::ConsoleState& s = wq::console_state();
  if (every_key) {
    append_frame(frames, s);
    std::ofstream file(out + ".frames", std::ios::binary);
    file << frames;
    file.close();
    if (!file) {
      std::cerr << "wirequill-snapshot: cannot write " << out << ".frames\n";
      return 1;
    }
  }
  std::ofstream text(out + ".txt", std::ios::binary);
  std::ofstream cells(out + ".bin", std::ios::binary);
  for (const auto& row : s.cells) {
    for (const wq::Cell& c : row) text << wq::cp437_utf8(c.ch);
    text << '\n';
  }
  std::uint8_t cell_bytes[wq::grid_byte_count];
  wq::copy_cell_bytes(s.cells, cell_bytes);
  cells.write(reinterpret_cast<const char*>(cell_bytes), sizeof cell_bytes);
  text.close();
  cells.close();
  if (!text || !cells) {
    std::cerr << "wirequill-snapshot: cannot write " << out << ".txt or " << out << ".bin\n";
    return 1;
  }
  return 0;
}
