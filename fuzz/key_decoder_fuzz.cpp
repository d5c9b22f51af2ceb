// SPDX-License-Identifier: MIT
// The key decoder: bytes in chunks and the same bytes one at a time, with
// pauses shorter than the ESC timeout between them, give the same key
// codes; every code is a PC key code (an extended key is a 0 and one of the
// PC's scan codes); a pause past the timeout leaves nothing held back, and a
// lone ESC after that is the ESC key.
//
// Input: a flags byte (bit 0: UTF-8 terminal), four bytes seeding the
// chunk sizes and pauses, then the bytes the terminal sends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "console/key_decoder.hpp"

namespace {

using namespace wq;
using wq::fuzz::check;

// The scan codes a PC keyboard gives: Alt with letters, digits and the
// editing keys, F1-F12 with Shift, Ctrl and Alt, the cursor block with Ctrl
// and Alt, Shift+Tab, Ctrl-@.
constexpr std::array<bool, 256> pc_scan_codes = [] {
  std::array<bool, 256> t{};
  const auto mark = [&t](int first, int last) {
    for (int c = first; c <= last; ++c) t[static_cast<std::size_t>(c)] = true;
  };
  mark(3, 3);
  mark(14, 25);
  mark(28, 28);
  mark(30, 38);
  mark(44, 50);
  mark(59, 68);
  mark(71, 73);
  mark(75, 77);
  mark(79, 113);
  mark(115, 141);
  mark(143, 143);
  mark(145, 147);
  mark(151, 153);
  mark(155, 155);
  mark(157, 157);
  mark(159, 163);
  return t;
}();

// Takes every waiting code; the queue never fills with chunks of at most
// 64 bytes, so nothing is dropped on either path.
void drain(KeyDecoder& d, std::vector<int>& keys) {
  for (int code = next_key(d); code >= 0; code = next_key(d)) keys.push_back(code);
}

void check_codes(const std::vector<int>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    check(keys[i] >= 0 && keys[i] <= 255, "a key code is a byte");
    if (keys[i] != 0) continue;
    check(i + 1 < keys.size(), "an extended key's 0 comes with its scan code");
    check(pc_scan_codes[static_cast<std::size_t>(keys[i + 1])], "a PC scan code");
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wq::fuzz::Input in(data, size);
  const bool utf8 = (in.byte() & 1) != 0;
  wq::fuzz::Numbers numbers{
      static_cast<std::uint32_t>(in.byte() | in.byte() << 8 | in.byte() << 16 | in.byte() << 24)};
  const std::string bytes = in.rest();
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());

  KeyDecoder chunked;
  chunked.utf8 = utf8;
  std::vector<int> chunked_keys;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(1 + numbers.below(64), bytes.size() - at);
    decode_keys(chunked, b + at, n);
    at += n;
    decode_idle(chunked, numbers.below(escape_timeout_ms));
    drain(chunked, chunked_keys);
  }

  KeyDecoder single;
  single.utf8 = utf8;
  std::vector<int> single_keys;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    decode_keys(single, b + at, 1);
    decode_idle(single, numbers.below(escape_timeout_ms));
    drain(single, single_keys);
  }

  check(chunked_keys == single_keys, "chunks and single bytes give the same keys");
  check(decoder_pending(chunked) == decoder_pending(single), "both hold the same back");

  for (KeyDecoder* d : {&chunked, &single}) {
    std::vector<int>& keys = d == &chunked ? chunked_keys : single_keys;
    decode_idle(*d, escape_timeout_ms + numbers.below(1000));
    check(!decoder_pending(*d), "a pause past the timeout settles what was held");
    drain(*d, keys);
    check_codes(keys);
    const std::uint8_t esc = 27;
    decode_keys(*d, &esc, 1);
    check(decoder_pending(*d), "a lone ESC waits for the timeout");
    decode_idle(*d, escape_timeout_ms);
    check(!decoder_pending(*d) && next_key(*d) == 27 && next_key(*d) < 0,
          "a lone ESC past the timeout is the ESC key");
  }
  check(chunked_keys == single_keys, "the settled keys agree too");
  return 0;
}
