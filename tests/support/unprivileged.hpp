// SPDX-License-Identifier: MIT
// Running part of a test as an unprivileged user. Some answers of the file
// system (a folder that takes no new file, a file that cannot be read) come
// only to a user without root's privilege; when the tests run as root (as CI
// does), the part runs in a child that gives the test's folder to the
// unprivileged user "nobody" and then becomes that user.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace wq {

// The uid and gid the child takes: nobody and nogroup on Debian.
inline constexpr uid_t unprivileged_uid = 65534;
inline constexpr gid_t unprivileged_gid = 65534;

// Runs body and returns what it returns: "" when the part held, else what
// went wrong. Not root: in this process. Root: in a child that first makes
// the user nobody own folder and everything in it, then drops to that user
// (groups, gid, uid, in that order, so root cannot be taken back).
inline std::string as_unprivileged(const std::string& folder,
                                   const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string message;
    std::error_code error;
    std::filesystem::path top(folder);
    bool given = chown(folder.c_str(), unprivileged_uid, unprivileged_gid) == 0;
    for (auto it = std::filesystem::recursive_directory_iterator(top, error);
         given && !error && it != std::filesystem::recursive_directory_iterator();
         it.increment(error)) {
      given = lchown(it->path().c_str(), unprivileged_uid, unprivileged_gid) == 0;
    }
    if (!given || error) {
      message = "cannot give the test folder to the unprivileged user";
    } else if (setgroups(0, nullptr) != 0 || setgid(unprivileged_gid) != 0 ||
               setuid(unprivileged_uid) != 0) {
      message = "cannot become the unprivileged user";
    } else if (setuid(0) == 0 || geteuid() == 0) {
      message = "root could be taken back";
    } else {
      message = body();
    }
    const char* p = message.data();
    std::size_t left = message.size();
    while (left > 0) {
      const ssize_t n = write(pipe_fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string message;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the unprivileged child ended with status " + std::to_string(status);
  }
  return message;
}

}  // namespace wq
