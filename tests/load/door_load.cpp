// SPDX-License-Identifier: MIT
// Many callers at once: openbsd-inetd on a loopback port serving the door
// over telnet with the package's own inetd line, and this driver speaking
// telnet as N callers, each reading a tour of 100 keys with random pauses
// of 0-50 ms. The callers are shared among driver processes, 50 each
// unless told: a driver with hundreds of callers measures its own loop
// (at 250 a driver, 1,000 callers showed ten times the p99 of 50 a
// driver). Every caller's screen must equal the console's after every key.
// Reports the key-to-frame latency (p50, p95, p99, with and without the
// lone ESC's wait), PSS and private dirty memory per door process, each
// door's CPU for its tour in milliseconds, and that no process or file is
// left once all hung up. Loopback only, and bounded: each driver gives up
// after two minutes.
//
//   wq_door_load --callers N [--drivers D] [--seed S]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/key_decoder.hpp"
#include "console/scripted_backend.hpp"
#include "support/test_files.hpp"
#include "terminal/door_caller.hpp"
#include "terminal/pty_harness.hpp"
#include "terminal/servers.hpp"

namespace wq {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int tour_keys = 100;
constexpr int max_pause_ms = 50;
constexpr auto frame_limit = 10s;  // a frame not shown by then is wrong
constexpr auto run_limit = 120s;
constexpr int callers_per_driver = 50;

// The door's pid serving the connection whose local port is ours: the
// socket inode of the server's side in /proc/net/tcp, then the door that
// holds it.
std::map<int, unsigned long> server_inodes(int server_port) {
  std::map<int, unsigned long> by_peer_port;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    s >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    const int lport = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    const int rport = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
    if (lport == server_port && inode != 0) by_peer_port[rport] = inode;
  }
  return by_peer_port;
}

std::map<unsigned long, pid_t> socket_owners(const std::vector<pid_t>& pids) {
  std::map<unsigned long, pid_t> owners;
  for (const pid_t pid : pids) {
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code e;
      const std::string target = std::filesystem::read_symlink(fd.path(), e).string();
      if (!e && target.starts_with("socket:[")) {
        owners[std::stoul(target.substr(8))] = pid;
      }
    }
  }
  return owners;
}

int local_port(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// kB of a field of /proc/pid/smaps_rollup.
long smaps_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The CPU time a process has run, in milliseconds: the first field of
// /proc/PID/schedstat, in nanoseconds (the clock ticks of /proc/PID/stat
// round a door's few milliseconds to nothing). Nothing when the kernel
// does not keep it.
std::optional<double> cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (!(in >> ns)) return std::nullopt;
  return static_cast<double>(ns) / 1e6;
}

// The tour: keys of a section walk, each one that changes the screen.
struct Tour {
  std::vector<std::string> keys;       // key scripts, one key each
  std::vector<ConsoleState> expected;  // the console after 0..n keys
};

bool same_screen(const ConsoleState& a, const ConsoleState& b) {
  return a.cells == b.cells && a.line == b.line && a.column == b.column;
}

Tour make_tour() {
  Tour t;
  std::string script;
  t.expected.push_back(console_after(""));
  const char* sections = "ESVWRHFB";
  const char* items = "ABC";
  const std::vector<std::string> walk = {"{PgDn}", "{PgDn}", "{PgUp}", "{F1}", "x",
                                         "{End}",  "{Home}", "{ESC}",  "{ESC}"};
  std::vector<std::string> candidates = {" ", " "};
  for (int round = 0; candidates.size() < 400; ++round) {
    candidates.push_back(std::string(1, sections[round % 8]));
    candidates.push_back(std::string(1, items[(round / 8) % 3]));
    candidates.insert(candidates.end(), walk.begin(), walk.end());
  }
  for (const std::string& key : candidates) {
    if (static_cast<int>(t.keys.size()) == tour_keys) break;
    const ConsoleState next = console_after(script + key);
    if (same_screen(next, t.expected.back())) continue;
    script += key;
    t.keys.push_back(key);
    t.expected.push_back(next);
  }
  return t;
}

struct CallerRun {
  std::unique_ptr<Caller> caller;
  pid_t door = -1;
  int at = 0;                                  // keys sent
  bool waiting_frame = true;                   // for expected[at]
  std::chrono::system_clock::time_point sent;  // the wall clock, as the kernel stamps arrivals
  Clock::time_point since, next_key;
  bool wrong = false, done = false;
  bool checked = false;  // the screen was compared since the last output
  std::vector<double> latencies_ms;
  std::vector<double> latencies_without_esc_ms;  // a lone ESC waits for the rest of a sequence
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double last = static_cast<double>(v.size() - 1);
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(std::lround(p * last)));
  return v[i];
}

