// SPDX-License-Identifier: MIT
// Writes the fuzz targets' seed corpora at build time: the issue's own
// Screens (for the interpreter, the linter and the exporter), the key
// sequences terminals send and the tour's key script as terminals of three
// kinds send it, the window operations of every dialog the tour opens and
// of both help pop-ups, the content's source files as they are kept, telnet
// sessions as clients open them, and drop files as boards write them.
//
// Usage: wq_fuzz_seeds CONTENT_FOLDER KEY_SCRIPT OUT_FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "console/door/telnet.hpp"
#include "console/scan_codes.hpp"
#include "console/scripted_backend.hpp"
#include "content/types.hpp"
#include "navigation/help.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wq;

// Builds one folder of numbered seed files for each fuzz target, laying out the bytes as that
// target reads them. The main function empties the folders, then gathers Screens and articles from
// the catalogue, walking nested sections through a shared set of those already seen. The Screens
// feed the interpreter and the linter, and the articles feed the exporter. Key sequences, window
// programs and content files follow, each seed written as soon as its bytes are put together.
struct Corpus {
  fs::path folder;
  int count = 0;
  void add(const std::string& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%04d", count++);
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
};

// Every Screen of the catalogue once, with the section it belongs to (-1
// when none) and whether it is an article page.
struct Found {
  Screen screen;
  int section;
  bool page;
};

// Nested sections keep the index of the top-level section they were reached from. An article goes
// out twice, page by page into out and whole into articles, because the exporter takes all its
// pages as one seed.
void walk(const Section& s, int index, std::set<const void*>& seen, std::vector<Found>& out,
          std::vector<const Article*>& articles) {
  // Sections are known by address, so one reached by two routes is walked once and a loop of
  // sections ends.
  if (!seen.insert(&s).second) return;
  out.push_back({s.menu, index, false});
  for (const SectionItem& item : s.items) {
    switch (item.kind) {
      case ItemKind::paged_article:
        articles.push_back(item.target.article);
        for (int p = 0; p < item.target.article->page_count; ++p) {
          out.push_back({item.target.article->pages[p], index, true});
        }
        break;
      case ItemKind::single_screen:
        out.push_back({item.target.screen, index, false});
        break;
      case ItemKind::nested_section:
        walk(*item.target.section, index, seen, out, articles);
        break;
    }
  }
}

// Keeps the low eight bits of each value. Appending one at a time lets zero bytes stay in the
// string, which a C string would end at.
std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s += static_cast<char>(v);
  return s;
}

// Window operations as text_window_fuzz reads them.
std::string set_window_op(int left, int top, int right, int bottom) {
  // The reader subtracts 2 from each coordinate byte to reach off-screen values, so 2 is added
  // here: left 12 is stored as 14 and read back as 12.
  return bytes_of({0, left + 2, top + 2, right + 2, bottom + 2});
}
// One byte holds the length, so text above 255 bytes must be split over several calls, as the help
// text is below.
std::string write_op(const std::string& text) {
  std::string s = bytes_of({4, static_cast<int>(text.size() & 255)});
  return s + text.substr(0, 255);
}

// The bytes three kinds of terminal send for a scan code: an xterm, a
// VT220 and the Linux console. Empty for a key none of them has.
std::string terminal_bytes(int kind, int code) {
  struct Sent {
    int code;
    const char* xterm;
    const char* vt220;
    const char* linux_console;
  };
  static const Sent sent[] = {
      {scan::f1, "\x1bOP", "\x1b[11~", "\x1b[[A"},
      {scan::f2, "\x1bOQ", "\x1b[12~", "\x1b[[B"},
      {scan::home, "\x1b[H", "\x1b[1~", "\x1b[1~"},
      {scan::end, "\x1b[F", "\x1b[4~", "\x1b[4~"},
      {scan::page_up, "\x1b[5~", "\x1b[5~", "\x1b[5~"},
      {scan::page_down, "\x1b[6~", "\x1b[6~", "\x1b[6~"},
      {scan::up, "\x1bOA", "\x1b[A", "\x1b[A"},
      {scan::down, "\x1bOB", "\x1b[B", "\x1b[B"},
      {scan::left, "\x1bOD", "\x1b[D", "\x1b[D"},
      {scan::right, "\x1bOC", "\x1b[C", "\x1b[C"},
  };
  for (const Sent& s : sent) {
    if (s.code == code) return kind == 0 ? s.xterm : kind == 1 ? s.vt220 : s.linux_console;
  }
  return "";
}

// A key script's keys as a terminal of kind sends them: Backspace as DEL,
// an extended key as its escape sequence.
std::string typed_on(int kind, const std::vector<ScriptedKey>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int code = keys[i].code;
    if (code == 0 && i + 1 < keys.size()) {
      out += terminal_bytes(kind, keys[++i].code);
    } else {
      out += code == 8 ? '\x7f' : static_cast<char>(code);
    }
  }
  return out;
}

