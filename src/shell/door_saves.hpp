// SPDX-License-Identifier: MIT
// F2 in the door: the article goes to the caller by Zmodem, never onto the
// board's disk under a name the caller typed.
#pragma once

#include <string>

namespace wq {

// The name the caller receives: the last part of the typed name (after the
// last "/", "\" or ":"); empty when that is refused (empty, ".", "..", or
// holding a control byte).
std::string name_to_send(const std::string& typed);

// Makes the save dialog write into a folder of the door's own in TMPDIR
// (wirequill-door.PID.XXXXXX, mode 0700) and send the file by Zmodem; the
// file and folder are removed afterwards, and on every way out. The save
// folders that doors killed past any handler left are removed first: this
// user's, whose door is gone.
void install_door_saves();

}  // namespace wq
