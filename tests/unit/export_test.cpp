// SPDX-License-Identifier: MIT
// The plain-text export: the banner, the page rule (escape sequences
// dropped, CR before each LF and after 80 bytes), text mode, a failing
// device reported instead of a silent short file, and a save that replaces
// its target only whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
  // A read before the save opens its end finds no writer and returns 0, so
  // the reader reads until the whole article came, or for five seconds.
  std::thread reader([&] {
    char buf[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (through_fifo.size() < saved.size() && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = read(read_end, buf, sizeof buf);
      if (n > 0) {
        through_fifo.append(buf, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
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

// The failures the running test has recorded, so a child can tell its own.
int failures_so_far() {
  return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Runs checks (gtest assertions) as an unprivileged user (as_unprivileged:
// in a child when the tests run as root), so that permissions apply as they
// do to a reader. Failures show where they happen, here or in the child.
void expect_as_unprivileged(const std::string& folder, const std::function<void()>& checks) {
  const std::string failed = as_unprivileged(folder, [&]() -> std::string {
    const int before = failures_so_far();
    checks();
    return failures_so_far() > before ? "checks failed as the unprivileged user (shown above)" : "";
  });
  EXPECT_EQ(failed, "");
}

// Every name that cannot be opened for writing is refused at the open,
// before anything is written, emptied or made, and at once: a FIFO with no
// reader among them (it used to hang the open until a reader came).
TEST(ExportSave, NamesThatCannotBeOpenedAreRefusedAtOnce) {
  TempDir dir;
  expect_as_unprivileged(dir.path(), [&] {
    const std::string old_text = "old";
    write_file(dir.file("read-only.txt"), old_text);
    chmod(dir.file("read-only.txt").c_str(), 0444);
    mkdir(dir.file("a-folder").c_str(), 0755);
    mkdir(dir.file("closed").c_str(), 0555);
    mkfifo(dir.file("fifo").c_str(), 0600);
    symlink("no-folder/x.txt", dir.file("link-into-nowhere").c_str());
    const std::vector<std::string> before = names_in(dir.path());
    struct Case {
      const char* what;
      std::string name;
    };
    const Case cases[] = {
        {"a directory", dir.file("a-folder")},
        {"a read-only file", dir.file("read-only.txt")},
        {"a missing folder", dir.file("no-folder/x.txt")},
        {"a link into a missing folder", dir.file("link-into-nowhere")},
        {"a folder that takes no new file", dir.file("closed/new.txt")},
        {"a FIFO with no reader", dir.file("fifo")},
        {"a name ending in a slash", dir.file("read-only.txt/")},
    };
    for (const Case& c : cases) {
      // A child with an alarm, so a hang fails instead of stopping the test.
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(5);
        _exit(open_export_file(c.name) ? 1 : 0);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": " << status;
    }
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_TRUE(names_in(dir.file("closed")).empty());
    EXPECT_EQ(read_back(dir.file("read-only.txt")), old_text);
    // A reader that comes after the refused open gets nothing and the next
    // save is not tainted.
    EXPECT_TRUE(save_to(dir.file("after.txt")));
    EXPECT_EQ(read_back(dir.file("after.txt")), "saved\r\r\n");
  });
}

// The setuid, setgid and sticky bits of a replaced file are what a write
// into the file itself leaves: a twin of the same mode written in place is
// the oracle, as root (which may keep them all) and as a plain user (the
// kernel clears setuid, and setgid where the group may execute).
TEST(ExportSave, ReplacementKeepsTheBitsAWriteInPlaceKeeps) {
  const mode_t modes[] = {02664, 02775, 01644, 04755, 06775, 02640, 0640, 01777};
  auto check = [&](const TempDir& dir) {
    for (const mode_t mode : modes) {
      SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
      const std::string target = dir.file("target.txt");
      const std::string twin = dir.file("twin.txt");
      write_file(target, "old");
      write_file(twin, "old");
      ASSERT_EQ(chmod(target.c_str(), mode), 0);
      ASSERT_EQ(chmod(twin.c_str(), mode), 0);
      ASSERT_EQ(stat_of(target).st_mode & 07777, mode);
      const int fd = open(twin.c_str(), O_WRONLY | O_TRUNC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "new", 3), 3);
      close(fd);
      const ino_t inode = stat_of(target).st_ino;
      ASSERT_TRUE(save_to(target));
      EXPECT_NE(stat_of(target).st_ino, inode) << "replaced, not written in place";
      EXPECT_EQ(stat_of(target).st_mode & 07777, stat_of(twin).st_mode & 07777);
      unlink(target.c_str());
      unlink(twin.c_str());
    }
  };
  {
    TempDir dir;
    check(dir);
  }
  TempDir dir;
  expect_as_unprivileged(dir.path(), [&] { check(dir); });
}

// What a save that takes a new name or replaces a file shows at each step:
// the new name does not exist until the article is whole, the target keeps
// its old text until the rename.
struct StepCheck {
  std::string target;
  std::string old_text;  // empty for a new name
  std::vector<std::string> seen;
};
StepCheck* step_check = nullptr;

void record_step(const char* name) {
  StepCheck& c = *step_check;
  struct stat st {};
  const bool there = stat(c.target.c_str(), &st) == 0;
  const std::string text = there ? read_back(c.target) : "(none)";
  c.seen.push_back(std::string(name) + ": " + (text == c.old_text || !there ? "old" : "new"));
}

std::string article_text() {
  std::string page;
  for (int i = 0; i < 60; ++i) page += "a line of the article, long enough to fill the buffers\n";
  return page;
}

// Saves the test article (about 24 KB, six writes of the buffer).
bool save_article(const std::string& path) {
  if (!open_export_file(path)) return false;
  export_write(export_banner, 70);
  const std::string page = article_text();
  for (int i = 0; i < 7; ++i) export_page(page.c_str());
  return close_export_file();
}

std::string saved_article() {
  TempDir dir;
  EXPECT_TRUE(save_article(dir.file("reference.txt")));
  return read_back(dir.file("reference.txt"));
}

TEST(ExportSave, TheNameShowsOnlyTheWholeArticle) {
  for (const bool named : {false, true}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << (named ? "named" : "unnamed") << " temporary, "
                                      << (existing ? "existing" : "new") << " target");
      TempDir dir;
      StepCheck c{dir.file("target.txt"), existing ? "old" : "", {}};
      if (existing) write_file(c.target, c.old_text);
      step_check = &c;
      export_hooks = {record_step, named};
      const bool saved = save_article(c.target);
      export_hooks = {};
      step_check = nullptr;
      ASSERT_TRUE(saved);
      ASSERT_GE(c.seen.size(), 4u);
      const std::string naming = existing ? "renamed: new" : "linked: new";
      const auto named_at = std::find(c.seen.begin(), c.seen.end(), naming);
      ASSERT_NE(named_at, c.seen.end()) << testing::PrintToString(c.seen);
      for (auto it = c.seen.begin(); it != named_at; ++it) {
        EXPECT_TRUE(it->ends_with(": old")) << *it;
      }
      EXPECT_EQ(c.seen.back(), "closed: new");
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target.txt"});
    }
  }
}

// A name another program takes while the article is written is not
// replaced: the close says the save failed and leaves nothing of its own.
TEST(ExportSave, ANameTakenMeanwhileIsLeftToItsMaker) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed file");
    TempDir dir;
    static std::string taken;
    taken = dir.file("taken.txt");
    export_hooks = {[](const char* step) {
                      if (std::strcmp(step, "synced") == 0) write_file(taken, "theirs");
                    },
                    named};
    const bool saved = save_article(taken);
    export_hooks = {};
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_back(taken), "theirs");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken.txt"});
  }
}

// A fault the tests inject into one call of the save.
struct Fault {
  const char* call;
  int error;
};
Fault injected_fault{"", 0};

int inject_fault(const char* call) {
  return std::strcmp(call, injected_fault.call) == 0 ? injected_fault.error : 0;
}

enum class Outcome { cannot_open, could_not_save, saved, written_in_place };

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::cannot_open:
      return "cannot open";
    case Outcome::could_not_save:
      return "could not save";
    case Outcome::saved:
      return "saved";
    case Outcome::written_in_place:
      return "written in place";
  }
  return "?";
}

