// SPDX-License-Identifier: MIT
// The closing sequence shown when the reader quits with Q.
#pragma once

namespace wq {

// "\e[0;m": colours back to light grey on black; written after the closing
// screens.
extern const char attribute_reset[];

// The three closing screens (only the last in brief mode), one key each
// without a flush, then the attribute reset. Returns to the caller, which
// ends the run.
void show_closing();

}  // namespace wq
