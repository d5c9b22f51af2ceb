// SPDX-License-Identifier: MIT
// The plain-text export of an article: a DOS text file of a fixed banner and
// every page with its escape sequences removed.
#pragma once

#include <string>

namespace wq {

// 70 bytes: LF, seven spaces, a box edge, the rights notice, LF LF.
extern const char export_banner[71];

// Opens the file under name (bytes as the file system gets them) for
// writing in DOS text mode; false when it cannot be opened for writing, and
// then nothing has changed. A symbolic link is followed to its end, and a
// link to nowhere makes the file it points at. The article goes to an
// unnamed file in the target's folder (a named temporary file where the
// system has none) that takes the target's name at the close; a device, a
// FIFO, a file with other hard links or another owner, or one in a folder
// that takes no new file (EACCES, EPERM or EROFS), is emptied and written
// in place instead. Any other failure to make that file, or to give it the
// target's group and permission bits, refuses the save. A FIFO with no
// reader cannot be opened. Temporary names that killed saves of this
// reader left in the folder are removed first. Names are taken relative to
// the target's folder, so a path of any length, and a working folder
// deeper than PATH_MAX, save as any other.
bool open_export_file(const std::string& name);

// Writes bytes in text mode: a CR goes before every LF.
void export_write(const char* bytes, std::size_t n);

// Writes one page Screen: escape sequences dropped whole, a CR before each
// LF and after every 80 bytes without one, through the text mode.
void export_page(const char* text);

// Closes the export file and puts the article in the target's place. False
// when any write, the sync or the naming failed (or, written in place, the
// close), so the save did not reach the file whole; nothing of the save is
// left then, the target is as it was, and a name that did not exist does
// not exist. Once the article has its name the save has succeeded.
bool close_export_file();

// For tests: step is called at each step of a save ("opened", "written"
// after each piece, "synced", "linked", "renamed", "closed");
// named_temporaries_only makes saves use the named temporary file, as on a
// system without unnamed files; fault, when set, is asked before each of
// the save's calls ("tmpfile", "create", "fchown", "fchmod", "write",
// "fsync", "link", "rename", "unlink", "close") and makes it fail with the
// error it returns (0 lets it run).
struct ExportHooks {
  void (*step)(const char* name) = nullptr;
  bool named_temporaries_only = false;
  int (*fault)(const char* call) = nullptr;
};
extern ExportHooks export_hooks;

}  // namespace wq
