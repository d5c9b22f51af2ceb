// SPDX-License-Identifier: MIT
// Telnet on the caller's connection: the options the door offers and asks
// for, the caller's bytes with the protocol taken out, and the door's bytes
// framed for the wire. Pure functions over a state, with no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wq {

namespace telnet {
inline constexpr std::uint8_t iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250,
                              se = 240, ip = 244, brk = 243;
inline constexpr std::uint8_t binary = 0, echo = 1, sga = 3, terminal_type = 24, naws = 31;
inline constexpr std::uint8_t type_is = 0, type_send = 1;
}  // namespace telnet

// Longest subnegotiation kept; a longer one is dropped whole.
inline constexpr int max_subnegotiation = 64;

struct TelnetState {
  enum class In : std::uint8_t { data, cr, iac, verb, sub, sub_iac };
  In in = In::data;
  std::uint8_t verb = 0;
  std::array<std::uint8_t, max_subnegotiation> sub{};
  int sub_length = 0;
  bool sub_overflow = false;
  // Options in force: ours (we WILL) and the caller's (it WILL), by number;
  // asked: offered or requested and not yet answered.
  std::array<bool, 256> ours{}, ours_asked{}, theirs{}, theirs_asked{};
  // What the caller told.
  int rows = 0, columns = 0;  // 0: not told
  bool size_changed = false;  // set when NAWS gives a new size; the reader clears it
  std::string terminal_type;
  bool type_settled = false;  // the type came, or the caller will not send one
  bool size_settled = false;  // the size came, or the caller will not send one
  // Data passes as it is (a file transfer): only IAC is taken out, no CR
  // NUL or CR LF folded and no NUL dropped.
  bool pass_binary = false;
  // The caller sent Interrupt Process or Break (Ctrl-C or Break in its
  // telnet); the reader clears it.
  bool interrupted = false;
};

// The door's opening: WILL ECHO, WILL SGA, WILL and DO BINARY, DO SGA,
// DO NAWS, DO TERMINAL-TYPE; marks them asked in state.
std::string telnet_greeting(TelnetState& state);

// Takes bytes from the caller: the data goes to data (IAC IAC as one 0xFF,
// CR NUL and CR LF as one CR, any other NUL dropped), the answers the
// protocol needs go to reply; IAC IP and IAC BRK set interrupted.
void telnet_receive(TelnetState& state, const std::uint8_t* bytes, std::size_t n, std::string& data,
                    std::string& reply);

// Appends bytes framed for the wire: every 0xFF doubled, and a CR sent as
// CR NUL while the door does not send binary.
void telnet_frame(const TelnetState& state, std::string_view bytes, std::string& out);

}  // namespace wq
