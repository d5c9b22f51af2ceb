// SPDX-License-Identifier: MIT
#include "shell/door_command.hpp"

namespace wq {

bool command_wants_brief(std::string_view command) {
  constexpr std::string_view blanks = " \t\n";
  for (std::size_t at = command.find_first_not_of(blanks); at != std::string_view::npos;) {
    const std::size_t end = command.find_first_of(blanks, at);
    // For "a /0 b" the second word has at 2 and end 4, so two characters are compared and match;
    // "/01" does not.
    if (command.substr(at, end == std::string_view::npos ? end : end - at) == "/0") return true;
    if (end == std::string_view::npos) break;
    at = command.find_first_not_of(blanks, end);
  }
  return false;
}

std::vector<const char*> door_arguments_for_command(const char* argv0, std::string_view command) {
  std::vector<const char*> argv = {argv0};
  // Has to come first after argv0, because run_door looks for "/0" only in argv[1].
  if (command_wants_brief(command)) argv.push_back("/0");
  argv.push_back("--stdio");
  argv.push_back(nullptr);
  return argv;
}

}  // namespace wq
