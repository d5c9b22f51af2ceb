// SPDX-License-Identifier: MIT
#include "console/reader_place.hpp"

namespace wq {

ReaderPlace& reader_place() {
  static ReaderPlace place;
  return place;
}

}  // namespace wq
