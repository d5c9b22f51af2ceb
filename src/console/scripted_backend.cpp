// SPDX-License-Identifier: MIT
#include "console/scripted_backend.hpp"

#include <memory>

#include "console/console.hpp"
#include "console/scan_codes.hpp"

namespace wq {
namespace {

struct NamedKey {
  std::string_view name;
  int code;
  bool extended;  // code is a scan code, typed after a 0
};

// Names are compared exactly, case included, and the table is searched to its end, so a duplicate
// name would resolve to its last entry.
constexpr NamedKey named_keys[] = {
    {"ESC", 27, false},
    {"Enter", 13, false},
    {"BS", 8, false},
    {"Tab", 9, false},
    {"F1", scan::f1, true},
    {"F2", scan::f2, true},
    {"F3", scan::f3, true},
    {"F4", scan::f4, true},
    {"F5", scan::f5, true},
    {"F6", scan::f6, true},
    {"F7", scan::f7, true},
    {"F8", scan::f8, true},
    {"F9", scan::f9, true},
    {"F10", scan::f10, true},
    {"F11", scan::f11, true},
    {"F12", scan::f12, true},
    {"Home", scan::home, true},
    {"Up", scan::up, true},
    {"PgUp", scan::page_up, true},
    {"Left", scan::left, true},
    {"Right", scan::right, true},
    {"End", scan::end, true},
    {"Down", scan::down, true},
    {"PgDn", scan::page_down, true},
    {"Ins", scan::insert, true},
    {"Del", scan::del, true},
};

}  // namespace

// Works left to right, one key or braced name per pass. "a{F1}" yields 97, then 0, then 59 marked
// ahead. The error text is written only on failure, and a "}" outside a name is typed as itself.
std::optional<std::vector<ScriptedKey>> parse_key_script(std::string_view script,
                                                         std::string& error) {
  std::vector<ScriptedKey> keys;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '{') {
      keys.push_back({static_cast<std::uint8_t>(script[i]), false});
      continue;
    }
    // Tested before the search for "}", so "{{ESC}" types the five characters {ESC} and not a
    // named key.
    if (i + 1 < script.size() && script[i + 1] == '{') {
      keys.push_back({'{', false});
      ++i;
      continue;
    }
    const std::size_t end = script.find('}', i);
    if (end == std::string_view::npos) {
      error = "unclosed { in the key script";
      return std::nullopt;
    }
    const std::string_view name = script.substr(i + 1, end - i - 1);
    const NamedKey* found = nullptr;
    for (const NamedKey& k : named_keys) {
      if (k.name == name) found = &k;
    }
    if (!found) {
      error = "unknown key {" + std::string(name) + "}";
      return std::nullopt;
    }
    if (found->extended) {
      keys.push_back({0, false});
      keys.push_back({static_cast<std::uint8_t>(found->code), true});
    } else {
      keys.push_back({static_cast<std::uint8_t>(found->code), false});
    }
    // Leaves i on the "}", which the loop's own increment then steps past.
    i = end;
  }
  return keys;
}

// The ahead flags are lost here; an extended key becomes two bytes, a NUL and its scan code.
std::string key_bytes(const std::vector<ScriptedKey>& keys) {
  std::string out;
  for (const ScriptedKey& k : keys) out += static_cast<char>(k.code);
  return out;
}

// The whole script is parsed before the first key is added, so a bad one leaves the queue as it
// was.
bool ScriptedBackend::type_script(std::string_view script) {
  std::string error;
  const auto keys = parse_key_script(script, error);
  if (!keys) return false;
  for (const ScriptedKey& k : *keys) add(k);
  return true;
}

void ScriptedBackend::type(std::string_view codes) {
  for (const char c : codes) keys_.push_back({static_cast<std::uint8_t>(c), false});
}

void ScriptedBackend::type_ahead(std::string_view codes) {
  for (const char c : codes) keys_.push_back({static_cast<std::uint8_t>(c), true});
}

void ScriptedBackend::stream_written(std::string_view text, bool new_line) {
  append_stream_bytes(stream_, text, new_line);
}

void ScriptedBackend::present(const ConsoleState& state) {
  ++presents_;
  bells_ += state.pending_bells;
}

// Only the front key counts: one typed ahead behind a key meant for the wait is not reported until
// that key has been taken.
bool ScriptedBackend::key_waiting() {
  return !keys_.empty() && keys_.front().ahead;
}

// The callback runs before the queue is checked, so keys it adds can satisfy this same wait. An
// empty queue gives -1 instead of blocking.
int ScriptedBackend::wait_key(const ConsoleState& state) {
  if (on_wait) on_wait(state);
  if (keys_.empty()) return -1;
  const int code = keys_.front().code;
  keys_.pop_front();
  return code;
}

// The status is recorded before the throw, so ended() and exit_status() are right once the
// exception is caught.
void ScriptedBackend::end_process(const ConsoleState&, int status) {
  ended_ = true;
  status_ = status;
  throw ConsoleEnded{status};
}

// The reference is taken before the pointer is moved away; moving transfers ownership but not the
// object, so it holds while the installed backend lives.
ScriptedBackend& install_scripted_backend() {
  auto backend = std::make_unique<ScriptedBackend>();
  ScriptedBackend& ref = *backend;
  install_backend(std::move(backend));
  return ref;
}

}  // namespace wq
