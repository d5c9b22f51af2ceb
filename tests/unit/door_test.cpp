// SPDX-License-Identifier: MIT
// The door's pure parts: telnet in and out, the drop file, the name a
// caller receives, the terminal names, the caller's terminal and time, the
// login shell's command, and the renderer's code page 437 output for
// PC-ANSI terminals.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "console/door/caller.hpp"
#include "console/door/drop_file.hpp"
#include "console/door/telnet.hpp"
#include "console/host/render.hpp"
#include "console/host/render_plain.hpp"
#include "console/host/terminal_names.hpp"
#include "console/interpreter.hpp"
#include "shell/door_command.hpp"
#include "shell/door_saves.hpp"

namespace wq {
namespace {

// Checks the door's byte-level and text-level functions by feeding literal bytes or strings and
// comparing exact results, with no socket or terminal involved. Telnet cases go through receive(),
// which carries one TelnetState from call to call, so a test's steps depend on the greeting and
// replies before them. The drop file, saved name and terminal name cases are tables of input and
// expected answer. The renderer cases build a ConsoleState from an escape stream, render one frame
// as code page 437 with eight colours plus bold, and scan the bytes that come out.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (const int b : list) s += static_cast<char>(b);
  return s;
}

// Telnet command bytes, kept as int so they can stand in a bytes() list beside option numbers and
// characters. 255 would not fit a signed char without the cast made there.
constexpr int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;

struct Received {
  std::string data, reply;
};

// Feeds the bytes whole and one at a time: both must give the same.
Received receive(TelnetState& s, const std::string& in) {
  // The copy must be taken before the first call, since telnet_receive changes the state it is
  // given. Both runs then start from the same point, and the test's own state advances by the
  // whole-buffer run only.
  TelnetState one_by_one = s;
  Received whole, split;
  telnet_receive(s, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), whole.data,
                 whole.reply);
  // A command can be cut at any byte here, so the parser has to remember a half-read IAC or
  // subnegotiation in its state. The split strings also collect across calls, so telnet_receive
  // must append to them and not overwrite.
  for (const char c : in) {
    const auto b = static_cast<std::uint8_t>(c);
    telnet_receive(one_by_one, &b, 1, split.data, split.reply);
  }
  EXPECT_EQ(whole.data, split.data);
  EXPECT_EQ(whole.reply, split.reply);
  return whole;
}

