#include "export/exporter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/write_all.hpp"

namespace wq {

const char export_banner[71] =
    "\n       \xcc\xcd\xcd\xcd\xcd"
    "This article is the property of Wirequill Magazine"
    "\xcd\xcd\xcd\xcd\xb9\n\n";

namespace {

// The one export file. Bytes are gathered in a small buffer and written in
// large pieces; every write's result is checked. Most saves write into a
// temporary file beside the target, which replaces the target only when the
// whole article reached it; the rest write into the target itself.
struct ExportFile {
  int fd = -1;
  bool failed = false;
  char buffer[4096];
  std::size_t used = 0;
  std::string temporary;  // the file written, empty when writing in place
  std::string target;     // the file it replaces, symbolic links resolved
  bool created = false;   // the target did not exist before this save
  dev_t device = 0;       // the target's identity, to tell it is still the one
  ino_t inode = 0;        // that was created
};

ExportFile export_file;

void flush_buffer() {
  const std::size_t used = export_file.used;
  export_file.used = 0;
  if (!export_file.failed && !write_all(export_file.fd, export_file.buffer, used)) {
    export_file.failed = true;
  }
}

void put_byte(char b) {
  if (export_file.fd < 0) return;
  if (export_file.used == sizeof export_file.buffer) flush_buffer();
  export_file.buffer[export_file.used++] = b;
}

bool is_letter(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// The folder a path's file sits in, for a path without a trailing slash.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a temporary file beside the target that will take the target's
// place: same folder, same permission bits, same group. False when a rename
// would change what the file is, so it has to be written in place: not a
// regular file (a device, a FIFO), other hard links to it, another owner, or
// a folder where no new file can be made.
bool start_temporary(const std::string& name, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != geteuid()) return false;
  char resolved[PATH_MAX];
  if (!realpath(name.c_str(), resolved)) return false;
  std::string pattern = folder_of(resolved) + "/.wirequill-save-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  struct stat made {};
  const bool same =
      fchmod(fd, st.st_mode & 0777) == 0 && fstat(fd, &made) == 0 &&
      (made.st_gid == st.st_gid || fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0);
  if (!same) {
    close(fd);
    unlink(pattern.c_str());
    return false;
  }
  export_file.fd = fd;
  export_file.temporary = pattern;
  export_file.target = resolved;
  return true;
}

// After a failed save: a target this save created goes again, if it is
// still the empty file it made.
void remove_created_target() {
  if (!export_file.created || export_file.target.empty()) return;
  struct stat st {};
  if (stat(export_file.target.c_str(), &st) == 0 && st.st_dev == export_file.device &&
      st.st_ino == export_file.inode && (st.st_size == 0 || export_file.temporary.empty())) {
    unlink(export_file.target.c_str());
  }
}

// Makes the rename itself durable; a folder that cannot sync is no failure.
void sync_folder(const std::string& path) {
  const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool open_export_file(const std::string& name) {
  export_file.failed = false;
  export_file.used = 0;
  export_file.temporary.clear();
  export_file.target.clear();
  struct stat before {};
  export_file.created = stat(name.c_str(), &before) != 0;
  // The open check: whatever cannot be opened for writing fails here, before
  // anything is written or emptied.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  export_file.fd = fd;
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    export_file.failed = true;
    return true;
  }
  export_file.device = st.st_dev;
  export_file.inode = st.st_ino;
  if (start_temporary(name, st)) {
    close(fd);
    return true;
  }
  // In place: a regular file is emptied now, as opening it with truncation
  // would have; a device or FIFO takes the bytes as they come.
  export_file.fd = fd;
  if (export_file.created) {
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved)) export_file.target = resolved;
  }
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) export_file.failed = true;
  return true;
}

void export_write(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\n') put_byte('\r');
    put_byte(bytes[i]);
  }
}

void export_page(const char* text) {
  int column = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b == 27) {
      // Drop the sequence up to and including the first ASCII letter; a
      // sequence that never ends ends the page.
      do {
        ++p;
      } while (*p != '\0' && !is_letter(static_cast<unsigned char>(*p)));
      if (*p == '\0') return;
      continue;
    }
    if (column >= 80 || b == '\n') {
      put_byte('\r');
      column = 0;
    }
    export_write(p, 1);
    ++column;
  }
}

bool close_export_file() {
  if (export_file.fd < 0) return false;
  flush_buffer();
  // A full disk may show only when the data is forced out; devices and
  // pipes that cannot sync are no failure.
  if (fsync(export_file.fd) != 0 && errno != EINVAL && errno != EROFS) export_file.failed = true;
  if (close(export_file.fd) != 0) export_file.failed = true;
  export_file.fd = -1;
  if (!export_file.temporary.empty()) {
    if (!export_file.failed &&
        rename(export_file.temporary.c_str(), export_file.target.c_str()) != 0) {
      export_file.failed = true;
    }
    if (export_file.failed) {
      unlink(export_file.temporary.c_str());
    } else {
      sync_folder(export_file.target);
    }
  }
  if (export_file.failed) remove_created_target();
  return !export_file.failed;
}

}  // namespace wq
