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

constexpr int drop_file_lines = 11;

// A whole number from 0 to most, nothing else on the line.
std::optional<int> number(std::string_view line, int most) {
  // Boards pad some fields with blanks.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  int value = 0;
  const char* end = line.data() + line.size();
  const auto [at, error] = std::from_chars(line.data(), end, value);
  if (error != std::errc() || at != end || value < 0 || value > most) return std::nullopt;
  return value;
}

// What a socket is when it is no caller's connection (listening, not
// connected, or not a stream), or empty when it is one.
std::string not_a_connection(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) == 0 && value != SOCK_STREAM) {
    return value == SOCK_DGRAM ? "a datagram socket" : "not a stream socket";
  }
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

}  // namespace

std::optional<DropFile> parse_drop_file(std::string_view text, std::string& error) {
  std::vector<std::string_view> lines;
  while (!text.empty() && static_cast<int>(lines.size()) < drop_file_lines) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (static_cast<int>(lines.size()) < drop_file_lines) {
    error = "has " + std::to_string(lines.size()) + " lines, not the 11 of a DOOR32.SYS";
    return std::nullopt;
  }
  const auto field = [&](int line, int most, const char* what) {
    const std::optional<int> n = number(lines[static_cast<std::size_t>(line - 1)], most);
    if (!n && error.empty()) {
      error = "line " + std::to_string(line) + " (" + what + ") is not a number from 0 to " +
              std::to_string(most);
    }
    return n;
  };
  error.clear();
  const auto comm = field(1, 2, "comm type");
  const auto handle = field(2, 1 << 20, "comm handle");
  const auto minutes = field(9, 1'000'000, "minutes left");
  const auto emulation = field(10, 4, "emulation");
  if (!comm || !handle || !minutes || !emulation) return std::nullopt;
  if (*comm == static_cast<int>(CommType::serial)) {
    error = "line 1 gives comm type 1 (serial), which the door does not take: 0 or 2";
    return std::nullopt;
  }
  DropFile d;
  d.comm = static_cast<CommType>(*comm);
  d.handle = *handle;
  d.minutes = *minutes;
  d.emulation = *emulation;
  return d;
}

std::optional<DropFile> read_drop_file(const std::string& path, std::string& error) {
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
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_drop_file_bytes) {
      close(fd);
      error = path + " is too long for a drop file";
      return std::nullopt;
    }
  }
  close(fd);
  std::optional<DropFile> d = parse_drop_file(text, error);
  if (!d) {
    error = path + ": " + error;
    return std::nullopt;
  }
  struct stat socket_st {};
  if (d->comm == CommType::telnet &&
      (fstat(d->handle, &socket_st) != 0 || !S_ISSOCK(socket_st.st_mode))) {
    error = path + ": line 2 gives handle " + std::to_string(d->handle) +
            ", which is not an open socket";
    return std::nullopt;
  }
  if (d->comm == CommType::telnet) {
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
