// SPDX-License-Identifier: MIT
// Console check: one colour and glyph test screen through the real console
// backends, ended by any key. The terminal tests run it to see what a real
// terminal makes of the console's output.
#include <string>

#include "console/console.hpp"
#include "console/console_state.hpp"

namespace {

std::string test_screen() {
  std::string s = "\x1b[2J\x1b[0;1;37;44m\x1b[1;1H";
  s += " Wirequill console check                                                        ";
  s += "\x1b[0m\x1b[3;3HColours: foreground 0-15 (rows) on background 0-7 (columns)";
  for (int fg = 0; fg < 16; ++fg) {
    s += "\x1b[" + std::to_string(4 + fg) + ";3H";
    for (int bg = 0; bg < 8; ++bg) {
      s += "\x1b[0;" + std::string(fg >= 8 ? "1;" : "") +
           std::to_string(30 + wq::ansi_colour_of_dos(fg % 8)) + ";" +
           std::to_string(40 + wq::ansi_colour_of_dos(bg)) + "m";
      s += " \x02\x04\x0f" + std::string(fg < 10 ? " " : "") + std::to_string(fg) + " ";
    }
  }
  s += "\x1b[0;5;1;33;41m\x1b[21;3H Blinking yellow on red \x1b[0m";
  s += "\x1b[23;1H\x1b[0m";
  return s;
}

}  // namespace

int main() {
  wq::write_screen(test_screen().c_str());
  // The 256 glyphs of code page 437, drawn through a text window so control
  // bytes show as their glyphs.
  wq::set_window(62, 3, 77, 19);
  wq::set_text_color(15);
  wq::set_text_background(1);
  wq::clear_window();
  std::string glyphs;
  for (int b = 0; b < 256; ++b) {
    // BEL, BS, LF and CR steer a window; show a dot in their place.
    glyphs += (b == 7 || b == 8 || b == 10 || b == 13) ? '\xfa' : static_cast<char>(b);
  }
  wq::window_write(glyphs);
  wq::set_window(1, 1, 80, 25);
  wq::write_text("\x1b[24;1HPress any key to end.");
  wq::read_key();
  wq::write_text("\x1b[0;m");
  wq::end_run(0);
}
