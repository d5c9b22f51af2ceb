// SPDX-License-Identifier: MIT
// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer then saves the input as a crash), a small reproducible number
// source drawn from the input, and a scratch folder for targets that touch
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace wq::fuzz {

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Reads numbers from the front of the input; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int number(int lowest, int highest) {
    const int span = highest - lowest + 1;
    const int raw = byte() | byte() << 8;
    return lowest + raw % span;
  }
  // The rest of the input.
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return s;
  }
  // Up to n bytes of the input.
  std::string take(std::size_t n) {
    if (n > size_ - at_) n = size_ - at_;
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  bool empty() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A small linear congruential generator: the same seed, the same numbers.
struct Numbers {
  std::uint32_t state;
  int below(int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  }
};

// A folder of this process for files a target writes, made on first use
// and removed when the process ends, however it ends.
const std::string& scratch_folder();

}  // namespace wq::fuzz
