// SPDX-License-Identifier: MIT
// A stand-in for sz in the door's tests: it tells on its stdout, which the
// door relays to the caller, the descriptors and the environment it was
// started with, in one line, then fails as a transfer nobody answered.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

int main(int /*argc*/, char** /*argv*/, char** envp) {
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (std::stoi(name) != own) fds.push_back(std::stoi(name));
    }
    closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  std::string report = "[sz-probe fds:";
  for (const int fd : fds) report += " " + std::to_string(fd);
  report += " env:";
  for (char** variable = envp; *variable != nullptr; ++variable)
    report += " " + std::string(*variable);
  report += "]\r\n";
  static_cast<void>(write(STDOUT_FILENO, report.data(), report.size()));
  return 1;
}
