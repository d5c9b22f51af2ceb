// SPDX-License-Identifier: MIT
// The door run as a login shell: "wirequill-door -c COMMAND", as sshd runs
// an account's shell for its ForceCommand. The caller is on stdio whatever
// the command says, in brief mode when one of the command's words is /0.
#pragma once

#include <string_view>
#include <vector>

namespace wq {

// Whether a word of the command (words part at blanks: spaces, tabs and
// newlines) is exactly "/0", wherever it stands.
bool command_wants_brief(std::string_view command);

// The door's own argument list for the command: argv0, "/0" when the
// command wants it, "--stdio", and a null at the end, as an argv ends.
std::vector<const char*> door_arguments_for_command(const char* argv0, std::string_view command);

}  // namespace wq
