// SPDX-License-Identifier: MIT
// Telnet on the caller's connection: the caller's bytes in chunks and one
// at a time give the same data, the same answers and the same state; every
// answer is a whole telnet command the door may send; an answer to what the
// door asked is not answered again; what the caller told stays in bounds; and the
// door's own bytes framed for the wire come back from the receiver as they
// were sent (a NUL, which is never a key, aside where binary is off).
//
// Input: a flags byte (bit 0: greet first, bit 1: pass data as it is),
// four bytes seeding the chunk sizes, two bytes giving how much of the rest
// is the door's own bytes to frame, then those and the caller's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "console/door/telnet.hpp"

namespace {

using namespace wq;
using wq::fuzz::check;

bool same_state(const TelnetState& a, const TelnetState& b) {
  return a.in == b.in && a.verb == b.verb && a.sub_length == b.sub_length &&
         a.sub_overflow == b.sub_overflow && a.ours == b.ours && a.ours_asked == b.ours_asked &&
         a.theirs == b.theirs && a.theirs_asked == b.theirs_asked && a.rows == b.rows &&
         a.columns == b.columns && a.size_changed == b.size_changed &&
         a.terminal_type == b.terminal_type && a.type_settled == b.type_settled &&
         a.size_settled == b.size_settled;
}

// Every answer is IAC with an option verb and an option, or the request
// for the terminal type (IAC SB TERMINAL-TYPE SEND IAC SE).
void check_answers(const std::string& reply) {
  const std::string ask_type = {
      static_cast<char>(telnet::iac),           static_cast<char>(telnet::sb),
      static_cast<char>(telnet::terminal_type), static_cast<char>(telnet::type_send),
      static_cast<char>(telnet::iac),           static_cast<char>(telnet::se)};
  for (std::size_t at = 0; at < reply.size();) {
    check(static_cast<std::uint8_t>(reply[at]) == telnet::iac, "an answer starts with IAC");
    check(at + 2 < reply.size(), "an answer is whole");
    const auto verb = static_cast<std::uint8_t>(reply[at + 1]);
    if (verb == telnet::sb) {
      check(reply.compare(at, ask_type.size(), ask_type) == 0,
            "the only subnegotiation asks the type");
      at += ask_type.size();
      continue;
    }
    check(
        verb == telnet::will || verb == telnet::wont || verb == telnet::do_ || verb == telnet::dont,
        "an answer is an option verb");
    at += 3;
  }
}

std::string command(std::uint8_t verb, std::uint8_t option) {
  return {static_cast<char>(telnet::iac), static_cast<char>(verb), static_cast<char>(option)};
}

void receive(TelnetState& s, const std::string& bytes, std::string& data, std::string& reply) {
  telnet_receive(s, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), data, reply);
}

// The door's own requests answered as a caller may answer them (yes or
// no, as the input's numbers choose): an answer to what the door asked is not
// answered again, so the two ends never loop. Only the request for the
// terminal type may follow a caller's yes to sending it.
void check_answers_end_it(TelnetState door, wq::fuzz::Numbers& numbers) {
  std::string answers;
  for (int option = 0; option < 256; ++option) {
    const auto o = static_cast<std::uint8_t>(option);
    const bool yes = numbers.below(2) == 1;
    if (door.ours_asked[o]) answers += command(yes ? telnet::do_ : telnet::dont, o);
    if (door.theirs_asked[o]) answers += command(yes ? telnet::will : telnet::wont, o);
  }
  std::string data, reply;
  receive(door, answers, data, reply);
  check(data.empty(), "answers carry no data");
  const std::string ask_type = {
      static_cast<char>(telnet::iac),           static_cast<char>(telnet::sb),
      static_cast<char>(telnet::terminal_type), static_cast<char>(telnet::type_send),
      static_cast<char>(telnet::iac),           static_cast<char>(telnet::se)};
  check(reply.empty() || reply == ask_type, "an answer to the door's request is not answered");
}

// What receiving the door's own framed bytes gives: the same bytes, but a
// NUL is dropped unless the data passes as it is.
std::string expected_after_round_trip(const std::string& sent, bool as_it_is) {
  if (as_it_is) return sent;
  std::string out;
  for (const char c : sent) {
    if (c != '\0') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wq::fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  const bool greet = (flags & 1) != 0;
  const bool as_it_is = (flags & 2) != 0;
  wq::fuzz::Numbers numbers{
      static_cast<std::uint32_t>(in.byte() | in.byte() << 8 | in.byte() << 16 | in.byte() << 24)};
  const std::string own = in.take(static_cast<std::size_t>(in.number(0, 4096)));
  const std::string caller = in.rest();

  TelnetState chunked, single;
  std::string greeting;
  if (greet) {
    greeting = telnet_greeting(chunked);
    check(telnet_greeting(single) == greeting, "the greeting is always the same");
    check_answers(greeting);
  }
  chunked.pass_binary = single.pass_binary = as_it_is;
  std::string chunked_data, chunked_reply;
  for (std::size_t at = 0; at < caller.size();) {
    const std::size_t n = std::min<std::size_t>(1 + numbers.below(80), caller.size() - at);
    receive(chunked, caller.substr(at, n), chunked_data, chunked_reply);
    at += n;
  }
  std::string single_data, single_reply;
  for (const char c : caller) receive(single, std::string(1, c), single_data, single_reply);
  check(chunked_data == single_data && chunked_reply == single_reply,
        "chunks and single bytes give the same data and answers");
  check(same_state(chunked, single), "chunks and single bytes leave the same state");
  check_answers(chunked_reply);

  check(chunked.rows >= 0 && chunked.rows <= 0xFFFF && chunked.columns >= 0 &&
            chunked.columns <= 0xFFFF,
        "a window size is two 16-bit numbers");
  check(chunked.terminal_type.size() <= max_subnegotiation, "a terminal type fits its buffer");
  for (const char c : chunked.terminal_type)
    check(c > 32 && c < 127, "a terminal type is printable");
  check(chunked.sub_length >= 0 && chunked.sub_length <= max_subnegotiation,
        "a subnegotiation fits its buffer");
  if (!as_it_is) {
    check(chunked_data.find('\0') == std::string::npos, "no NUL reaches the keys");
  }

  // Between commands (a caller's command cut short swallows what follows).
  if (chunked.in == TelnetState::In::data) check_answers_end_it(chunked, numbers);

  // The door's own bytes, framed as the door sends them now, received by a
  // fresh end in the same mode in chunks: back as they were. Sending binary
  // is what lets a CR pass without its NUL, so the receiving end takes it
  // as it is exactly when the door sends binary.
  TelnetState sender = chunked;
  sender.ours[telnet::binary] = as_it_is;
  std::string framed;
  telnet_frame(sender, own, framed);
  TelnetState receiver;
  receiver.pass_binary = as_it_is;
  std::string back, reply;
  for (std::size_t at = 0; at < framed.size();) {
    const std::size_t n = std::min<std::size_t>(1 + numbers.below(80), framed.size() - at);
    receive(receiver, framed.substr(at, n), back, reply);
    at += n;
  }
  check(reply.empty(), "framed data asks for no answer");
  check(receiver.in == TelnetState::In::data || receiver.in == TelnetState::In::cr,
        "framed data ends outside any command");
  check(back == expected_after_round_trip(own, as_it_is), "framed bytes come back as they were");
  return 0;
}
