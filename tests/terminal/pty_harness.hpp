// SPDX-License-Identifier: MIT
// Running a program the way the terminal tests need: on its own
// pseudo-terminal with its output read back by a real terminal emulator
// (libvterm), or with stdin, stdout and stderr on pipes.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/host/render.hpp"

namespace wq {

// The strings as the null-ended char* array execve and its kin take; it
// points into strings, which must outlive it.
std::vector<char*> exec_array(const std::vector<std::string>& strings);

// One run of a program on its own pseudo-terminal. The slave side stays
// open here too, so the terminal (and its mode) outlives the program and no
// output is lost when it ends.
class PtySession {
 public:
  // argv[0] is the program's path; environment is all it is given.
  PtySession(int rows, int columns, const std::vector<std::string>& argv,
             const std::vector<std::string>& environment);
  ~PtySession();

  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Feeds the program's output to the emulator (and notes its end) until
  // done() holds; false if it still fails after ten seconds, a limit only
  // there to keep a broken run from hanging.
  bool pump_until(const std::function<bool()>& done);
  bool wait_exit();

  void send(std::string_view bytes);
  void resize(int rows, int columns);

  // True once the program sleeps (say in its key wait, after a whole
  // frame), so a key sent now is not taken for type-ahead; also true when
  // /proc cannot tell.
  bool asleep() const;

  int rows() const { return rows_; }
  pid_t pid() const { return pid_; }
  std::optional<int> status() const { return status_; }

  // The terminal's mode as the program left it (the master reads the
  // slave's termios), and as it was before the program started.
  termios mode() const;
  const termios& initial_mode() const { return initial_mode_; }

  VTermScreenCell cell(int row, int column) const;
  VTermScreenCell cell(VTermPos pos) const { return cell(pos.row, pos.col); }
  char32_t glyph(int row, int column) const { return cell(row, column).chars[0]; }
  char32_t glyph(VTermPos pos) const { return cell(pos).chars[0]; }

  std::string row_text(int row) const;
  bool screen_contains(std::string_view text) const;

  VTermPos cursor() const;
  bool cursor_visible() const { return cursor_visible_; }

  // The colour the terminal's pen would give the next character.
  VTermColor pen(VTermAttr which) const;

  // Every byte the program has sent to the terminal so far.
  const std::string& received() const { return received_; }

 private:
  void reap();
  void feed(const char* bytes, std::size_t n);

  int rows_;
  int master_ = -1;
  int slave_ = -1;
  termios initial_mode_{};
  pid_t pid_ = -1;
  std::optional<int> status_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  std::string pending_;  // the start of a UTF-8 sequence the next read ends
  std::string received_;
};

// The final bytes of the control sequences ("\e[" parameters final) in
// bytes, each once, in order of first use.
std::string control_sequence_finals(std::string_view bytes);

// Whether a cell colour read back is what DOS colour dos gives in the mode:
// the exact VGA value, the nearest palette entry, or the ANSI index (bright
// colours as 8-15).
bool shows_colour(const VTermColor& got, int dos, ColourMode mode);

// Whether the terminal's cell looks as the console's cell: its glyph (as
// the reader draws it, in UTF-8 or as ASCII), its colours and its blink.
// A blank (space or NUL) that does not blink shows no foreground, so its
// foreground is not compared: the renderer may erase it with any pen of
// its background.
bool shows_cell(const VTermScreenCell& got, const Cell& want, ColourMode mode,
                GlyphEncoding glyphs = GlyphEncoding::utf8);

// The terminal's mode, cursor and pen are as the run found them.
void expect_mode_cursor_and_pen_given_back(const PtySession& run);

struct PipeRun {
  std::string out;
  std::string err;
  int status = -1;
  std::size_t sent = 0;  // bytes of the input written before the program ended
};

struct PipeOptions {
  std::string dir;                  // where it runs, when not empty
  bool close_stdout_early = false;  // stdout's reading end closed at the start
};

// How the program's process is set up past its pipes.
struct ChildSetup {
  std::string stdout_file;     // stdout goes to this file instead, when not empty
  bool stdout_closed = false;  // the program starts with stdout closed
  long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, when not negative
};

// Runs argv (argv[0] the program's path) with stdin, stdout and stderr on
// pipes; input is fed while the output is drained, then stdin is closed.
// Gives up after ten seconds, a limit only there to keep a broken run from
// hanging.
PipeRun run_over_pipes(const std::vector<std::string>& argv, const std::string& input,
                       const PipeOptions& options = {}, const ChildSetup& setup = {});

}  // namespace wq
