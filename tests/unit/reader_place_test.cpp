// SPDX-License-Identifier: MIT
// The reader's place as the navigation sets it: at every key wait of a
// script, the kind of screen, the menu, the item's title, the page and the
// pop-up over it.
#include "console/reader_place.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/scripted_backend.hpp"
#include "navigation/key_input.hpp"
#include "shell/front_page.hpp"

namespace wq {
namespace {

// The place at each key wait of the script, from its first key's wait on.
std::vector<ReaderPlace> places_over(const char* script, bool brief = true) {
  ScriptedBackend& t = install_scripted_backend();
  EXPECT_TRUE(t.type_script(script));
  std::vector<ReaderPlace> places;
  t.on_wait = [&](const ConsoleState&) { places.push_back(reader_place()); };
  const char* args[] = {"wirequill", brief ? "/0" : nullptr, nullptr};
  try {
    run_reader(brief ? 2 : 1, args);
  } catch (const ConsoleEnded&) {
  }
  return places;
}

const char* kind_name(PlaceKind k) {
  static const char* const names[] = {"title", "pageone", "menu", "article", "screen", "closing"};
  return names[static_cast<int>(k)];
}
const char* overlay_name(PlaceOverlay o) {
  static const char* const names[] = {"none", "help", "dialog", "notice"};
  return names[static_cast<int>(o)];
}

// One place as "kind/overlay/section/title/page/count/route".
std::string described(const ReaderPlace& p) {
  return std::string(kind_name(p.kind)) + "/" + overlay_name(p.overlay) + "/" + p.section + "/" +
         p.title + "/" + std::to_string(p.page) + "/" + std::to_string(p.page_count) + "/" +
         p.route;
}

TEST(ReaderPlace, FollowsEveryLevel) {
  struct Case {
    const char* script;
    const char* last;  // the place at the wait after the last key
  };
  const Case cases[] = {
      {"", "pageone/none///0/0/"},
      {"V", "menu/none/Views and News//0/0/V"},
      {"VC", "article/none/Views and News/Echo Mail Dues: Who Pays the Hub?/0/7/VC"},
      {"VCDD", "article/none/Views and News/Echo Mail Dues: Who Pays the Hub?/2/7/VC"},
      {"VCL{ESC}", "menu/none/Views and News//0/0/V"},
      {"VCDDDDDDD", "menu/none/Views and News//0/0/V"},  // paged past the last page
      {"FA", "menu/none/Grease & Baud: The Sysop's Kitchen//0/0/FA"},
      {"FAB", "screen/none/Grease & Baud: The Sysop's Kitchen/Carrier Lost Hotdish/0/0/FAB"},
      {"FAB ", "menu/none/Grease & Baud: The Sysop's Kitchen//0/0/FA"},
      {"FAR", "menu/none/Fillers//0/0/F"},
      {"FARR", "pageone/none///0/0/"},
      {"AD", "article/none//Announcements/1/5/A"},
      {"n", "article/none//Linkstall News/0/4/N"},
  };
  for (const Case& c : cases) {
    const std::vector<ReaderPlace> places = places_over(c.script);
    ASSERT_FALSE(places.empty()) << c.script;
    EXPECT_EQ(described(places.back()), c.last) << c.script;
  }
}

TEST(ReaderPlace, PopUpsOverThePlace) {
  // Full mode, for F1 and F2; the places in order, each told once.
  const std::vector<ReaderPlace> all = places_over("  EA{PgDn}{F1} {F2}{ESC}RA{F2} {ESC}I", false);
  std::vector<std::string> told;
  for (const ReaderPlace& p : all) {
    if (told.empty() || told.back() != described(p)) told.push_back(described(p));
  }
  const std::string desk = "Editor's Corner/From the Quill Driver's Desk/";
  const std::vector<std::string> expected = {
      "title/none///0/0/",
      "pageone/none///0/0/",
      "menu/none/Editor's Corner//0/0/E",
      "article/none/" + desk + "0/13/EA",
      "article/none/" + desk + "1/13/EA",
      "article/help/" + desk + "1/13/EA",
      "article/none/" + desk + "1/13/EA",
      "article/dialog/" + desk + "1/13/EA",
      "menu/none/Editor's Corner//0/0/E",  // Esc in the dialog leaves the article
      "pageone/none///0/0/",
      "article/none//Announcements/0/5/A",
      "article/notice//Announcements/0/5/A",
      "article/none//Announcements/0/5/A",
      "pageone/none///0/0/",
  };
  EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace wq
