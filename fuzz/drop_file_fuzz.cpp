// SPDX-License-Identifier: MIT
// Every drop-file reader of the door: a text is read or refused with one
// line saying why, never half; what is read is in range (never a serial
// line, a handle for a telnet caller); LF and CR LF lines read alike; and
// the file read from disk under each name a board gives it reads as its
// text does.
//
// Input: a byte choosing the reader (by the file's name), then the file's
// text. A new reader takes a row in readers: its file name and its parse.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "console/door/drop_file.hpp"

namespace {

using namespace wq;
using wq::fuzz::check;

struct Reader {
  const char* file_name;  // the name a board writes it under
  std::optional<DropFile> (*parse)(std::string_view text, std::string& error);
};

constexpr Reader readers[] = {
    {"DOOR32.SYS",
     [](std::string_view text, std::string& error) { return parse_drop_file(text, error); }},
};

bool same(const std::optional<DropFile>& a, const std::optional<DropFile>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->comm == b->comm && a->handle == b->handle && a->minutes == b->minutes &&
                a->emulation == b->emulation);
}

void check_read(const std::optional<DropFile>& d, const std::string& error) {
  if (!d) {
    check(!error.empty(), "a refused file says why");
    check(error.find_first_of("\r\n") == std::string::npos, "in one line");
    return;
  }
  check(d->comm == CommType::local || d->comm == CommType::telnet, "stdio or a socket");
  check(d->comm != CommType::telnet || d->handle >= 0, "a telnet caller's handle");
  check(d->minutes >= 0, "minutes left are not negative");
  check(d->emulation >= 0 && d->emulation <= 4, "a known emulation");
}

std::string with_cr_lf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wq::fuzz::Input in(data, size);
  const Reader& reader = readers[in.byte() % std::size(readers)];
  const std::string text = in.rest();

  std::string error;
  const std::optional<DropFile> parsed = reader.parse(text, error);
  check_read(parsed, error);
  std::string again_error;
  check(same(reader.parse(text, again_error), parsed) && again_error == error,
        "the same text reads the same");

  if (text.find('\r') == std::string::npos) {
    std::string cr_lf_error;
    check(same(reader.parse(with_cr_lf(text), cr_lf_error), parsed),
          "LF and CR LF lines read alike");
  }

  // From disk, under the board's name for it: the same, except that a
  // telnet caller's handle must be a connection, which no number here is
  // sure to be.
  const std::string path = wq::fuzz::scratch_folder() + "/" + reader.file_name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0, "the scratch file opens");
  check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "it is written");
  close(fd);
  std::string read_error;
  const std::optional<DropFile> read = read_drop_file(path, read_error);
  check_read(read, read_error);
  if (text.size() > max_drop_file_bytes) {
    check(!read, "a file too long is refused");
  } else if (!parsed || parsed->comm != CommType::telnet) {
    check(same(read, parsed), "the file reads as its text");
  } else {
    check(!read || same(read, parsed), "a telnet caller's file reads as its text or is refused");
  }
  unlink(path.c_str());
  return 0;
}
