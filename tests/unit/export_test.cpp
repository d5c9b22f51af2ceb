// The plain-text export: the banner, the page rule (escape sequences
// dropped, CR before each LF and after 80 bytes), text mode, and a failing
// device reported instead of a silent short file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "export/exporter.hpp"
#include "support/test_files.hpp"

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

}  // namespace
}  // namespace wq
