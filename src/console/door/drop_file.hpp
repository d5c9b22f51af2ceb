// SPDX-License-Identifier: MIT
// The DOOR32.SYS drop file a board writes for a door: how the caller is
// connected, what the caller's terminal takes, and the minutes left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wq {

enum class CommType : int { local = 0, serial = 1, telnet = 2 };

struct DropFile {
  CommType comm = CommType::local;
  int handle = -1;    // the socket of a telnet caller
  int minutes = 0;    // time left
  int emulation = 1;  // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics
};

// The largest drop file read; a board writes a few hundred bytes.
inline constexpr std::size_t max_drop_file_bytes = 16384;

// Reads the file's eleven lines (CR LF or LF): comm type 0 (stdio) or 2
// (telnet, with the socket's handle), the minutes left and the emulation;
// the other lines must be there and are not used. Empty with error set to
// what is wrong when the text is not such a file.
std::optional<DropFile> parse_drop_file(std::string_view text, std::string& error);

// Reads and parses the file at path; a handle of comm type 2 must be an
// open socket connected to the caller (not listening, not a datagram one). Empty with error set to one line saying what is wrong.
std::optional<DropFile> read_drop_file(const std::string& path, std::string& error);

}  // namespace wq
