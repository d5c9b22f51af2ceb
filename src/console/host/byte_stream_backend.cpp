// SPDX-License-Identifier: MIT
#include "console/host/byte_stream_backend.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>

namespace wq {

bool take_window_size(int fd, RenderOptions& options) {
  winsize ws{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  options.rows = ws.ws_row;
  options.columns = ws.ws_col;
  return true;
}

void ByteStreamBackend::repaint_all() {
  follow_terminal();
  view_.valid = false;
}

void ByteStreamBackend::present(const ConsoleState& state) {
  // The request is cleared before rendering, so a resize that comes while this frame is drawn
  // stays pending for the next key wait or frame.
  if (take_repaint_request()) repaint_all();
  frame_.clear();
  render_frame(view_, state, options_, frame_);
  if (state.pending_bells > 0) frame_ += '\a';
  if (!frame_.empty() && !send_frame(frame_)) view_.valid = false;
}

int ByteStreamBackend::next_key(const ConsoleState& state, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so repeated repaints cannot stretch the wait; not read when timeout_ms is
  // negative.
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int left = timeout_ms;;) {
    const int code = keys_.next(left);
    if (code != key_repaint) return code;
    repaint_all();
    present(state);
    if (timeout_ms >= 0) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      // A negative value would make the key source wait for ever. With 500 ms asked and 620 gone,
      // -120 becomes 0, which ends in key_timeout unless a key is already decoded.
      left = static_cast<int>(std::max<long long>(0, rest.count()));
    }
  }
}

}  // namespace wq
