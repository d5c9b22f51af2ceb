// SPDX-License-Identifier: MIT
#include "console/door/telnet.hpp"

namespace wq {
namespace {

using namespace telnet;

void send_option(std::string& reply, std::uint8_t verb, std::uint8_t option) {
  reply += static_cast<char>(iac);
  reply += static_cast<char>(verb);
  reply += static_cast<char>(option);
}

void ask_terminal_type(std::string& reply) {
  reply += static_cast<char>(iac);
  reply += static_cast<char>(sb);
  reply += static_cast<char>(terminal_type);
  reply += static_cast<char>(type_send);
  reply += static_cast<char>(iac);
  reply += static_cast<char>(se);
}

// The options the door will do itself, and those it wants of the caller.
bool we_do(std::uint8_t option) {
  return option == echo || option == sga || option == binary;
}
bool caller_may(std::uint8_t option) {
  return option == binary || option == sga || option == naws || option == terminal_type;
}

// One WILL, WONT, DO or DONT from the caller. An answer to what the door
// asked is not answered again, so the two ends never loop.
void option_verb(TelnetState& s, std::uint8_t verb, std::uint8_t option, std::string& reply) {
  switch (verb) {
    case do_:
      if (!we_do(option)) {
        send_option(reply, wont, option);
      } else if (!s.ours[option]) {
        s.ours[option] = true;
        if (!s.ours_asked[option]) send_option(reply, will, option);
      }
      s.ours_asked[option] = false;
      break;
    case dont:
      if (s.ours[option] && !s.ours_asked[option]) send_option(reply, wont, option);
      s.ours[option] = false;
      s.ours_asked[option] = false;
      break;
    case will:
      if (!caller_may(option)) {
        send_option(reply, dont, option);
      } else if (!s.theirs[option]) {
        s.theirs[option] = true;
        if (!s.theirs_asked[option]) send_option(reply, do_, option);
        if (option == terminal_type) ask_terminal_type(reply);
      }
      s.theirs_asked[option] = false;
      break;
    case wont:
      if (s.theirs[option] && !s.theirs_asked[option]) send_option(reply, dont, option);
      s.theirs[option] = false;
      s.theirs_asked[option] = false;
      if (option == terminal_type) s.type_settled = true;
      if (option == naws) s.size_settled = true;
      break;
    default:
      break;
  }
}

void subnegotiation(TelnetState& s) {
  if (s.sub_overflow || s.sub_length == 0) return;
  const std::uint8_t* b = s.sub.data();
  if (b[0] == naws && s.sub_length == 5) {
    const int columns = b[1] << 8 | b[2];
    const int rows = b[3] << 8 | b[4];
    if (columns != s.columns || rows != s.rows) {
      s.columns = columns;
      s.rows = rows;
      s.size_changed = true;
    }
    s.size_settled = true;
  } else if (b[0] == terminal_type && s.sub_length >= 2 && b[1] == type_is) {
    s.terminal_type.clear();
    for (int i = 2; i < s.sub_length; ++i) {
      // A name is printable ASCII; anything else in it is dropped.
      if (b[i] > 32 && b[i] < 127) s.terminal_type += static_cast<char>(b[i]);
    }
    s.type_settled = true;
  }
}

void sub_byte(TelnetState& s, std::uint8_t b) {
  if (s.sub_length == max_subnegotiation) {
    s.sub_overflow = true;
    return;
  }
  s.sub[static_cast<std::size_t>(s.sub_length++)] = b;
}

}  // namespace

std::string telnet_greeting(TelnetState& s) {
  std::string out;
  for (const std::uint8_t option : {echo, sga, binary}) {
    send_option(out, will, option);
    s.ours_asked[option] = true;
  }
  for (const std::uint8_t option : {binary, sga, naws, terminal_type}) {
    send_option(out, do_, option);
    s.theirs_asked[option] = true;
  }
  return out;
}

void telnet_receive(TelnetState& s, const std::uint8_t* bytes, std::size_t n, std::string& data,
                    std::string& reply) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    switch (s.in) {
      case TelnetState::In::cr:
        s.in = TelnetState::In::data;
        // CR NUL and CR LF are the caller's Enter: one CR, already passed on.
        if (b == 0 || b == '\n') break;
        [[fallthrough]];
      case TelnetState::In::data:
        if (b == iac) {
          s.in = TelnetState::In::iac;
        } else if (b == '\r' && !s.pass_binary) {
          data += '\r';
          s.in = TelnetState::In::cr;
        } else if (b != 0 || s.pass_binary) {
          // A NUL is never a key: the key decoder would take it for the
          // start of an extended key.
          data += static_cast<char>(b);
        }
        break;
      case TelnetState::In::iac:
        s.in = TelnetState::In::data;
        if (b == iac) {
          data += static_cast<char>(0xFF);
        } else if (b == will || b == wont || b == do_ || b == dont) {
          s.verb = b;
          s.in = TelnetState::In::verb;
        } else if (b == sb) {
          s.sub_length = 0;
          s.sub_overflow = false;
          s.in = TelnetState::In::sub;
        } else if (b == ip || b == brk) {
          s.interrupted = true;
        }
        // Any other command (NOP, AYT, GA, ...) is dropped.
        break;
      case TelnetState::In::verb:
        option_verb(s, s.verb, b, reply);
        s.in = TelnetState::In::data;
        break;
      case TelnetState::In::sub:
        if (b == iac) {
          s.in = TelnetState::In::sub_iac;
        } else {
          sub_byte(s, b);
        }
        break;
      case TelnetState::In::sub_iac:
        if (b == iac) {
          sub_byte(s, b);
          s.in = TelnetState::In::sub;
        } else {
          // IAC SE ends it; any other command ends a broken one too.
          subnegotiation(s);
          s.in = TelnetState::In::data;
        }
        break;
    }
  }
}

void telnet_frame(const TelnetState& s, std::string_view bytes, std::string& out) {
  const bool binary_out = s.ours[binary];
  for (const char c : bytes) {
    out += c;
    if (static_cast<std::uint8_t>(c) == iac) {
      out += c;
    } else if (c == '\r' && !binary_out) {
      out += '\0';
    }
  }
}

}  // namespace wq
