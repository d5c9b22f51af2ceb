// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.hpp"

extern char** environ;

namespace wq::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view scratch_prefix = "wq-fuzz-";

// The fuzzer a scratch folder's name (wq-fuzz-PID-XXXXXX) tells of, or 0.
pid_t maker_of(std::string_view name) {
  if (!name.starts_with(scratch_prefix)) return 0;
  name.remove_prefix(scratch_prefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return 0;
  return pid;
}

// Removes the scratch folders of this user that fuzzers ended without
// removing (a kill that reached the folder's keeper too): the maker is
// gone and no one holds the folder's lock.
void sweep(const fs::path& temp) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temp, error)) {
    const pid_t pid = maker_of(entry.path().filename().native());
    if (pid <= 0 || pid == getpid()) continue;
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    std::error_code ignored;
    if (!held) fs::remove_all(entry.path(), ignored);
  }
}

// Removes folder once this process has ended, however it ends (a crash,
// any signal, SIGKILL too, where libFuzzer's own handlers leave at-exit
// work undone): a shell that reads a pipe only this process writes, and at
// its end removes the folder. It ignores the signals a terminal or a
// runner sends to the whole group, so it outlives them to clean up.
void remove_when_gone(const std::string& folder) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const char* script =
      "trap '' HUP INT QUIT TERM PIPE; while read -r _; do :; done; rm -rf -- \"$0\"";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                  const_cast<char*>(folder.c_str()), nullptr};
  pid_t keeper = 0;
  const int spawned = posix_spawn(&keeper, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  // The write end stays open, unwritten, for as long as this process runs;
  // close-on-exec keeps it from anything the process starts.
  if (spawned != 0) close(fds[1]);
}

}  // namespace

const std::string& scratch_folder() {
  static const std::string folder = [] {
    const fs::path temp = fs::temp_directory_path();
    sweep(temp);
    std::string pattern =
        (temp / (std::string(scratch_prefix) + std::to_string(getpid()) + "-XXXXXX")).string();
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    // Held while this process runs: the sweep leaves a folder in use alone.
    const int lock = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(lock >= 0 && flock(lock, LOCK_EX) == 0, "the scratch folder's lock");
    remove_when_gone(pattern);
    static std::string made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return pattern;
  }();
  return folder;
}

}  // namespace wq::fuzz
