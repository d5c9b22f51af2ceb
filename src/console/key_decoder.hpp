// SPDX-License-Identifier: MIT
// The PC keyboard over a terminal: turns the bytes a terminal sends for its
// keys into PC key codes (ASCII, or 0 followed by the PC scan code for an
// extended key). A pure function of (decoder state, bytes, elapsed time),
// with no I/O and no clock, so the ESC timeout is tested without waiting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wq {

// How long a lone ESC waits for the rest of a sequence before it counts as
// the ESC key.
inline constexpr int escape_timeout_ms = 40;

// Longest sequence body kept; a longer one is dropped whole.
inline constexpr int max_sequence_bytes = 32;

// Decoded key codes not yet read; a full queue drops new codes.
inline constexpr int key_queue_size = 256;

enum class DecoderState : std::uint8_t { ground, escape, csi, ss3, linux_function, utf8 };

struct KeyDecoder {
  bool utf8 = true;  // the terminal sends UTF-8; else bytes 128-255 are Latin-1
  DecoderState state = DecoderState::ground;
  bool meta = false;  // an ESC came before the sequence (rxvt's Alt forms)
  int length = 0;     // bytes of the sequence body collected
  std::array<std::uint8_t, max_sequence_bytes> body{};
  bool overflow = false;
  char32_t code_point = 0;  // UTF-8 character being gathered
  int utf8_left = 0;
  char32_t utf8_min = 0;  // smallest code point its length may encode (overlong check)
  // Ring of decoded codes.
  std::array<std::uint8_t, key_queue_size> queue{};
  int head = 0;
  int count = 0;
};

// Feeds bytes that arrived from the terminal.
void decode_keys(KeyDecoder& d, const std::uint8_t* bytes, std::size_t n);

// Tells the decoder that elapsed_ms have passed since the last byte came
// without any further byte: a lone ESC pending for escape_timeout_ms becomes
// the ESC key (27), an unfinished sequence is dropped.
void decode_idle(KeyDecoder& d, int elapsed_ms);

// True while bytes of an unfinished sequence (or a lone ESC) are held back,
// so the caller should wait at most escape_timeout_ms for more input.
bool decoder_pending(const KeyDecoder& d);

// Number of decoded codes waiting.
inline int keys_waiting(const KeyDecoder& d) {
  return d.count;
}

// Takes the next decoded code; -1 when none is waiting.
int next_key(KeyDecoder& d);

// Drops every decoded code and any unfinished sequence.
void reset_decoder(KeyDecoder& d);

}  // namespace wq