// Saves the test article to path and tells how it went; the file is
// written in place when its inode stays.
Outcome save_outcome(const std::string& path) {
  struct stat before {};
  const bool existed = stat(path.c_str(), &before) == 0;
  if (!open_export_file(path)) return Outcome::cannot_open;
  export_write(export_banner, 70);
  const std::string page = article_text();
  for (int i = 0; i < 7; ++i) export_page(page.c_str());
  if (!close_export_file()) return Outcome::could_not_save;
  struct stat after {};
  return existed && stat(path.c_str(), &after) == 0 && after.st_ino == before.st_ino
             ? Outcome::written_in_place
             : Outcome::saved;
}

// Checks what a save that ended so left in dir, where target held old_text
// (empty: a new name) and the reference article is new_text.
void expect_left(const TempDir& dir, const std::string& target, Outcome outcome,
                 const std::string& old_text, const std::string& new_text) {
  const bool fresh = old_text.empty();
  struct stat st {};
  const bool there = stat(target.c_str(), &st) == 0;
  if (outcome == Outcome::cannot_open || outcome == Outcome::could_not_save) {
    if (fresh) {
      EXPECT_FALSE(there) << "the new name exists";
      EXPECT_TRUE(names_in(dir.path()).empty()) << testing::PrintToString(names_in(dir.path()));
      return;
    }
    EXPECT_EQ(read_back(target), old_text) << "the old file changed";
  } else {
    EXPECT_EQ(read_back(target), new_text);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target.txt"});
}

// Each fault of a save, injected into its call: a fault making the save's
// own file refuses the save at the open with the old file as it was (only a
// folder that takes no new file writes in place); a fault on the way to
// the name fails the save with the old file as it was; a fault once the
// article has its name (the close, removing a name) leaves the saved file
// alone and nothing beside it.
TEST(ExportSave, FaultsLeaveTheOldFileOrTheWholeNewOne) {
  const std::string new_text = saved_article();
  const std::string old_text = "short old file\r\n";
  enum Which { unnamed, named, both };
  struct Case {
    const char* call;
    int error;
    Which which;
    Outcome over;   // replacing a file
    Outcome fresh;  // a new name
  };
  using enum Outcome;
  const Case cases[] = {
      {"tmpfile", ENOSPC, unnamed, cannot_open, cannot_open},
      {"tmpfile", EDQUOT, unnamed, cannot_open, cannot_open},
      {"tmpfile", EIO, unnamed, cannot_open, cannot_open},
      {"tmpfile", ENOMEM, unnamed, cannot_open, cannot_open},
      {"create", ENOSPC, named, cannot_open, cannot_open},
      {"create", EDQUOT, named, cannot_open, cannot_open},
      {"create", EIO, named, cannot_open, cannot_open},
      {"create", ENOMEM, named, cannot_open, cannot_open},
      {"tmpfile", EACCES, unnamed, written_in_place, cannot_open},
      {"tmpfile", EPERM, unnamed, written_in_place, cannot_open},
      {"tmpfile", EROFS, unnamed, written_in_place, cannot_open},
      {"create", EACCES, named, written_in_place, cannot_open},
      {"create", EPERM, named, written_in_place, cannot_open},
      {"create", EROFS, named, written_in_place, cannot_open},
      {"fchown", EPERM, both, cannot_open, saved},
      {"fchmod", ENOSYS, both, cannot_open, saved},
      {"fchmod", EPERM, both, cannot_open, saved},
      {"write", EIO, both, could_not_save, could_not_save},
      {"write", ENOSPC, both, could_not_save, could_not_save},
      {"fsync", EIO, both, could_not_save, could_not_save},
      {"fsync", EDQUOT, both, could_not_save, could_not_save},
      {"link", EIO, unnamed, could_not_save, could_not_save},
      {"link", EIO, named, saved, could_not_save},
      {"rename", EIO, both, could_not_save, saved},
      {"close", EIO, both, saved, saved},
      {"close", EINTR, both, saved, saved},
      {"close", ENOSPC, both, saved, saved},
      {"unlink", EIO, both, saved, saved},
  };
  for (const Case& c : cases) {
    // The temporary takes another group than the folder gives only where
    // the tests may give the target one (root).
    if (std::strcmp(c.call, "fchown") == 0 && geteuid() != 0) continue;
    for (const bool is_named : {false, true}) {
      if (c.which != both && (c.which == named) != is_named) continue;
      for (const bool existing : {true, false}) {
        SCOPED_TRACE(testing::Message() << c.call << " fails with " << std::strerror(c.error)
                                        << ", " << (is_named ? "named" : "unnamed") << ", "
                                        << (existing ? "replacing a file" : "a new name"));
        TempDir dir;
        const std::string target = dir.file("target.txt");
        if (existing) {
          write_file(target, old_text);
          if (geteuid() == 0) {
            ASSERT_EQ(chown(target.c_str(), 0, unprivileged_gid), 0);
          }
        }
        injected_fault = {c.call, c.error};
        export_hooks = {nullptr, is_named, inject_fault};
        const Outcome got = save_outcome(target);
        export_hooks = {};
        const Outcome want = existing ? c.over : c.fresh;
        EXPECT_STREQ(outcome_name(got), outcome_name(want));
        expect_left(dir, target, got, existing ? old_text : "", new_text);
      }
    }
  }
}

// Unmounts a file system mounted for one test when it ends.
struct Mounted {
  std::string at;
  ~Mounted() {
    if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
  }
};

// A full inode table (and a full disk beside it): the save's own file
// cannot be made, so the save is refused at the open and the old file is
// byte for byte as it was; a new name is not made.
TEST(ExportSave, InodeStarvedFileSystemRefusesTheSave) {
  const std::string new_text = saved_article();
  const std::string old_text = "short old file\n";
  for (const bool blocks_full : {false, true}) {
    for (const bool is_named : {false, true}) {
      SCOPED_TRACE(testing::Message() << (blocks_full ? "inodes and blocks full" : "inodes full")
                                      << ", " << (is_named ? "named" : "unnamed"));
      TempDir dir;
      Mounted mounted;
      if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,nr_inodes=8,mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "): the inode-starved save is not tried";
      }
      mounted.at = dir.path();
      const std::string target = dir.file("t.txt");
      write_file(target, old_text);
      // Files until no inode is left, then one that takes every free block.
      for (int i = 0;; ++i) {
        const int fd =
            open(dir.file("filler" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
          ASSERT_EQ(errno, ENOSPC);
          break;
        }
        if (blocks_full && i == 0) {
          const std::string block(4096, 'f');
          while (write(fd, block.data(), block.size()) > 0) {
          }
        }
        close(fd);
      }
      const std::vector<std::string> before = names_in(dir.path());
      export_hooks = {nullptr, is_named, nullptr};
      EXPECT_STREQ(outcome_name(save_outcome(target)), "cannot open");
      EXPECT_STREQ(outcome_name(save_outcome(dir.file("new.txt"))), "cannot open");
      export_hooks = {};
      EXPECT_EQ(read_back(target), old_text);
      EXPECT_EQ(names_in(dir.path()), before);
    }
  }
}

// Runs body in a child and returns what it returns ("" when it held, else
// what went wrong), for what changes the whole process (its working
// folder, its mounts).
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    const std::string message = body();
    const ssize_t written = write(fds[1], message.data(), message.size());
    _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string message;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child ended with status " + std::to_string(status);
  }
  return message;
}

