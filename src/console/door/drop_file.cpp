// SPDX-License-Identifier: MIT
#include "console/door/drop_file.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace wq {
namespace {

// The lines of a drop file, CR LF or LF, up to most of them.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t most) {
  // The views point into text and copy nothing, so text must outlive them. A newline at the very
  // end adds no empty last line, while a blank line in the middle is kept, since the readers go by
  // line number.
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < most) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Boards pad some fields with blanks.
std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// A whole number from 0 to most, nothing else on the line.
std::optional<int> number(std::string_view line, int most) {
  line = trimmed(line);
  int value = 0;
  // The checks below turn down an empty line, a leading plus sign, a number too big for int and
  // anything after the digits: "12" and " 12 " give 12, "12x" and "-1" give nothing.
  const char* end = line.data() + line.size();
  const auto [at, error] = std::from_chars(line.data(), end, value);
  if (error != std::errc() || at != end || value < 0 || value > most) return std::nullopt;
  return value;
}

// Compares without regard to case, for ASCII letters only and whatever the locale: 'A' is 65, and
// 65 + 32 is 97, 'a'. Other bytes must match exactly.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// What a socket is when it is no caller's connection (listening, not
// connected, or not a stream), or empty when it is one.
std::string not_a_connection(int fd) {
  // Each test counts only if its system call answers as expected; a call that fails in some other
  // way rules nothing out. The order matters for the message: a listening socket has no peer
  // either, so it has to be named before getpeername reports it as not connected.
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) == 0 && value != SOCK_STREAM) {
    return value == SOCK_DGRAM ? "a datagram socket" : "not a stream socket";
  }
  // getsockopt writes the size it used back into length, so it is set again before each call.
  length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value != 0) {
    return "a listening socket";
  }
  sockaddr_storage peer{};
  length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 && errno == ENOTCONN) {
    return "a socket that is not connected";
  }
  return "";
}

// The node a file names, for the log alone: 0 where it names none or the
// line holds something else, which is no reason to turn a caller away.
int node_or_none(std::string_view line) {
  // A blank line, a word or a number above 65535 all end up as 0.
  return number(line, 65535).value_or(0);
}

// "COM0:" to "COM99:" (DOOR.SYS, with the colon) or "COM0" (DORINFO), in
// any case: the port's number.
std::optional<int> com_port(std::string_view line, bool colon) {
  line = trimmed(line);
  if (colon) {
    // With colon set, "COM1:" loses its colon and gives 1, while "COM1" is refused. That
    // difference lets drop_format tell the two layouts apart.
    if (!line.ends_with(':')) return std::nullopt;
    line.remove_suffix(1);
  }
  // At least one character must follow the three letters, so "COM" alone is no port; "COM100"
  // fails on the limit of 99.
  if (line.size() < 4 || !same_letters(line.substr(0, 3), "com")) return std::nullopt;
  return number(line.substr(3), 99);
}

