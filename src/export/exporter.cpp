// SPDX-License-Identifier: MIT
#include "export/exporter.hpp"

#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/capability.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/write_all.hpp"

namespace wq {

const char export_banner[71] =
    "\n       \xcc\xcd\xcd\xcd\xcd"
    "This article is the property of Wirequill Magazine"
    "\xcd\xcd\xcd\xcd\xb9\n\n";

ExportHooks export_hooks;

namespace {

// How the article reaches its name at the close.
enum class SaveKind : std::uint8_t {
  none,
  in_place,      // written into the target itself
  unnamed_new,   // an unnamed file, linked in under the new name
  unnamed_over,  // an unnamed file, linked under a temporary name and renamed over the target
  named_new,     // a named temporary file, linked in under the new name
  named_over,    // a named temporary file, renamed over the target
};

// The one export file. Bytes are gathered in a small buffer and written in
// large pieces; every write's result is checked. Most saves write into a
// file of their own beside the target that takes the target's name only
// when the whole article reached it; the rest write into the target itself.
struct ExportFile {
  int fd = -1;
  bool failed = false;
  char buffer[4096];
  std::size_t used = 0;
  SaveKind kind = SaveKind::none;
  std::string target;     // the name the article takes, symbolic links resolved
  std::string temporary;  // the temporary name used at the close, or written (named_*)
};

ExportFile export_file;

void step(const char* name) {
  if (export_hooks.step) export_hooks.step(name);
}

void flush_buffer() {
  const std::size_t used = export_file.used;
  export_file.used = 0;
  if (!export_file.failed && !write_all(export_file.fd, export_file.buffer, used)) {
    export_file.failed = true;
  }
  step("written");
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

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a name's article goes: symbolic links in its last part followed to
// the end (a link to nowhere gives the name it points at, which the save
// creates), its folder resolved. Empty when that cannot be found (a loop, a
// missing folder, a name ending in a slash); exists tells whether a file is
// there.
std::string resolve_target(const std::string& name, bool& exists) {
  exists = false;
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    if (path.empty() || path.back() == '/') return {};
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return {};
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0) return {};
    const std::string to(link, static_cast<std::size_t>(n));
    path = (to[0] == '/' || path.find('/') == std::string::npos) ? to : folder_of(path) + "/" + to;
    if (hops == 39) return {};
  }
  char folder[PATH_MAX];
  if (!realpath(folder_of(path).c_str(), folder)) return {};
  const std::string base = base_of(path);
  if (base == "." || base == "..") return {};
  return std::string(folder) == "/" ? "/" + base : std::string(folder) + "/" + base;
}

// The parts of a temporary name: the boot and the host it was made on.
// Both are read once; an unknown boot leaves every temporary alone.
struct Origin {
  std::string boot;  // 36 characters, or empty when unknown
  std::string host;
};

bool boot_id_shape(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool host_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

const Origin& origin() {
  static const Origin o = [] {
    Origin made;
    char id[64] = {};
    const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const ssize_t n = read(fd, id, sizeof id - 1);
      close(fd);
      if (n >= 36 && boot_id_shape(std::string_view(id, 36))) made.boot.assign(id, 36);
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
    for (const char* c = host; *c != '\0' && made.host.size() < 64; ++c) {
      made.host += host_character(*c) ? *c : '_';
    }
    return made;
  }();
  return o;
}

constexpr std::string_view temporary_prefix = ".wirequill-save-";

// This process's temporary name: the prefix, the boot id, the process id
// and the host, so a later save can tell whose it is and whether its maker
// is gone.
std::string temporary_name() {
  const Origin& o = origin();
  const std::string boot = o.boot.empty() ? std::string(36, '0') : o.boot;
  return std::string(temporary_prefix) + boot + "-" + std::to_string(getpid()) + "-" + o.host;
}

// The process id in a temporary name made on this boot and host, or 0 when
// the name is not exactly such a name.
pid_t stale_owner(std::string_view name) {
  const Origin& o = origin();
  if (o.boot.empty() || !name.starts_with(temporary_prefix)) return 0;
  name.remove_prefix(temporary_prefix.size());
  if (name.size() < 36 || name.substr(0, 36) != o.boot) return 0;
  name.remove_prefix(36);
  if (name.empty() || name[0] != '-') return 0;
  name.remove_prefix(1);
  long long pid = 0;
  std::size_t digits = 0;
  while (digits < name.size() && digits < 10 &&
         std::isdigit(static_cast<unsigned char>(name[digits]))) {
    pid = pid * 10 + (name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || name[0] == '0' || pid > INT_MAX) return 0;
  name.remove_prefix(digits);
  if (name.size() < 2 || name[0] != '-' || name.substr(1) != o.host) return 0;
  return static_cast<pid_t>(pid);
}

// Removes what saves killed between naming their file and renaming it left
// in the folder: regular files of exactly this reader's temporary pattern,
// of this user, made on this host and boot by a process that is gone.
void remove_stale_temporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const int dfd = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    const pid_t pid = stale_owner(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    struct stat st {};
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    unlinkat(dfd, e->d_name, 0);
  }
  closedir(dir);
}

// Whether this process may keep the setuid and setgid bits through a write.
// Where there are no capabilities (the web build), only root may.
bool may_keep_set_id_bits() {
#ifdef __linux__
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_FSETID)].effective & CAP_TO_MASK(CAP_FSETID)) != 0;
#else
  return geteuid() == 0;
