// SPDX-License-Identifier: MIT
#include "shell/door_saves.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/door/door_backend.hpp"
#include "console/host/way_out.hpp"
#include "export/dialog.hpp"
#include "export/exporter.hpp"

namespace wq {
namespace {

// The save being made: its path, for the exporter and sz. The way out holds
// the file and its folder, to remove them on every way out.
std::string save_file;

// The save folders live in TMPDIR, named for the door's process:
// wirequill-door.PID.XXXXXX.
constexpr std::string_view folder_prefix = "wirequill-door.";

std::string temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp == '/' ? tmp : "/tmp";
}

// The process a save folder's name tells of, or 0 when the name is not
// exactly of the pattern.
pid_t folder_maker(std::string_view name) {
  if (!name.starts_with(folder_prefix)) return 0;
  name.remove_prefix(folder_prefix.size());
  long long pid = 0;
  std::size_t digits = 0;
  while (digits < name.size() && digits < 10 &&
         std::isdigit(static_cast<unsigned char>(name[digits]))) {
    pid = pid * 10 + (name[digits++] - '0');
  }
  if (digits == 0 || name[0] == '0' || pid > INT32_MAX) return 0;
  name.remove_prefix(digits);
  if (name.size() != 7 || name[0] != '.') return 0;
  return static_cast<pid_t>(pid);
}

// Removes what doors killed past any handler (SIGKILL, the OOM killer
// under the unit's memory limit) left: this user's save folders whose door
// is gone, with the article in them.
void remove_stale_save_folders() {
  const int root = open(temp_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return;
  DIR* dir = fdopendir(root);
  if (!dir) {
    close(root);
    return;
  }
  while (const dirent* e = readdir(dir)) {
    const pid_t pid = folder_maker(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    struct stat st {};
    if (fstatat(root, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid()) {
      continue;
    }
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    const int folder = openat(root, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    if (DIR* inside = fdopendir(folder)) {
      while (const dirent* f = readdir(inside)) {
        const std::string_view name = f->d_name;
        if (name != "." && name != "..") unlinkat(folder, f->d_name, 0);
      }
      closedir(inside);
    } else {
      close(folder);
    }
    unlinkat(root, e->d_name, AT_REMOVEDIR);
  }
  closedir(dir);
}

void remove_save() {
  remove_kept_file();
  save_file.clear();
}

bool open_in_own_folder(const std::string& typed) {
  const std::string last = name_to_send(typed);
  if (last.empty()) return false;
  std::string folder =
      temp_root() + "/" + std::string(folder_prefix) + std::to_string(getpid()) + ".XXXXXX";
  if (!mkdtemp(folder.data())) return false;
  const std::string name = file_system_name(last);
  if (!keep_file(folder, name)) {
    rmdir(folder.c_str());
    return false;
  }
  save_file = folder + "/" + name;
  if (!open_export_file(save_file)) {
    remove_save();
    return false;
  }
  return true;
}

bool send_and_remove(bool whole) {
  // A file that was not written whole is never sent, but it is still removed below.
  const bool sent = whole && send_file_by_zmodem(save_file);
  remove_save();
  return sent;
}

}  // namespace

std::string name_to_send(const std::string& typed) {
  const std::size_t slash = typed.find_last_of("/\\:");
  std::string last = slash == std::string::npos ? typed : typed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "";
  for (const char c : last) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return "";
  }
  return last;
}

void install_door_saves() {
  remove_stale_save_folders();
  set_save_destination({open_in_own_folder, send_and_remove, "could not send %s"});
}

}  // namespace wq
