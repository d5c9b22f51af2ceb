// SPDX-License-Identifier: MIT
#include "servers.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "door_caller.hpp"
#include "pty_harness.hpp"

namespace wq {
namespace {

using namespace std::chrono_literals;

// The start time of a process (field 22 of /proc/PID/stat, in clock ticks
// since boot): with the pid it names one process, whatever pid comes again.
std::optional<unsigned long long> start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may hold blanks or a ')' itself, so the split
  // starts after the last one: "7 (a) b) S 1" leaves " S 1".
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // The first word after the name is field 3, the state, so the count starts there; a line that
  // ends before field 22 gives nullopt.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::stoull(field);
  }
  return std::nullopt;
}

// Whether a process runs as uid (real, effective, saved or file system);
// a zombie, which runs nothing, does not.
bool runs_as(pid_t pid, uid_t uid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The kernel writes State before Uid, so a zombie is ruled out before its ids, which it still
    // lists, can match.
    if (line.starts_with("State:")) {
      const std::size_t state = line.find_first_not_of(" \t", 6);
      if (state == std::string::npos || line[state] == 'Z' || line[state] == 'X') return false;
    }
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    for (unsigned long id = 0; ids >> id;) {
      if (id == uid) return true;
    }
    return false;
  }
  // Reached when the status file could not be read, as when the process ended after its pid was
  // listed.
  return false;
}

std::vector<pid_t> processes_as(uid_t uid) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (runs_as(pid, uid)) found.push_back(pid);
  }
  return found;
}

// useradd and userdel refuse while another holds the password file's lock
// (a test beside this one making its own user): tried again for a while.
int run_while_locked(const std::vector<std::string>& argv) {
  int status = -1;
  // Fifty tries with 100 ms between them wait about five seconds; after that the last busy status
  // is returned as it is.
  for (int attempt = 0; attempt < 50; ++attempt) {
    status = run_command(argv);
    if (status != 1 && status != 10) break;  // 1, 10: the password or group file is busy
    std::this_thread::sleep_for(100ms);
  }
  return status;
}

// The user is removed once nothing runs as it; what does is killed.
bool remove_user(const std::string& name, uid_t uid) {
  // Each round lists the processes afresh, since one may fork between the listing and the kill.
  // After 100 rounds userdel is tried whatever is left, and its exit status alone decides the
  // result.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::vector<pid_t> left = processes_as(uid);
    if (left.empty()) break;
    for (const pid_t pid : left) kill(pid, SIGKILL);
    std::this_thread::sleep_for(20ms);
  }
  return run_while_locked({"/usr/sbin/userdel", name}) == 0;
}

}  // namespace

// access judges by the real user id, and a folder that may be entered passes too.
bool executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

int run_command(const std::vector<std::string>& argv, std::string* out) {
  const PipeRun r = run_over_pipes(argv, "");
  if (out) *out = r.out;
  return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

bool wait_listening(int port, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // The probe is a real connection: a server that starts a door for each caller may start one
    // for this, and a limit on callers may count it.
    const int s = connect_to(port);
    if (s >= 0) {
      close(s);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool none_running(const std::string& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The processes are looked at before the clock, so even a limit of zero gets one look.
  while (!processes_of(path).empty()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string throwaway_user_comment(pid_t pid) {
  const auto start = start_time(pid);
  if (!start) return "";
  return "wirequill test " + std::to_string(pid) + " " + std::to_string(*start);
}

std::vector<std::string> left_throwaway_users() {
  std::vector<std::string> left;
  setpwent();
  while (const passwd* pw = getpwent()) {
    const std::string name = pw->pw_name;
    if (!name.starts_with(throwaway_user_prefix)) continue;
    const std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
    std::istringstream comment(gecos);
    std::string wirequill, test;
    pid_t pid = 0;
    // An account that has the prefix but not this form of comment is passed over, so a sweep never
    // removes it.
    if (!(comment >> wirequill >> test >> pid) || wirequill != "wirequill" || test != "test") {
      continue;
    }
    // The comment is built anew from the pid it names. If the maker is gone it is empty; if the
    // pid came again the start time differs: "wirequill test 412 9000" against "wirequill test 412
    // 9750" marks the user as left.
    if (throwaway_user_comment(pid) != gecos) left.push_back(name);
  }
  endpwent();
  return left;
}

std::vector<std::string> sweep_throwaway_users() {
  std::vector<std::string> removed;
  if (geteuid() != 0) return removed;
  // The whole list is gathered before the first removal, so userdel does not change the password
  // file during the getpwent walk.
  for (const std::string& name : left_throwaway_users()) {
    // Looked up again because another test's sweep may have removed the user since; such a name is
    // not reported as removed here.
    const passwd* pw = getpwnam(name.c_str());
    if (pw && remove_user(name, pw->pw_uid)) removed.push_back(name);
  }
  return removed;
}

// Three outcomes: not root, the current user's name with made_ false; root and useradd fails, an
// empty name, which callers must check; root and it succeeds, the new name with made_ true.
DoorUser::DoorUser(const std::string& shell, const std::string& home) {
  if (geteuid() != 0) {
    const passwd* pw = getpwuid(geteuid());
    if (pw) name_ = pw->pw_name;
    return;
  }
  // Must come before useradd: the name holds only the pid, so a user left by an ended process with
  // the same pid would make useradd refuse it.
  sweep_throwaway_users();
  const std::string name = throwaway_user_prefix + std::to_string(getpid());
  if (run_while_locked({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", home,
                        "--shell", shell, "--comment", throwaway_user_comment(getpid()), name}) !=
      0) {
    return;
  }
  name_ = name;
  made_ = true;
  // Not locked (sshd without PAM refuses a locked account even by key),
  // and no password can match.
  run_while_locked({"/usr/sbin/usermod", "-p", "*", name});
}

DoorUser::~DoorUser() {
  // Without this check a run that is not root would go on to remove the user it runs as.
  if (!made_) return;
  const passwd* pw = getpwnam(name_.c_str());
  if (pw) remove_user(name_, pw->pw_uid);
}

DoorCopy::DoorCopy(const std::string& built_door) {
  chmod(dir.path().c_str(), 0755);
  door = dir.file("wirequill-door");
  std::filesystem::copy_file(built_door, door);
  chmod(door.c_str(), 0755);
}

Server::Server(const std::vector<std::string>& argv, const std::string& log,
               const std::vector<std::string>& environment) {
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Output and errors go to the same open file and share its offset, so neither overwrites the
  // other in the log.
  pid_ = start_program(argv, environment, {{0, null}, {1, out}, {2, out}});
  close(out);
  close(null);
}

Server::~Server() {
  kill(pid_, SIGTERM);
  // SIGTERM lets the server shut down by itself for up to five seconds; SIGKILL cannot be caught,
  // so the waitpid after it does not wait on the server's cooperation.
  if (!wait_for(pid_, 5000)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace wq
