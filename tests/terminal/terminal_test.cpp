// SPDX-License-Identifier: MIT
// The console check program run on a pseudo-terminal, its output read back
// through a real terminal emulator (libvterm): what the grid looks like in
// each colour and glyph mode, the too-small notice and resizing, and the
// terminal handed back on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pty_harness.hpp"
#include "support/test_files.hpp"

namespace wq {
namespace {

constexpr std::string_view title = "Wirequill console check";
constexpr std::string_view prompt = "Press any key to end.";
constexpr std::string_view notice = "needs a terminal of at least 80x25";

// The 16 DOS colours as a VGA card shows them.
constexpr std::uint32_t vga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                   0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                   0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// DOS colour number to ANSI colour number (DOS counts blue as 1, ANSI red).
constexpr int ansi_of_dos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The console check program on its own pseudo-terminal.
class PtyRun : public PtySession {
 public:
  PtyRun(int rows, int columns, const std::vector<std::string>& environment)
      : PtySession(rows, columns, {WIREQUILL_CONSOLE_CHECK}, environment) {}

  // Waits for the whole test screen: the prompt is drawn and the frame has
  // shown the cursor again.
  bool wait_ready() {
    return pump_until(
        [&] { return row_text(23).find(prompt) != std::string::npos && cursor_visible(); });
  }
};

std::vector<std::string> utf8_environment(const std::string& term,
                                          const std::string& colorterm = "") {
  std::vector<std::string> env{"TERM=" + term, "LANG=C.UTF-8"};
  if (!colorterm.empty()) env.push_back("COLORTERM=" + colorterm);
  return env;
}

// The terminal is handed back as it was found: its mode, a visible cursor
// and a plain pen.
void expect_terminal_given_back(const PtyRun& run) {
  const termios now = run.mode();
  EXPECT_TRUE(now.c_lflag & ICANON);
  EXPECT_TRUE(now.c_lflag & ECHO);
  expect_mode_cursor_and_pen_given_back(run);
}

// Where byte b of the glyph window stands: the window holds the 256 glyphs
// sixteen to a line, and its byte 1 is the only smiling face on the screen.
struct GlyphWindow {
  VTermPos origin{-1, -1};
  VTermPos at(int b) const { return {origin.row + b / 16, origin.col + b % 16}; }
};

GlyphWindow find_glyph_window(const PtyRun& run, int rows, int columns) {
  for (int row = 0; row < rows; ++row) {
    for (int column = 1; column < columns; ++column) {
      if (run.glyph(row, column) == U'\u263A') return {{row, column - 1}};
    }
  }
  ADD_FAILURE() << "no glyph window on the screen";
  return {};
}

enum class Colours { rgb, palette, ansi };

struct ColourCase {
  const char* name;
  std::vector<std::string> environment;
  int rows;
  int columns;
  Colours colours;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalGrid : public testing::TestWithParam<ColourCase> {};

// The fixed entries (16-255) of the usual 256-colour palette: a 6x6x6
// cube, then a grey ramp. (libvterm's own cube uses other levels.)
std::uint32_t xterm_palette(int index) {
  if (index >= 232) {
    const auto grey = static_cast<std::uint32_t>(8 + 10 * (index - 232));
    return grey << 16 | grey << 8 | grey;
  }
  constexpr std::uint32_t levels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
  const int i = index - 16;
  return levels[i / 36] << 16 | levels[i / 6 % 6] << 8 | levels[i % 6];
}

// Checks a cell colour against a DOS colour in the given colour mode.
void expect_colour(const VTermColor& colour, int dos, Colours mode) {
  switch (mode) {
    case Colours::rgb:
      ASSERT_TRUE(VTERM_COLOR_IS_RGB(&colour));
      EXPECT_EQ(static_cast<std::uint32_t>(colour.rgb.red << 16 | colour.rgb.green << 8 |
                                           colour.rgb.blue),
                vga[dos]);
      break;
    case Colours::ansi:
      ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&colour));
      EXPECT_EQ(colour.indexed.idx, ansi_of_dos[dos % 8] + (dos >= 8 ? 8 : 0));
      break;
    case Colours::palette: {
      // Only the fixed part of the palette (the first 16 entries follow the
      // user's theme), and an entry close to the VGA colour.
      ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&colour));
      ASSERT_GE(colour.indexed.idx, 16);
      const std::uint32_t got = xterm_palette(colour.indexed.idx);
      for (const int shift : {16, 8, 0}) {
        const int a = static_cast<int>((got >> shift) & 0xFF);
        const int b = static_cast<int>((vga[dos] >> shift) & 0xFF);
        EXPECT_LE(std::abs(a - b), 10) << std::hex << "got " << got << " for " << vga[dos];
      }
      break;
    }
  }
}

