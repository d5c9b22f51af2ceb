// SPDX-License-Identifier: MIT
// The Wirequill reader.
#include "shell/front_page.hpp"

int main(int argc, char** argv) {
  wq::run_reader(argc, argv);
}