#endif
}

// The permission bits a replacement takes: the target's, less what a write
// into the target itself would clear. Without the privilege to keep them,
// the kernel clears setuid on a write, and setgid where the group may
// execute; the sticky bit and setgid without group execute stay.
mode_t replacement_mode(mode_t mode) {
  mode_t bits = mode & 07777;
  if (!may_keep_set_id_bits()) {
    bits &= ~static_cast<mode_t>(S_ISUID);
    if (bits & S_IXGRP) bits &= ~static_cast<mode_t>(S_ISGID);
  }
  return bits;
}

// Gives a file made to replace the target the target's group and
// permission bits (the group first: a change of group clears setgid).
bool take_identity(int fd, const struct stat& st) {
  struct stat made {};
  if (fstat(fd, &made) != 0) return false;
  if (made.st_gid != st.st_gid && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    return false;
  }
  return fchmod(fd, replacement_mode(st.st_mode)) == 0;
}

std::string proc_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in the folder, or -1 with errno. It can be given a name
// only through /proc/self/fd, so a missing /proc counts as no such file.
int open_unnamed(const std::string& folder, mode_t mode) {
  if (export_hooks.named_temporaries_only) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat own {
  }, through_proc{};
  if (fstat(fd, &own) != 0 || stat(proc_path(fd).c_str(), &through_proc) != 0 ||
      own.st_ino != through_proc.st_ino || own.st_dev != through_proc.st_dev) {
    close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

// O_TMPFILE is not there (an older kernel takes it for O_DIRECTORY and
// says EISDIR) or not supported by the file system, or /proc is missing.
bool no_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Removes a file of this process's temporary name: one left by an earlier
// process of the same number, which is gone. Only a regular file of this
// user; false when there is something else under the name.
bool remove_leftover(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
  return unlink(path.c_str()) == 0;
}

// This process's named temporary file in the folder, made afresh; -1 with
// errno when the folder takes no new file.
int open_named(const std::string& path, mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST || !remove_leftover(path)) return fd;
  }
  return -1;
}

// Makes the save's own file beside an existing target that will take the
// target's place. False when a rename would change what the file is, so it
// has to be written in place: not a regular file (a device, a FIFO), other
// hard links to it, another owner, or a folder where no new file can be made.
bool start_replacement(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != geteuid()) return false;
  const std::string folder = folder_of(export_file.target);
  export_file.temporary = folder + "/" + temporary_name();
  int fd = open_unnamed(folder, 0600);
  SaveKind kind = SaveKind::unnamed_over;
  if (fd < 0 && no_unnamed_files(errno)) {
    fd = open_named(export_file.temporary, 0600);
    kind = SaveKind::named_over;
  }
  if (fd < 0) return false;
  if (!take_identity(fd, st)) {
    close(fd);
    if (kind == SaveKind::named_over) unlink(export_file.temporary.c_str());
    return false;
  }
  export_file.fd = fd;
  export_file.kind = kind;
  return true;
}

