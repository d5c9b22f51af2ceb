// SPDX-License-Identifier: MIT
// The section menus: one loop, driven by a Section's item table, serves all
// nine menus of the issue.
#pragma once

#include "content/types.hpp"

namespace wq {

// Shows the menu and handles keys until ESC, R or r; I and Q end the run
// from inside. The caller names the menu in the reader's place (its section
// and route); each item opened is a level of the place below it.
void run_section(const Section& section);

}  // namespace wq