// Folders named part, one in the other, from the working folder down until
// the path from top is at least length bytes; the working folder is left
// at the deepest. Returns how many.
int make_deep_folders(const std::string& part, std::size_t length, std::size_t top) {
  int levels = 0;
  for (std::size_t at = top; at < length; at += part.size() + 1, ++levels) {
    if (mkdir(part.c_str(), 0755) != 0 || chdir(part.c_str()) != 0) return -1;
  }
  return levels;
}

// The saves a path of any length takes: every name is used relative to the
// target's folder, so a target whose path is near PATH_MAX is replaced as
// it is made (the temporary's own path would pass PATH_MAX), and through a
// link too.
TEST(ExportSave, PathsNearPathMaxSave) {
  const std::string new_text = saved_article();
  for (const bool is_named : {false, true}) {
    SCOPED_TRACE(is_named ? "named" : "unnamed");
    TempDir dir;
    // Folders down to where "/t.txt" makes the path 4,050 bytes.
    std::string folder = dir.path();
    const std::size_t want = 4050 - std::strlen("/t.txt");
    while (folder.size() < want) {
      const std::size_t room = want - folder.size() - 1;
      folder += "/" + std::string(std::min<std::size_t>(room, 200), 'd');
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder.size();
    }
    const std::string target = folder + "/t.txt";
    ASSERT_EQ(target.size(), 4050u);
    const std::string link = folder + "/l.txt";
    ASSERT_EQ(symlink("t.txt", link.c_str()), 0);
    export_hooks = {nullptr, is_named, nullptr};
    EXPECT_STREQ(outcome_name(save_outcome(target)), "saved") << "a new name";
    write_file(target, "old");
    EXPECT_STREQ(outcome_name(save_outcome(target)), "saved") << "replacing it";
    write_file(target, "old");
    EXPECT_STREQ(outcome_name(save_outcome(link)), "saved") << "through a link";
    export_hooks = {};
    EXPECT_EQ(read_back(target), new_text);
    struct stat st {};
    EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"l.txt", "t.txt"}));
  }
}

