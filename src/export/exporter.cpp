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
#include <cstdio>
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
  named_new,     // a named temporary file, renamed to the new name
  named_over,    // a named temporary file, renamed over the target
};

// The parts of a temporary name: the boot and the host it was made on.
struct Origin {
  std::string boot;  // 36 characters, or empty when unknown (no /proc)
  std::string host;
};

// The one export file. Bytes are gathered in a small buffer and written in
// large pieces; every write's result is checked. Most saves write into a
// file of their own beside the target that takes the target's name only
// when the whole article reached it; the rest write into the target itself.
// Every name is taken relative to the target's folder, held open, so a
// path of any length saves as a short one does.
struct ExportFile {
  int fd = -1;
  bool failed = false;
  char buffer[4096];
  std::size_t used = 0;
  SaveKind kind = SaveKind::none;
  int folder = -1;        // the target's folder
  std::string target;     // the name the article takes in it, symbolic links resolved
  std::string temporary;  // the temporary name in it, used at the close or written (named_*)
  Origin origin;
};

ExportFile export_file;

void step(const char* name) {
  if (export_hooks.step) export_hooks.step(name);
}

// Whether the tests make this call of the save fail; errno is then the
// error they chose.
bool injected(const char* call) {
  if (!export_hooks.fault) return false;
  const int error = export_hooks.fault(call);
  if (error == 0) return false;
  errno = error;
  return true;
}