TEST_P(TerminalGrid, GlyphsAndColours) {
  const ColourCase& c = GetParam();
  PtyRun run(c.rows, c.columns, c.environment);
  ASSERT_TRUE(run.wait_ready());

  EXPECT_NE(run.row_text(0).find(title), std::string::npos) << run.row_text(0);

  const GlyphWindow window = find_glyph_window(run, c.rows, c.columns);
  const auto in_window = [&](int row, int column) {
    return row >= window.origin.row && row < window.origin.row + 17 &&
           column >= window.origin.col && column < window.origin.col + 16;
  };

  // Each cell of the colour matrix shows the ornaments 2, 4 and 15, where
  // the glyph window does not cover it.
  for (int fg = 0; fg < 16; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      SCOPED_TRACE(testing::Message() << "matrix fg " << fg << " bg " << bg);
      const int row = 3 + fg;
      const int column = 3 + 7 * bg;
      const char32_t ornaments[] = {U'\u263B', U'\u2666', U'\u263C'};
      for (int i = 0; i < 3; ++i) {
        if (!in_window(row, column + i)) {
          EXPECT_EQ(run.glyph(row, column + i), ornaments[i]);
        }
      }
    }
  }

  struct Glyph {
    int byte;
    char32_t glyph;
  };
  const Glyph glyphs[] = {
      {0, U' '},        {3, U'\u2665'},   {7, U'\u00B7'},   {10, U'\u00B7'},  {27, U'\u2190'},
      {65, U'A'},       {127, U'\u2302'}, {130, U'\u00E9'}, {201, U'\u2554'}, {205, U'\u2550'},
      {219, U'\u2588'}, {224, U'\u03B1'}, {254, U'\u25A0'}, {255, U'\u00A0'},
  };
  for (const Glyph& g : glyphs) {
    EXPECT_EQ(run.glyph(window.at(g.byte)), g.glyph) << "byte " << g.byte;
  }

  struct Probe {
    const char* what;
    int row;
    int column;
    int fg;
    int bg;
  };
  const Probe probes[] = {
      {"title", 0, 1, 15, 1},
      {"brown background", 3, 44, 0, 6},
      {"brown foreground", 9, 3, 6, 0},
      {"cyan on red", 6, 31, 3, 4},
      {"yellow on red", 17, 31, 14, 4},
      {"glyph window", window.origin.row, window.origin.col, 15, 1},
      {"blinking line", 20, 3, 14, 4},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    const VTermScreenCell cell = run.cell(p.row, p.column);
    expect_colour(cell.fg, p.fg, c.colours);
    expect_colour(cell.bg, p.bg, c.colours);
  }

  for (int column = 2; column < 26; ++column) {
    EXPECT_TRUE(run.cell(20, column).attrs.blink) << "column " << column;
  }
  EXPECT_FALSE(run.cell(0, 1).attrs.blink);
  EXPECT_FALSE(run.cell(19, 3).attrs.blink);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TerminalGrid,
    testing::Values(
        ColourCase{"truecolor", utf8_environment("xterm-256color", "truecolor"), 30, 100,
                   Colours::rgb},
        ColourCase{"bit24", utf8_environment("xterm", "24bit"), 25, 80, Colours::rgb},
        ColourCase{"palette", utf8_environment("xterm-256color"), 30, 100, Colours::palette},
        ColourCase{"ansi", utf8_environment("xterm"), 25, 80, Colours::ansi},
        ColourCase{"ansi_other_colorterm", utf8_environment("xterm", "yes"), 30, 100,
                   Colours::ansi},
        ColourCase{"lc_all_utf8", {"TERM=xterm", "LC_ALL=C.UTF-8"}, 30, 100, Colours::ansi}),
    [](const testing::TestParamInfo<ColourCase>& c) { return std::string(c.param.name); });

// A key ends the run with status 0; the last frame stays on the terminal
// and the cursor waits on the line below the grid (the last line when the
// terminal has no more).
TEST(TerminalExit, KeyLeavesTheFrameAndTheTerminalBehind) {
  struct Case {
    int rows;
    int columns;
    int cursor_row;
    int prompt_row;
  };
  for (const Case& c : {Case{30, 100, 25, 23}, Case{25, 80, 24, 22}}) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns);
    PtyRun run(c.rows, c.columns, utf8_environment("xterm-256color", "truecolor"));
    ASSERT_TRUE(run.wait_ready());
    // The terminal's mode as read here is the one the program changes.
    EXPECT_FALSE(run.mode().c_lflag & (ICANON | ECHO));
    run.send("x");
    ASSERT_TRUE(run.wait_exit());
    EXPECT_TRUE(WIFEXITED(*run.status()) && WEXITSTATUS(*run.status()) == 0) << *run.status();
    run.pump_until([&] { return run.cursor().row == c.cursor_row && run.cursor_visible(); });
    EXPECT_EQ(run.cursor().row, c.cursor_row);
    EXPECT_EQ(run.cursor().col, 0);
    EXPECT_NE(run.row_text(c.prompt_row).find(prompt), std::string::npos);
    if (c.rows > 25) {
      EXPECT_NE(run.row_text(0).find(title), std::string::npos);
    }
    expect_terminal_given_back(run);
  }
}

