// SPDX-License-Identifier: MIT
// The drop file a board writes for a door: how the caller is connected,
// what the caller's terminal takes, the minutes left, and who is calling
// on which node. Four layouts are read: DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF and CHAIN.TXT.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wq {

enum class CommType : int { local = 0, serial = 1, telnet = 2 };

enum class DropFormat { door32, door_sys, dorinfo, chain_txt };

struct DropFile {
  DropFormat format = DropFormat::door32;
  CommType comm = CommType::local;
  int handle = -1;    // the socket of a telnet caller
  int minutes = 0;    // time left
  int emulation = 1;  // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics
  int node = 0;       // 0 where the file names none
  std::string user_name;
  std::string alias;  // empty where the layout has none
  std::string board;  // the board's name, or for DOOR32.SYS its software
};

// The largest drop file read; a board writes a few hundred bytes.
inline constexpr std::size_t max_drop_file_bytes = 16384;

// The layout of a drop file: by its name (the last part of the path, in
// any case) where that is one of the four, else by what the text holds.
DropFormat drop_format(std::string_view path, std::string_view text);

// The layout's name as boards spell it, for messages.
std::string_view drop_format_name(DropFormat format);

// Reads a drop file's text in the given layout (CR LF or LF lines). The
// three layouts of the serial days name a COM port: a local one (COM0:,
// port 0) is a caller on stdio, any other is refused, since the door needs
// stdio or a socket. Empty with error set to one line saying what is wrong
// when the text is not such a file.
std::optional<DropFile> parse_drop_file(DropFormat format, std::string_view text,
                                        std::string& error);

// A DOOR32.SYS: comm type 0 (stdio) or 2 (telnet, with the socket's handle).
inline std::optional<DropFile> parse_drop_file(std::string_view text, std::string& error) {
  return parse_drop_file(DropFormat::door32, text, error);
}

// Reads and parses the file at path in the layout its name or text gives;
// a handle of comm type 2 must be an open socket connected to the caller
// (not listening, not a datagram one). Empty with error set to one line
// saying what is wrong.
std::optional<DropFile> read_drop_file(const std::string& path, std::string& error);

}  // namespace wq
