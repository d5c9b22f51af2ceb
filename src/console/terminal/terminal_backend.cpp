// SPDX-License-Identifier: MIT
#include "console/terminal/terminal_backend.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/host/byte_stream_backend.hpp"
#include "console/host/key_source.hpp"
#include "console/host/render.hpp"
#include "console/host/terminal_names.hpp"
#include "console/host/terminfo.hpp"
#include "console/host/way_out.hpp"
#include "console/terminal/tty.hpp"
#include "console/write_all.hpp"

namespace wq {
namespace {

// Takes stdin for the keys: the terminal in raw mode (begin_tty, with
// out_fd the terminal the console draws on or -1), its bytes decoded, or
// the bytes of a pipe or a file, each one key code. Returns whether the
// keys come from a terminal.
bool start_keys(KeySource& keys, int out_fd) {
  const bool from_terminal = begin_tty(STDIN_FILENO, out_fd);
  if (from_terminal) {
    keys.read_decoded(STDIN_FILENO);
  } else {
    keys.read_piped(STDIN_FILENO);
  }
  return from_terminal;
}

// The colour mode and the operations the renderer may use, from the
// terminal's entry and the environment (see terminfo.hpp).
ColourMode colour_mode_from_environment(const TerminalEntry& entry) {
  ColourEnvironment environment;
  environment.term = std::getenv("TERM");
  environment.colorterm = std::getenv("COLORTERM");
  environment.inside_screen = std::getenv("STY") != nullptr && std::getenv("TMUX") == nullptr;
  return choose_colour_mode(entry, environment);
}

// How the terminal's output processing treats the line controls the
// renderer may use as moves: LF turned into CR LF (ONLCR), or CR and LF
// changed in other ways (OCRNL, ONOCR), when they are not used at all.
void take_output_mode(int fd, RenderOptions& options) {
  termios mode{};
  const bool known = tcgetattr(fd, &mode) == 0;
  const bool processed = known && (mode.c_oflag & OPOST);
  options.line_feed_returns = processed && (mode.c_oflag & ONLCR);
  options.line_controls = known && !(processed && (mode.c_oflag & (OCRNL | ONOCR)));
}

// For when stdout is a terminal: the cells drawn on it. The keys come from
// the terminal in raw mode, or byte by byte when stdin is a pipe or file.
class TerminalBackend : public ByteStreamBackend {
 public:
  TerminalBackend()
      : entry_(read_terminal_entry_inside(
            std::getenv("TERM"), multiplexer_from(std::getenv("TMUX"), std::getenv("STY")))) {
    options_.colours = colour_mode_from_environment(entry_);
    options_.glyphs = environment_locale_is_utf8() ? GlyphEncoding::utf8 : GlyphEncoding::ascii;
    // A PC-ANSI terminal takes code page 437 itself, bright as bold and only
    // what ANSI.SYS does, whether or not the system has an entry for it (the
    // ncurses entries of those names claim more), as the door gives such a
    // caller.
    const char* term = std::getenv("TERM");
    pc_ansi_ = term != nullptr && is_pc_ansi_terminal(term);
    if (pc_ansi_) apply_pc_ansi_terminal(options_);
    start_keys(keys_, STDOUT_FILENO);
    keys_.set_utf8(options_.glyphs == GlyphEncoding::utf8);
    follow_terminal();
  }
  ~TerminalBackend() override { end_tty(); }

  void end_process(const ConsoleState& state, int status) override {
    present(state);
    end_tty();
    std::exit(status);
  }

 private:
  // Takes the terminal's size and prepares the bytes that leave it on the
  // way out: plain colours, the cursor shown on the line below the grid.
  void follow_terminal() override {
    // 80x25 when the size cannot be read.
    if (!take_window_size(tty_output_fd(), options_)) {
      options_.rows = screen_lines;
      options_.columns = screen_columns;
    }
    take_output_mode(STDOUT_FILENO, options_);
    apply_terminal_entry(entry_, options_);
    if (pc_ansi_) apply_pc_ansi_terminal(options_);
    const int last = std::min(options_.rows, screen_lines);
    // The cursor is shown again only where the terminal can hide it.
    std::string bytes = "\x1b[0m\x1b[" + std::to_string(last) + ";1H\r\n";
    if (options_.cursor_visibility) bytes += "\x1b[?25h";
    set_terminal_exit_bytes(bytes);
  }

  bool send_frame(std::string_view frame) override { return write_all(STDOUT_FILENO, frame); }