// The file's name without its folders.
std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// DORINFOn.DEF: node n, 1 to 9, or A to Z for 10 to 35; DORINFO.DEF none.
std::optional<int> dorinfo_node(std::string_view name) {
  if (name.size() == 11 && same_letters(name.substr(0, 7), "dorinfo") &&
      same_letters(name.substr(8), ".def")) {
    const char c = name[7];
    if (c >= '1' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  }
  return std::nullopt;
}

// What every layout's reader shares: the lines, the first fault found.
class Fields {
 public:
  // Keeps views into text, not a copy, so the text must outlive this object. Lines past most are
  // dropped and count() never goes above it.
  Fields(std::string_view text, std::size_t most) : lines_(split_lines(text, most)) {}
  std::size_t count() const { return lines_.size(); }
  // Lines are counted from 1, as the messages and layouts count them; 0 must not be passed.
  bool has(int line) const { return static_cast<std::size_t>(line) <= lines_.size(); }
  std::string_view text(int line) const {
    // A line the file lacks reads as empty, just like a blank one, so optional lines at the end
    // need no test by the caller.
    return has(line) ? trimmed(lines_[static_cast<std::size_t>(line - 1)]) : std::string_view();
  }
  // Reads a required number. An empty result always leaves a fault behind, so once error is found
  // empty every value read this way can be dereferenced.
  std::optional<int> whole(int line, int most, const char* what) {
    const std::optional<int> n = number(text(line), most);
    if (!n) fault(line, what, "is not a number from 0 to " + std::to_string(most));
    return n;
  }
  void fault(int line, const char* what, const std::string& says) {
    // Only the first fault is kept, so the order in which a parser reads its fields decides which
    // one the user sees.
    if (error.empty()) error = "line " + std::to_string(line) + " (" + what + ") " + says;
  }
  std::string error;

 private:
  std::vector<std::string_view> lines_;
};

// At least the lines a layout needs: else what the file has instead.
bool enough_lines(const Fields& f, std::size_t needs, DropFormat format, std::string& error) {
  // For a DOOR32.SYS of three lines the message is "has 3 lines, not the 11 of a DOOR32.SYS"; the
  // caller puts the path in front.
  if (f.count() >= needs) return true;
  error = "has " + std::to_string(f.count()) + " lines, not the " + std::to_string(needs) +
          (format == DropFormat::door32 ? "" : " or more") + " of a " +
          std::string(drop_format_name(format));
  return false;
}

// Follows the line number in the three layouts that name a COM port; there, only port 0 is
// accepted.
constexpr const char* serial_port_refused =
    "names a serial port; the door needs its caller on stdio (a local port) or a socket "
    "(DOOR32.SYS)";

// Reads all four numbers before giving up, so error holds the first bad one in line order. The
// handle must be a number even for a local caller, where it is not checked as a socket.
std::optional<DropFile> parse_door32(std::string_view text, std::string& error) {
  Fields f(text, 11);
  if (!enough_lines(f, 11, DropFormat::door32, error)) return std::nullopt;
  const auto comm = f.whole(1, 2, "comm type");
  const auto handle = f.whole(2, 1 << 20, "comm handle");
  const auto minutes = f.whole(9, 1'000'000, "minutes left");
  const auto emulation = f.whole(10, 4, "emulation");
  error = f.error;
  if (!comm || !handle || !minutes || !emulation) return std::nullopt;
  // Tested before the cast below, so only 0 and 2 get through as a comm type.
  if (*comm == static_cast<int>(CommType::serial)) {
    error = "line 1 gives comm type 1 (serial), which the door does not take: 0 or 2";
    return std::nullopt;
  }
  DropFile d;
  d.comm = static_cast<CommType>(*comm);
  d.handle = *handle;
  d.minutes = *minutes;
  d.emulation = *emulation;
  d.node = node_or_none(f.text(11));
  d.board = f.text(4);
  d.user_name = f.text(6);
  d.alias = f.text(7);
  return d;
}

// DOOR.SYS: 52 lines as boards write it today, 31 in the older form; the
// door needs the first 20 and takes the alias from line 36 where it is.
std::optional<DropFile> parse_door_sys(std::string_view text, std::string& error) {
  Fields f(text, 52);
  if (!enough_lines(f, 20, DropFormat::door_sys, error)) return std::nullopt;
  DropFile d;
  d.format = DropFormat::door_sys;
  const std::optional<int> port = com_port(f.text(1), true);
  // com_port reports no fault itself, so it is recorded here; the error test further down then
  // also guards the use of *port.
  if (!port) f.fault(1, "COM port", "is not COM0: to COM99:");
  const auto minutes = f.whole(19, 1'000'000, "minutes left");
  const std::string_view graphics = f.text(20);
  if (same_letters(graphics, "GR") || same_letters(graphics, "RIP")) {
    d.emulation = 1;
  } else if (same_letters(graphics, "NG") || same_letters(graphics, "7E")) {
    d.emulation = 0;
  } else {
    f.fault(20, "graphics", "is not GR, RIP, NG or 7E");
  }
  error = f.error;
  // Past this point port and minutes both hold values, because each failure above recorded a
  // fault.
  if (!error.empty()) return std::nullopt;
  if (*port != 0) {
    error = "line 1 (COM port) " + std::string(serial_port_refused);
    return std::nullopt;
  }
  d.node = node_or_none(f.text(4));
  d.minutes = *minutes;
  d.user_name = f.text(10);
  d.alias = f.text(36);
  return d;
}

// DORINFOn.DEF: 13 lines (the last, a FOSSIL flag, often left out); the
// node is the file name's n.
std::optional<DropFile> parse_dorinfo(std::string_view text, std::string& error) {
  Fields f(text, 13);
  if (!enough_lines(f, 12, DropFormat::dorinfo, error)) return std::nullopt;
  DropFile d;
  d.format = DropFormat::dorinfo;
  const std::optional<int> port = com_port(f.text(4), false);
  if (!port) f.fault(4, "COM port", "is not COM0 to COM99");
  const auto graphics = f.whole(10, 2, "graphics");
  const auto minutes = f.whole(12, 1'000'000, "minutes left");
  error = f.error;
  if (!error.empty()) return std::nullopt;
  if (*port != 0) {
    error = "line 4 (COM port) " + std::string(serial_port_refused);
    return std::nullopt;
  }
  d.emulation = *graphics;
  d.minutes = *minutes;
  d.board = f.text(1);
  d.user_name = std::string(f.text(7));
  // The name is split over two lines; the blank goes in only when the second has something, so a
  // single name gets no trailing blank.
  if (!f.text(8).empty()) d.user_name += " " + std::string(f.text(8));
  return d;
}

// CHAIN.TXT: 32 lines as boards write it (31 in the older form, without
// the node); the time left is in seconds, with or without a fraction.
std::optional<DropFile> parse_chain_txt(std::string_view text, std::string& error) {
  Fields f(text, 32);
  if (!enough_lines(f, 22, DropFormat::chain_txt, error)) return std::nullopt;
  DropFile d;
  d.format = DropFormat::chain_txt;
  const auto ansi = f.whole(14, 1, "ANSI");
  std::string_view seconds_text = f.text(16);
  // Cuts the fraction off, since number takes digits only: "3599.50" becomes "3599". Without a
  // point, find gives npos and the whole text stays.
  seconds_text = seconds_text.substr(0, seconds_text.find('.'));
  // The limit is 60 times the 1,000,000 minutes allowed in the other layouts, so the result has
  // the same range.
  const std::optional<int> seconds = number(seconds_text, 60'000'000);
  if (!seconds) f.fault(16, "seconds left", "is not a number of seconds");
  const auto port = f.whole(21, 99, "COM port");
  error = f.error;
  if (!error.empty()) return std::nullopt;
  if (*port != 0) {
    error = "line 21 (COM port) " + std::string(serial_port_refused);
    return std::nullopt;
  }
  d.emulation = *ansi;
  // Rounds down: 3599 seconds give 59 minutes, and anything under 60 seconds gives 0.
  d.minutes = *seconds / 60;
  d.node = node_or_none(f.text(32));
  d.alias = f.text(2);
  d.user_name = f.text(3);
  d.board = f.text(22);
  return d;
}

}  // namespace