// A working folder deeper than PATH_MAX (its path cannot even be asked
// for) saves as any other: a new name, a replacement, and a replacement
// through relative links into a folder below and back.
TEST(ExportSave, WorkingFolderDeeperThanPathMaxSaves) {
  const std::string new_text = saved_article();
  TempDir dir;
  for (const bool is_named : {false, true}) {
    const std::string failed = in_child([&]() -> std::string {
      if (chdir(dir.path().c_str()) != 0) return "chdir failed";
      const std::string part(200, is_named ? 'n' : 'u');
      const int levels = make_deep_folders(part, PATH_MAX + 500, dir.path().size());
      if (levels < 0) return "cannot make the deep folders";
      std::string problems;
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) != nullptr) problems += "the working folder is not that deep; ";
      export_hooks = {nullptr, is_named, nullptr};
      mkdir("sub", 0755);
      const int made = symlink("sub/back.txt", "l.txt") + symlink("../t.txt", "sub/back.txt");
      if (made != 0) return "cannot make the links";
      struct Step {
        const char* what;
        const char* name;
        bool old_first;
      };
      const Step steps[] = {{"a new name", "t.txt", false},
                            {"replacing it", "t.txt", true},
                            {"through relative links", "l.txt", true}};
      for (const Step& s : steps) {
        if (s.old_first) write_file("t.txt", "old");
        const Outcome got = save_outcome(s.name);
        if (got != Outcome::saved)
          problems += std::string(s.what) + ": " + outcome_name(got) + "; ";
        if (read_back("t.txt") != new_text) problems += std::string(s.what) + ": not the article; ";
      }
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(".")) {
        names.push_back(e.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      if (names != std::vector<std::string>{"l.txt", "sub", "t.txt"}) {
        problems += "left beside it: " + testing::PrintToString(names);
      }
      // The deep folders go here: their paths are too long to remove them by.
      unlink("sub/back.txt");
      rmdir("sub");
      unlink("l.txt");
      unlink("t.txt");
      for (int i = 0; i < levels; ++i) {
        if (chdir("..") != 0 || rmdir(part.c_str()) != 0)
          return problems + "cannot remove the folders";
      }
      return problems;
    });
    EXPECT_EQ(failed, "") << (is_named ? "named" : "unnamed");
  }
}