// What one driver measured of its callers.
struct Results {
  std::vector<double> latencies_ms, latencies_without_esc_ms, doors_cpu_ms;
  long pss_total = 0, dirty_total = 0, dirty_most = 0;
  int measured = 0, wrong = 0, unfinished = 0;
};

// Results as lines of text, for a driver to hand to the first process.
std::string serialised(const Results& r) {
  std::ostringstream out;
  out.precision(17);
  for (const double ms : r.latencies_ms) out << "latency " << ms << "\n";
  for (const double ms : r.latencies_without_esc_ms) out << "without_esc " << ms << "\n";
  for (const double ms : r.doors_cpu_ms) out << "cpu " << ms << "\n";
  out << "memory " << r.pss_total << " " << r.dirty_total << " " << r.dirty_most << "\n";
  out << "counts " << r.measured << " " << r.wrong << " " << r.unfinished << "\n";
  return out.str();
}

// A driver's lines added to the results; false when they are not whole.
bool add_serialised(const std::string& text, Results& all) {
  std::istringstream in(text);
  bool counted = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    double ms = 0;
    if (kind == "latency" && fields >> ms) all.latencies_ms.push_back(ms);
    if (kind == "without_esc" && fields >> ms) all.latencies_without_esc_ms.push_back(ms);
    if (kind == "cpu" && fields >> ms) all.doors_cpu_ms.push_back(ms);
    long pss = 0, dirty = 0, most = 0;
    if (kind == "memory" && fields >> pss >> dirty >> most) {
      all.pss_total += pss;
      all.dirty_total += dirty;
      all.dirty_most = std::max(all.dirty_most, most);
    }
    int measured = 0, wrong = 0, unfinished = 0;
    if (kind == "counts" && fields >> measured >> wrong >> unfinished) {
      all.measured += measured;
      all.wrong += wrong;
      all.unfinished += unfinished;
      counted = true;
    }
  }
  return counted;
}

// One driver's callers, all at once, each through the tour.
Results run_callers(int callers, unsigned seed, const Tour& tour, int port,
                    const std::string& door) {
  Results results;
  std::mt19937 rng(seed);
  std::vector<CallerRun> runs(static_cast<std::size_t>(callers));
  std::vector<pollfd> fds;
  fds.reserve(runs.size());
  const auto started = Clock::now();
  for (CallerRun& r : runs) {
    const int fd = connect_to(port);
    if (fd < 0) {
      std::cerr << "door_load: cannot connect: " << std::strerror(errno) << "\n";
      results.unfinished = callers;
      return results;
    }
    CallerOptions o;
    o.telnet = true;
    o.terminal_type = "ANSI";
    r.caller = std::make_unique<Caller>(fd, o);
    r.since = Clock::now();
  }
  // Each connection's door, for its sleep and its memory.
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto inodes = server_inodes(port);
    const auto owners = socket_owners(processes_of(door));
    bool all = true;
    for (CallerRun& r : runs) {
      if (r.door > 0) continue;
      const auto inode = inodes.find(local_port(r.caller->fd()));
      if (inode != inodes.end()) {
        const auto owner = owners.find(inode->second);
        if (owner != owners.end()) r.door = owner->second;
      }
      all = all && r.door > 0;
    }
    if (all) break;
    std::this_thread::sleep_for(20ms);
  }
  std::uniform_int_distribution<int> pause(0, max_pause_ms);
  int left = callers;
  while (left > 0 && Clock::now() - started < run_limit) {
    fds.clear();
    for (CallerRun& r : runs) fds.push_back({r.done ? -1 : r.caller->fd(), POLLIN, 0});
    poll(fds.data(), fds.size(), 5);
    const auto now = Clock::now();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      CallerRun& r = runs[i];
      if (r.done) continue;
      if (fds[i].revents) r.caller->pump(0);
      if (r.waiting_frame) {
        const ConsoleState& want = tour.expected[static_cast<std::size_t>(r.at)];
        // The screen is compared once a frame has ended (the cursor shown
        // again), or once a lull follows output that did not end so: the
        // driver's own work stays out of the figures.
        const bool frame_ended = r.caller->received().ends_with("\x1b[?25h");
        const bool lull = !fds[i].revents && !r.checked && now - r.caller->last_output() > 20ms;
        if (fds[i].revents) r.checked = false;
        if ((fds[i].revents && frame_ended) || lull) r.checked = true;
        if (((fds[i].revents && frame_ended) || lull) &&
            screen_difference(*r.caller, want, true, GlyphEncoding::cp437, ColourMode::ansi8_bold)
                .empty()) {
          r.caller->clear_received();
          if (r.at > 0) {
            // From the key's sending to the frame's arrival at the
            // caller's socket: the driver's own delay in reading it (a
            // busy machine's scheduling of the driver) is not the door's.
            const double ms =
                std::chrono::duration<double, std::milli>(r.caller->last_arrival() - r.sent)
                    .count();
            r.latencies_ms.push_back(ms);
            if (tour.keys[static_cast<std::size_t>(r.at - 1)] != "{ESC}") {
              r.latencies_without_esc_ms.push_back(ms);
            }
          }
          r.waiting_frame = false;
          r.next_key = Clock::now() + std::chrono::milliseconds(pause(rng));
        } else if (Clock::now() - r.since > frame_limit) {
          std::cerr << "door_load: caller " << i << " after key " << r.at << ": "
                    << screen_difference(*r.caller, want, true, GlyphEncoding::cp437,
                                         ColourMode::ansi8_bold)
                    << "\n";
          r.wrong = true;
          r.done = true;
          --left;
        }
        continue;
      }
      if (now < r.next_key) continue;
      // The door must sleep in its wait, so the key is not type-ahead.
      if (r.door > 0 && !process_asleep(r.door)) continue;
      if (r.at == tour_keys) {
        if (r.door > 0) {
          results.pss_total += smaps_kb(r.door, "Pss");
          const long dirty = smaps_kb(r.door, "Private_Dirty");
          results.dirty_total += dirty;
          results.dirty_most = std::max(results.dirty_most, dirty);
          if (const auto ms = cpu_ms(r.door)) results.doors_cpu_ms.push_back(*ms);
          ++results.measured;
        }
        r.caller->hang_up();
        r.done = true;
        --left;
        continue;
      }
      r.caller->send(terminal_key_bytes(tour.keys[static_cast<std::size_t>(r.at)]));
      r.sent = std::chrono::system_clock::now();
      r.since = Clock::now();
      ++r.at;
      r.waiting_frame = true;
    }
  }
  for (CallerRun& r : runs) {
    results.latencies_ms.insert(results.latencies_ms.end(), r.latencies_ms.begin(),
                                r.latencies_ms.end());
    results.latencies_without_esc_ms.insert(results.latencies_without_esc_ms.end(),
                                            r.latencies_without_esc_ms.begin(),
                                            r.latencies_without_esc_ms.end());
    results.wrong += r.wrong;
    results.unfinished += !r.done;
    r.caller->hang_up();
  }
  return results;
}

