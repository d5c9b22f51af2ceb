// The plain-text export: the banner, the page rule (escape sequences
// dropped, CR before each LF and after 80 bytes), text mode, a failing
// device reported instead of a silent short file, and a save that replaces
// its target only whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "export/exporter.hpp"
#include "support/test_files.hpp"
#include "support/unprivileged.hpp"

namespace wq {
namespace {

// Exports pages into a fresh file and returns the file's bytes.
std::string export_pages(const std::vector<std::string>& pages, bool banner = false) {
  const std::string path = temp_path("pages");
  EXPECT_TRUE(open_export_file(path));
  if (banner) export_write(export_banner, 70);
  for (const std::string& p : pages) export_page(p.c_str());
  EXPECT_TRUE(close_export_file());
  std::string bytes = read_back(path);
  unlink(path.c_str());
  return bytes;
}

TEST(Export, Banner) {
  const std::string banner(export_banner);
  ASSERT_EQ(banner.size(), 70u);
  EXPECT_EQ(banner.substr(0, 8), "\n       ");
  EXPECT_EQ(banner.substr(8, 5), "\xcc\xcd\xcd\xcd\xcd");
  EXPECT_TRUE(banner.substr(13, 50).ends_with("Wirequill Magazine"));
  EXPECT_EQ(banner.substr(63), "\xcd\xcd\xcd\xcd\xb9\n\n");
  // In the file its three LFs become CR LF: 73 bytes.
  const std::string file = export_pages({}, true);
  ASSERT_EQ(file.size(), 73u);
  EXPECT_EQ(file.substr(0, 2), "\r\n");
  EXPECT_EQ(file.substr(68), "\xb9\r\n\r\n");
}

TEST(Export, PageRule) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::string file;
  };
  const std::string letters85(85, 'x');
  const std::string line80(80, 'a');
  const std::string line79(79, 'b');
  const Case cases[] = {
      {"worked example: escapes dropped, line end as CR CR LF",
       {"\x1b[2J\x1b[0;1;33;40mXY\nZ"},
       "XY\r\r\nZ"},
      {"worked example: a lone CR after 80 bytes",
       {letters85},
       std::string(80, 'x') + "\r" + "xxxxx"},
      {"empty page and a page of escapes only", {"", "\x1b[2J\x1b[23;1H\x1b[0m"}, ""},
      {"first line of exactly 80 bytes", {line80 + "\n"}, line80 + "\r\r\n"},
      {"79 bytes after a line end", {"\n" + line79 + "\n"}, "\r\r\n" + line79 + "\r\r\n"},
      {"80 bytes after a line end get a lone CR",
       {"\n" + line79 + "cd"},
       "\r\r\n" + line79 + "\rcd"},
      {"pages run together; the count restarts per page",
       {std::string(60, 'p'), std::string(60, 'q')},
       std::string(60, 'p') + std::string(60, 'q')},
      {"ESC then a letter drops two bytes",
       {"a\x1b"
        "bc"},
       "ac"},
      {"bytes 128-255 and ESC inside a sequence go with it", {"a\x1b[\x1b\xc4\xdbmb"}, "ab"},
      {"a sequence without its letter ends the page", {"ab\x1b[12;", "cd"}, "abcd"},
      {"a CR in the text is written and counts",
       {"\r" + std::string(80, 'c')},
       "\r" + std::string(79, 'c') + "\rc"},
      {"glyphs unchanged", {"\xc9\xcd\xbb\x02\x04\x0f%\n"}, "\xc9\xcd\xbb\x02\x04\x0f%\r\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(export_pages(c.pages), c.file) << c.name;
}

TEST(Export, FailingDeviceIsReported) {
  // Everything written to /dev/full fails; the close must say so.
  ASSERT_TRUE(open_export_file("/dev/full"));
  export_write(export_banner, 70);
  for (int i = 0; i < 200; ++i) export_page("\x1b[2Ja page of text that will not fit\n");
  EXPECT_FALSE(close_export_file());
  // A following good save is not tainted by the failure.
  EXPECT_EQ(export_pages({"ok\n"}), "ok\r\r\n");
}

TEST(Export, OpenFailure) {
  EXPECT_FALSE(open_export_file(temp_path("no/such/folder/file.txt")));
  EXPECT_FALSE(close_export_file());
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct stat stat_of(const std::string& path, bool follow = true) {
  struct stat st {};
  EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
  return st;
}

// One small save through the export file.
bool save_to(const std::string& path) {
  if (!open_export_file(path)) return false;
  export_page("saved\n");
  return close_export_file();
}

// Each kind of target: a save replaces it whole, and what the file is (its
// name's link, its other names, owner, permission bits, kind) stays.
TEST(ExportSave, ReplacesTheTargetAndKeepsWhatItIs) {
  TempDir dir;
  const std::string saved = "saved\r\r\n";

  const std::string fresh = dir.file("fresh.txt");
  ASSERT_TRUE(save_to(fresh));
  EXPECT_EQ(read_back(fresh), saved);

  const std::string existing = dir.file("existing.txt");
  write_file(existing, std::string(5000, 'o'));
  ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
  ASSERT_TRUE(save_to(existing));
  EXPECT_EQ(read_back(existing), saved);
  EXPECT_EQ(stat_of(existing).st_mode & 07777, 0640u);

  const std::string target = dir.file("target.txt");
  const std::string link = dir.file("link.txt");
  write_file(target, "old");
  ASSERT_EQ(symlink("target.txt", link.c_str()), 0);
  ASSERT_TRUE(save_to(link));
  EXPECT_TRUE(S_ISLNK(stat_of(link, false).st_mode));
  EXPECT_EQ(read_back(target), saved);

  // A link to nowhere: its target is made.
  const std::string dangling = dir.file("dangling.txt");
  ASSERT_EQ(symlink("made.txt", dangling.c_str()), 0);
  ASSERT_TRUE(save_to(dangling));
  EXPECT_EQ(read_back(dir.file("made.txt")), saved);

  // Written in place: the other name sees the new text.
  const std::string first = dir.file("first.txt");
  const std::string second = dir.file("second.txt");
  write_file(first, "old");
  ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
  ASSERT_TRUE(save_to(second));
  EXPECT_EQ(read_back(first), saved);
  EXPECT_EQ(stat_of(first).st_ino, stat_of(second).st_ino);

  // A FIFO stays a FIFO and its reader (there before the save) gets the
  // article.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int read_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(read_end, 0);
  std::string through_fifo;
  std::thread reader([&] {
    fcntl(read_end, F_SETFL, 0);
    char buf[256];
    ssize_t n;
    while ((n = read(read_end, buf, sizeof buf)) > 0)
      through_fifo.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(save_to(fifo));
  reader.join();
  close(read_end);
  EXPECT_EQ(through_fifo, saved);
  EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));

  // Nothing temporary is left beside them.
  EXPECT_EQ(
      names_in(dir.path()),
      (std::vector<std::string>{"dangling.txt", "existing.txt", "fifo", "first.txt", "fresh.txt",
                                "link.txt", "made.txt", "second.txt", "target.txt"}));
}

// Only root can give a file away or write a file in a folder it may not
// write: such targets are written in place.
TEST(ExportSave, AnotherOwnersFileIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
  TempDir dir;
  const std::string path = dir.file("theirs.txt");
  write_file(path, "old");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  const ino_t inode = stat_of(path).st_ino;
  ASSERT_TRUE(save_to(path));
  EXPECT_EQ(read_back(path), "saved\r\r\n");
  EXPECT_EQ(stat_of(path).st_uid, 65534u);
  EXPECT_EQ(stat_of(path).st_ino, inode);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"theirs.txt"});
}

// As an unprivileged user: root may make files in any folder.
TEST(ExportSave, FolderThatTakesNoNewFileIsWrittenInPlace) {
  TempDir dir;
  const std::string path = dir.file("kept.txt");
  write_file(path, "old");
  const std::string failed = as_unprivileged(dir.path(), [&]() -> std::string {
    if (chmod(dir.path().c_str(), 0555) != 0) return "chmod failed";
    const bool saved = save_to(path);
    chmod(dir.path().c_str(), 0755);
    if (!saved) return "the save failed";
    if (read_back(path) != "saved\r\r\n") return "the file holds \"" + read_back(path) + "\"";
    if (names_in(dir.path()) != std::vector<std::string>{"kept.txt"}) return "other files left";
    return "";
  });
  EXPECT_EQ(failed, "");
}

// A save cut short by a file-size limit (in a child, which ignores SIGXFSZ
// as the reader does): the close reports it, the old file is intact, and
// nothing new is left in the folder.
TEST(ExportSave, FailedSaveLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string old_text = "the old file\r\n";
  const std::string existing = dir.file("existing.txt");
  write_file(existing, old_text);
  for (const std::string& name : {existing, dir.file("new.txt")}) {
    SCOPED_TRACE(name);
    const pid_t pid = fork();
    if (pid == 0) {
      static_cast<void>(signal(SIGXFSZ, SIG_IGN));
      const rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      if (!open_export_file(name)) _exit(2);
      export_write(export_banner, 70);
      for (int i = 0; i < 200; ++i) export_page("\x1b[2Ja line of an article too long to fit\n");
      _exit(close_export_file() ? 3 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_back(existing), old_text);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"existing.txt"});
  }
}

}  // namespace
}  // namespace wq
