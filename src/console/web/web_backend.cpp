// The backend of the web build: the console shown in a browser page. Each
// frame hands the cells and the cursor to the page's front end, which draws
// them; the page sends the bytes a terminal would send for each key, and the
// key decoder turns them into PC key codes. Key waits suspend the program
// (Asyncify) and give the page back to the browser until a key arrives or
// the ESC timeout runs out. In the web build this file takes the place of
// the terminal backend: the standard backend is the page.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "console/backend.hpp"
#include "console/key_decoder.hpp"

// The page's side: Module.frontEnd, set up by the page before the program
// starts (reader.js). The bodies are JavaScript, kept out of the formatter.
// clang-format off
EM_JS(void, wq_show, (const std::uint8_t* cells, int line, int column, int bells), {
  Module.frontEnd.show(HEAPU8.subarray(cells, cells + 4000), line, column, bells);
});

// Copies up to max waiting key bytes into buffer; the number copied.
EM_JS(int, wq_take_input, (std::uint8_t* buffer, int max), {
  const bytes = Module.frontEnd.takeInput(max);
  HEAPU8.set(bytes, buffer);
  return bytes.length;
});

// Resolves when key bytes are waiting (1) or after timeout_ms (0); a
// negative timeout waits for as long as it takes.
EM_ASYNC_JS(int, wq_wait_input, (int timeout_ms), {
  return await Module.frontEnd.waitInput(timeout_ms);
});

// The run is over: the page says so; the program never resumes.
EM_ASYNC_JS(void, wq_end, (int status), {
  Module.frontEnd.ended(status);
  await new Promise(function() {});
});
// clang-format on

namespace wq {
namespace {

class WebBackend : public ConsoleBackend {
 public:
  void stream_written(std::string_view, bool) override {}

  void present(const ConsoleState& state) override {
    copy_cell_bytes(state.cells, cells_);
    wq_show(cells_, state.line, state.column, state.pending_bells);
  }

  bool key_waiting() override {
    take_input();
    // A held ESC is settled first (within the ESC timeout), so a waiting
    // ESC key counts and a dropped sequence does not.
    while (keys_waiting(decoder_) == 0 && decoder_pending(decoder_)) wait_once(false);
    return keys_waiting(decoder_) > 0;
  }

  int wait_key(const ConsoleState&) override {
    for (;;) {
      take_input();
      if (keys_waiting(decoder_) > 0) return next_key(decoder_);
      wait_once(true);
    }
  }

  [[noreturn]] void end_process(const ConsoleState& state, int status) override {
    present(state);
    for (;;) wq_end(status);
  }

 private:
  void take_input() {
    std::uint8_t bytes[256];
    for (;;) {
      const int n = wq_take_input(bytes, sizeof bytes);
      if (n <= 0) return;
      decode_keys(decoder_, bytes, static_cast<std::size_t>(n));
      last_input_ms_ = emscripten_get_now();
    }
  }

  // One wait for input: while a sequence is held, for the rest of the ESC
  // timeout, after which the held bytes are settled; else for a key when
  // block is set.
  void wait_once(bool block) {
    if (decoder_pending(decoder_)) {
      const double elapsed = emscripten_get_now() - last_input_ms_;
      const int left = std::max(0, escape_timeout_ms - static_cast<int>(elapsed));
      if (left > 0 && wq_wait_input(left) != 0) return;
      decode_idle(decoder_, static_cast<int>(emscripten_get_now() - last_input_ms_));
      return;
    }
    if (block) wq_wait_input(-1);
  }

  KeyDecoder decoder_;  // the page sends UTF-8, as a terminal does
  double last_input_ms_ = 0;
  std::uint8_t cells_[grid_byte_count];
};

}  // namespace

std::unique_ptr<ConsoleBackend> make_standard_backend() {
  return std::make_unique<WebBackend>();
}

}  // namespace wq