// The package's inetd line, made the test's: a loopback port, the
// throwaway user and the door's copy.
std::string inetd_line(int port, const std::string& user, const std::string& door) {
  std::ifstream in(std::string(WIREQUILL_EXAMPLES) + "/inetd.conf");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 7 || words[0] != "2323" || words[4] != "wirequill") return "";
    words[0] = "127.0.0.1:" + std::to_string(port);
    words[4] = user;
    words[5] = door;
    std::string made;
    for (const std::string& word : words) made += (made.empty() ? "" : "\t") + word;
    return made + "\n";
  }
  return "";
}

int drive(int callers, int drivers, unsigned seed, const std::string& door_binary) {
  const std::string inetd = "/usr/sbin/inetd";
  if (access(inetd.c_str(), X_OK) != 0) {
    std::cerr << "door_load: needs openbsd-inetd (scripts/install-deps tests)\n";
    return 77;
  }
  // The door, runnable by the unprivileged user inetd runs it as; the
  // board's temporary folder, where nothing may be left.
  const DoorCopy copy(door_binary);
  const std::string& door = copy.door;
  const std::string board_tmp = copy.dir.file("board-tmp");
  std::filesystem::create_directory(board_tmp);
  chmod(board_tmp.c_str(), 01777);
  const DoorUser user("/usr/sbin/nologin");
  if (user.name().empty()) {
    std::cerr << "door_load: cannot make an unprivileged user for the door\n";
    return 77;
  }
  const int port = free_port();
  const std::string line = inetd_line(port, user.name(), door);
  if (line.empty()) {
    std::cerr << "door_load: the package's inetd.conf has no line for port 2323\n";
    return 1;
  }
  const std::string conf = copy.dir.file("inetd.conf");
  std::ofstream(conf) << line;
  // -E: the doors keep inetd's environment, so their TMPDIR is the board's.
  const Server server({inetd, "-d", "-i", "-E", conf}, copy.dir.file("inetd.log"),
                      {"PATH=/usr/bin:/bin", "TMPDIR=" + board_tmp});
  if (!wait_listening(port)) {
    std::cerr << "door_load: inetd does not listen\n" << read_back(copy.dir.file("inetd.log"));
    return 1;
  }
  // That probe started a door that ends on the hang-up; wait for it.
  none_running(door, 5s);

  const Tour tour = make_tour();
  if (static_cast<int>(tour.keys.size()) != tour_keys) {
    std::cerr << "door_load: the tour has " << tour.keys.size() << " keys\n";
    return 1;
  }
  // The drivers, each with its share of the callers and a pipe for its
  // results; nothing of this process's own (the user, the copy, inetd) is
  // theirs to end.
  const auto started = Clock::now();
  struct Driver {
    pid_t pid;
    int results;
  };
  std::vector<Driver> started_drivers;
  for (int d = 0; d < drivers; ++d) {
    const int share = callers / drivers + (d < callers % drivers ? 1 : 0);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return 1;
    std::cout.flush();
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      const std::string text =
          serialised(run_callers(share, seed + static_cast<unsigned>(d), tour, port, door));
      for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(out[1], text.data() + sent, text.size() - sent);
        if (n <= 0) _exit(1);
        sent += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    close(out[1]);
    if (pid < 0) return 1;
    started_drivers.push_back({pid, out[0]});
  }
  Results all;
  int whole = 0;
  for (const Driver& d : started_drivers) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(d.results, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    close(d.results);
    int status = 0;
    waitpid(d.pid, &status, 0);
    whole += add_serialised(text, all) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Nothing left once all hung up.
  none_running(door, 30s);
  const std::size_t doors_left = processes_of(door).size();
  const bool files_left = !std::filesystem::is_empty(board_tmp);
  std::printf("callers %d (%d driver%s), keys %zu, %.1f s\n", callers, drivers,
              drivers == 1 ? "" : "s", all.latencies_ms.size(), seconds);
  std::printf("key-to-frame latency: p50 %.2f ms, p95 %.2f ms, p99 %.2f ms\n",
              percentile(all.latencies_ms, 0.5), percentile(all.latencies_ms, 0.95),
              percentile(all.latencies_ms, 0.99));
  std::printf(
      "  without ESC (%d ms for the rest of a sequence): p50 %.2f ms, p95 %.2f ms, p99 %.2f ms\n",
      escape_timeout_ms, percentile(all.latencies_without_esc_ms, 0.5),
      percentile(all.latencies_without_esc_ms, 0.95),
      percentile(all.latencies_without_esc_ms, 0.99));
  if (all.measured > 0) {
    std::printf("per door: PSS %.0f kB, private dirty %.0f kB (most %ld kB)\n",
                static_cast<double>(all.pss_total) / all.measured,
                static_cast<double>(all.dirty_total) / all.measured, all.dirty_most);
  }
  if (!all.doors_cpu_ms.empty()) {
    const double total = std::accumulate(all.doors_cpu_ms.begin(), all.doors_cpu_ms.end(), 0.0);
    std::printf(
        "per door CPU for the tour: p50 %.1f ms, p95 %.1f ms, most %.1f ms; "
        "all doors %.1f ms\n",
        percentile(all.doors_cpu_ms, 0.5), percentile(all.doors_cpu_ms, 0.95),
        *std::max_element(all.doors_cpu_ms.begin(), all.doors_cpu_ms.end()), total);
  } else if (all.measured > 0) {
    std::printf("per door CPU: not known (no /proc/PID/schedstat)\n");
  }
  if (whole != drivers) std::printf("drivers that gave no results: %d\n", drivers - whole);
  std::printf("screens wrong: %d, unfinished: %d, doors left: %zu, files left: %s\n", all.wrong,
              all.unfinished, doors_left, files_left ? "yes" : "no");
  const bool sound = whole == drivers && all.wrong == 0 && all.unfinished == 0 && doors_left == 0 &&
                     !files_left && all.measured == callers;
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace wq

int main(int argc, char** argv) {
  int callers = 50, drivers = 0;
  unsigned seed = 26;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    const long value = i + 1 < argc ? std::strtol(argv[i + 1], nullptr, 10) : 0;
    if (option == "--callers" && value >= 1) {
      callers = static_cast<int>(std::min(value, 100000L));
    } else if (option == "--drivers" && value >= 1) {
      drivers = static_cast<int>(std::min(value, 1000L));
    } else if (option == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(value);
    } else {
      std::cerr << "usage: wq_door_load --callers N [--drivers D] [--seed S]\n";
      return 2;
    }
  }
  if (drivers == 0) drivers = (callers + wq::callers_per_driver - 1) / wq::callers_per_driver;
  drivers = std::min(drivers, callers);
  // A driver holds a socket for each of its callers.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  return wq::drive(callers, drivers, seed, WIREQUILL_DOOR);
}
