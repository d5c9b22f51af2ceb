// SPDX-License-Identifier: MIT
// The benchmark's side-by-side driver: ncurses (ncursesw, with its default
// settings) drawing the console's frames on its terminal (stdout, a
// pseudo-terminal the benchmark holds the other side of), with the same
// glyphs and the same palette indices as the reader. Frames come in on fd 3;
// after each one a marker goes out on stdout, so the benchmark can count the
// bytes ncurses sent for it.
//
// Commands on fd 3: 'F', then the 80x25 grid (character and attribute byte
// per cell, row by row) and the cursor's line and column (1-based), draws a
// frame; 'C' before an 'F' makes that frame a full repaint (ncurses clears
// the terminal and draws every cell); 'Q' ends.
// The console's headers first: curses.h defines macros (move, clear and
// the like) that would rename what they declare.
#include <curses.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console_state.hpp"
#include "console/cp437.hpp"
#include "console/host/render.hpp"

namespace {

constexpr char marker[] = "\x1bPwq-frame-done\x1b\\";

bool read_all(int fd, unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Colour pair 1 + fg + 16 * bg for each DOS attribute's colours.
void make_pairs(bool palette) {
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < 16; ++fg) {
      const int f =
          palette ? wq::nearest_palette_index(fg) : wq::ansi_colour_of_dos(fg & 7) + (fg & 8);
      const int b = palette ? wq::nearest_palette_index(bg) : wq::ansi_colour_of_dos(bg);
      init_pair(static_cast<short>(1 + fg + 16 * bg), static_cast<short>(f), static_cast<short>(b));
    }
  }
}

}  // namespace

int main() {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) return 1;
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    (void)std::fputs("ncurses driver: no terminal\n", stderr);
    return 1;
  }
  start_color();
  make_pairs(COLORS >= 256);
  (void)std::fflush(stdout);
  unsigned char grid[wq::screen_lines * wq::screen_columns * 2 + 2];
  for (;;) {
    unsigned char command = 0;
    if (!read_all(3, &command, 1) || command == 'Q') break;
    if (command == 'C') {
      clearok(curscr, TRUE);
      continue;
    }
    if (command != 'F' || !read_all(3, grid, sizeof grid)) break;
    for (int line = 0; line < wq::screen_lines; ++line) {
      for (int column = 0; column < wq::screen_columns; ++column) {
        const unsigned char* cell = grid + std::ptrdiff_t{2} * (line * wq::screen_columns + column);
        const int attr = cell[1];
        wchar_t text[2] = {static_cast<wchar_t>(cell[0] == 0 ? U' ' : wq::cp437_glyphs[cell[0]]),
                           0};
        cchar_t c;
        setcchar(&c, text, (attr & 128) ? A_BLINK : A_NORMAL,
                 static_cast<short>(1 + (attr & 15) + 16 * (attr >> 4 & 7)), nullptr);
        mvadd_wch(line, column, &c);
      }
    }
    move(grid[sizeof grid - 2] - 1, grid[sizeof grid - 1] - 1);
    refresh();
    (void)std::fflush(stdout);
    if (write(STDOUT_FILENO, marker, sizeof marker - 1) < 0) break;
  }
  endwin();
  delscreen(screen);
  return 0;
}
