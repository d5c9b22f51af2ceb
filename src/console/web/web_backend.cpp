// SPDX-License-Identifier: MIT
// The backend of the web build: the console shown in a browser page. Each
// frame hands the cells and the cursor to the page's front end, which draws
// them; the page sends the bytes a terminal would send for each key, one
// key at a time, and the key decoder turns them into PC key codes. Key
// waits suspend the program (Asyncify) and give the page back to the
// browser until a key arrives. In the web build this file takes the place
// of the terminal backend: the standard backend is the page.
#include <emscripten.h>

#include <cstdint>
#include <memory>
#include <string>

#include "console/backend.hpp"
#include "console/cp437.hpp"
#include "console/key_decoder.hpp"
#include "console/reader_place.hpp"

// The page's side: Module.frontEnd, set up by the page before the program
// starts (reader.js). The bodies are JavaScript, kept out of the formatter.
// clang-format off
// The code point each code-page-437 byte shows as (256 of them), for the
// page's text of the screen.
EM_JS(void, wq_charset, (const void* glyphs), {
  Module.frontEnd.charset(HEAPU32.subarray(glyphs >> 2, (glyphs >> 2) + 256));
});

// Where the reader is, as the frame that follows shows it; the texts in UTF-8.
EM_JS(void, wq_place, (int kind, int overlay, const char* section, const char* title, int page,
                       int page_count, const char* route), {
  Module.frontEnd.place({
    kind: ['title', 'pageone', 'menu', 'article', 'screen', 'closing'][kind],
    overlay: ['none', 'help', 'dialog', 'notice'][overlay],
    section: UTF8ToString(section),
    title: UTF8ToString(title),
    page: page,
    pageCount: page_count,
    route: UTF8ToString(route),
  });
});

EM_JS(void, wq_show, (const std::uint8_t* cells, int line, int column, int bells), {
  Module.frontEnd.show(HEAPU8.subarray(cells, cells + 4000), line, column, bells);
});

// Copies the bytes of the next key pressed (up to max) into buffer; the
// number copied, 0 when no key is waiting.
EM_JS(int, wq_take_input, (std::uint8_t* buffer, int max), {
  const bytes = Module.frontEnd.takeInput(max);
  HEAPU8.set(bytes, buffer);
  return bytes.length;
});

// Resolves when a key is waiting.
EM_ASYNC_JS(int, wq_wait_input, (), {
  return await Module.frontEnd.waitInput(-1);
});

// The run is over: the page says so; the program never resumes.
EM_ASYNC_JS(void, wq_end, (int status), {
  Module.frontEnd.ended(status);
  await new Promise(function() {});
});
// clang-format on

namespace wq {
namespace {

std::string utf8(const std::string& cp437) {
  std::string out;
  for (const char c : cp437) out += cp437_utf8(static_cast<std::uint8_t>(c));
  return out;
}

class WebBackend : public ConsoleBackend {
 public:
  WebBackend() { wq_charset(cp437_glyphs); }

  void stream_written(std::string_view, bool) override {}

  void present(const ConsoleState& state) override {
    const ReaderPlace& place = reader_place();
    wq_place(static_cast<int>(place.kind), static_cast<int>(place.overlay),
             utf8(place.section).c_str(), utf8(place.title).c_str(), place.page, place.page_count,
             place.route.c_str());
    copy_cell_bytes(state.cells, cells_);
    wq_show(cells_, state.line, state.column, state.pending_bells);
  }

  bool key_waiting() override {
    take_input();
    return keys_waiting(decoder_) > 0;
  }

  int wait_key(const ConsoleState&) override {
    for (;;) {
      take_input();
      if (keys_waiting(decoder_) > 0) return next_key(decoder_);
      wq_wait_input();
    }
  }

  [[noreturn]] void end_process(const ConsoleState& state, int status) override {
    present(state);
    for (;;) wq_end(status);
  }

 private:
  // Decodes the keys the page has: each take is one whole key press, so
  // nothing of it is held back for more bytes. A lone ESC is the ESC key at
  // once, with no timeout to wait out, and a sequence left unfinished is
  // dropped.
  void take_input() {
    std::uint8_t bytes[256];
    for (;;) {
      const int n = wq_take_input(bytes, sizeof bytes);
      if (n <= 0) return;
      decode_keys(decoder_, bytes, static_cast<std::size_t>(n));
      if (decoder_pending(decoder_)) decode_idle(decoder_, escape_timeout_ms);
    }
  }

  KeyDecoder decoder_;  // the page sends UTF-8, as a terminal does
  std::uint8_t cells_[grid_byte_count];
};

}  // namespace

std::unique_ptr<ConsoleBackend> make_standard_backend() {
  return std::make_unique<WebBackend>();
}

}  // namespace wq
