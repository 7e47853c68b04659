// The program's entry and start-up: assembles the shell (start-up hook, plugins, command
// handler), builds the application context on its own thread, builds and runs the application.
#pragma once

namespace tolvasse {

// Runs the program; returns the exit status when the window has closed. A later launch ends
// inside (code 0) once it has handed its arguments over; a fatal start-up failure writes to
// standard error and ends the process with code 101.
int run_application();

// The program's entry on the main thread: runs the application and nothing else.
int main_entry();

// Exit code of every fatal start-up failure.
inline constexpr int kFatalStartupExit = 101;

}  // namespace tolvasse