// The key script's lines that are keys (not comments), each on its own;
// line breaks are not keys.
std::vector<std::string> script_lines(const std::string& script) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < script.size()) {
    std::size_t end = script.find('\n', at);
    if (end == std::string::npos) end = script.size();
    const std::string line = script.substr(at, end - at);
    if (!line.empty() && line[0] != '#') lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// What the save dialog does as window operations: its frame and prompts,
// the echo of every key typed into the name (Backspace as " \b" back over
// it), then the saving message or the failure, as given.
std::string dialog_program(const std::vector<ScriptedKey>& typed, const char* failure) {
  std::string p = set_window_op(12, 5, 55, 15) + bytes_of({2, 4, 3}) +
                  set_window_op(13, 6, 54, 14) + bytes_of({1, 0, 2, 7, 3}) +
                  write_op("\n\r\n\r       Save this article as :") +
                  write_op("\n\r       ( ESC to abort )") + write_op("\n\r\n\r       ");
  std::string name;
  for (const ScriptedKey& k : typed) {
    if (k.code == 8) {
      if (!name.empty()) name.pop_back();
      p += write_op("\b \b");
      continue;
    }
    if (k.code == 13) {
      p += write_op("\r");
      continue;
    }
    name += static_cast<char>(k.code);
    // A full name takes no more: a bell.
    p += write_op(name.size() > 59 ? "\a" : std::string(1, static_cast<char>(k.code)));
  }
  if (failure == nullptr) {
    return p + bytes_of({1, 0x84}) + write_op("\n\r\n\r    >>>>>Saving this article<<<<<") +
           set_window_op(1, 1, 80, 25);
  }
  const std::string format = std::string("\n\r  Sorry, Wirequill Magazine\n\r  ") + failure;
  return p + bytes_of({5, static_cast<int>(format.size())}) + format +
         bytes_of({static_cast<int>(name.size())}) + name;
}

// The F1 pop-up as window operations: the covered cells saved, the window
// and its colours, the text in pieces, the cells put back.
std::string help_program(const std::string& text) {
  std::string p =
      bytes_of({6, 19, 6, 67, 23}) + set_window_op(17, 4, 65, 21) + bytes_of({1, 15, 2, 3, 3});
  for (std::size_t at = 0; at < text.size(); at += 255) p += write_op(text.substr(at, 255));
  return p + bytes_of({6, 19, 6, 67, 23});
}

// A telnet command.
std::string command(int verb, int option) {
  return bytes_of({telnet::iac, verb, option});
}
std::string sub(std::initializer_list<int> body) {
  return bytes_of({telnet::iac, telnet::sb}) + bytes_of(body) + bytes_of({telnet::iac, telnet::se});
}
std::string terminal_type_is(const std::string& name) {
  return bytes_of({telnet::iac, telnet::sb, telnet::terminal_type, telnet::type_is}) + name +
         bytes_of({telnet::iac, telnet::se});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wq_fuzz_seeds CONTENT_FOLDER KEY_SCRIPT OUT_FOLDER\n");
    return 2;
  }
  const fs::path content = argv[1];
  std::ifstream script_file(argv[2], std::ios::binary);
  const std::string script{std::istreambuf_iterator<char>(script_file), {}};
  const fs::path out = argv[3];
  const char* targets[] = {"interpreter", "key_decoder", "text_window", "exporter",
                           "lint",        "source",      "telnet",      "drop_file"};
  std::vector<Corpus> corpora;
  for (const char* t : targets) {
    fs::remove_all(out / t);
    fs::create_directories(out / t);
    corpora.push_back({out / t});
  }
  Corpus& interpreter = corpora[0];
  Corpus& keys = corpora[1];
  Corpus& windows = corpora[2];
  Corpus& exporter = corpora[3];
  Corpus& lint = corpora[4];
  Corpus& source = corpora[5];
  Corpus& telnet_corpus = corpora[6];
  Corpus& drop_files = corpora[7];

  const IssueCatalogue& c = issue_catalogue;
  std::vector<Found> screens;
  std::vector<const Article*> articles;
  std::set<const void*> seen;
  for (const Screen s : {c.title_screen_1, c.title_screen_2, c.page_one_screen, c.closing_screen_1,
                         c.closing_screen_2, c.goodbye_screen}) {
    screens.push_back({s, -1, false});
  }
  const Section* sections[] = {c.editors_corner, c.views_and_news, c.fillers,
                               c.recipes,        c.some_reviews,   c.bbs_ads,
                               c.humor_and_fun,  c.roundabout,     c.writers_block};
  for (int i = 0; i < static_cast<int>(std::size(sections)); ++i) {
    walk(*sections[i], i, seen, screens, articles);
  }
  for (const Article* a : {c.announcements, c.linkstall_news}) {
    for (int p = 0; p < a->page_count; ++p) screens.push_back({a->pages[p], -1, false});
  }

  std::set<Screen> written;
  int n = 0;
  for (const Found& f : screens) {
    if (!written.insert(f.screen).second) continue;
    const std::string bytes = f.screen;
    // Two bytes choosing the split point, then the Screen.
    interpreter.add(bytes_of({n * 37 & 255, n >> 3 & 255}) + bytes);
    const int role = f.page ? 1 : 0;
    lint.add(bytes_of({role, f.section < 0 ? 0 : f.section}) + bytes);
    ++n;
  }
  for (const Article* a : articles) {
    std::string pages;
    for (int p = 0; p < a->page_count; ++p) {
      if (p > 0) pages += '\0';
      pages += a->pages[p];
    }
    exporter.add(pages);
  }

  // Keys: a flags byte (1: UTF-8), four bytes for the chunking, the bytes.
  const char* sequences[] = {
      "x",          "\r",           "\x7f",           "\x1b",          "\x1b\x1b",
      "\x1b[A",     "\x1b[1;5D",    "\x1bOP",         "\x1bOQ",        "\x1b[15~",
      "\x1b[24;2~", "\x1b[[A",      "\x1b[5~\x1b[6~", "\x1b[H\x1b[F",  "\x1b[1~\x1b[4~",
      "\x1bx",      "\x1b\x1b[B",   "\x1bO",          "\x1b[Z",        "\xc3\xa9\xe2\x96\x88",
      "\x00",       "abc\x1b[Bdef", "\x1b[200~x",     "\x1b[3;5~\x03", "\x1b[1;3P"};
  int k = 0;
  for (const char* s : sequences) {
    const std::string body = *s ? std::string(s) : std::string(1, '\0');
    keys.add(bytes_of({k & 1 ? 0 : 1, k * 11 & 255, k * 5 & 255, k & 255, 0}) + body);
    ++k;
  }

  // The tour's key script: each line, and the whole, as three kinds of
  // terminal send it, in UTF-8 and not.
  std::vector<std::string> pieces = script_lines(script);
  std::string all;
  for (const std::string& line : pieces) all += line;
  pieces.push_back(all);
  std::string error;
  const auto tour = parse_key_script(all, error);
  if (!tour || all.empty()) {
    std::fprintf(stderr, "wq_fuzz_seeds: the key script does not read: %s\n", error.c_str());
    return 1;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto keys_of_piece = parse_key_script(pieces[i], error);
    if (!keys_of_piece) continue;
    const int kind = static_cast<int>(i % 3);
    keys.add(bytes_of({static_cast<int>(i & 1), static_cast<int>(i * 7 & 255), kind, 0, 0}) +
             typed_on(kind, *keys_of_piece));
  }
  // A name with code page 437 letters, typed on a UTF-8 terminal.
  keys.add(bytes_of({1, 3, 1, 0, 0}) + "\x1bOQ./\xc3\x9c" + "ber.txt\r");

  // Windows: every save dialog of the tour, as it went and as it would
  // have gone with each failure; the no-save notice; both help pop-ups.
  const char* failures[] = {nullptr, "cannot open %s", "could not save %s", "could not send %s"};
  int dialogs = 0;
  for (std::size_t i = 0; i + 1 < tour->size(); ++i) {
    if ((*tour)[i].code != 0 || (*tour)[i + 1].code != scan::f2) continue;
    std::vector<ScriptedKey> typed;
    std::size_t j = i + 2;
    while (j < tour->size() && (*tour)[j].code != 13 && (*tour)[j].code != 27) {
      typed.push_back((*tour)[j++]);
    }
    // F2 where an article cannot be saved shows the notice: no name.
    if (j == tour->size() || (*tour)[j].code != 13) continue;
    typed.push_back((*tour)[j]);
    windows.add(dialog_program(typed, failures[dialogs++ % std::size(failures)]));
  }
  // A name that wraps past the dialog's row and is edited back.
  std::vector<ScriptedKey> long_name;
  for (int i = 0; i < 62; ++i)
    long_name.push_back({static_cast<std::uint8_t>('a' + i % 26), false});
  for (int i = 0; i < 30; ++i) long_name.push_back({8, false});
  long_name.push_back({13, false});
  windows.add(dialog_program(long_name, "cannot open %s"));
  windows.add(set_window_op(12, 5, 55, 15) + bytes_of({2, 4, 3}) + set_window_op(13, 6, 54, 14) +
              bytes_of({1, 0, 2, 7, 3}) +
              write_op("\n\r\n\r   Sorry.\n\r   Announcement and\n\r   Linkstall Information "
                       "cannot\n\r   be saved to a file.\n\r\n\r   Hit any key to continue. . ."));
  windows.add(help_program(front_page_help_text));
  windows.add(help_program(article_help_text));

  // Telnet: what clients send when the door greets them, then keys.
  using namespace telnet;
  const std::string naws_80x25 = sub({naws, 0, 80, 0, 25});
  const std::string answers = command(do_, echo) + command(do_, sga) + command(do_, binary) +
                              command(will, binary) + command(will, sga) + command(will, naws) +
                              command(will, terminal_type);
  const std::string sessions[] = {
      answers + naws_80x25 + terminal_type_is("XTERM-256COLOR") + "EA\x1bOQname.txt\r\0",
      answers + naws_80x25 + terminal_type_is("ANSI") + "x\r\nq",
      command(dont, echo) + command(wont, naws) + command(wont, terminal_type) +
          "hello\r\0\xff\xff",
      command(do_, echo) + sub({naws, 0, 100, 0, 30}) + sub({naws, 0, 60, 0, 20}) + "\x1b[6~",
      answers + terminal_type_is("VT100") + bytes_of({iac, 241, iac, 246, iac, 244}) + "y",
      sub({naws, 1, 0, 1}) + bytes_of({iac, sb, naws, iac, iac, 0, 0, 25, iac, se}),
      bytes_of({iac, sb, terminal_type, type_is}) + std::string(100, 'x') + bytes_of({iac, se}),
      "**\x18"
      "B0100000023be50\r\x8a\x11" +
          std::string(8, '\x18') + bytes_of({iac, iac}),
      bytes_of({iac, will}),
      bytes_of({iac, sb, naws, 0, 80}),
  };
  int session = 0;
  for (const std::string& s : sessions) {
    // Flags (greet, pass as it is), four bytes for the chunking, two for
    // how much is the door's own bytes, then those and the caller's.
    const std::string own = session % 2 == 0 ? "\r\n\xff\x1b[2J\xc9\xcd\r" : std::string(1, '\0');
    telnet_corpus.add(bytes_of({session % 3 == 2 ? 3 : 1, session * 13 & 255, session, 0, 0,
                                static_cast<int>(own.size()), 0}) +
                      own + s);
    ++session;
  }

  // Drop files as boards write them: a reader byte, then the file.
  const std::string door32_socket =
      "2\r\n5\r\n38400\r\nTest Board 1.0\r\n1\r\nJo Caller\r\nJo\r\n20\r\n45\r\n1\r\n1\r\n";
  const std::string door32_local = "0\n0\n0\nBoard\n7\nJo Caller\nJo\n10\n60\n0\n3\n";
  const std::string drop_texts[] = {
      door32_socket,
      door32_local,
      "0\r\n0\r\n0\r\nBoard\r\n1\r\nName\r\nAlias\r\n  10 \r\n 30\t\r\n4\r\n2",
      "1\r\n1\r\n19200\r\nBoard\r\n1\r\nName\r\nAlias\r\n10\r\n30\r\n1\r\n1\r\n",
      door32_socket.substr(0, 20),
      "two\r\n" + door32_socket.substr(3),
      door32_local + std::string(300, 'x'),
  };
  int drop = 0;
  for (const std::string& text : drop_texts) drop_files.add(bytes_of({drop++}) + text);

  // Windows: the save dialog, the failure message and the help pop-up.
  std::string dialog = set_window_op(12, 5, 55, 15) + bytes_of({2, 4, 3}) +
                       set_window_op(13, 6, 54, 14) + bytes_of({1, 0, 2, 7, 3}) +
                       write_op("\n\r\n\r       Save this article as :") +
                       write_op("\n\r       ( ESC to abort )") + write_op("\n\r\n\r       ");
  windows.add(dialog + write_op("ISSUE.TXT\b \b\a") + bytes_of({1, 0x84}) +
              write_op("\n\r\n\r    >>>>>Saving this article<<<<<"));
  const std::string message = "\n\r  Sorry, Wirequill Magazine\n\r  cannot open %s";
  windows.add(dialog + bytes_of({5, static_cast<int>(message.size())}) + message + bytes_of({9}) +
              "A:\\NAME%s");
  const std::string help = article_help_text;
  windows.add(bytes_of({6, 19, 6, 67, 23}) + set_window_op(17, 4, 65, 21) +
              bytes_of({1, 15, 2, 3, 3}) + write_op(help.substr(0, 255)) +
              write_op(help.substr(255, 255)) + write_op(help.substr(510)) +
              bytes_of({6, 19, 6, 67, 23}));

  // Sources: the content folder's files as they are kept.
  for (const auto& entry : fs::recursive_directory_iterator(content)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".txt") && !name.ends_with(".ans")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    source.add(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return 0;
}
