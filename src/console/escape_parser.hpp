// SPDX-License-Identifier: MIT
// The escape parser of the console output stream: turns bytes into glyph,
// control and sequence events, and tells which escapes the stream drops and
// how. It keeps its state between calls, so a sequence split between two
// writes is still read whole. The interpreter applies its events to the
// console state; the content linter and the feature counter read the same
// events, so all three read a Screen alike.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace wq {

inline constexpr int max_escape_parameters = 16;
// Larger numbers saturate here; every position and count is clamped anyway.
inline constexpr int max_escape_number = 99999;

struct EscapeParameters {
  // Parameters seen, the one being read included: 0 for "ESC[m", 2 for
  // "ESC[;5m". Past the sixteenth they are counted once more and not kept.
  int count = 0;
  std::array<int, max_escape_parameters> values{};
  std::array<bool, max_escape_parameters> given{};
};

enum class StreamEventKind : std::uint8_t {
  glyph,     // a byte shown at the cursor
  control,   // LF or CR
  sequence,  // "ESC[", digits and ";", then a final byte
  dropped,   // an escape the stream ignores; dropped_as says which kind
};

enum class DroppedEscape : std::uint8_t {
  none,
  lone,       // ESC not followed by "["
  marked,     // it holds a private marker or intermediate byte ("ESC[?25h")
  cut_short,  // a control byte or glyph came before its final byte
  cut_off,    // the bytes ended inside it (told only by finish_stream)
};

struct StreamEvent {
  StreamEventKind kind;
  std::uint8_t byte;  // the glyph or control byte; a sequence's final byte
  DroppedEscape dropped_as;
  std::size_t offset;  // of the byte, or of the ESC that starts the escape
  std::size_t length;  // bytes it takes; the byte that cuts an escape short is not one of them
  const EscapeParameters* parameters;  // of a sequence, valid during the call
};

enum class EscapeState : std::uint8_t { ground, escape, parameters, ignore_rest };

struct EscapeParser {
  EscapeState state = EscapeState::ground;
  EscapeParameters parameters;
  std::size_t position = 0;  // bytes taken since the parser was made: the next byte's offset
  std::size_t start = 0;     // offset of the ESC of the escape being read
};

namespace escape_detail {

inline constexpr std::uint8_t esc = 27;

inline StreamEvent event(StreamEventKind kind, std::uint8_t byte, std::size_t offset,
                         std::size_t length, DroppedEscape dropped_as = DroppedEscape::none,
                         const EscapeParameters* parameters = nullptr) {
  return StreamEvent{kind, byte, dropped_as, offset, length, parameters};
}

template <typename Handler>
void ground_byte(EscapeParser& p, std::uint8_t b, Handler& handle) {
  if (b == esc) {
    p.state = EscapeState::escape;
    p.start = p.position;
  } else if (b == '\n' || b == '\r') {
    handle(event(StreamEventKind::control, b, p.position, 1));
  } else {
    handle(event(StreamEventKind::glyph, b, p.position, 1));
  }
}

// Ends the escape being read as dropped; the byte at the current position
// is read afresh when cut_short.
template <typename Handler>
void drop(EscapeParser& p, DroppedEscape how, std::size_t end, Handler& handle) {
  p.state = EscapeState::ground;
  handle(event(StreamEventKind::dropped, esc, p.start, end - p.start, how));
}

template <typename Handler>
void parse_byte(EscapeParser& p, std::uint8_t b, Handler& handle) {
  const std::size_t at = p.position;
  switch (p.state) {
    case EscapeState::ground:
      break;
    case EscapeState::escape:
      if (b == '[') {
        p.parameters = EscapeParameters{};
        p.state = EscapeState::parameters;
        return;
      }
      // ESC not followed by "[" is outside the subset: the ESC is dropped
      // and the byte is read afresh.
      drop(p, DroppedEscape::lone, p.start + 1, handle);
      break;
    case EscapeState::parameters: {
      EscapeParameters& q = p.parameters;
      if (b >= '0' && b <= '9') {
        if (q.count == 0) q.count = 1;
        const int i = q.count - 1;
        if (i < max_escape_parameters) {
          q.values[i] = std::min(max_escape_number, q.values[i] * 10 + (b - '0'));
          q.given[i] = true;
        }
        return;
      }
      if (b == ';') {
        if (q.count == 0) q.count = 1;
        if (q.count <= max_escape_parameters) ++q.count;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        p.state = EscapeState::ground;
        handle(event(StreamEventKind::sequence, b, p.start, at + 1 - p.start, DroppedEscape::none,
                     &q));
        return;
      }
      if (b >= 0x20 && b <= 0x3F) {
        // Private markers and intermediates: the whole sequence is outside
        // the subset and ignored up to its final byte.
        p.state = EscapeState::ignore_rest;
        return;
      }
      // A control byte or a glyph inside a sequence cuts it short.
      drop(p, DroppedEscape::cut_short, at, handle);
      break;
    }
    case EscapeState::ignore_rest:
      if (b >= 0x40 && b <= 0x7E) {
        drop(p, DroppedEscape::marked, at + 1, handle);
        return;
      }
      if (b >= 0x20 && b <= 0x3F) return;
      drop(p, DroppedEscape::cut_short, at, handle);
      break;
  }
  ground_byte(p, b, handle);
}

}  // namespace escape_detail

// Reads bytes, calling handle(const StreamEvent&) for each event in order.
template <typename Handler>
void parse_stream(EscapeParser& p, std::string_view bytes, Handler&& handle) {
  for (const char c : bytes) {
    escape_detail::parse_byte(p, static_cast<std::uint8_t>(c), handle);
    ++p.position;
  }
}

// As parse_stream, but a run of glyphs read in the ground state goes to
// handle_run(std::string_view run) in one call instead of one glyph event
// each; everything else goes to handle as before.
template <typename RunHandler, typename Handler>
void parse_stream_runs(EscapeParser& p, std::string_view bytes, RunHandler&& handle_run,
                       Handler&& handle) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p.state == EscapeState::ground) {
      std::size_t end = i;
      // Eight bytes at a time while none of them is ESC, LF or CR.
      constexpr std::uint64_t ones = 0x0101010101010101;
      constexpr std::uint64_t highs = 0x8080808080808080;
      const auto has_byte = [](std::uint64_t word, std::uint8_t b) {
        const std::uint64_t x = word ^ (ones * b);
        return ((x - ones) & ~x & highs) != 0;
      };
      for (; end + 8 <= n; end += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + end, sizeof word);
        if (has_byte(word, escape_detail::esc) || has_byte(word, '\n') || has_byte(word, '\r')) {
          break;
        }
      }
      while (end < n) {
        const auto b = static_cast<std::uint8_t>(bytes[end]);
        if (b == escape_detail::esc || b == '\n' || b == '\r') break;
        ++end;
      }
      if (end > i) {
        handle_run(bytes.substr(i, end - i));
        p.position += end - i;
        i = end;
        continue;
      }
    }
    escape_detail::parse_byte(p, static_cast<std::uint8_t>(bytes[i]), handle);
    ++p.position;
    ++i;
  }
}

// At the end of a whole text: an escape still being read is told as cut_off
// and the parser is back in its ground state.
template <typename Handler>
void finish_stream(EscapeParser& p, Handler&& handle) {
  if (p.state == EscapeState::ground) return;
  escape_detail::drop(p, DroppedEscape::cut_off, p.position, handle);
}

}  // namespace wq
