// SPDX-License-Identifier: MIT
#include "console/host/way_out.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "console/write_all.hpp"

namespace wq {
namespace {

// The registry the handlers read. A handler may run between any two
// statements of the main flow, so each part is published behind a flag:
// the flag goes to 0 before the part changes and back to 1 only once it is
// whole, with compiler fences between (a handler runs on this thread, so a
// compiler fence is all the ordering it needs).
struct Registry {
  volatile sig_atomic_t rule = 0;         // an ExitRule
  volatile sig_atomic_t quit_status = 0;  // the door's, for a quit signal
  void (*volatile last_word)(int) = nullptr;
  volatile sig_atomic_t in_child = 0;  // a child of fork_for_exec: undo nothing

  volatile sig_atomic_t terminal_kept = 0;
  volatile sig_atomic_t mode_changed = 0;
  int mode_fd = -1;
  termios mode{};
  int out_fd = -1;
  char exit_bytes[64] = {};
  volatile sig_atomic_t exit_length = 0;

  volatile sig_atomic_t child = -1;

  volatile sig_atomic_t flags_kept = 0;
  int flags_fd = -1;
  int flags = 0;

  volatile sig_atomic_t file_kept = 0;
  int parent_fd = -1;  // the folder's parent
  int folder_fd = -1;
  char folder_name[NAME_MAX + 1] = {};
  char file_name[NAME_MAX + 1] = {};
};

Registry registry;

void fence() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Every catchable signal whose default action ends the process; SIGPIPE and
// SIGXFSZ are ignored by the hosts instead, so that a write fails and says
// so. The signals a fault raises can come while their handler runs, so
// those are not held back during it.
constexpr int quit_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGPROF, SIGVTALRM, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

bool is_fault(int sig) {
  return std::find(std::begin(fault_signals), std::end(fault_signals), sig) !=
         std::end(fault_signals);
}

void on_terminating_signal(int sig) {
  const auto rule = static_cast<ExitRule>(registry.rule);
  if (rule == ExitRule::door && registry.in_child == 0 && registry.last_word != nullptr) {
    registry.last_word(sig);
  }
  undo_everything();
  if (!is_fault(sig) && rule == ExitRule::door) _exit(registry.quit_status);
  if (!is_fault(sig) && sig == SIGINT) _exit(0);
  // Installed with SA_RESETHAND: the raised signal now ends the process as
  // it would have. raise() fails only for a signal number that does not
  // exist.
  static_cast<void>(raise(sig));
}

void install(int sig, int flags) {
  if (signal_ignored(sig)) return;
  struct sigaction sa {};
  sa.sa_handler = on_terminating_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void close_kept_folders() {
  for (int* fd : {&registry.folder_fd, &registry.parent_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace

bool signal_ignored(int sig) {
  struct sigaction now {};
  return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void set_signal_ending(int quit_status, void (*last_word)(int sig)) {
  registry.quit_status = quit_status;
  registry.last_word = last_word;
}

void install_way_out(ExitRule rule) {
  registry.rule = static_cast<sig_atomic_t>(rule);
  for (const int sig : quit_signals) install(sig, SA_RESETHAND);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, SA_RESETHAND);
  for (const int sig : fault_signals) install(sig, SA_RESETHAND | SA_NODEFER);
}

void keep_terminal(int mode_fd, const termios& mode, int out_fd) {
  registry.terminal_kept = 0;
  fence();
  registry.mode_fd = mode_fd;
  registry.mode = mode;
  registry.out_fd = out_fd;
  fence();
  registry.terminal_kept = 1;
}

void terminal_mode_changed(bool changed) {
  registry.mode_changed = changed ? 1 : 0;
}

bool terminal_mode_is_changed() {
  return registry.mode_changed != 0;
}

void set_terminal_exit_bytes(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), sizeof registry.exit_bytes);
  registry.exit_length = 0;
  fence();
  std::memcpy(registry.exit_bytes, bytes.data(), n);
  fence();
  registry.exit_length = static_cast<sig_atomic_t>(n);
}

void give_back_terminal() {
  if (!registry.terminal_kept) return;
  if (registry.out_fd >= 0 && registry.exit_length > 0) {
    write_all(registry.out_fd, registry.exit_bytes, static_cast<std::size_t>(registry.exit_length));
  }
  if (registry.mode_changed && registry.mode_fd >= 0) {
    tcsetattr(registry.mode_fd, TCSANOW, &registry.mode);
    registry.mode_changed = 0;
  }
}

void release_terminal() {
  give_back_terminal();
  registry.terminal_kept = 0;
}

void keep_child(pid_t pid) {
  registry.child = static_cast<sig_atomic_t>(pid);
}

bool keep_file(const std::string& folder, const std::string& file_name) {
  remove_kept_file();
  const std::size_t slash = folder.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : folder.substr(0, slash);
  const std::string folder_name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (folder_name.empty() || folder_name.size() > NAME_MAX || file_name.empty() ||
      file_name.size() > NAME_MAX || file_name.find('/') != std::string::npos) {
    return false;
  }
  const int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return false;
  const int folder_fd = openat(parent_fd, folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    close(parent_fd);
    return false;
  }
  registry.file_kept = 0;
  fence();
  registry.parent_fd = parent_fd;
  registry.folder_fd = folder_fd;
  std::memcpy(registry.folder_name, folder_name.c_str(), folder_name.size() + 1);
  std::memcpy(registry.file_name, file_name.c_str(), file_name.size() + 1);
  fence();
  registry.file_kept = 1;
  return true;
}

void remove_kept_file() {
  if (registry.file_kept) {
    // Removed while still kept: a handler that runs in between removes
    // the same names again, which does no harm.
    unlinkat(registry.folder_fd, registry.file_name, 0);
    unlinkat(registry.parent_fd, registry.folder_name, AT_REMOVEDIR);
    registry.file_kept = 0;
    fence();
  }
  close_kept_folders();
}

void undo_everything() {
  if (registry.in_child) return;
  const pid_t child = registry.child;
  if (child > 0) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    registry.child = -1;
  }
  remove_kept_file();
  if (registry.flags_kept) {
    static_cast<void>(fcntl(registry.flags_fd, F_SETFL, registry.flags));
    registry.flags_kept = 0;
  }
  release_terminal();
}

void keep_descriptor_flags(int fd, int flags) {
  registry.flags_kept = 0;
  fence();
  registry.flags_fd = fd;
  registry.flags = flags;
  fence();
  registry.flags_kept = 1;
}

pid_t fork_for_exec() {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    registry.in_child = 1;
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction now {};
      if (sigaction(sig, nullptr, &now) != 0) continue;
      const bool handled = now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
      if (handled || sig == SIGPIPE || sig == SIGXFSZ) static_cast<void>(signal(sig, SIG_DFL));
    }
  }
  if (pid > 0) keep_child(pid);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return pid;
}

}  // namespace wq
