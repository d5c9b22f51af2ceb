/*
 * Stands in for a real console by replaying a queue of key codes and recording output as text and
 * counts. Each queued code carries a flag that key_waiting reports, while wait_key takes the front
 * code whatever its flag. Ending the process becomes a thrown ConsoleEnded, so control returns to
 * the caller.
 */
#include "console/test_backend.hpp"

#include <memory>

#include "console/console.hpp"

namespace wq {

void TestBackend::type(std::string_view codes) {
  for (const char c : codes) keys_.push_back({static_cast<std::uint8_t>(c), false});
}

void TestBackend::type_extended(std::uint8_t scan_code) {
  // The scan code is flagged as waiting, so key_waiting turns true once wait_key has taken the 0.
  keys_.push_back({0, false});
  keys_.push_back({scan_code, true});
}

void TestBackend::type_ahead(std::string_view codes) {
  for (const char c : codes) keys_.push_back({static_cast<std::uint8_t>(c), true});
}

void TestBackend::stream_written(std::string_view text, bool new_line) {
  for (const char c : text) {
    if (c == '\n') stream_ += '\r';
    stream_ += c;
  }
  if (new_line) stream_ += "\r\n";
}

void TestBackend::present(ConsoleState& state) {
  ++presents_;
  bells_ += state.pending_bells;
  state.pending_bells = 0;
}

bool TestBackend::key_waiting() {
  return !keys_.empty() && keys_.front().ahead;
}

int TestBackend::wait_key(ConsoleState& state) {
  // Runs before the empty check, so the hook can still queue the key this wait returns.
  if (on_wait) on_wait(state);
  if (keys_.empty()) return -1;
  const int code = keys_.front().code;
  keys_.pop_front();
  return code;
}

void TestBackend::end_process(ConsoleState&, int status) {
  ended_ = true;
  status_ = status;
  throw ConsoleEnded{status};
}

TestBackend& install_test_backend() {
  auto backend = std::make_unique<TestBackend>();
  TestBackend& ref = *backend;
  install_backend(std::move(backend));
  return ref;
}

}  // namespace wq
