// SPDX-License-Identifier: MIT
// The backends that run on the real process: the terminal backend draws the
// console's cells on the terminal; the stream backend sends the output
// stream itself to stdout for pipes and files.
#pragma once

#include <memory>

#include "console/backend.hpp"

namespace wq {

// For when stdout is a terminal; keys from the terminal or from stdin's bytes.
std::unique_ptr<ConsoleBackend> make_terminal_backend();
// For when stdout is not a terminal; keys come from stdin either way.
std::unique_ptr<ConsoleBackend> make_stream_backend();

}  // namespace wq
