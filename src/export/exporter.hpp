// The plain-text export of an article: a DOS text file of a fixed banner and
// every page with its escape sequences removed.
#pragma once

#include <string>

namespace wq {

// 70 bytes: LF, seven spaces, a box edge, the rights notice, LF LF.
extern const char export_banner[71];

// Opens the file under name (bytes as the file system gets them) for
// writing in DOS text mode; false when it cannot be opened for writing, and
// then nothing has changed. The article goes to a temporary file beside it
// that replaces it at the close; a device, a FIFO, a file with other hard
// links or another owner, or one in a folder that takes no new file, is
// emptied and written in place instead.
bool open_export_file(const std::string& name);

// Writes bytes in text mode: a CR goes before every LF.
void export_write(const char* bytes, std::size_t n);

// Writes one page Screen: escape sequences dropped whole, a CR before each
// LF and after every 80 bytes without one, through the text mode.
void export_page(const char* text);

// Closes the export file and puts the article in the target's place. False
// when any write, the sync, the close or that replacing failed, so the save
// did not reach the file whole; the temporary file is then removed, the
// target is left as it was, and a target the open created is removed again.
bool close_export_file();

}  // namespace wq