TEST(Telnet, CallersBytesWithTheProtocolTakenOut) {
  struct Case {
    const char* what;
    std::string in, data;
  } cases[] = {
      {"plain keys and F1", "ab\x1bOP", "ab\x1bOP"},
      {"IAC IAC is one 0xFF", bytes({'x', IAC, IAC, 'y'}), bytes({'x', 0xFF, 'y'})},
      {"CR NUL is one CR", bytes({'\r', 0, 'a'}), "\ra"},
      {"CR LF is one CR", "\r\na", "\ra"},
      {"CR CR stays two", "\r\r", "\r\r"},
      {"a NUL never starts an extended key", bytes({0, 'a', 0}), "a"},
      {"commands dropped", bytes({'a', IAC, 241, IAC, 246, 'b'}), "ab"},
      {"option verbs dropped", bytes({IAC, DO, 1, 'q'}), "q"},
      {"a subnegotiation dropped", bytes({IAC, SB, 99, 1, 2, IAC, IAC, IAC, SE, 'z'}), "z"},
      {"an overlong subnegotiation dropped whole",
       bytes({IAC, SB, 24, 0}) + std::string(300, 'x') + bytes({IAC, SE, 'k'}), "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetState s;
    // The greeting's bytes are not looked at here, but the call records what the door has offered,
    // so the DO 1 in the table arrives as an answer to an offer.
    telnet_greeting(s);
    EXPECT_EQ(receive(s, c.in).data, c.data);
  }
}

// Interrupt Process and Break (a telnet client's Ctrl-C and Break) are
// told to the door, which ends the call; no other command is.
TEST(Telnet, InterruptAndBreakAreTold) {
  struct Case {
    std::string in;
    bool interrupted;
  } cases[] = {
      {bytes({'a', IAC, 244, 'b'}), true},             // IP
      {bytes({IAC, 243}), true},                       // BRK
      {bytes({IAC, 241, IAC, 246, IAC, 249}), false},  // NOP, AYT, GA
      {bytes({IAC, IAC, 244}), false},                 // 0xFF then a data byte
      {bytes({IAC, SB, 244, IAC, SE}), false},
  };
  for (const Case& c : cases) {
    TelnetState s;
    receive(s, c.in);
    EXPECT_EQ(s.interrupted, c.interrupted) << testing::PrintToString(c.in);
  }
}

TEST(Telnet, NegotiationAnswersOnceAndNeverLoops) {
  TelnetState s;
  const std::string greeting = telnet_greeting(s);
  EXPECT_EQ(greeting, bytes({IAC, WILL, 1,  IAC, WILL, 3,  IAC, WILL, 0,  IAC, DO,
                             0,   IAC,  DO, 3,   IAC,  DO, 31,  IAC,  DO, 24}));
  // Answers to what the door asked need no answer, but a WILL TERMINAL-TYPE
  // is followed by the request for the type.
  Received r = receive(s, bytes({IAC, DO,  1,    IAC, DO,  3,    IAC, DO,  0,    IAC, WILL,
                                 0,   IAC, WILL, 3,   IAC, WILL, 31,  IAC, WILL, 24}));
  // Of the seven answers only WILL 24 draws bytes: a subnegotiation for option 24 whose first
  // byte, 1, asks for the type.
  EXPECT_EQ(r.reply, bytes({IAC, SB, 24, 1, IAC, SE}));
  // ours holds the options the door itself performs, switched on by a DO. theirs holds those the
  // caller performs, switched on by a WILL.
  EXPECT_TRUE(s.ours[0] && s.ours[1] && s.theirs[31]);
  // The same again changes nothing and is not answered.
  r = receive(s, bytes({IAC, DO, 1, IAC, WILL, 31}));
  EXPECT_EQ(r.reply, "");
  // What the door does not do is refused; what the caller offers unasked
  // and the door does not want, too.
  r = receive(s, bytes({IAC, DO, 6, IAC, WILL, 5}));
  EXPECT_EQ(r.reply, bytes({IAC, WONT, 6, IAC, DONT, 5}));
  // The caller turns binary off: the door agrees once.
  r = receive(s, bytes({IAC, DONT, 0}));
  EXPECT_EQ(r.reply, bytes({IAC, WONT, 0}));
  EXPECT_FALSE(s.ours[0]);
  // Option 0 is already off, so silence is right. Two ends that both answered a verb that changes
  // nothing would answer each other without end.
  r = receive(s, bytes({IAC, DONT, 0}));
  EXPECT_EQ(r.reply, "");
}

TEST(Telnet, WindowSizeAndTerminalType) {
  TelnetState s;
  telnet_greeting(s);
  // Settled means the caller has answered one way or the other, so sending the greeting alone must
  // leave both flags false.
  EXPECT_FALSE(s.size_settled || s.type_settled);
  // Width and height are two bytes each, high byte first: 0, 100 is 0 * 256 + 100 = 100 columns,
  // and 0, 30 is 30 rows.
  receive(s, bytes({IAC, WILL, 31, IAC, SB, 31, 0, 100, 0, 30, IAC, SE}));
  EXPECT_EQ(s.columns, 100);
  EXPECT_EQ(s.rows, 30);
  EXPECT_TRUE(s.size_changed && s.size_settled);
  // Cleared by hand so that the later check proves the second report set it again.
  s.size_changed = false;
  // 255 columns come as IAC IAC inside the subnegotiation.
  receive(s, bytes({IAC, SB, 31, 0, IAC, IAC, 0, 25, IAC, SE}));
  EXPECT_EQ(s.columns, 255);
  EXPECT_EQ(s.rows, 25);
  EXPECT_TRUE(s.size_changed);
  // The leading 0 marks an answer, where the door's request carried a 1. It is not part of the
  // name.
  receive(s, bytes({IAC, SB, 24, 0, 'A', 'N', 'S', 'I', IAC, SE}));
  EXPECT_EQ(s.terminal_type, "ANSI");
  EXPECT_TRUE(s.type_settled);
  // A caller that will not tell its type settles it too.
  TelnetState quiet;
  telnet_greeting(quiet);
  receive(quiet, bytes({IAC, WONT, 24, IAC, WONT, 31}));
  EXPECT_TRUE(quiet.type_settled && quiet.size_settled);
  EXPECT_EQ(quiet.terminal_type, "");
}

TEST(Telnet, FramingDoublesEvery0xFFAndGuardsCR) {
  TelnetState s;
  std::string out;
  // No greeting has been sent, so binary is off. The CR gets a NUL after it even though an LF
  // follows, and the LF then travels as a byte of its own.
  telnet_frame(s, bytes({'a', 0xFF, '\r', '\n'}), out);
  EXPECT_EQ(out, bytes({'a', 0xFF, 0xFF, '\r', 0, '\n'}));
  // Once binary is agreed a CR goes as it is.
  telnet_greeting(s);
  // DO 0 accepts the WILL 0 of the greeting and so turns on binary for what the door sends.
  // Doubling 0xFF still applies afterwards, because IAC keeps its meaning in binary mode.
  receive(s, bytes({IAC, DO, 0}));
  out.clear();
  telnet_frame(s, bytes({0xFF, '\r', 'x'}), out);
  EXPECT_EQ(out, bytes({0xFF, 0xFF, '\r', 'x'}));
}

TEST(DropFile, ReadsTheFieldsTheDoorUses) {
  const std::string file =
      "2\r\n7\r\n38400\r\nBoard 1.0\r\n1\r\nJo Caller\r\njo\r\n20\r\n42\r\n1\r\n3\r\n";
  std::string error;
  const auto d = parse_drop_file(file, error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->comm, CommType::telnet);
  EXPECT_EQ(d->handle, 7);
  EXPECT_EQ(d->minutes, 42);
  EXPECT_EQ(d->emulation, 1);
  // Bare LF line ends, a last line with no line end and a space after the number must all be
  // accepted: "5 " reads as 5 minutes.
  const auto local = parse_drop_file("0\n0\n0\nB\n1\nN\nh\n10\n5 \n0\n1", error);
  ASSERT_TRUE(local) << error;
  EXPECT_EQ(local->comm, CommType::local);
  EXPECT_EQ(local->minutes, 5);
  EXPECT_EQ(local->emulation, 0);
}

TEST(DropFile, EveryFaultIsToldAndRefused) {
  // Builds a valid eleven-line file with one line replaced, counting from 1 as the error messages
  // do: with(9, "lots") overwrites lines[8], the "30".
  const auto with = [](int line, const std::string& value) {
    std::string lines[11] = {"2", "5", "0", "B", "1", "N", "h", "10", "30", "1", "1"};
    lines[line - 1] = value;
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text;
  };
  struct Case {
    std::string text;
    const char* says;
  } cases[] = {
      {"", "has 0 lines"},
      {"2\r\n5\r\n", "has 2 lines"},
      {with(1, "1"), "comm type 1 (serial)"},
      {with(1, "3"), "line 1 (comm type)"},
      {with(1, "telnet"), "line 1 (comm type)"},
      {with(2, "-1"), "line 2 (comm handle)"},
      {with(9, "lots"), "line 9 (minutes left)"},
      {with(9, "-5"), "line 9 (minutes left)"},
      {with(10, "5"), "line 10 (emulation)"},
      {with(10, ""), "line 10 (emulation)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_drop_file(c.text, error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The message must stay on one line, whatever the file held.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(DoorSaves, TheNameTheCallerReceives) {
  struct Case {
    std::string typed, sent;
  } cases[] = {
      {"ARTICLE.TXT", "ARTICLE.TXT"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"C:README", "README"},
      {"dir/", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"a\tb", ""},
      {std::string("x\x7f"), ""},
      {"\r", ""},
  };
  // What follows the last slash, backslash or colon is kept. An empty result means no usable name:
  // nothing was left, as with "dir/", the rest was "." or "..", as with "a/..", or it held a
  // control byte such as a tab or 0x7F.
  for (const Case& c : cases) EXPECT_EQ(name_to_send(c.typed), c.sent) << c.typed;
}

TEST(TerminalNames, PcAnsiAndUtf8ByName) {
  for (const char* name : {"ansi", "ANSI", "pcansi", "ansi.sys", "ansi-bbs", "SyncTERM"}) {
    EXPECT_TRUE(is_pc_ansi_terminal(name)) << name;
    EXPECT_FALSE(is_utf8_terminal(name)) << name;
  }
  for (const char* name : {"xterm", "XTERM-256COLOR", "screen.xterm-256color", "tmux-256color",
                           "linux", "rxvt-unicode-256color"}) {
    EXPECT_TRUE(is_utf8_terminal(name)) << name;
    EXPECT_FALSE(is_pc_ansi_terminal(name)) << name;
  }
  // Names that belong to neither group: a shared beginning or ending is not enough, so "ansi-m" is
  // not PC-ANSI and "xtermish" and "sterm" are not UTF-8.
  for (const char* name : {"", "vt100", "dumb", "ansi-m", "xtermish", "sterm"}) {
    EXPECT_FALSE(is_pc_ansi_terminal(name)) << name;
    EXPECT_FALSE(is_utf8_terminal(name)) << name;
  }
}

// A terminfo entry as an xterm-256color or a vt100 entry gives it.
TerminalEntry entry_like(bool xterm_256) {
  TerminalEntry e;
  e.found = true;
  e.cursor_position = e.relative_moves = true;
  e.carriage_return = e.line_feed = e.backspace = e.auto_margin = true;
  if (xterm_256) {
    e.colours = 256;
    e.back_colour_erase = e.column_address = e.erase_characters = e.erase_line = e.repeat = true;
    e.erase_display = true;
    e.pending_wrap = e.cursor_visibility = true;
  }
  return e;
}

TEST(CallerOutput, EachCallerGetsWhatItsTerminalTakes) {
  struct Case {
    const char* what;
    CallerFacts facts;
    GlyphEncoding glyphs;
    ColourMode colours;
    bool column_address, erase_line, erase_characters, repeat, cp437_keys, utf8_keys;
    bool plain_text = false;
  };
  const auto facts = [](CallerTerminal terminal, bool telnet, std::string_view name,
                        TerminalEntry entry = {}, bool locale_utf8 = false) {
    CallerFacts f;
    f.terminal = terminal;
    f.telnet = telnet;
    f.name = name;
    f.entry = entry;
    f.locale_utf8 = locale_utf8;
    return f;
  };
  constexpr auto ansi = CallerTerminal::ansi, ascii = CallerTerminal::ascii,
                 by_name = CallerTerminal::by_name;
  constexpr auto cp437 = GlyphEncoding::cp437, utf8 = GlyphEncoding::utf8,
                 look_alikes = GlyphEncoding::ascii, dos = GlyphEncoding::cp437_console;
  constexpr auto bold8 = ColourMode::ansi8_bold, c16 = ColourMode::ansi16,
                 c256 = ColourMode::palette256;
  const Case cases[] = {
      // A board's PC-ANSI caller: ANSI.SYS's operations, erase to the end
      // of the line among them, whatever the name.
      {"drop file, ANSI", facts(ansi, true, "xterm-256color", entry_like(true)), cp437, bold8,
       false, true, false, false, true, true},
      {"telnet ANSI", facts(by_name, true, "ANSI"), cp437, bold8, false, true, false, false, true,
       true},
      {"telnet, no type", facts(by_name, true, ""), cp437, bold8, false, true, false, false, true,
       true},
      {"stdio, TERM=ansi", facts(by_name, false, "ansi", entry_like(false)), cp437, bold8, false,
       true, false, false, true, true},
      {"telnet ansi.sys, a DOS console", facts(by_name, true, "ANSI.SYS"), dos, bold8, false, true,
       false, false, true, true},
      {"drop file, ANSI, named ansi.sys", facts(ansi, true, "ansi.sys"), cp437, bold8, false, true,
       false, false, true, true},
      {"drop file, ASCII", facts(ascii, false, "xterm", entry_like(true), true), look_alikes, bold8,
       true, false, false, false, false, false, true},
      // A named terminal gets its entry's colours and operations.
      {"telnet XTERM-256COLOR", facts(by_name, true, "XTERM-256COLOR", entry_like(true)), utf8,
       c256, true, true, true, true, false, true},
      {"stdio xterm-256color", facts(by_name, false, "xterm-256color", entry_like(true)), utf8,
       c256, true, true, true, true, false, true},
      // A telnet type that names no PC-ANSI terminal and no UTF-8 one:
      // look-alikes, as the same TERM gets on stdio.
      {"telnet vt100", facts(by_name, true, "vt100", entry_like(false)), look_alikes, c16, false,
       false, false, false, false, false},
      // No entry: what the reader gives a TERM with none.
      {"telnet type with no entry", facts(by_name, true, "NETRUNNER"), look_alikes, c16, false,
       false, false, false, false, false},
      {"telnet UTF-8 family, no entry", facts(by_name, true, "xterm-kitty"), utf8, c16, false,
       false, false, false, false, true},
      // On stdio the locale's name says UTF-8; over telnet it is the board's.
      {"stdio vt100, UTF-8 locale", facts(by_name, false, "vt100", entry_like(false), true), utf8,
       c16, false, false, false, false, false, true},
      {"stdio vt100, C locale", facts(by_name, false, "vt100", entry_like(false)), look_alikes, c16,
       false, false, false, false, false, false},
      {"telnet vt100, UTF-8 locale", facts(by_name, true, "vt100", entry_like(false), true),
       look_alikes, c16, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CallerOutput out = choose_caller_output(c.facts);
    EXPECT_EQ(out.options.glyphs, c.glyphs);
    EXPECT_EQ(out.options.colours, c.colours);
    EXPECT_EQ(out.options.column_address, c.column_address);
    EXPECT_EQ(out.options.erase_line, c.erase_line);
    // Each caller that erases a line in the pen's background clears the
    // screen in it too.
    EXPECT_EQ(out.options.erase_display, c.erase_line);
    EXPECT_EQ(out.options.erase_characters, c.erase_characters);
    EXPECT_EQ(out.options.repeat, c.repeat);
    EXPECT_TRUE(out.options.relative_moves && out.options.line_controls);
    // Only the xterm entry's wrap waits (xenl) and hides the cursor; every
    // other caller is taken to wrap at once, with no cursor hiding.
    EXPECT_EQ(out.options.wrap_at_once, c.colours != c256);
    EXPECT_EQ(out.options.cursor_visibility, c.colours == c256);
    EXPECT_FALSE(out.options.line_feed_returns);
    EXPECT_EQ(out.cp437_keys, c.cp437_keys);
    EXPECT_EQ(out.utf8_keys, c.utf8_keys);
    EXPECT_EQ(out.plain_text, c.plain_text);
  }
}

TEST(CallerOutput, ATelnetTypeIsLookedUpOnlyAsAPlainName) {
  EXPECT_EQ(terminal_entry_name("XTERM-256COLOR"), "xterm-256color");
  EXPECT_EQ(terminal_entry_name("screen.xterm+new_1"), "screen.xterm+new_1");
  for (const std::string_view name :
       {std::string_view("../../tmp/x"), std::string_view("/etc/x"), std::string_view("a b"),
        std::string_view("x\0y", 3), std::string_view("\xff")}) {
    EXPECT_EQ(terminal_entry_name(name), "") << name;
  }
  EXPECT_EQ(terminal_entry_name(std::string(65, 'a')), "");
}

// The caller's time on a clock the test moves: 3 minutes of 1000 ms from
// 5000, at command waits that show the notice.
TEST(CallerTime, TheNoticeOnceAMinuteBeforeThenTheEnd) {
  CallerTime t;
  t.minutes = 3;
  t.minute_ms = 1000;
  t.start_ms = 5000;
  EXPECT_EQ(caller_time_wait_ms(t, 5000, true), 2000);
  EXPECT_EQ(caller_time_due(t, 5000, true), TimeEvent::none);
  EXPECT_EQ(caller_time_due(t, 6999, true), TimeEvent::none);
  EXPECT_EQ(caller_time_wait_ms(t, 6999, true), 1);
  EXPECT_EQ(caller_time_due(t, 7000, true), TimeEvent::notice);
  EXPECT_EQ(caller_time_due(t, 7001, true), TimeEvent::none) << "the notice comes once";
  EXPECT_EQ(caller_time_wait_ms(t, 7001, true), 999);
  EXPECT_EQ(caller_time_due(t, 7999, true), TimeEvent::none);
  EXPECT_EQ(caller_time_due(t, 8000, true), TimeEvent::end);
  EXPECT_EQ(caller_time_due(t, 9000, true), TimeEvent::end);
  EXPECT_EQ(caller_time_wait_ms(t, 9000, true), 0);
  EXPECT_EQ(caller_time_end_ms(t), 8000);
  // A first command wait after the notice was due and the end both: the
  // end, no notice.
  CallerTime late = {2, 1000, 0, false};
  EXPECT_EQ(caller_time_due(late, 5000, true), TimeEvent::end);
  // No time left at all, or one minute: the end at once, the notice at once.
  CallerTime none = {0, 1000, 0, false};
  EXPECT_EQ(caller_time_due(none, 0, true), TimeEvent::end);
  CallerTime one = {1, 1000, 0, false};
  EXPECT_EQ(caller_time_due(one, 0, true), TimeEvent::notice);
  EXPECT_EQ(caller_time_wait_ms(one, 0, true), 1000);
  // No limit.
  CallerTime unlimited;
  EXPECT_EQ(caller_time_due(unlimited, 1LL << 40, true), TimeEvent::none);
  EXPECT_EQ(caller_time_wait_ms(unlimited, 0, true), -1);
  EXPECT_EQ(caller_time_end_ms(unlimited), -1);
  // A limit past what a wait can hold waits its most.
  CallerTime long_one = {100000, 60000, 0, false};
  EXPECT_EQ(caller_time_wait_ms(long_one, 0, true), INT_MAX);
}

// Where the notice is not shown (help, the dialog, the title screens) it
// waits for the next wait that shows it, and no wake-up is set for it; the
// end comes at every wait.
TEST(CallerTime, TheNoticeWaitsForAWaitThatShowsItTheEndDoesNot) {
  CallerTime t = {3, 1000, 0, false};
  EXPECT_EQ(caller_time_wait_ms(t, 0, false), 3000) << "only the end wakes a wait in help";
  EXPECT_EQ(caller_time_due(t, 2500, false), TimeEvent::none);
  EXPECT_FALSE(t.notice_shown);
  EXPECT_EQ(caller_time_due(t, 2600, true), TimeEvent::notice);
  CallerTime in_help = {3, 1000, 0, false};
  EXPECT_EQ(caller_time_due(in_help, 3000, false), TimeEvent::end);
}

// The idle limit: 10 minutes of 1000 ms without a key, warned of at 9, at
// every wait; a key starts it again and takes the warning down.
TEST(CallerTime, IdleWarnedAMinuteBeforeAndEndedAKeyStartsItAgain) {
  CallerTime t;
  t.minute_ms = 1000;
  t.idle_minutes = 10;
  EXPECT_EQ(caller_time_wait_ms(t, 0, false), 9000);
  EXPECT_EQ(caller_time_due(t, 8999, false), TimeEvent::none);
  EXPECT_EQ(caller_time_due(t, 9000, false), TimeEvent::idle_warning);
  EXPECT_EQ(caller_time_due(t, 9001, false), TimeEvent::none) << "the warning comes once";
  EXPECT_EQ(caller_time_wait_ms(t, 9001, false), 999);
  EXPECT_TRUE(caller_key(t, 9500)) << "the warning was up";
  EXPECT_FALSE(caller_key(t, 9600));
  EXPECT_EQ(caller_time_due(t, 10000, false), TimeEvent::none) << "the key started it again";
  EXPECT_EQ(caller_time_due(t, 18600, true), TimeEvent::idle_warning);
  EXPECT_EQ(caller_time_due(t, 19600, true), TimeEvent::idle_end);
  // The session's end goes first; before both ends, the session's notice.
  CallerTime both = {2, 1000, 0, false, 2, 0, false};
  EXPECT_EQ(caller_time_due(both, 1000, true), TimeEvent::notice);
  EXPECT_EQ(caller_time_due(both, 1000, true), TimeEvent::idle_warning);
  EXPECT_EQ(caller_time_due(both, 2000, true), TimeEvent::end);
  // An idle limit of one minute ends with no warning, which would stand
  // from every key on.
  CallerTime short_one = {-1, 1000, 0, false, 1, 0, false};
  EXPECT_EQ(caller_time_wait_ms(short_one, 0, true), 1000);
  EXPECT_EQ(caller_time_due(short_one, 999, true), TimeEvent::none);
  EXPECT_EQ(caller_time_due(short_one, 1000, true), TimeEvent::idle_end);
}

TEST(DoorCommand, SlashZeroAsAWordWhereverItStands) {
  struct Case {
    std::string_view command;
    bool brief;
  } cases[] = {
      {"/usr/bin/wirequill-door /0", true},
      {"/0", true},
      {"/0 --stdio", true},
      {"wirequill-door\t/0\n", true},
      {"wirequill-door /0 --stdio", true},
      {"wirequill-door --stdio", false},
      {"wirequill-door /00", false},
      {"wirequill-door x/0", false},
      {"/0x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(command_wants_brief(c.command), c.brief) << c.command;
  const auto brief = door_arguments_for_command("door", "wirequill-door /0");
  ASSERT_EQ(brief.size(), 4U);
  EXPECT_STREQ(brief[1], "/0");
  EXPECT_STREQ(brief[2], "--stdio");
  EXPECT_EQ(brief[3], nullptr);
  const auto plain = door_arguments_for_command("door", "wirequill-door");
  ASSERT_EQ(plain.size(), 3U);
  EXPECT_STREQ(plain[1], "--stdio");
  EXPECT_EQ(plain[2], nullptr);
}

// A PC-ANSI terminal gets code page 437 as bytes, the control bytes that
// no terminal acts on (the art's ☻ and ♦) among them; the controls a
// terminal acts on (☼ is SI) go as look-alikes, unless the terminal is a
// DOS console's driver, which acts only on NUL, BEL, BS, TAB, LF, CR, ESC.
TEST(RenderPcAnsi, CodePage437BytesAndOnlyInertControlBytes) {
  ConsoleState s;
  // Box drawing, the art's control-byte glyphs, 0x7F, 0xFF and an accent.
  interpret_stream(s, "\x1b[2J\xc9\xcd\xbb\x02\x04\x0f\x7f\xff\x82");
  // Every byte below 0x20 in the second row.
  for (int b = 0; b < 0x20; ++b)
    s.cells[1][static_cast<std::size_t>(b)].ch = static_cast<std::uint8_t>(b);
  for (const bool console : {false, true}) {
    SCOPED_TRACE(console ? "DOS console" : "PC-ANSI");
    TerminalView view;
    RenderOptions options;
    options.glyphs = console ? GlyphEncoding::cp437_console : GlyphEncoding::cp437;
    options.colours = ColourMode::ansi8_bold;
    options.line_controls = false;  // the only controls are the escapes
    std::string out;
    render_frame(view, s, options, out);
    EXPECT_NE(out.find("\xc9\xcd\xbb\x02\x04"), std::string::npos);
    EXPECT_NE(out.find("\xff\x82"), std::string::npos);
    EXPECT_EQ(out.find('\xe2'), std::string::npos) << "no UTF-8";
    std::set<int> sent;
    for (const char c : out) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) sent.insert(b);
    }
    const std::set<int> inert = {1,    2,    3,    4,    6,    0x10, 0x12, 0x14, 0x15,
                                 0x16, 0x17, 0x19, 0x1C, 0x1D, 0x1E, 0x1F, 0x1B};
    std::set<int> want = inert;
    if (console) want.insert({5, 0x0B, 0x0C, 0x0E, 0x0F, 0x11, 0x13, 0x18, 0x1A, 0x7F});
    EXPECT_EQ(sent, want);
  }
}

TEST(RenderPcAnsi, BrightAsBoldWithNoCodesPastThirtySeven) {
  ConsoleState s;
  // A to B drops bold and C to D drops blink, so both kinds of switching off are put through the
  // parameter check below.
  interpret_stream(s, "\x1b[2J\x1b[1;31mA\x1b[0;31mB\x1b[5;32mC\x1b[0;32mD");
  TerminalView view;
  RenderOptions options;
  options.glyphs = GlyphEncoding::cp437;
  options.colours = ColourMode::ansi8_bold;
  std::string out;
  render_frame(view, s, options, out);
  // Every SGR parameter is one such terminals know: 0, 1, 5, 30-37, 40-47.
  for (std::size_t at = out.find("\x1b["); at != std::string::npos;
       at = out.find("\x1b[", at + 1)) {
    // Finds the letter that ends the sequence, starting past ESC and the bracket. The set must
    // hold each final letter the renderer sends, or the search would run on into later text.
    const std::size_t end = out.find_first_of("ABCDGHJKlhm", at + 2);
    ASSERT_NE(end, std::string::npos);
    if (out[end] != 'm') continue;
    // The added semicolon lets the loop treat the last number like the others: "1;31;40;" yields
    // 1, 31 and 40. An empty parameter would make std::stoi throw, so the numbers must be written
    // out.
    std::string parameters = out.substr(at + 2, end - at - 2) + ";";
    for (std::size_t p = 0, q; (q = parameters.find(';', p)) != std::string::npos; p = q + 1) {
      const int n = std::stoi(parameters.substr(p, q - p));
      // This rules out 22 and 25, which end bold and blink on newer terminals, and 90 to 97 for
      // bright colours.
      EXPECT_TRUE(n == 0 || n == 1 || n == 5 || (n >= 30 && n <= 37) || (n >= 40 && n <= 47)) << n;
    }
  }
  // Bright red is sent as bold plus 31, not as 91.
  EXPECT_NE(out.find("\x1b[1;31;40mA"), std::string::npos) << out;
  // Bright red to red: bold goes off by a reset.
  EXPECT_NE(out.find("\x1b[0;31;40mB"), std::string::npos) << out;
}

// Plain text: no escape sequence at all; the whole screen as its rows,
// trimmed, CR LF between; then one changed row alone on a new line, and a
// new screen whole again.
TEST(RenderPlain, RowsOfTextThenOneChangedRowThenANewScreen) {
  ConsoleState s;
  interpret_stream(s, "\x1b[2J\x1b[1;33m\xc9\xcd\xbb Hello \x04\x1b[3;5Hthere   ");
  PlainView view;
  std::string out;
  render_plain_frame(view, s, out);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  std::string want = "+-+ Hello *\r\n\r\n    there";
  for (int row = 3; row < screen_lines; ++row) want += "\r\n";
  EXPECT_EQ(out, want);
  out.clear();
  render_plain_frame(view, s, out);
  EXPECT_EQ(out, "") << "nothing changed";
  interpret_stream(s, "\x1b[3;11HX");
  render_plain_frame(view, s, out);
  EXPECT_EQ(out, "\r\n    there X");
  out.clear();
  interpret_stream(s, "\x1b[2JNew\r\nscreen");
  render_plain_frame(view, s, out);
  EXPECT_EQ(out.substr(0, 15), "\r\nNew\r\nscreen\r\n");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), screen_lines);
}

}  // namespace
}  // namespace wq