// Ctrl-C ends the run as a quit; every other signal whose default action
// ends a process ends it as that signal would, with the terminal given back
// first. SIGPIPE and SIGXFSZ are ignored, so the run goes on until a key.
TEST(TerminalExit, Signals) {
  struct Case {
    std::string what;
    std::string_view key;  // sent to the terminal, or else
    int signal;            // sent to the process
    int ends_by;           // the signal that ends it, 0 for exit status 0
    bool ignored = false;  // the run goes on until a key
  };
  std::vector<Case> cases = {
      {"Ctrl-C", "\x03", 0, 0},
      {"Ctrl-\\", "\x1c", 0, SIGQUIT},
      {"SIGPIPE ignored", "", SIGPIPE, 0, true},
      {"SIGXFSZ ignored", "", SIGXFSZ, 0, true},
  };
  for (const int sig : {SIGTERM,   SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                        SIGXCPU,   SIGPROF, SIGVTALRM, SIGSYS,  SIGTRAP, SIGIO,   SIGPWR,
                        SIGSTKFLT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,  SIGABRT}) {
    cases.push_back({strsignal(sig), "", sig, sig == SIGINT ? 0 : sig});
  }
  for (const int sig : {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX}) {
    cases.push_back({"real-time " + std::to_string(sig), "", sig, sig});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyRun run(30, 100, utf8_environment("xterm-256color", "truecolor"));
    ASSERT_TRUE(run.wait_ready());
    if (c.signal) {
      kill(run.pid(), c.signal);
    } else {
      run.send(c.key);
    }
    if (c.ignored) {
      // Ignored: the run is still there and a key ends it.
      ASSERT_TRUE(run.pump_until([&] { return run.asleep(); }));
      EXPECT_FALSE(run.status().has_value());
      run.send("x");
    }
    ASSERT_TRUE(run.wait_exit());
    const int status = *run.status();
    if (c.ends_by == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.ends_by) << status;
    }
    run.pump_until([&] { return run.cursor().row == 25 && run.cursor_visible(); });
    EXPECT_EQ(run.cursor().row, 25);
    expect_terminal_given_back(run);
  }
}

// Whether the kernel holds sig as ignored by the process (SigIgn of
// /proc/PID/status, a mask in hex, bit sig - 1).
bool ignores(pid_t pid, int sig) {
  std::istringstream in(read_back("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigIgn:")) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
    }
  }
  ADD_FAILURE() << "no SigIgn for " << pid;
  return false;
}

