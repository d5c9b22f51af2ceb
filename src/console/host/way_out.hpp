// SPDX-License-Identifier: MIT
// What every way out of a byte-stream host undoes, in one registry: the
// terminal's own mode (and the bytes that leave it clean), a running child,
// and a file with its folder. The registry is kept in fixed storage and
// undone with async-signal-safe calls only, so the signal handlers that end
// the process use the very same code as an ordinary exit.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>

namespace wq {

// How a terminating signal ends the process once everything is undone.
enum class ExitRule : unsigned char {
  // The reader: Ctrl-C (SIGINT) ends with status 0, like an instant quit;
  // every other signal ends the process as that signal would.
  reader,
  // The door: every quit signal (a hang-up, a board's SIGTERM) ends with
  // the status set_signal_ending gives (0 until then). A fault still ends
  // as its signal would.
  door
};

// Installs the handlers for every catchable signal whose default action
// ends the process: the quit signals, the real-time ones and the faults.
// Each undoes the registry and ends the process by the rule. A signal
// ignored when the process started stays ignored. Safe to call again; the
// last rule holds.
void install_way_out(ExitRule rule);

// Under the door's rule: the exit status of a quit signal, and a last word
// (async-signal-safe; nullptr for none) told every signal that ends the
// process, a fault's too, before anything is undone.
void set_signal_ending(int quit_status, void (*last_word)(int sig));

// Whether the signal is ignored now. A signal ignored when the process
// started stays ignored: a parent that ignores one (nohup, a shell's
// trap '', a background job without job control) asks that it be left so.
bool signal_ignored(int sig);

// The terminal whose mode is put back on the way out: mode_fd and its own
// mode (mode_fd -1: no mode to put back), and out_fd, where the exit bytes
// go (-1: none).
void keep_terminal(int mode_fd, const termios& mode, int out_fd);
// Whether the terminal's mode is changed now (raw), so that it must be put
// back; set before the change is made, cleared after it is undone.
void terminal_mode_changed(bool changed);
bool terminal_mode_is_changed();
// The bytes written to the terminal when it is given back (attributes
// reset, the cursor shown). At most 64 bytes.
void set_terminal_exit_bytes(std::string_view bytes);
// Writes the exit bytes and puts the terminal's mode back; the terminal
// stays registered (a stop gives it back and the resume takes it again).
// Async-signal-safe.
void give_back_terminal();
// Gives the terminal back for good: later ways out leave it alone.
void release_terminal();

// A descriptor's file status flags as they were before the host changed
// them (a connection made non-blocking), put back on the way out, since
// the open file may outlive the process (a board's socket, a terminal).
void keep_descriptor_flags(int fd, int flags);

// A running child, killed and waited for on the way out; -1 forgets it.
void keep_child(pid_t pid);

// A file inside a folder of its own, both removed on the way out. The
// folder's parent and the folder are held open, so the removal works with
// unlinkat whatever the path's length. False when the folder cannot be
// opened or a name is too long; nothing is kept then.
bool keep_file(const std::string& folder, const std::string& file_name);
// Removes the kept file and its folder now and forgets them.
void remove_kept_file();

// Undoes everything registered: the child, the file and its folder, the
// descriptor's flags, the terminal. Safe to call more than once and from a signal handler.
void undo_everything();

// fork() for a child that will exec: the child starts with every handler
// of the way out (and the ignored SIGPIPE and SIGXFSZ) back at its default
// and undoes nothing of the parent's, and no signal can reach a handler of
// the parent's in the child before that. The parent keeps the child
// (keep_child) before any signal can reach it; it forgets the child with
// keep_child(-1) once it has waited for it. Returns as fork() does.
pid_t fork_for_exec();

}  // namespace wq