// Links followed as the kernel follows them: a chain of 40 relative links,
// in and out of a folder, leads to the target; one more is a loop.
TEST(ExportSave, FortyRelativeLinksAreFollowed) {
  const std::string new_text = saved_article();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
  // Link i lives in the top folder for even i and in "in" for odd i.
  auto link_path = [&](int i) {
    return i % 2 == 0 ? dir.file(std::to_string(i)) : dir.file("in/" + std::to_string(i));
  };
  for (int i = 0; i < 41; ++i) {
    const std::string to =
        i % 2 == 0 ? "in/" + std::to_string(i + 1) : "../" + std::to_string(i + 1);
    ASSERT_EQ(symlink(to.c_str(), link_path(i).c_str()), 0);
  }
  // Link 40 leads to "in/41", the file; a save from link 0 follows 41.
  write_file(dir.file("in/41"), "old");
  EXPECT_STREQ(outcome_name(save_outcome(link_path(1))), "saved") << "40 links";
  EXPECT_EQ(read_back(dir.file("in/41")), new_text);
  EXPECT_STREQ(outcome_name(save_outcome(link_path(0))), "cannot open") << "41 links";
  EXPECT_EQ(read_back(dir.file("in/41")), new_text);
}

// The boot id and host name as a save's temporary names carry them.
std::string boot_id() {
  std::string id = read_back("/proc/sys/kernel/random/boot_id");
  return id.size() >= 36 ? id.substr(0, 36) : "";
}