  TerminalEntry entry_;
  bool pc_ansi_ = false;
};

// A failed write of the stream: a pipe whose reader went away (EPIPE) ends
// the run quietly, as a reader piped into a pager expects; any other failure
// is told on stderr and ends it with status 1.
[[noreturn]] void stream_failed(int error) {
  end_tty();
  if (error == EPIPE) std::_Exit(0);
  const std::string message =
      std::string("wirequill: cannot write to standard output: ") + std::strerror(error) + "\n";
  write_all(STDERR_FILENO, message);
  std::_Exit(1);
}

// With the screen going to a file or a pipe and the keys coming from the
// terminal, the terminal looks hung: one line on stderr, when it is a
// terminal too, says where the keys go and how to end. A pipe's reader (a
// pager) reads the same terminal, so there the keys are better given from a
// file or a pipe. Written in raw mode, so the line ends in CR LF.
void tell_keys_from_terminal() {
  if (!isatty(STDERR_FILENO)) return;
  struct stat out {};
  const bool pipe = fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode);
  const char* line =
      pipe ? "wirequill: the screen goes into a pipe and keys are read from this terminal, "
             "which the pipe's reader may read too: give the keys from a file or a pipe "
             "instead (Ctrl-D ends)\r\n"
           : "wirequill: the screen goes to standard output, not a terminal; keys are read "
             "from this terminal as they are typed (Ctrl-D ends)\r\n";
  write_all(STDERR_FILENO, line);
}

class StreamBackend : public ConsoleBackend {
 public:
  StreamBackend() {
    // A closed stdout is told at once, before a file opened later could take
    // its number.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) stream_failed(EBADF);
    const bool keys_from_tty = start_keys(keys_, -1);
    // Ctrl-C from the shell ends a piped run like an instant quit, status 0,
    // unless the reader was started with SIGINT ignored.
    if (!keys_from_tty && !signal_ignored(SIGINT))
      static_cast<void>(signal(SIGINT, [](int) { _exit(0); }));
    if (keys_from_tty) tell_keys_from_terminal();
    keys_.set_utf8(keys_from_tty && environment_locale_is_utf8());
    out_.reserve(1 << 15);
  }
  ~StreamBackend() override { end_tty(); }

  // The stream itself goes out, in code page 437, each LF as CR LF.
  void stream_written(std::string_view text, bool new_line) override {
    out_.clear();
    append_stream_bytes(out_, text, new_line);
    errno = 0;
    if (!write_all(STDOUT_FILENO, out_)) stream_failed(errno != 0 ? errno : EIO);
  }

  // The stream is the output; there is nothing more to show, and a bell
  // rung in a text window is not part of it.
  void present(const ConsoleState&) override {}

  bool key_waiting() override { return keys_.waiting(); }
  bool discard_waiting_keys() override { return keys_.discard_waiting(); }

  int wait_key(const ConsoleState&) override {
    for (;;) {
      const int code = keys_.next();
      if (code != key_repaint) return code;
    }
  }

  // Keys from a terminal have no end of input of their own: at a command
  // wait Ctrl-D ends them as the end of piped keys does (elsewhere, as in
  // the save dialog, code 4 is a key like any other).
  int wait_command_key(const ConsoleState& state) override {
    const int code = wait_key(state);
    constexpr int ctrl_d = 4;
    return keys_.decoded() && code == ctrl_d ? key_end_of_input : code;
  }

  void end_process(const ConsoleState&, int status) override {
    end_tty();
    std::exit(status);
  }

 private:
  KeySource keys_;
  std::string out_;
};

// A terminal that cannot position the cursor would show the frames as
// garbage: one line on stderr says so, and the run ends with status 1
// before the terminal is touched. TERM is shown only as printable ASCII.
[[noreturn]] void cannot_show_console(const char* term) {
  std::string name;
  for (const char* c = term; *c != '\0' && name.size() < 64; ++c) {
    name += (*c > ' ' && *c < 0x7f) ? *c : '?';
  }
  write_all(STDERR_FILENO, "wirequill: TERM=" + name +
                               " cannot position the cursor, so the console cannot be shown\n");
  std::exit(1);
}

}  // namespace

std::unique_ptr<ConsoleBackend> make_terminal_backend() {
  return std::make_unique<TerminalBackend>();
}

std::unique_ptr<ConsoleBackend> make_stream_backend() {
  return std::make_unique<StreamBackend>();
}

std::unique_ptr<ConsoleBackend> make_standard_backend() {
  // A closed pipe and a file-size limit make writes fail (EPIPE, EFBIG)
  // rather than end the process, so the stream and the save can tell.
  // signal() fails only for a signal number that does not exist.
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  static_cast<void>(signal(SIGXFSZ, SIG_IGN));
  if (!isatty(STDOUT_FILENO)) return make_stream_backend();
  // An entry without the cursor addressing the renderer sends (TERM=dumb)
  // cannot show the console; no TERM, or one without an entry, draws as
  // ever.
  const char* term = std::getenv("TERM");
  const TerminalEntry entry = read_terminal_entry(term);
  if (entry.found && !entry.cursor_position) cannot_show_console(term);
  return make_terminal_backend();
}

}  // namespace wq
