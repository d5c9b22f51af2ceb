// SPDX-License-Identifier: MIT
#include "export/dialog.hpp"

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "export/exporter.hpp"

namespace wq {
namespace {

constexpr std::size_t longest_name = 59;
constexpr int inner_left = 13, inner_top = 6, inner_right = 54, inner_bottom = 14;

std::string file_name;
int saving_row = inner_top;  // the row of the "Saving" message

// Where each character of the name was echoed: the cursor before its echo.
struct EchoPlace {
  int line, column;
};
EchoPlace echoed_at[longest_name];

// Backspace: the last character goes from the name and from the box. When
// the name wrapped and the cursor is on column 1 of the row it wrapped to,
// the character stands in the last cell of the row above: that cell is
// blanked and the cursor goes there (a plain " \b" cannot leave the row).
void erase_last_character() {
  const EchoPlace at = echoed_at[file_name.size() - 1];
  file_name.pop_back();
  ConsoleState& s = console_state();
  if (s.column == s.window.left && at.column == s.window.right && at.line == s.line - 1) {
    s.line = at.line;
    s.column = at.column;
    window_write(" ");
    s.line = at.line;
    s.column = at.column;
    return;
  }
  window_write("\b \b");
}

// A name holding a control byte (such as the CR that Enter on an empty name
// adds) cannot be opened, as on a DOS file system.
bool openable(const std::string& name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 32) return false;
  }
  return !name.empty();
}

SaveDestination destination = {
    [](const std::string& typed) { return open_export_file(file_system_name(typed)); },
    [](bool whole) { return whole; }, "could not save %s"};

}  // namespace

void set_save_destination(const SaveDestination& d) {
  destination = d;
}

bool finish_save() {
  return destination.deliver(close_export_file());
}

void draw_dialog_frame() {
  set_window(12, 5, 55, 15);
  set_text_background(4);
  clear_window();
  set_window(inner_left, inner_top, inner_right, inner_bottom);
  set_text_color(0);
  set_text_background(7);
  clear_window();
}

const std::string& typed_file_name() {
  return file_name;
}

std::string file_system_name(const std::string& typed) {
  std::string out;
  for (const char c : typed) out += cp437_utf8(static_cast<std::uint8_t>(c));
  return out;
}

int ask_save_file() {
  file_name.clear();
  draw_dialog_frame();
  window_write("\n\r\n\r       Save this article as :");
  window_write("\n\r       ( ESC to abort )");
  window_write("\n\r\n\r       ");
  for (;;) {
    const int key = read_key();
    const char ch = static_cast<char>(key);
    if (key == 27) {
      window_write(std::string_view(&ch, 1));
      return save_cancelled;
    }
    // The 0 of an extended key is echoed as a blank cell and not kept; its
    // scan code comes next as a character. A full name takes no echo.
    if (key == 0) {
      constexpr char nul = 0;
      if (file_name.size() < longest_name) window_write(std::string_view(&nul, 1));
      continue;
    }
    if (key == 8) {
      if (file_name.empty()) {
        window_write("\b");
      } else {
        erase_last_character();
      }
      continue;
    }
    if (key == 13 && !file_name.empty()) {
      window_write("\r");
      break;
    }
    // A full name takes no more: the key is refused with a bell, so what
    // the box shows is always the name that is saved.
    if (file_name.size() == longest_name) {
      window_write("\a");
      continue;
    }
    echoed_at[file_name.size()] = {console_state().line, console_state().column};
    file_name += ch;
    window_write(std::string_view(&ch, 1));
  }
  if (!openable(file_name) || !destination.open(file_name)) {
    window_format("\n\r  Sorry, Wirequill Magazine\n\r  cannot open %s", file_name.c_str());
    read_key();
    return save_cancelled;
  }
  set_text_color(0x84);
  window_write("\n\r\n\r    >>>>>Saving this article<<<<<");
  saving_row = console_state().line;
  set_window(1, 1, 80, 25);
  // The message is on the screen before the first byte is written, however
  // long the writes take.
  show_console();
  export_write(export_banner, sizeof export_banner - 1);
  return save_ready;
}

void show_save_failure() {
  // Below the "Saving" message, in the dialog's black on light grey.
  set_window(inner_left, inner_top, inner_right, inner_bottom);
  set_text_color(0);
  set_text_background(7);
  window_write(std::string(static_cast<std::size_t>(saving_row - inner_top), '\n'));
  const std::string format =
      std::string("\n\r  Sorry, Wirequill Magazine\n\r  ") + destination.failure_text;
  window_format(format.c_str(), file_name.c_str());
  read_key();
  set_window(1, 1, 80, 25);
}

void show_no_save_notice() {
  draw_dialog_frame();
  window_write(
      "\n\r\n\r   Sorry.\n\r   Announcement and\n\r   Linkstall Information cannot\n\r   be saved "
      "to a file.\n\r\n\r   Hit any key to continue. . .");
  read_key();
}

}  // namespace wq