std::string host_name() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

// A process id that no process has now: a child's, reaped.
pid_t gone_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Holds a file in use as a running save holds its own file: a lock of the
// open file. Returns the descriptor to close.
int hold_as_a_save_does(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  return fd;
}

// A later save in the folder removes exactly the temporaries a killed save
// of this reader left: regular files of the pattern, of this user, this
// host and boot, whose process is gone. Everything else stays.
TEST(ExportSave, LaterSaveRemovesOnlyStaleTemporariesOfItsOwn) {
  const std::string boot = boot_id();
  const std::string host = host_name();
  if (boot.empty()) GTEST_SKIP() << "no boot id";
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') {
      GTEST_SKIP() << "a host name the temporaries spell otherwise";
    }
  }
  const std::string dead = std::to_string(gone_pid());
  const std::string prefix = ".wirequill-save-";
  const std::string other_boot = "00000000-1111-2222-3333-444444444444";
  const std::string zeros(36, '0');
  struct Case {
    const char* what;
    std::string name;
    char kind;  // f a file, d a folder, l a symbolic link, o another user's file, h a file a save
                // holds
    bool removed;
  };
  const std::vector<Case> cases = {
      {"stale: process gone", prefix + boot + "-" + dead + "-" + host, 'f', true},
      {"process running", prefix + boot + "-1-" + host, 'f', false},
      {"another boot", prefix + other_boot + "-" + dead + "-" + host, 'f', false},
      {"another host", prefix + boot + "-" + dead + "-" + host + "x", 'f', false},
      {"more after the pattern", prefix + boot + "-" + dead + "-" + host + "-1", 'f', false},
      {"no process id", prefix + boot + "--" + host, 'f', false},
      {"a random temporary name", ".wirequill-save-AbC123", 'f', false},
      {"another program's name", ".other-save-" + boot + "-" + dead + "-" + host, 'f', false},
      {"a folder of the pattern", prefix + boot + "-" + dead + "-" + host, 'd', false},
      {"a link of the pattern", prefix + boot + "-" + dead + "-" + host, 'l', false},
      {"another user's file", prefix + boot + "-" + dead + "-" + host, 'o', false},
      {"held by a save", prefix + boot + "-" + dead + "-" + host, 'h', false},
      {"made without /proc, process gone", prefix + zeros + "-" + dead + "-" + host, 'f', true},
      {"made without /proc, held by a save", prefix + zeros + "-" + dead + "-" + host, 'h', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kind == 'o' && geteuid() != 0) continue;
    TempDir dir;
    const std::string path = dir.file(c.name);
    if (c.kind == 'd') {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    if (c.kind == 'l') {
      ASSERT_EQ(symlink("elsewhere", path.c_str()), 0);
    }
    if (c.kind == 'f' || c.kind == 'o' || c.kind == 'h') write_file(path, "part of an article");
    if (c.kind == 'o') {
      ASSERT_EQ(chown(path.c_str(), unprivileged_uid, unprivileged_gid), 0);
    }
    const int held = c.kind == 'h' ? hold_as_a_save_does(path) : -1;
    ASSERT_TRUE(save_to(dir.file("later.txt")));
    if (held >= 0) close(held);
    std::vector<std::string> expected = {"later.txt"};
    if (!c.removed) expected.insert(expected.begin(), c.name);
    EXPECT_EQ(names_in(dir.path()), expected);
  }
}

