// SPDX-License-Identifier: MIT
// The PC's scan codes: the second key code of an extended key, whose first
// code is 0. The key decoder produces them, the reader's key tables act on
// them, and key scripts name them.
#pragma once

namespace wq::scan {

inline constexpr int f1 = 59;
inline constexpr int f2 = 60;
inline constexpr int f3 = 61;
inline constexpr int f4 = 62;
inline constexpr int f5 = 63;
inline constexpr int f6 = 64;
inline constexpr int f7 = 65;
inline constexpr int f8 = 66;
inline constexpr int f9 = 67;
inline constexpr int f10 = 68;
inline constexpr int f11 = 133;
inline constexpr int f12 = 134;
inline constexpr int home = 71;
inline constexpr int up = 72;
inline constexpr int page_up = 73;
inline constexpr int left = 75;
inline constexpr int centre = 76;  // keypad 5
inline constexpr int right = 77;
inline constexpr int end = 79;
inline constexpr int down = 80;
inline constexpr int page_down = 81;
inline constexpr int insert = 82;
inline constexpr int del = 83;
inline constexpr int back_tab = 15;  // Shift+Tab
inline constexpr int ctrl_at = 3;    // Ctrl-@, which terminals send as NUL
inline constexpr int alt_o = 24;

}  // namespace wq::scan