std::string_view drop_format_name(DropFormat format) {
  switch (format) {
    case DropFormat::door32:
      return "DOOR32.SYS";
    case DropFormat::door_sys:
      return "DOOR.SYS";
    case DropFormat::dorinfo:
      return "DORINFO.DEF";
    case DropFormat::chain_txt:
      return "CHAIN.TXT";
  }
  return "drop file";
}

// A known file name settles the layout whatever the text holds; the text is looked at only for
// other names.
DropFormat drop_format(std::string_view path, std::string_view text) {
  const std::string_view name = base_name(path);
  if (same_letters(name, "door32.sys")) return DropFormat::door32;
  if (same_letters(name, "door.sys")) return DropFormat::door_sys;
  if (same_letters(name, "chain.txt")) return DropFormat::chain_txt;
  if (same_letters(name, "dorinfo.def") || dorinfo_node(name)) return DropFormat::dorinfo;
  // Any other name: the COM port where each layout keeps it, else the
  // length of the file.
  const std::vector<std::string_view> lines = split_lines(text, 52);
  // The COM port tests come before the line count because a DOOR.SYS can also have 22 lines or
  // more and would pass for a CHAIN.TXT.
  if (!lines.empty() && com_port(lines[0], true)) return DropFormat::door_sys;
  if (lines.size() >= 4 && com_port(lines[3], false)) return DropFormat::dorinfo;
  if (lines.size() >= 22) return DropFormat::chain_txt;
  // Also the answer for an empty or very short file, which parse_door32 then refuses with its line
  // count.
  return DropFormat::door32;
}

std::optional<DropFile> parse_drop_file(DropFormat format, std::string_view text,
                                        std::string& error) {
  // Clears what an earlier call left, so that after a success error is empty.
  error.clear();
  switch (format) {
    case DropFormat::door32:
      return parse_door32(text, error);
    case DropFormat::door_sys:
      return parse_door_sys(text, error);
    case DropFormat::dorinfo:
      return parse_dorinfo(text, error);
    case DropFormat::chain_txt:
      return parse_chain_txt(text, error);
  }
  error = "is no drop file";
  return std::nullopt;
}

std::optional<DropFile> read_drop_file(const std::string& path, std::string& error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the fstat below
  // then refuses it. Checking the open descriptor rather than the path makes sure that what was
  // checked is what gets read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = path + " is not a file";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which may change errno.
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Tested after each block, so an endless or huge file is given up at most one buffer past the
    // limit.
    if (text.size() > max_drop_file_bytes) {
      close(fd);
      error = path + " is too long for a drop file";
      return std::nullopt;
    }
  }
  close(fd);
  const DropFormat format = drop_format(path, text);
  std::optional<DropFile> d = parse_drop_file(format, text, error);
  if (!d) {
    error = path + ": " + error;
    return std::nullopt;
  }
  if (format == DropFormat::dorinfo) d->node = dorinfo_node(base_name(path)).value_or(0);
  struct stat socket_st {};
  // The handle is a descriptor number that must already be open in this process; a closed one
  // makes fstat fail. It is only examined here and stays open for whoever uses the result.
  if (d->comm == CommType::telnet &&
      (fstat(d->handle, &socket_st) != 0 || !S_ISSOCK(socket_st.st_mode))) {
    error = path + ": line 2 gives handle " + std::to_string(d->handle) +
            ", which is not an open socket";
    return std::nullopt;
  }
  if (d->comm == CommType::telnet) {
    // Being a socket is not enough: a listening or unconnected one is refused here, before
    // anything tries to talk to a caller on it.
    const std::string what = not_a_connection(d->handle);
    if (!what.empty()) {
      error = path + ": line 2 gives handle " + std::to_string(d->handle) + ", which is " + what +
              ", not a caller's connection";
      return std::nullopt;
    }
  }
  return d;
}

}  // namespace wq
