// SPDX-License-Identifier: MIT
// Running a program the way the terminal tests need: on its own
// pseudo-terminal with its output read back by a real terminal emulator
// (libvterm), or with stdin, stdout and stderr on pipes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_screen.hpp"

namespace wq {

// The strings as the null-ended char* array execve and its kin take; it
// points into strings, which must outlive it.
std::vector<char*> exec_array(const std::vector<std::string>& strings);

// Whether the process sleeps (say in its key wait, after a whole frame, so
// a key sent now is not taken for type-ahead); also true when /proc cannot
// tell.
bool process_asleep(pid_t pid);

// One run of a program on its own pseudo-terminal, its output read by the
// screen this is. The slave side stays open here too, so the terminal (and
// its mode) outlives the program and no output is lost when it ends.
class PtySession : public TerminalScreen {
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

  // True once the program sleeps (process_asleep).
  bool asleep() const { return process_asleep(pid_); }

  pid_t pid() const { return pid_; }
  std::optional<int> status() const { return status_; }

  // The terminal's mode as the program left it (the master reads the
  // slave's termios), and as it was before the program started.
  termios mode() const;
  const termios& initial_mode() const { return initial_mode_; }

  // Every byte the program has sent to the terminal so far.
  const std::string& received() const { return received_; }

 private:
  void reap();

  int master_ = -1;
  int slave_ = -1;
  termios initial_mode_{};
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string received_;
};

// The final bytes of the control sequences ("\e[" parameters final) in
// bytes, each once, in order of first use.
std::string control_sequence_finals(std::string_view bytes);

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
