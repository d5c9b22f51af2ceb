// SPDX-License-Identifier: MIT
// What a host that draws on a byte-stream terminal does the same way,
// whether the terminal is the reader's own or a door's caller: each frame
// rendered from the cells and sent in one piece, a full repaint after a
// resize or a resume, and the keys from one key source.
#pragma once

#include <string>
#include <string_view>

#include "console/backend.hpp"
#include "console/host/key_source.hpp"
#include "console/host/render.hpp"

namespace wq {

// The size of the terminal on fd into options' rows and columns; false,
// with options as they were, when fd is no terminal or tells no size.
bool take_window_size(int fd, RenderOptions& options);

class ByteStreamBackend : public ConsoleBackend {
 public:
  // The output stream is shown through the cells, not sent as it is.
  void stream_written(std::string_view, bool) override {}
  // Renders what changed, a pending bell as BEL, and sends it as one frame,
  // complete before any key is awaited. A repaint asked for since the last
  // frame (a resize) takes the terminal's size again and draws everything.
  void present(const ConsoleState& state) override;
  bool key_waiting() override { return keys_.waiting(); }
  bool discard_waiting_keys() override { return keys_.discard_waiting(); }
  int wait_key(const ConsoleState& state) override { return next_key(state, -1); }

 protected:
  ByteStreamBackend() { frame_.reserve(1 << 16); }

  // The next key code within timeout_ms (-1: for ever), or what
  // KeySource::next returns besides one (never key_repaint): a repaint
  // asked for meanwhile is drawn at once, and the wait goes on for
  // what is left of timeout_ms.
  int next_key(const ConsoleState& state, int timeout_ms);
  // The next frame draws everything, after the terminal is looked at again.
  void repaint_all();

  // Takes the terminal's size, and whatever else the options follow, anew.
  virtual void follow_terminal() = 0;
  // Sends one frame; false when it did not all go, so that the next frame
  // draws everything.
  virtual bool send_frame(std::string_view frame) = 0;

  RenderOptions options_;
  TerminalView view_;
  KeySource keys_;

 private:
  std::string frame_;
};

}  // namespace wq
