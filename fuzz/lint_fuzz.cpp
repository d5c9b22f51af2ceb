// SPDX-License-Identifier: MIT
// The content linter on random bytes: it ends, with no fault or with faults
// that each carry a message and an offset inside the Screen or at its end
// (or the mark of a whole-Screen fault), in offset order for one Screen.
//
// Input: a byte choosing the role, a byte choosing the section whose menu
// the bytes are checked as, then the Screen's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "authoring/lint.hpp"
#include "check.hpp"

namespace {

using namespace wq;
using wq::fuzz::check;

void check_faults(const std::vector<LintFault>& faults, std::size_t size, bool ordered) {
  std::size_t last = 0;
  for (const LintFault& f : faults) {
    check(!f.message.empty(), "every fault has a message");
    if (f.offset == whole_screen) continue;
    check(f.offset <= size, "a fault's offset lies inside the Screen or at its end");
    if (ordered) check(f.offset >= last, "faults come in offset order");
    last = f.offset;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wq::fuzz::Input in(data, size);
  const ScreenRole roles[] = {ScreenRole::designed, ScreenRole::plain_page,
                              ScreenRole::plain_single};
  const ScreenRole role = roles[in.byte() % 3];
  const ExpectedSection& section = expected_sections[in.byte() % expected_sections.size()];
  const std::string bytes = in.rest();

  std::vector<LintFault> faults;
  lint_screen(bytes, role, faults);
  check_faults(faults, bytes.size(), true);

  std::vector<LintFault> size_faults;
  lint_size(bytes, section.menu_bytes, size_faults);
  check(size_faults.empty() == (bytes.size() == static_cast<std::size_t>(section.menu_bytes)),
        "a size fault exactly when the size is wrong");
  check_faults(size_faults, bytes.size(), false);

  std::vector<LintFault> menu_faults;
  lint_menu(bytes, section.items, menu_faults);
  check_faults(menu_faults, bytes.size(), false);

  FeatureCounts counts;
  count_screen_features(bytes, counts);
  check(counts.longest_save_run >= 0, "feature counts stay counts");
  return 0;
}