void flush_buffer() {
  const std::size_t used = export_file.used;
  export_file.used = 0;
  if (!export_file.failed &&
      (injected("write") || !write_all(export_file.fd, export_file.buffer, used))) {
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

void close_folder(int& folder) {
  if (folder >= 0) close(folder);
  folder = -1;
}

// Whether every folder on the way of part exists. The kernel sees to it as
// it opens part; the page's file system takes ".." by the name alone, so
// there each folder on the way is looked at first, as a disk would.
bool folders_exist([[maybe_unused]] int folder, [[maybe_unused]] const std::string& part) {
#ifdef __EMSCRIPTEN__
  for (std::size_t slash = part.find('/', 1); slash != std::string::npos;
       slash = part.find('/', slash + 1)) {
    struct stat st {};
    if (fstatat(folder, part.substr(0, slash).c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
      return false;
    }
  }
#endif
  return true;
}

// Where a name's article goes, as the target's folder (opened into
// export_file.folder) and the name in it: symbolic links in the last part
// followed as the kernel follows them (at most 40, a relative one from the
// folder of its link), folders on the way resolved by the kernel; a link to
// nowhere gives the name it points at, which the save creates. False when
// that cannot be found (a loop, a missing folder, a name ending in a slash,
// "." or ".."); exists tells whether a file is there.
bool resolve_target(const std::string& name, bool& exists) {
  exists = false;
  int folder = AT_FDCWD;
  std::string path = name;
  const auto fail = [&] {
    if (folder != AT_FDCWD) close(folder);
    return false;
  };
  for (int links = 0;; ++links) {
    if (path.empty() || path.back() == '/') return fail();
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      const std::string part = slash == 0 ? "/" : path.substr(0, slash);
      if (!folders_exist(folder, part)) return fail();
      const int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder != AT_FDCWD) close(folder);
      folder = AT_FDCWD;
      if (next < 0) return false;
      folder = next;
      path.erase(0, slash + 1);
    }
    if (path == "." || path == "..") return fail();
    struct stat st {};
    if (fstatat(folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail();
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (links == 40) return fail();
    char to[PATH_MAX];
    const ssize_t n = readlinkat(folder, path.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof to) return fail();
    path.assign(to, static_cast<std::size_t>(n));
  }
  if (folder == AT_FDCWD) folder = openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  export_file.folder = folder;
  export_file.target = path;
  return true;
}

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

// Read at every save: /proc may come or go while the reader runs.
Origin read_origin() {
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
}

constexpr std::string_view temporary_prefix = ".wirequill-save-";
const std::string unknown_boot(36, '0');

// This process's temporary name: the prefix, the boot id (36 zeros when
// unknown), the process id and the host, so a later save can tell whose it
// is and whether its maker is gone.
std::string temporary_name(const Origin& o) {
  const std::string& boot = o.boot.empty() ? unknown_boot : o.boot;
  return std::string(temporary_prefix) + boot + "-" + std::to_string(getpid()) + "-" + o.host;
}

// Who made a temporary: its boot id (zeros when unknown) and process id.
struct Maker {
  std::string_view boot;
  pid_t pid = 0;
};

// The maker named in a temporary name made on this host; pid 0 when the
// name is not exactly such a name.
Maker maker_of(std::string_view name, const Origin& o) {
  Maker none;
  if (!name.starts_with(temporary_prefix)) return none;
  name.remove_prefix(temporary_prefix.size());
  if (name.size() < 36) return none;
  const std::string_view boot = name.substr(0, 36);
  if (!boot_id_shape(boot) && boot != unknown_boot) return none;
  name.remove_prefix(36);
  if (name.empty() || name[0] != '-') return none;
  name.remove_prefix(1);
  long long pid = 0;
  std::size_t digits = 0;
  while (digits < name.size() && digits < 10 &&
         std::isdigit(static_cast<unsigned char>(name[digits]))) {
    pid = pid * 10 + (name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || name[0] == '0' || pid > INT_MAX) return none;
  name.remove_prefix(digits);
  if (name.size() < 2 || name[0] != '-' || name.substr(1) != o.host) return none;
  return {boot, static_cast<pid_t>(pid)};
}

// Marks the save's own file as in use for as long as it is open: a lock of
// the open file itself, which goes with its last close, a kill included.
// Where the file system takes no such lock, the maker's process tells.
void mark_in_use(int fd) {
#ifdef F_OFD_SETLK
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  static_cast<void>(fcntl(fd, F_OFD_SETLK, &lock));
#else
  static_cast<void>(fd);
#endif
}

enum class InUse : std::uint8_t { yes, no, unknown };

// Whether a save holds the file at name (the file st tells of) in use.
InUse in_use(int folder, const char* name, const struct stat& st) {
#ifdef F_OFD_GETLK
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openat(folder, name, O_RDONLY | flags);
  if (fd < 0) fd = openat(folder, name, O_WRONLY | flags);
  if (fd < 0) return InUse::unknown;
  InUse answer = InUse::unknown;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &lock) == 0)
      answer = lock.l_type == F_UNLCK ? InUse::no : InUse::yes;
  }
  close(fd);
  return answer;
#else
  static_cast<void>(folder);
  static_cast<void>(name);
  static_cast<void>(st);
  return InUse::unknown;
#endif
}

// Whether a file is a temporary a killed save of this reader left: a
// regular file of exactly the pattern, of this user, made on this host by a
// process that is gone and held by no save. Its boot must be this one; where
// either boot is unknown (no /proc), a free lock stands in for it.
bool is_stale(int folder, const char* name, const Origin& o) {
  const Maker maker = maker_of(name, o);
  if (maker.pid <= 0 || maker.pid == getpid()) return false;
  struct stat st {};
  if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
  if (kill(maker.pid, 0) == 0 || errno != ESRCH) return false;
  const InUse use = in_use(folder, name, st);
  if (use == InUse::yes) return false;
  if (!o.boot.empty() && maker.boot == o.boot) return true;
  return use == InUse::no && (o.boot.empty() || maker.boot == unknown_boot);
}

// Removes what killed saves left in the target's folder.
void remove_stale_temporaries() {
  const int fd = openat(export_file.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  while (const dirent* e = readdir(dir)) {
    if (is_stale(fd, e->d_name, export_file.origin)) unlinkat(fd, e->d_name, 0);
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
  if (made.st_gid != st.st_gid &&
      (injected("fchown") || fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)) {
    return false;
  }
  return !injected("fchmod") && fchmod(fd, replacement_mode(st.st_mode)) == 0;
}

std::string proc_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in the target's folder, or -1 with errno. It can be given
// a name only through /proc/self/fd, so a missing /proc counts as no such
// file.
int open_unnamed(mode_t mode) {
  if (export_hooks.named_temporaries_only) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (injected("tmpfile")) return -1;
  const int fd = openat(export_file.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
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

// Removes the temporary name; false with errno when it stays.
bool remove_temporary() {
  return !injected("unlink") && unlinkat(export_file.folder, export_file.temporary.c_str(), 0) == 0;
}

// Removes a file of this process's temporary name: one left by an earlier
// process of the same number, which is gone. Only a regular file of this
// user; false when there is something else under the name.
bool remove_leftover() {
  struct stat st {};
  if (fstatat(export_file.folder, export_file.temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
  return remove_temporary();
}

// This process's named temporary file in the target's folder, made afresh;
// -1 with errno when it cannot be made.
int open_named(mode_t mode) {
  if (injected("create")) return -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = openat(export_file.folder, export_file.temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (!remove_leftover()) {
      errno = EEXIST;
      return -1;
    }
  }
  return -1;
}

// Makes the save's own file in the target's folder, marked in use: an
// unnamed one where the system has them, else one under the temporary name.
// False with errno when it cannot be made.
bool open_own_file(mode_t mode, bool over) {
  int fd = open_unnamed(mode);
  SaveKind kind = over ? SaveKind::unnamed_over : SaveKind::unnamed_new;
  if (fd < 0 && no_unnamed_files(errno)) {
    fd = open_named(mode);
    kind = over ? SaveKind::named_over : SaveKind::named_new;
  }
  if (fd < 0) return false;
  mark_in_use(fd);
  export_file.fd = fd;
  export_file.kind = kind;
  return true;
}

// Gives up the save's own file before anything was written to it.
void discard_own_file() {
  close(export_file.fd);
  if (export_file.kind == SaveKind::named_new || export_file.kind == SaveKind::named_over) {
    remove_temporary();
  }
  export_file.fd = -1;
  export_file.kind = SaveKind::none;
}

// The answers of a folder that takes no new file, where an existing file is
// written in place. Any other error making the file is a fault (a full disk
// or inode table, a quota, an I/O error, no memory) and the save is refused.
bool takes_no_new_file(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Links the unnamed file in under name; false with errno.
bool link_unnamed(const std::string& name) {
  return !injected("link") && linkat(AT_FDCWD, proc_path(export_file.fd).c_str(),
                                     export_file.folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool rename_in_folder(const std::string& from, const std::string& to) {
  return !injected("rename") &&
         renameat(export_file.folder, from.c_str(), export_file.folder, to.c_str()) == 0;
}

// Names the temporary file under the new name without replacing a name
// another program took meanwhile; false with errno.
bool rename_new() {
  const int folder = export_file.folder;
  const char* temporary = export_file.temporary.c_str();
  const char* target = export_file.target.c_str();
  if (injected("link")) return false;
#ifdef RENAME_NOREPLACE
  if (renameat2(folder, temporary, folder, target, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
  // Without that rename: a hard link, and the temporary name removed (a
  // name that stays is a stale temporary the next save removes); a file
  // system without hard links takes a plain rename (the web build's says
  // EMLINK).
  if (linkat(folder, temporary, folder, target, 0) == 0) {
    remove_temporary();
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return false;
  return renameat(folder, temporary, folder, target) == 0;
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
        if (errno != EEXIST || !remove_leftover() || !link_unnamed(temporary)) return false;
      }
      step("linked");
      if (!rename_in_folder(temporary, target)) {
        remove_temporary();
        return false;
      }
      step("renamed");
      return true;
    case SaveKind::named_new:
      if (!rename_new()) {
        remove_temporary();
        return false;
      }
      step("linked");
      return true;
    case SaveKind::named_over:
      if (!rename_in_folder(temporary, target)) {
        remove_temporary();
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
void sync_folder() {
  const int fd = openat(export_file.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Opens an existing file to write in place, without waiting: a FIFO that
// no one reads is refused (ENXIO) instead of hanging the reader until one
// comes. The file then blocks on writes as any other.
int open_existing() {
  const int fd = openat(export_file.folder, export_file.target.c_str(),
                        O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether a rename would change what the existing file is, so that it is
// written in place: not a regular file (a device, a FIFO), other hard links
// to it, or another owner.
bool written_in_place(const struct stat& st) {
  return !S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != geteuid();
}

// Opens the export file for a target that resolve_target found.
bool open_resolved(bool exists) {
  export_file.origin = read_origin();
  export_file.temporary = temporary_name(export_file.origin);
  remove_stale_temporaries();
  // The open check: whatever cannot be opened for writing fails here,
  // before anything is written, emptied or made.
  if (!exists) return open_own_file(0666, false);
  const int fd = open_existing();
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  if (!written_in_place(st)) {
    if (open_own_file(0600, true)) {
      close(fd);
      if (take_identity(export_file.fd, st)) return true;
      discard_own_file();
      return false;
    }
    if (!takes_no_new_file(errno)) {
      close(fd);
      return false;
    }
  }
  // In place: a regular file is emptied now, as opening it with truncation
  // would have; a device or FIFO takes the bytes as they come.
  export_file.fd = fd;
  export_file.kind = SaveKind::in_place;
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) export_file.failed = true;
  return true;
}

}  // namespace

bool open_export_file(const std::string& name) {
  export_file.failed = false;
  export_file.used = 0;
  export_file.kind = SaveKind::none;
  export_file.temporary.clear();
  export_file.fd = -1;
  close_folder(export_file.folder);
  bool exists = false;
  if (!resolve_target(name, exists)) return false;
  if (!open_resolved(exists)) {
    close_folder(export_file.folder);
    return false;
  }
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
  if ((injected("fsync") || fsync(export_file.fd) != 0) && errno != EINVAL && errno != EROFS) {
    export_file.failed = true;
  }
  step("synced");
  // An unnamed file is named while it is still open (through /proc).
  const bool named = !export_file.failed && give_name();
  if (!named) export_file.failed = true;
  // Once the whole article has its name the save has succeeded: the data
  // is on the disk, so a failing close says nothing more about it. Written
  // in place, the close is the save's last step and counts.
  const bool closed = close(export_file.fd) == 0 && !injected("close");
  export_file.fd = -1;
  const SaveKind kind = export_file.kind;
  export_file.kind = SaveKind::none;
  bool saved = named;
  if (kind == SaveKind::in_place) {
    saved = named && closed;
  } else if (!named && (kind == SaveKind::named_new || kind == SaveKind::named_over)) {
    // A failure before naming: a named temporary file goes; an unnamed one
    // went with its close.
    remove_temporary();
  } else if (named) {
    sync_folder();
    step("closed");
  }
  close_folder(export_file.folder);
  return saved;
}

}  // namespace wq
