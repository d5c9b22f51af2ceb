// SPDX-License-Identifier: MIT
#include "shell/door_saves.hpp"

#include <unistd.h>

#include <cstdlib>

#include "console/door/door_backend.hpp"
#include "console/host/way_out.hpp"
#include "export/dialog.hpp"
#include "export/exporter.hpp"

namespace wq {
namespace {

// The save being made: its path, for the exporter and sz. The way out holds
// the file and its folder, to remove them on every way out.
std::string save_file;

void remove_save() {
  remove_kept_file();
  save_file.clear();
}

bool open_in_own_folder(const std::string& typed) {
  const std::string last = name_to_send(typed);
  if (last.empty()) return false;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/wirequill-door.XXXXXX";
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
