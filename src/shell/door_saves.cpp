// SPDX-License-Identifier: MIT
#include "shell/door_saves.hpp"

#include <unistd.h>

#include <cstdlib>

#include "console/door/door_backend.hpp"
#include "export/dialog.hpp"
#include "export/exporter.hpp"

namespace wq {
namespace {

// Carries one save from the dialog to the caller: opening makes a fresh folder and starts the
// export file in it, and finishing sends the file and removes both. These two names are the state
// the steps share; they are empty while no save is under way.
std::string save_folder, save_file;

void remove_save() {
  if (!save_file.empty()) unlink(save_file.c_str());
  // rmdir takes only an empty folder, so the file has to go first.
  if (!save_folder.empty()) rmdir(save_folder.c_str());
  save_file.clear();
  save_folder.clear();
  remove_on_exit("", "");
}

bool open_in_own_folder(const std::string& typed) {
  const std::string last = name_to_send(typed);
  if (last.empty()) return false;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/wirequill-door.XXXXXX";
  if (!mkdtemp(folder.data())) return false;
  save_folder = folder;
  save_file = folder + "/" + file_system_name(last);
  // Registered before the file is opened, so an exit during the save already knows both names.
  remove_on_exit(save_file, save_folder);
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
  set_save_destination({open_in_own_folder, send_and_remove, "could not send %s"});
}

}  // namespace wq