// A signal the parent set to ignored (a shell's trap '', nohup) stays
// ignored: the run goes on until a key, on a terminal and with piped keys.
// The kernel's own record says so once the run waits for its key, and the
// signal sent then is dropped on its way: a handler would run before the
// key after it is read, and end the run by the signal (Ctrl-C's, which
// ends with status 0, is told by the record).
TEST(TerminalExit, SignalsIgnoredAtStartStayIgnored) {
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string trap =
        "trap '' " + std::to_string(sig) + "; exec '" + std::string(WIREQUILL_CONSOLE_CHECK) + "'";
    PtySession run(30, 100, {"/bin/sh", "-c", trap}, utf8_environment("xterm"));
    ASSERT_TRUE(run.pump_until([&] {
      return run.row_text(23).find(prompt) != std::string::npos && run.cursor_visible();
    }));
    ASSERT_TRUE(run.pump_until([&] { return run.asleep(); }));
    EXPECT_TRUE(ignores(run.pid(), sig)) << "a handler took the ignored signal";
    kill(run.pid(), sig);
    run.send("x");
    ASSERT_TRUE(run.wait_exit());
    EXPECT_TRUE(WIFEXITED(*run.status()) && WEXITSTATUS(*run.status()) == 0) << *run.status();
  }
  // Piped keys: Ctrl-C from the shell would end the run at once.
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    static_cast<void>(signal(SIGINT, SIG_IGN));
    dup2(keys[0], 0);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(keys[0]);
    close(keys[1]);
    execl(WIREQUILL_CONSOLE_CHECK, WIREQUILL_CONSOLE_CHECK, nullptr);
    _exit(127);
  }
  close(keys[0]);
  // In its key wait (asleep) before the signal: its handlers are set by then.
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  bool exec_done = false;
  for (int i = 0; i < 500 && !exec_done; ++i) {
    const std::string stat = read_back(stat_path);
    const std::size_t name_end = stat.rfind(')');
    exec_done = stat.find("(wq_console_chec") != std::string::npos && name_end + 2 < stat.size() &&
                stat[name_end + 2] == 'S';
    if (!exec_done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(exec_done) << "the check never waited for its key";
  EXPECT_TRUE(ignores(pid, SIGINT)) << "a handler took the ignored SIGINT";
  kill(pid, SIGINT);
  ASSERT_EQ(write(keys[1], "x", 1), 1);
  close(keys[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Any one key ends it, whatever bytes the terminal sends for it; a lone ESC
// counts once the rest of a sequence has failed to follow.
TEST(TerminalExit, AnyKeyEndsTheRun) {
  const std::string_view keys[] = {"x", "\r", "\x1b[A", "\x1bOP", "\x1b[15~", "\xc3\xa9", "\x1b"};
  for (const std::string_view key : keys) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    PtyRun run(30, 100, utf8_environment("xterm"));
    ASSERT_TRUE(run.wait_ready());
    run.send(key);
    ASSERT_TRUE(run.wait_exit());
    EXPECT_TRUE(WIFEXITED(*run.status()) && WEXITSTATUS(*run.status()) == 0) << *run.status();
  }
}

// Without a UTF-8 locale only ASCII reaches the terminal.
TEST(TerminalGlyphs, AsciiWithoutUtf8Locale) {
  const std::vector<std::string> environments[] = {
      {"TERM=xterm", "LC_ALL=C"},
      {"TERM=xterm", "LANG=C.UTF-8", "LC_ALL=C"},
      {"TERM=xterm", "LANG=C.UTF-8", "LC_CTYPE=POSIX"},
      {"TERM=xterm"},
  };
  for (const auto& env : environments) {
    SCOPED_TRACE(testing::PrintToString(env));
    PtyRun run(30, 100, env);
    ASSERT_TRUE(run.wait_ready());
    EXPECT_NE(run.row_text(0).find(title), std::string::npos);
    for (int row = 0; row < 30; ++row) {
      for (int column = 0; column < 100; ++column) {
        EXPECT_LE(run.glyph(row, column), U'\x7e') << "row " << row << " column " << column;
      }
    }
    // The window still holds a stand-in for every byte.
    EXPECT_TRUE(run.screen_contains("@ABCDEFGHIJKLMNO"));
  }
}

// A terminal smaller than 80x25 shows the clipped grid and a notice on its
// last row; once it is large enough the whole grid is drawn again, and the
// notice comes back when it shrinks.
TEST(TerminalSize, NoticeUntilLargeEnough) {
  struct Case {
    int rows;
    int columns;
  };
  for (const Case& c : {Case{20, 60}, Case{24, 80}, Case{25, 79}, Case{25, 70}}) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns);
    PtyRun run(c.rows, c.columns, utf8_environment("xterm-256color", "truecolor"));
    const auto notice_on_last_row = [&] {
      return run.row_text(c.rows - 1).find(notice) != std::string::npos;
    };
    ASSERT_TRUE(run.pump_until(notice_on_last_row));
    ASSERT_TRUE(run.pump_until([&] { return run.cursor_visible(); }));
    EXPECT_NE(run.row_text(0).find(title), std::string::npos);
    EXPECT_EQ(run.glyph(3, 4), U'\u2666');
    for (int row = 0; row < c.rows - 1; ++row) {
      EXPECT_EQ(run.row_text(row).find(notice), std::string::npos) << "row " << row;
    }
    // The notice ends whole within the width (at 70 columns its short form).
    const std::string last_row = run.row_text(c.rows - 1);
    EXPECT_TRUE(last_row.find("window.") != std::string::npos ||
                last_row.find("80x25.") != std::string::npos)
        << last_row;

    run.resize(30, 100);
    ASSERT_TRUE(run.pump_until([&] {
      return !run.screen_contains(notice) && run.row_text(23).find(prompt) != std::string::npos &&
             run.cursor_visible();
    }));
    EXPECT_NE(run.row_text(0).find(title), std::string::npos);
    const GlyphWindow window = find_glyph_window(run, 30, 100);
    EXPECT_EQ(run.glyph(window.at(15)), U'\u263C');
    EXPECT_EQ(run.glyph(window.at(201)), U'\u2554');

    run.resize(c.rows, c.columns);
    EXPECT_TRUE(run.pump_until(notice_on_last_row));

    run.send("x");
    ASSERT_TRUE(run.wait_exit());
    EXPECT_TRUE(WIFEXITED(*run.status()) && WEXITSTATUS(*run.status()) == 0) << *run.status();
    run.pump_until([&] { return run.cursor().row == c.rows - 1 && run.cursor_visible(); });
    EXPECT_EQ(run.cursor().row, c.rows - 1);
    expect_terminal_given_back(run);
  }
}

}  // namespace
}  // namespace wq