// Without /proc (a mount namespace of the test's own without it) there is
// no boot id and no unnamed file: a killed save's temporary is still
// recognised, by the lock its save no longer holds, and the next save
// removes it; one a running save holds stays.
TEST(ExportSave, StaleTemporariesAreFoundWithoutProc) {
  const std::string new_text = saved_article();
  TempDir dir;
  const std::string result = in_child([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return std::string("skip: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0) {
      return std::string("skip: cannot unmount /proc: ") + std::strerror(errno);
    }
    if (access("/proc/self", F_OK) == 0) return "skip: /proc is still there";
    const std::string target = dir.file("target.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      export_hooks = {[](const char* step) {
                        if (std::strcmp(step, "written") == 0) static_cast<void>(raise(SIGKILL));
                      },
                      false, nullptr};
      _exit(save_article(target) ? 3 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) return "the save was not killed";
    const std::vector<std::string> left = names_in(dir.path());
    const std::string unknown_boot = ".wirequill-save-" + std::string(36, '0') + "-";
    if (left.size() != 1 || !left[0].starts_with(unknown_boot)) {
      return "the killed save left " + testing::PrintToString(left);
    }
    const std::string held_name = unknown_boot + std::to_string(gone_pid()) + "-" + host_name();
    write_file(dir.file(held_name), "part of an article");
    const int held = hold_as_a_save_does(dir.file(held_name));
    const Outcome later = save_outcome(dir.file("later.txt"));
    close(held);
    if (later != Outcome::saved) return std::string("the later save: ") + outcome_name(later);
    const std::vector<std::string> after = names_in(dir.path());
    if (after != std::vector<std::string>{held_name, "later.txt"}) {
      return "after the later save: " + testing::PrintToString(after);
    }
    return read_back(dir.file("later.txt")) == new_text ? "" : "the later save is not the article";
  });
  if (result.starts_with("skip: "))
    GTEST_SKIP() << "no mount namespace without /proc here, " << result;
  EXPECT_EQ(result, "");
}

// A save killed at each of a fixed set of its steps (the child kills itself
// from the step hook): the folder holds the old or the new file, and
// nothing a later save in the folder does not remove.
TEST(ExportSave, KilledSaveLeavesTheOldOrTheNewFile) {
  const std::string new_text = saved_article();
  const std::string old_text = "the old file\r\n";
  struct Point {
    const char* step;
    int occurrence;
  };
  const Point points[] = {{"opened", 1}, {"written", 1}, {"written", 4}, {"synced", 1},
                          {"linked", 1}, {"renamed", 1}, {"closed", 1}};
  static const char* kill_step = nullptr;
  static int kill_after = 0;
  for (const bool named : {false, true}) {
    for (const char* target_kind : {"new", "existing", "link"}) {
      for (const Point& point : points) {
        SCOPED_TRACE(testing::Message()
                     << (named ? "named" : "unnamed") << ", " << target_kind
                     << " target, killed at " << point.step << " #" << point.occurrence);
        TempDir dir;
        const std::string target = dir.file("target.txt");
        std::string name = target;
        if (std::strcmp(target_kind, "new") != 0) write_file(target, old_text);
        if (std::strcmp(target_kind, "link") == 0) {
          name = dir.file("link.txt");
          ASSERT_EQ(symlink("target.txt", name.c_str()), 0);
        }
        kill_step = point.step;
        kill_after = point.occurrence;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          export_hooks = {[](const char* step) {
                            if (std::strcmp(step, kill_step) == 0 && --kill_after == 0) {
                              static_cast<void>(raise(SIGKILL));
                            }
                          },
                          named};
          _exit(save_article(name) ? 3 : 4);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A step this kind of save does not take: it ran to the end.
        if (WIFEXITED(status)) {
          EXPECT_EQ(WEXITSTATUS(status), 3);
          EXPECT_EQ(read_back(target), new_text);
          continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        struct stat st {};
        if (stat(target.c_str(), &st) == 0) {
          const std::string now = read_back(target);
          EXPECT_TRUE(now == new_text || (now == old_text && strcmp(target_kind, "new") != 0))
              << now.size() << " bytes";
        } else {
          EXPECT_STREQ(target_kind, "new");
        }
        // Whatever else is there is one of the reader's temporaries, and a
        // later save removes it.
        for (const std::string& n : names_in(dir.path())) {
          if (n == "target.txt" || n == "link.txt") continue;
          EXPECT_TRUE(n.starts_with(".wirequill-save-")) << n;
        }
        ASSERT_TRUE(save_to(dir.file("later.txt")));
        for (const std::string& n : names_in(dir.path())) {
          EXPECT_TRUE(n == "target.txt" || n == "link.txt" || n == "later.txt") << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace wq
