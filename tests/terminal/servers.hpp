// SPDX-License-Identifier: MIT
// The system's own servers as the door's servers test and load test start
// them: the user they run the door as, a copy of the door that user can
// run, a server in the foreground stopped at the end, and the commands run
// on the way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_files.hpp"

namespace wq {

bool executable(const std::string& path);

// Runs a command to its end, its stdin empty; its exit status (-1 when a
// signal ended it), its output in out.
int run_command(const std::vector<std::string>& argv, std::string* out = nullptr);

// Waits until a connection to 127.0.0.1:port is taken.
bool wait_listening(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until no process runs the program at path; whether none does.
bool none_running(const std::string& path,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// The unprivileged user the servers run the door as: as root a throwaway
// system user made here (with the shell and home given) and removed at the
// end; else this user. A throwaway user is named for the process that made it,
// and its comment holds that process's start time, so one left by a test
// that was killed (say by ctest's timeout) is known as left: every
// DoorUser made, and sweep_throwaway_users, removes those first, and with
// them any process still running as one.
class DoorUser {
 public:
  explicit DoorUser(const std::string& shell, const std::string& home = "/nonexistent");
  ~DoorUser();
  DoorUser(const DoorUser&) = delete;
  DoorUser& operator=(const DoorUser&) = delete;

  const std::string& name() const { return name_; }
  bool made() const { return made_; }

 private:
  std::string name_;
  bool made_ = false;
};

// The start of a throwaway user's name.
inline constexpr const char* throwaway_user_prefix = "wqtest";

// The throwaway users whose maker is gone.
std::vector<std::string> left_throwaway_users();

// As root: the throwaway users whose maker is gone are removed, each once
// no process runs as it any more (those left are killed); the names
// removed.
std::vector<std::string> sweep_throwaway_users();

// The comment a throwaway user made by process pid carries (its start time
// from /proc); empty when the process is gone.
std::string throwaway_user_comment(pid_t pid);

// A folder others may enter, holding a copy of the door any user can run.
struct DoorCopy {
  TempDir dir;
  std::string door;
  explicit DoorCopy(const std::string& built_door);
};

// A server started in the foreground with the environment given, its
// output in log; stopped (and reaped) at the end.
class Server {
 public:
  Server(const std::vector<std::string>& argv, const std::string& log,
         const std::vector<std::string>& environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

}  // namespace wq