// Makes the save's own file for a name that does not exist yet; false with
// nothing made when the folder takes no new file.
bool start_new() {
  const std::string folder = folder_of(export_file.target);
  export_file.temporary = folder + "/" + temporary_name();
  int fd = open_unnamed(folder, 0666);
  SaveKind kind = SaveKind::unnamed_new;
  if (fd < 0 && no_unnamed_files(errno)) {
    fd = open_named(export_file.temporary, 0666);
    kind = SaveKind::named_new;
  }
  if (fd < 0) return false;
  export_file.fd = fd;
  export_file.kind = kind;
  return true;
}

// Links the unnamed file in under path; false with errno.
bool link_unnamed(const std::string& path) {
  return linkat(AT_FDCWD, proc_path(export_file.fd).c_str(), AT_FDCWD, path.c_str(),
                AT_SYMLINK_FOLLOW) == 0;
}

// Gives the whole article its name. False when that fails; nothing of the
// save is left then, and the target is as it was.
bool give_name() {
  const std::string& target = export_file.target;
  const std::string& temporary = export_file.temporary;
  switch (export_file.kind) {
    case SaveKind::unnamed_new:
      if (!link_unnamed(target)) return false;
      step("linked");
      return true;
    case SaveKind::unnamed_over:
      if (!link_unnamed(temporary)) {
        if (errno != EEXIST || !remove_leftover(temporary) || !link_unnamed(temporary)) {
          return false;
        }
      }
      step("linked");
      if (rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
      }
      step("renamed");
      return true;
    case SaveKind::named_new: {
      // A name taken meanwhile is not replaced; a file system without hard
      // links takes a rename instead (the web build's says EMLINK).
      bool named = link(temporary.c_str(), target.c_str()) == 0;
      if (!named && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)) {
        named = rename(temporary.c_str(), target.c_str()) == 0;
      }
      if (named) step("linked");
      unlink(temporary.c_str());
      return named;
    }
    case SaveKind::named_over:
      if (rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
      }
      step("renamed");
      return true;
    case SaveKind::none:
    case SaveKind::in_place:
      return true;
  }
  return true;
}

// Makes the new name itself durable; a folder that cannot sync is no failure.
void sync_folder(const std::string& path) {
  const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Opens an existing file to write in place, without waiting: a FIFO that
// no one reads is refused (ENXIO) instead of hanging the reader until one
// comes. The file then blocks on writes as any other.
int open_existing(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool open_export_file(const std::string& name) {
  export_file.failed = false;
  export_file.used = 0;
  export_file.kind = SaveKind::none;
  export_file.temporary.clear();
  export_file.fd = -1;
  bool exists = false;
  export_file.target = resolve_target(name, exists);
  if (export_file.target.empty()) return false;
  remove_stale_temporaries(folder_of(export_file.target));
  // The open check: whatever cannot be opened for writing fails here,
  // before anything is written, emptied or made.
  if (!exists) {
    if (!start_new()) return false;
    step("opened");
    return true;
  }
  const int fd = open_existing(export_file.target);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  if (start_replacement(st)) {
    close(fd);
    step("opened");
    return true;
  }
  // In place: a regular file is emptied now, as opening it with truncation
  // would have; a device or FIFO takes the bytes as they come.
  export_file.fd = fd;
  export_file.kind = SaveKind::in_place;
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) export_file.failed = true;
  step("opened");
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
  step("synced");
  // An unnamed file is named while it is still open (through /proc).
  if (!export_file.failed && !give_name()) export_file.failed = true;
  if (close(export_file.fd) != 0) export_file.failed = true;
  export_file.fd = -1;
  const SaveKind kind = export_file.kind;
  export_file.kind = SaveKind::none;
  if (kind == SaveKind::in_place) return !export_file.failed;
  if (export_file.failed) {
    // A failure before naming: a named temporary file goes; an unnamed one
    // went with its close.
    if (kind == SaveKind::named_new || kind == SaveKind::named_over) {
      unlink(export_file.temporary.c_str());
    }
    return false;
  }
  sync_folder(export_file.target);
  step("closed");
  return true;
}

}  // namespace wq
