// SPDX-License-Identifier: MIT
// Writes the fuzz targets' seed corpora at build time: the issue's own
// Screens (for the interpreter, the linter and the exporter), the key
// sequences terminals send, the save dialog's and help pop-up's window
// operations, and the content's source files as they are kept.
//
// Usage: wq_fuzz_seeds CONTENT_FOLDER OUT_FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wq_fuzz_seeds CONTENT_FOLDER OUT_FOLDER\n");
    return 2;
  }
  const fs::path content = argv[1];
  const fs::path out = argv[2];
  // The order must match the indexes used for the references below.
  const char* targets[] = {"interpreter", "key_decoder", "text_window",
                           "exporter",    "lint",        "source"};
  std::vector<Corpus> corpora;
  for (const char* t : targets) {
    // Numbering restarts at 0 on each run, so without this a shorter run would leave old seeds
    // behind.
    fs::remove_all(out / t);
    fs::create_directories(out / t);
    corpora.push_back({out / t});
  }
  // References are taken only after the last push_back, which could otherwise move the elements
  // and leave them dangling.
  Corpus& interpreter = corpora[0];
  Corpus& keys = corpora[1];
  Corpus& windows = corpora[2];
  Corpus& exporter = corpora[3];
  Corpus& lint = corpora[4];
  Corpus& source = corpora[5];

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
  // These pages carry no section and are not marked as pages, so they get role 0. The articles are
  // not added to the exporter's list here.
  for (const Article* a : {c.announcements, c.linkstall_news}) {
    for (int p = 0; p < a->page_count; ++p) screens.push_back({a->pages[p], -1, false});
  }

  std::set<Screen> written;
  int n = 0;
  for (const Found& f : screens) {
    // A Screen found twice gives one seed, with the section and role of its first finding.
    if (!written.insert(f.screen).second) continue;
    const std::string bytes = f.screen;
    // Two bytes choosing the split point, then the Screen.
    interpreter.add(bytes_of({n * 37 & 255, n >> 3 & 255}) + bytes);
    // The linter's target picks its role by this number: 0 is a designed Screen, 1 a plain page. A
    // Screen outside the sections borrows section 0, since the byte can't hold -1.
    const int role = f.page ? 1 : 0;
    lint.add(bytes_of({role, f.section < 0 ? 0 : f.section}) + bytes);
    ++n;
  }
  for (const Article* a : articles) {
    std::string pages;
    for (int p = 0; p < a->page_count; ++p) {
      // A zero byte stands between pages only, so three pages get two.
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
    // The "\x00" entry reads as an empty C string, so its single zero byte is put back here.
    const std::string body = *s ? std::string(s) : std::string(1, '\0');
    // Even entries run as UTF-8 and odd ones don't. Entry 24 starts with 1, 8, 120, 24, 0, as 264
    // & 255 is 8.
    keys.add(bytes_of({k & 1 ? 0 : 1, k * 11 & 255, k * 5 & 255, k & 255, 0}) + body);
    ++k;
  }

  // Windows: the save dialog, the failure message and the help pop-up.
  std::string dialog = set_window_op(12, 5, 55, 15) + bytes_of({2, 4, 3}) +
                       set_window_op(13, 6, 54, 14) + bytes_of({1, 0, 2, 7, 3}) +
                       write_op("\n\r\n\r       Save this article as :") +
                       write_op("\n\r       ( ESC to abort )") + write_op("\n\r\n\r       ");
  windows.add(dialog + write_op("ISSUE.TXT\b \b\a") + bytes_of({1, 0x84}) +
              write_op("\n\r\n\r    >>>>>Saving this article<<<<<"));
  const std::string message = "\n\r  Sorry, Wirequill Magazine\n\r  cannot open %s";
  // The format's length is read modulo 64, so its 47 bytes fit. The 9 bytes of text after it hold
  // a %s of their own.
  windows.add(dialog + bytes_of({5, static_cast<int>(message.size())}) + message + bytes_of({9}) +
              "A:\\NAME%s");
  const std::string help = article_help_text;
  // Operation 6 takes raw coordinate bytes, each 2 too high: 19, 6, 67, 23 mean 17, 4, 65, 21, the
  // bounds of the help window.
  windows.add(bytes_of({6, 19, 6, 67, 23}) + set_window_op(17, 4, 65, 21) +
              bytes_of({1, 15, 2, 3, 3}) + write_op(help.substr(0, 255)) +
              write_op(help.substr(255, 255)) + write_op(help.substr(510)) +
              bytes_of({6, 19, 6, 67, 23}));

  // Sources: the content folder's files as they are kept.
  for (const auto& entry : fs::recursive_directory_iterator(content)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    // Unit manifests end in .txt too, so they become seeds along with the Screens.
    if (!name.ends_with(".txt") && !name.ends_with(".ans")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    source.add(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return 0;
}
